// The genotyped-first numbering, the reset of the module's inbreeding vector and the
// diagonal of a dense matrix written as one record per element.
#include "genomic/a22i/a22i.hpp"
#include "util/fio.hpp"

namespace kx::grm {

namespace {
/// Numbers the zeros of map(1..n) count+1, count+2, ... in increasing index.
void number_the_rest(i4 n, i4 count, Vec<i4>& map) {
    i4 c = 0;
    for (i4 a = 1; a <= n; ++a)
        if (map(a) == 0) map(a) = count + ++c;
}
void ensure_size(Vec<i4>& map, i4 n) {
    if (map.size() < n) map = Vec<i4>(n, 0);
}
}  // namespace

void genotyped_first_order(const Vec<i4>& list, i4 n, i4 ngen, Vec<i4>& map) {
    ensure_size(map, n);
    for (i4 a = 1; a <= n; ++a) map(a) = 0;
    for (i4 i = 1; i <= ngen; ++i) map(list(i)) = i;
    number_the_rest(n, ngen, map);
}

void genotyped_first_order_from_table(const Mat<i4>& table, i4 n, i4 count, Vec<i4>& map) {
    ensure_size(map, n);
    for (i4 i = 1; i <= n; ++i) map(i) = table(i, 4);
    number_the_rest(n, count, map);
}

void reset_inbreeding_vector(r8 value, pedigree_side& ped) {
    const i4 n = static_cast<i4>(ped.ped.rows());
    ped.inb = n >= 0 ? Vec<r8>::bounds(0, n, value) : Vec<r8>();
    if (n >= 0) ped.inb(0) = 0.0;
}

void write_densem_diagonal(int unit, const sparsem::densem& A) {
    for (i4 i = 1; i <= A.n; ++i) fio::write(unit, "(F10.6)", A.x(i, i));
}

}  // namespace kx::grm
