// Parentage comparison kernels on one-byte genotype vectors: opposing homozygotes of a
// progeny and one parent, Mendelian-impossible trios through the trio table, and the
// conflict rule.  The element tests and the trio table are those of the packed-genotype
// library (gpack): the table here is its table restricted to called codes, so a trio with
// a code 3, 4, 5 or any code outside 0..5 is never a conflict.
#include "genomic/gpack/gunpacked.hpp"
#include "genomic/genoqc/genoqc.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::grm {

using gpack::g1;

i4 count_opposing_homozygotes(VecView<const g1> x, VecView<const g1> y) {
    i4 c = 0;
    const i8 n = x.size();
    for (i8 k = 0; k < n; ++k) c += gpack::opposing_homozygotes<g1>(x(x.lb() + k), y(y.lb() + k));
    return c;
}

void count_pair_conflicts(VecView<const g1> progeny, VecView<const g1> parent, i4& count, VecView<i4>* per_marker,
                          const VecView<const g1>* mask) {
    const i8 n = progeny.size();
    if (per_marker)
        for (i8 k = per_marker->lb(); k <= per_marker->ub(); ++k) (*per_marker)(k) = 0;
    count = 0;
    for (i8 k = 0; k < n; ++k) {
        if (mask && (*mask)(mask->lb() + k) != 0) continue;
        const i4 c = gpack::opposing_homozygotes<g1>(progeny(progeny.lb() + k), parent(parent.lb() + k));
        count += c;
        if (c && per_marker) (*per_marker)(per_marker->lb() + k) = 1;
    }
}

namespace {
/// Table index of a code, -1 outside 0..5.
int table_code(g1 v) { return (v >= 0 && v <= 5) ? v : -1; }
}  // namespace

void count_trio_conflicts(VecView<const g1> sire, VecView<const g1> dam, VecView<const g1> progeny, i4& count,
                          VecView<i4>* per_marker, const VecView<const g1>* mask, genotype_state& g) {
    if (g.trio_table_pending) {
        fio::print("Set trio conflict table");
        for (int o = 0; o < 6; ++o)
            for (int d = 0; d < 6; ++d)
                for (int s = 0; s < 6; ++s) {
                    const int k = s + 6 * d + 36 * o;
                    g.trio_conflict_table[static_cast<std::size_t>(k)] =
                        (s <= 2 && d <= 2 && o <= 2) ? gpack::mendel_trio_table.v[k] : 0;
                }
        g.trio_table_pending = false;
    }
    if (per_marker)
        for (i8 k = per_marker->lb(); k <= per_marker->ub(); ++k) (*per_marker)(k) = 0;
    count = 0;
    const i8 n = progeny.size();
    for (i8 k = 0; k < n; ++k) {
        if (mask && (*mask)(mask->lb() + k) != 0) continue;
        const int s = table_code(sire(sire.lb() + k)), d = table_code(dam(dam.lb() + k)),
                  o = table_code(progeny(progeny.lb() + k));
        if (s < 0 || d < 0 || o < 0) continue;  // no entry: no conflict
        const i4 v = g.trio_conflict_table[static_cast<std::size_t>(s + 6 * d + 36 * o)];
        count += v;
        if (per_marker) (*per_marker)(per_marker->lb() + k) = v;
    }
}

i4 trio_conflict_count(VecView<const g1> parent1, VecView<const g1> parent2, VecView<const g1> progeny,
                       genotype_state& genotypes) {
    if (parent1.size() < progeny.size() || parent2.size() < progeny.size())
        stop(fio::list_text("trio_conflict_count: genotype vectors of different lengths", parent1.size(),
                            parent2.size(), progeny.size()));
    i4 count = 0;
    count_trio_conflicts(parent1, parent2, progeny, count, nullptr, nullptr, genotypes);
    return count;
}

namespace {
/// count > nb in count mode, else float(count) / float(divisor) > rate.
bool exceeds(i4 count, i4 divisor, bool count_mode, i4 nb, r8 rate) {
    if (count_mode) return count > nb;
    const r4 ratio = static_cast<r4>(count) / static_cast<r4>(divisor);
    return static_cast<r8>(ratio) > rate;
}
}  // namespace

bool exceeds_exclusion_threshold(i4 count, i4 divisor, const qc_options& q) {
    return exceeds(count, divisor, q.use_exclusion_threshold_nb, q.exclusion_threshold_nb, q.exclusion_threshold);
}

bool conflict_exceeds_threshold(i4 count, i4 compared, std::string_view kind, const qc_options& qc) {
    if (kind == "f") return exceeds(count, compared, qc.use_exclusion_threshold_nb, 1, 0.01);
    return exceeds_exclusion_threshold(count, compared, qc);
}

}  // namespace kx::grm
