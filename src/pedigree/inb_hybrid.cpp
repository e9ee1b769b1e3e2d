// Hybrid parallel inbreeding: the early generations by the recursive relationship in one
// parallel loop, every later generation by a parallel loop of Meuwissen-Luo steps.  Every
// coefficient comes from the same arithmetic whatever the thread count.
#include <algorithm>
#include <omp.h>

#include "pedigree/pedigree.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::ped {

namespace {

template <bool MF>
void hybrid(i4 n, PedArray& ped, const Vec<i4>& gen, InbVec& F, const Mat<r8>* gamma, i4& status, i4 verbosity,
            i4 threads, i4 lapthr, PedState& st) {
    status = 0;
    n = std::max(n, 0);
    const i4 m = MF ? static_cast<i4>(gamma->rows()) : 0;
    const i4 N = n + m;
    const Mat<r8> L = MF ? gamma_cholesky(*gamma) : Mat<r8>();
    if (threads < 1) {
#pragma omp parallel
        {
#pragma omp master
            threads = omp_get_num_threads();
        }
        threads = std::max(threads, 1);
    }
    if constexpr (MF) {
        // The metafounders carry generation 0 and must stay out of the step lists.
        lapthr = std::max(lapthr, 0);
        fio::print("    lapthr=", lapthr);
        if (verbosity >= 1) fio::write(io::STDOUT, "(A,I0)", "    number of threads = ", threads);
    } else {
        fio::write(io::STDOUT, "(A,I0)", "hybrid_inbreeding_solver_standard:    number of threads = ", threads);
    }
    for (i4 i = 0; i <= N; ++i) F(i) = -1.0;
    for (i4 k = 1; k <= m; ++k) F(k) = (*gamma)(k, k) - 1.0;
    for (i4 i = 1; i <= N; ++i)
        if (ped(1, i) < ped(2, i)) std::swap(ped(1, i), ped(2, i));
    i4 maxgen = 0;
    for (i4 i = 1; i <= N; ++i) maxgen = std::max(maxgen, gen(i));
    if (verbosity >= 1)
        fio::write(io::STDOUT, "(A,I0,A,I0,A)", "    total ", n, " animals with ", maxgen, " generations");
    i8 nrec = 0;
    for (i4 i = 1; i <= N; ++i)
        if (gen(i) <= lapthr) ++nrec;
    if (verbosity >= 1)
        fio::write(io::STDOUT, "(A,I0,A,I0,A)", "    recursive method for ", nrec, " animals within ", lapthr,
                   " generation");
    phase_timer_start("start", st);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (i4 i = m + 1; i <= N; ++i) {
        if (gen(i) > lapthr) continue;
        if constexpr (MF)
            F(i) = relationship_recursive_mf_first(i, i, ped, m, *gamma) - 1.0;
        else
            F(i) = relationship_recursive(i, i, ped) - 1.0;
    }
    double sec = phase_timer_stop("end", st);
    if (verbosity >= 1) fio::write(io::STDOUT, "(A,F8.1)", "    elapsed time = ", sec);
    Vec<r8> D(N, 0.0);
    for (i4 i = 1; i <= N; ++i)
        if (gen(i) <= lapthr) D(i) = 0.5 - (F(ped(1, i)) + F(ped(2, i))) / 4.0;
    // Codes of each later generation in increasing order (one counting pass).
    const i4 g0 = std::max(lapthr + 1, 0);
    std::vector<i8> first(static_cast<size_t>(std::max(maxgen - g0 + 2, 1)), 0);
    for (i4 i = 1; i <= N; ++i)
        if (gen(i) >= g0 && gen(i) <= maxgen) ++first[gen(i) - g0 + 1];
    for (size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
    std::vector<i4> list(static_cast<size_t>(first.back()));
    {
        std::vector<i8> fill(first);
        for (i4 i = 1; i <= N; ++i)
            if (gen(i) >= g0 && gen(i) <= maxgen) list[fill[gen(i) - g0]++] = i;
    }
    // Per-thread work vectors, allocated once for all generations; every step leaves them zero.
    std::vector<Vec<r8>> xs(maxgen >= g0 ? threads : 0);
    std::vector<Vec<i4>> links(xs.size());
    for (i4 g = g0; g <= maxgen; ++g) {
        const i8 b = first[g - g0], e = first[g - g0 + 1];
        phase_timer_start("start", st);
#pragma omp parallel num_threads(threads)
        {
            const int t = omp_get_thread_num();
            if (xs[t].empty()) {
                xs[t] = Vec<r8>(N, 0.0);
                links[t] = Vec<i4>::bounds(0, N, 0);
            }
#pragma omp for schedule(static)
            for (i8 p = b; p < e; ++p) {
                const i4 i = list[p];
                if constexpr (MF)
                    F(i) = meuwissen_luo_step_mf(i, ped, F, m, L, links[t], xs[t], D);
                else
                    F(i) = meuwissen_luo_step(i, ped, F, links[t], xs[t], D);
            }
        }
        sec = phase_timer_stop("end", st);
        if (verbosity >= 1) {
            if constexpr (MF)
                fio::write(io::STDOUT, "(A,I12,A,I3,A,F8.1)", "    Meuwissen and Luo for ", e - b,
                           " animals in generation ", g, "; elapsed time = ", sec);
            else
                fio::write(io::STDOUT, "(A,I0,A,I0,A,F8.1)", "    Meuwissen and Luo for ", e - b,
                           " animals in generation ", g, "; elapsed time = ", sec);
        }
    }
    status = 0;
    F(0) = 0.0;
    if constexpr (MF) fio::print("hybrid_inbreeding_solver_metafounders done");
}

}  // namespace

void HYBRID_INBREEDING_SOLVER_STANDARD(i4 n, PedArray& ped, const Vec<i4>& gen, InbVec& F, i4& status,
                                       i4 verbosity, i4 threads, i4 lapthr, PedState& st) {
    hybrid<false>(n, ped, gen, F, nullptr, status, verbosity, threads, lapthr, st);
}

void HYBRID_INBREEDING_SOLVER_METAFOUNDERS(i4 n, PedArray& ped, const Vec<i4>& gen, InbVec& F,
                                           const Mat<r8>& gamma, i4& status, i4 verbosity, i4 threads, i4 lapthr,
                                           PedState& st) {
    hybrid<true>(n, ped, gen, F, &gamma, status, verbosity, threads, lapthr, st);
}

}  // namespace kx::ped
