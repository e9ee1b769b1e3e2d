// The A22-inverse case of bench_a22i and gen_a22i_fill: the pedigree of
// bench/pedigree/ped_gen.hpp renumbered parents first (codes by generation) as the genomic
// module's pedigree, its youngest `genotyped` codes genotyped, inbreeding left at 0.
#pragma once

#include <algorithm>
#include <vector>

#include "../../pedigree/ped_gen.hpp"
#include "genomic/setup/grm_forms.hpp"

namespace kx::bench {

/// Fills cx.ped and, when given, ped (2 x animals, parents first) with the case.
inline void a22i_case(i4 animals, i4 genotyped, grm::genomic_context& cx, ped::PedArray* ped = nullptr) {
    const ped::PedArray& p = pedigree(animals, 0).ped;
    const std::vector<i4> order = codes_by_generation(animals, p, false, animals);
    Vec<i4> pos(animals, 0);
    for (i4 k = 1; k <= animals; ++k) pos(order[k - 1]) = k;
    if (ped) *ped = ped::PedArray(2, animals, 0);
    auto& P = cx.ped;
    P.ped = Mat<i4>(animals, 4, 0);
    for (i4 i = 1; i <= animals; ++i) {
        const i4 q = pos(i);
        P.ped(q, 1) = q;
        for (i4 r = 1; r <= 2; ++r) {
            P.ped(q, r + 1) = p(r, i) > 0 ? pos(p(r, i)) : 0;
            if (ped) (*ped)(r, q) = P.ped(q, r + 1);
        }
    }
    P.ngen = std::min(genotyped, animals);
    P.genid = Vec<i4>(P.ngen, 0);
    for (i4 j = 1; j <= P.ngen; ++j) {
        P.genid(j) = animals - j + 1;  // the youngest codes
        P.ped(P.genid(j), 4) = j;
    }
    P.inb = Vec<r8>::bounds(0, animals, 0.0);
}

}  // namespace kx::bench
