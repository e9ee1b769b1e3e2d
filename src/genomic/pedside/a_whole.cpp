// The relationship matrix A of every animal of the module pedigree: dense by Colleau products,
// dense by the tabular method, and hashed by the tabular method.
#include <cmath>
#include <vector>

#include "genomic/pedside/pedrel_kernels.hpp"
#include "genomic/pedside/pedrel.hpp"
#include "storage/sparsem.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::grm {

// Fills A for n animals in three ways. The Colleau path first writes inbreeding into side.inb,
// derives the Mendelian variances from it and gets A one column at a time; the tabular paths build
// on the relationships of the parents and leave the pedigree side unchanged. In all three, parents
// must be coded before their offspring, or the run stops. A group code above n stops the Colleau
// path too, while the tabular paths take it as an unknown parent.
void create_a_colleau(sparsem::densem& A, i4 msg, pedigree_side& side) {
    fio::print("   Calculating A Matrix...by Colleau");
    const Mat<i4>& ped = side.ped;
    const i4 n = static_cast<i4>(ped.rows());
    inbreeding_ml(VecView<const i4>(ped.col(2), n), VecView<const i4>(ped.col(3), n), msg, side);
    sparsem::init_densem(A, n);
    const detail::a_operator op = detail::operator_of_rows(ped, side.inb, "NRM_times_w8");
    std::vector<r8> y(static_cast<std::size_t>(n) + 1), q(y.size());
    // The products run at message level 0, and the level given comes back after them.
    fio::print("** Setting MSG - old msg:", msg, "new msg:", 0);
    const double cpu0 = clk::cpu_seconds();
    const i4 step = n / 10;
    for (i4 k = 1; k <= n; ++k) {
        // The test n > 10 comes first because step is 0 for n below 10, and a remainder by 0 is
        // undefined.
        if (n > 10 && k % step == 0)
            fio::write(io::STDOUT, "(A,I5,A,I10,A)", " at", 10 * (k / step), "% - ", k, " animals");
        op.column(k, y.data(), q.data());
        // Column k is stored as row k, which is the same by the symmetry of A.
        for (i4 j = 1; j <= n; ++j) A.x(k, j) = y[j - 1];
    }
    fio::print("   Calculating A22 Matrix by Colleau ...elapsed time", clk::cpu_seconds() - cpu0);
    fio::print("** Setting MSG - old msg:", 0, "new msg:", msg);
}

void create_a_densem(sparsem::densem& A, i4 msg, const pedigree_side& side) {
    const Mat<i4>& ped = side.ped;
    const i4 n = static_cast<i4>(ped.rows());
    fio::print("   Calculating A Matrix...");
    fio::print(n);
    // The pedigree library's tabular A over the sire and dam rows (groups above n unknown).
    const ancestor_walk w = make_ancestor_walk(ped);
    for (i4 i = 1; i <= n; ++i)
        if (w.ped(1, i) >= i || w.ped(2, i) >= i)
            stop("create_a_densem: the parents of animal " + std::to_string(i) + " are not coded before it");
    A.n = n;
    ped::relationship_matrix_tabular(w.ped, A.x);
    if (msg > 150) {
        fio::print("Matrix A");
        sparsem::print_densem(A);
    }
    fio::print("   Calculating A Matrix... elapsed time", static_cast<r4>(clk::cpu_seconds()));
}

void NRM_SPARSE_HASHM(sparsem::sparse_hashm& A, std::string_view kind, i4 msg, sparsem::storage_settings& storage,
                      const pedigree_side& side) {
    fio::print("   Calculating A Matrix...");
    // The recursion reads pairs on both sides of the diagonal, such as get(s, j) with s < j, so it
    // relies on mirrored entries.
    if (kind == "u") stop("NRM_SPARSE_HASHM: not yet implemented upper storage");
    const Mat<i4>& ped = side.ped;
    const i4 n = static_cast<i4>(ped.rows());
    const ancestor_walk w = make_ancestor_walk(ped);
    for (i4 i = 1; i <= n; ++i)
        if (w.ped(1, i) >= i || w.ped(2, i) >= i)
            stop("NRM_SPARSE_HASHM: the parents of animal " + std::to_string(i) + " are not coded before it");
    sparsem::init_hashm(A, n, std::nullopt, kind, storage);
    // Zero relationships take no slot; a NaN is not zero.
    auto add = [&](r8 v, i4 i, i4 j) {
        if (v != 0.0 || std::isnan(v)) sparsem::add_hashm(v, i, j, A, storage);
    };
    auto get = [&](i4 i, i4 j) { return sparsem::get_hashm(i, j, A, storage); };
    for (i4 i = 1; i <= n; ++i) {
        const i4 s = w.ped(1, i), d = w.ped(2, i);
        add(1.0, i, i);
        // If 3 has unrelated parents 1 and 2, a(3, 1) = 0.5; if 4 then has parents 1 and 3, its
        // diagonal is 1 + 0.5 * 0.5 = 1.25, read from the mirrored entry (1, 3).
        if (s != 0 && d != 0) add(0.5 * get(s, d), i, i);
        for (i4 j = 1; j <= i - 1; ++j) {
            if (s != 0) add(0.5 * get(s, j), i, j);
            if (d != 0) add(0.5 * get(d, j), i, j);
            // The mirror copy waits until both parents' halves are in; taken earlier it would miss
            // the dam's share.
            add(get(i, j), j, i);
        }
    }
    if (msg > 150) {
        fio::print("Matrix A");
        sparsem::print_hashm(A);
    }
    fio::print("   Calculating A Matrix... elapsed time", static_cast<r4>(clk::cpu_seconds()));
}

}  // namespace kx::grm
