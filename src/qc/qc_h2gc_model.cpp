// The gene-content mixed model: the sub-pedigree, the coefficient matrix with lambda A^-1,
// one factorization, and the per-marker solves on the four genotype storages.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "genomic/gpack/gpack.hpp"
#include "genomic/gpack/gpack_kernels.hpp"
#include "qc/qc_h2gc.hpp"
#include "sparse/sparseop.hpp"
#include "storage/sparsem.hpp"
#include "util/clock.hpp"
#include "util/threads.hpp"

namespace kx::qc {

namespace {

/// Markers fitted together in one multi-right-hand-side solve.
constexpr i4 kBlock = 16;

/// An animal that enters the model: genotype position i, equation k + 1.
struct Observation {
    // 1-based position of the animal, shared by entries, the animal mask and the animal dimension
    // of the genotype storage.
    i4 animal;
    // At least 2, because equation 1 belongs to the mean and observations_of adds 1 to a
    // sub-pedigree position of 1 or more.
    i4 equation;
};

// A position beyond the end of the mask counts as not masked, so an empty mask excludes nothing.
// Positions start at 1.
bool masked(const Vec<i4>& mask, i4 i) { return i <= mask.size() && is_true(mask(i)); }

/// The observations of the model: unmasked animals with an entry in the sub-pedigree.
std::vector<Observation> observations_of(const Vec<i4>& entries, const Vec<i4>& iperm, const Vec<i4>& animal_mask) {
    std::vector<Observation> obs;
    // The list comes out in ascending genotype position. With entries (7, 0, 3), iperm(7) = 4,
    // iperm(3) = 2 and no mask it is {1, 5}, {3, 3}: the second animal has no entry and drops out.
    for (i4 i = 1; i <= entries.size(); ++i) {
        const i4 e = entries(i);
        // The upper bound on e has to be tested before iperm(e) is read below.
        if (masked(animal_mask, i) || e < 1 || e > iperm.size()) continue;
        if (const i4 k = iperm(e); k >= 1) obs.push_back({i, k + 1});
    }
    return obs;
}

// The missing code 5 is exact in both i1 and r8, so a plain comparison still works after a
// genotype has been widened to real.
template <class T>
bool present(T v) {
    return v != T(5);
}

/// The mean of the present values of the unmasked animals; when they are all one value, that
/// value itself (a sum of real gene contents divided again need not give it back exactly).
template <class T>
r8 mean_of(VecView<const T> y0, i4 G, const Vec<i4>& animal_mask) {
    const VecView<const T> y = y0.rebase(1);
    r8 sum = 0, first = 0;
    i4 c = 0;
    bool one_value = true;
    // Runs over genotype positions and not over the observations, so unmasked animals outside the
    // sub-pedigree contribute as well.
    for (i4 i = 1; i <= G; ++i)
        if (!masked(animal_mask, i) && present(y(i))) {
            const r8 v = static_cast<r8>(y(i));
            if (c == 0) first = v;
            // The exact comparison is intended: three values of 0.1 sum to 0.30000000000000004,
            // and a third of that is not 0.1. varies() would then see a missing genotype filled
            // with the mean as different from the others.
            one_value = one_value && v == first;
            sum += v;
            ++c;
        }
    // With nothing present there is no divisor; the mean becomes 0 and the missing genotypes are
    // filled with 0.
    if (c == 0) return 0.0;
    return one_value ? first : sum / c;
}

// The value an observation enters the model with. Right-hand side, variation test and residuals
// all go through it, so they must be given the same mean for one marker.
template <class T>
r8 fill_of(T v, r8 mean) {
    return present(v) ? static_cast<r8>(v) : mean;
}

/// x(e) for equation e at x[(e - 1) * stride]: the observations' values (stored, not
/// added), x(1) their sum.
template <class T>
void rhs_of(VecView<const T> y0, const std::vector<Observation>& obs, r8 mean, i4 neq, r8* x, i8 stride) {
    const VecView<const T> y = y0.rebase(1);
    // The buffer may still hold the previous marker's solution. Ancestors without an observation
    // get no value below, and their equations need a right-hand side of 0.
    for (i4 e = 1; e <= neq; ++e) x[(e - 1) * stride] = 0.0;
    r8 sum = 0;
    for (const Observation& o : obs) {
        const r8 v = fill_of(y(o.animal), mean);
        x[(o.equation - 1) * stride] = v;
        sum += v;
    }
    // This is 1'y with the filled values. For y = (2, 5, 1) and a mean of 1.5 the stored values
    // are 2, 1.5 and 1, and x(1) = 4.5. No observation writes x[0], since their equations start at
    // 2.
    x[0] = sum;
}

/// Whether the gene content varies among the observations (a missing genotype entering as
/// the mean).  One that does not is fitted exactly by the mean alone: its residuals are 0,
/// and whatever the solve leaves of them is rounding.
template <class T>
bool varies(VecView<const T> y0, const std::vector<Observation>& obs, r8 mean) {
    const VecView<const T> y = y0.rebase(1);
    // Without observations nothing varies; the test also protects the front() call below.
    if (obs.empty()) return false;
    const r8 first = fill_of(y(obs.front().animal), mean);
    // Filled values are compared exactly, which relies on mean_of returning a common value
    // unchanged.
    for (const Observation& o : obs)
        if (fill_of(y(o.animal), mean) != first) return true;
    return false;
}

/// y' times the residuals over the observations, divided by N - 1 (not for N < 2).
template <class T>
r8 residual_of(VecView<const T> y0, const std::vector<Observation>& obs, r8 mean, const r8* z, i8 stride) {
    const VecView<const T> y = y0.rebase(1);
    r8 S = 0;
    for (const Observation& o : obs) {
        const r8 v = fill_of(y(o.animal), mean);
        // Summed over the observations this is y'y minus the solution times the right-hand side,
        // so no quadratic form in A^-1 is needed. For y = (2, 0), mu = 1 and a = (0.5, -0.5) the
        // terms are 2 * 0.5 and 0, so S = 1 and, with N = 2, the result is 1.
        S += v * (v - z[0] - z[(o.equation - 1) * stride]);
    }
    const i8 c = static_cast<i8>(obs.size());
    // One degree of freedom goes to the fitted mean; with N = 1 the divisor would be 0, so S is
    // returned undivided.
    return c >= 2 ? S / static_cast<r8>(c - 1) : S;
}

/// The marker loop: gather(m, y) writes the gene contents of marker m (5 missing) into
/// y(1..G).  Blocks of kBlock markers share one solve; blocks are split statically over the
/// team.
template <class Gather>
void marker_loop(i4 M, i4 G, r8 lambda, const Vec<i4>& marker_mask, const Vec<i4>& animal_mask,
                 const Vec<i4>& entries, const Vec<i4>& iperm, const H2gcFactor& f, H2gcMarkerResults out,
                 i4 threads, Gather gather) {
    // Masked markers are removed before blocking, so every block but the last holds kBlock markers
    // and the output slots of masked markers are never touched.
    std::vector<i4> todo;
    for (i4 m = 1; m <= M; ++m)
        if (!masked(marker_mask, m)) todo.push_back(m);
    // The observations are the same for every marker, so they are listed once and only read by the
    // threads.
    const std::vector<Observation> obs = observations_of(entries, iperm, animal_mask);
    const i4 neq = f.neq;
    // Rounds up: 33 markers give (33 + 15) / 16 = 3 blocks, of 16, 16 and 1 markers.
    const i8 nblocks = (static_cast<i8>(todo.size()) + kBlock - 1) / kBlock;
    const int team = threads < 2 ? 1 : threads_for(nblocks, {.serial_below = 2, .cap = threads});
#pragma omp parallel num_threads(team) if (team > 1)
    {
        // Declared inside the parallel region, so y, X and z are private to each thread and reused
        // from block to block. The lower limit of 1 keeps them non-empty when G or neq is 0.
        Mat<r8> y(std::max(G, 1), kBlock, 0.0);
        Mat<r8> X(kBlock, std::max(neq, 1), 0.0);  // row r: right-hand side r in factor order
        std::vector<r8> z(static_cast<std::size_t>(std::max(neq, 1)));
#pragma omp for schedule(static)
        for (i8 b = 0; b < nblocks; ++b) {
            const i8 first = b * kBlock;
            const i4 nb = static_cast<i4>(std::min<i8>(kBlock, static_cast<i8>(todo.size()) - first));
            // Kept for the whole block: the columns of y still contain the code 5 after the solve,
            // and the residuals must fill it with the same mean as the right-hand side did.
            r8 mean[kBlock];
            for (i4 r = 0; r < nb; ++r) {
                const VecView<r8> col(y.col(r + 1), G);
                gather(todo[static_cast<std::size_t>(first + r)], col);
                mean[r] = mean_of<r8>(col, G, animal_mask);
                // z holds the right-hand side in equation order only until the next line scatters
                // it into X, so one vector serves all markers of the block.
                rhs_of<r8>(col, obs, mean[r], neq, z.data(), 1);
                // The factor belongs to the reordered matrix, so equation e goes to its factor
                // position. With perm = (3, 1, 2), inverse(3) = 1 and the value of equation 3
                // lands in column 1.
                for (i4 e = 1; e <= neq; ++e) X(r + 1, f.inverse(e)) = z[static_cast<std::size_t>(e - 1)];
            }
            // The solutions replace the right-hand sides in X. Passing nb restricts a short last
            // block to its filled rows; the rows below may hold values of an earlier block.
            sparsem::solve_ija_factor_m_arr(neq, f.factor.ia.data(), f.factor.ja.data(), f.factor.a.data(), nb,
                                            X.data(), X.ld());
            for (i4 r = 0; r < nb; ++r) {
                // Undoes the reordering, so that z[0] is the mean and z[k] the effect of
                // sub-pedigree animal k.
                for (i4 e = 1; e <= neq; ++e) z[static_cast<std::size_t>(e - 1)] = X(r + 1, f.inverse(e));
                const i4 m = todo[static_cast<std::size_t>(first + r)];
                out.mean(m) = z[0];
                const VecView<const r8> ym(y.col(r + 1), G);
                out.ve(m) = varies<r8>(ym, obs, mean[r]) ? residual_of<r8>(ym, obs, mean[r], z.data(), 1) : 0.0;
                // The ratio of the variances is fixed by lambda: lambda = 4 (h2 = 0.2) and ve =
                // 0.4 give va = 0.1. A marker without variation gets 0 for both when lambda is
                // positive.
                out.va(m) = out.ve(m) / lambda;
            }
        }
    }
}

// Only the first character counts, so "Transpose" passes as "T"; an empty string is refused.
bool letter_is(std::string_view orientation, std::string_view accepted) {
    return !orientation.empty() && accepted.find(orientation.front()) != std::string_view::npos;
}

template <class W>
void packed_kernel(const Mat<W>& g, std::string_view orientation, r8 lambda, const Vec<i4>& marker_mask,
                   const Vec<i4>& animal_mask, const Vec<i4>& entries, const Vec<i4>& iperm, const H2gcFactor& f,
                   H2gcMarkerResults out, i4& status, i4 threads) {
    status = 0;
    if (!letter_is(orientation, "Tt")) {
        status = -1;
        return;
    }
    const i4 G = static_cast<i4>(std::min<i8>(entries.size(), g.cols()));
    // The words can have room for more codes than there are markers, so the length of the marker
    // mask limits M. An empty mask therefore means no markers here, not that all are unmasked.
    const i4 M = static_cast<i4>(std::min<i8>(marker_mask.size(), g.rows() * gpack::codes_per_word<W>));
    marker_loop(M, G, lambda, marker_mask, animal_mask, entries, iperm, f, out, threads, [&](i4 m, VecView<r8> y) {
        // Column i holds the packed words of animal i, and m selects the code within them.
        for (i4 i = 1; i <= G; ++i) y(i) = gpack::get_genotype<W>(VecView<const W>(g.col(i), g.rows()), m);
    });
}

template <class T>
void unpacked_kernel(const Mat<T>& g, std::string_view orientation, r8 lambda, const Vec<i4>& marker_mask,
                     const Vec<i4>& animal_mask, const Vec<i4>& entries, const Vec<i4>& iperm, const H2gcFactor& f,
                     H2gcMarkerResults out, i4& status, i4 threads) {
    status = 0;
    if (!letter_is(orientation, "NnTt")) {
        status = -1;
        return;
    }
    const bool by_animal_rows = letter_is(orientation, "Nn");
    // The two orientations differ only in which dimension counts animals; after this line the
    // limits and the loop are common to both.
    const i8 na = by_animal_rows ? g.rows() : g.cols(), nm = by_animal_rows ? g.cols() : g.rows();
    const i4 G = static_cast<i4>(std::min<i8>(entries.size(), na));
    const i4 M = static_cast<i4>(std::min<i8>(marker_mask.size(), nm));
    marker_loop(M, G, lambda, marker_mask, animal_mask, entries, iperm, f, out, threads, [&](i4 m, VecView<r8> y) {
        // Real gene contents are passed on unrounded, so fractional values are fitted as they are;
        // exactly 5 still means missing.
        for (i4 i = 1; i <= G; ++i) y(i) = static_cast<r8>(by_animal_rows ? g(i, m) : g(m, i));
    });
}

}  // namespace

// ---- per-marker operations ----------------------------------------------------------------------

r8 qc_h2gc_mean_real64(VecView<const r8> y, const Vec<i4>& entries, const Vec<i4>& animal_mask) {
    // entries supplies only the number of animals here; its values do not restrict the mean.
    return mean_of<r8>(y, static_cast<i4>(entries.size()), animal_mask);
}
r8 qc_h2gc_mean_int8(VecView<const i1> y, const Vec<i4>& entries, const Vec<i4>& animal_mask) {
    return mean_of<i1>(y, static_cast<i4>(entries.size()), animal_mask);
}
i4 qc_h2gc_rhs_real64(VecView<const r8> y, const Vec<i4>& entries, const Vec<i4>& iperm, const Vec<i4>& animal_mask,
                      r8 mean, Vec<r8>& x) {
    const auto obs = observations_of(entries, iperm, animal_mask);
    // The length of x is taken as the number of equations, so the caller must size it to the
    // sub-pedigree plus one beforehand.
    rhs_of<r8>(y, obs, mean, static_cast<i4>(x.size()), x.data(), 1);
    return static_cast<i4>(obs.size());
}
i4 qc_h2gc_rhs_int8(VecView<const i1> y, const Vec<i4>& entries, const Vec<i4>& iperm, const Vec<i4>& animal_mask,
                    r8 mean, Vec<r8>& x) {
    const auto obs = observations_of(entries, iperm, animal_mask);
    rhs_of<i1>(y, obs, mean, static_cast<i4>(x.size()), x.data(), 1);
    return static_cast<i4>(obs.size());
}
r8 qc_h2gc_residual_variance_real64(VecView<const r8> y, const Vec<i4>& entries, const Vec<i4>& iperm,
                                    const Vec<i4>& animal_mask, r8 mean, const Vec<r8>& z) {
    // z is expected in equation order with the mean first, not in the order of the factor.
    return residual_of<r8>(y, observations_of(entries, iperm, animal_mask), mean, z.data(), 1);
}
r8 qc_h2gc_residual_variance_int8(VecView<const i1> y, const Vec<i4>& entries, const Vec<i4>& iperm,
                                  const Vec<i4>& animal_mask, r8 mean, const Vec<r8>& z) {
    return residual_of<i1>(y, observations_of(entries, iperm, animal_mask), mean, z.data(), 1);
}

// ---- the coefficient matrix ---------------------------------------------------------------------

void qc_h2gc_subpedigree(const Vec<i4>& entries, const Mat<i4>& parents, Vec<i4>& listed, ped::Subp& sp, i4& status) {
    const i4 n = static_cast<i4>(parents.cols());
    i4 c = 0;
    // The first pass counts so that the list can be allocated at its final size; the second
    // applies the same condition and keeps the order of entries.
    for (i4 e : entries) c += e >= 1 && e <= n ? 1 : 0;
    listed = Vec<i4>(c, 0);
    c = 0;
    for (i4 e : entries)
        if (e >= 1 && e <= n) listed(++c) = e;
    status = ped::extract_subpedigree_genotyped(listed, parents, sp, true, 0);
    // The inbreeding needs a completed sub-pedigree, so a failed extraction returns its status at
    // once.
    if (status != 0) return;
    ped::subp_inbreeding(sp, status);
}

void qc_h2gc_add_ainverse(const Mat<i4>& rped, const Vec<r8>& rf, r8 lambda, i4 offset, bool drop_groups,
                          sparsem::sparse_hashm& C) {
    const i4 n = static_cast<i4>(rped.cols());
    for (i4 i = 1; i <= n; ++i) {
        i4 row[3] = {offset + i, 0, 0};
        r8 coef[3] = {1.0, -0.5, -0.5};
        r8 denom = 0;
        bool known[3] = {true, false, false};
        for (int r = 1; r <= 2; ++r) {
            const i4 p = rped(r, i);
            // With drop_groups a code above n is neither animal nor group, and so falls through to
            // the unknown case: no row of its own, weight 2, F = 0.
            const bool animal = p >= 1 && p <= n, group = p > n && !drop_groups;
            known[r] = animal || group;
            if (known[r]) row[r] = offset + p;
            // A known parent counts with weight 1 and its own inbreeding, a group code with
            // weight 2 and its coefficient, an unknown parent with weight 2 and F = 0.
            denom += animal ? 1.0 - rf(p) : group ? 2.0 * (1.0 - rf(p)) : 2.0;
        }
        // With F = 0, two known parents give 4 lambda / 2 = 2 lambda, one gives 4/3 lambda and
        // none gives lambda. In the first case the animal's diagonal receives 2 lambda, each
        // animal-parent element -lambda and each parent-parent element lambda / 2.
        const r8 delta = 4.0 * lambda / denom;
        // All ordered pairs of known rows are passed on, the animal itself included. If both
        // parents are the same animal their rows coincide and the four parent terms add up to
        // delta on one diagonal.
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                if (known[p] && known[q]) sparsem::add_hashm(delta * coef[p] * coef[q], row[p], row[q], C);
    }
}

void qc_h2gc_build_lhs(const Vec<i4>& entries, const Vec<i4>& animal_mask, const Vec<i4>& iperm, const Mat<i4>& rped,
                       const Vec<r8>& rf, r8 lambda, sparsem::sparse_hashm& C) {
    const auto obs = observations_of(entries, iperm, animal_mask);
    if (!obs.empty()) sparsem::add_hashm(static_cast<r8>(obs.size()), 1, 1, C);
    for (const Observation& o : obs) {
        // Row 1 lies above every observation's equation, so this stores the upper-triangle element
        // only.
        sparsem::add_hashm(1.0, 1, o.equation, C);
        sparsem::add_hashm(1.0, o.equation, o.equation, C);
    }
    // Offset 1 skips the equation of the mean. Group codes are dropped because codes above the
    // size of the sub-pedigree stand for unknown parents there.
    if (lambda != 0.0) qc_h2gc_add_ainverse(rped, rf, lambda, 1, true, C);
}

void qc_h2gc_factorize(sparsem::sparse_ija& C, H2gcFactor& f, r8& logdet) {
    const i4 neq = C.n;
    f.neq = neq;
    f.perm = Vec<i4>(neq, 0);
    f.inverse = Vec<i4>(neq, 0);
    // Has to come first: the determinant, the ordering and the exported factor requested below are
    // all results of this step.
    sparseop::DORVIKMR4("factorization", C);
    sparseop::Args la;
    la.DET = &logdet;
    sparseop::DORVIKMR4("ldet", C, la);
    sparseop::Args pa;
    pa.PERM = f.perm.data();
    sparseop::DORVIKMR4("perm", C, pa);
    // perm maps factor position to equation; marker_loop needs the opposite direction both to load
    // and to unload its right-hand sides.
    for (i4 k = 1; k <= neq; ++k) f.inverse(f.perm(k)) = k;
    sparseop::Args ea;
    ea.factija = &f.factor;
    sparseop::DORVIKMR4("export", C, ea);
    // Only after the export, since the reset discards what the interface holds; from here on f
    // alone carries the factor.
    sparseop::DORVIKMR4("reset", C);
    sparsem::free_ija(C);
}

// ---- kernels and the model ------------------------------------------------------------------------

void QC_H2GC_KERNEL_32(const Mat<u4>& g, std::string_view orientation, r8 lambda, const Vec<i4>& marker_mask,
                       const Vec<i4>& animal_mask, const Vec<i4>& entries, const Vec<i4>& iperm, const H2gcFactor& f,
                       H2gcMarkerResults out, i4& status, i4 threads) {
    packed_kernel<u4>(g, orientation, lambda, marker_mask, animal_mask, entries, iperm, f, out, status, threads);
}
void QC_H2GC_KERNEL_64(const Mat<std::uint64_t>& g, std::string_view orientation, r8 lambda,
                       const Vec<i4>& marker_mask, const Vec<i4>& animal_mask, const Vec<i4>& entries,
                       const Vec<i4>& iperm, const H2gcFactor& f, H2gcMarkerResults out, i4& status, i4 threads) {
    packed_kernel<std::uint64_t>(g, orientation, lambda, marker_mask, animal_mask, entries, iperm, f, out, status,
                                 threads);
}
void QC_H2GC_KERNEL_INT8(const Mat<i1>& g, std::string_view orientation, r8 lambda, const Vec<i4>& marker_mask,
                         const Vec<i4>& animal_mask, const Vec<i4>& entries, const Vec<i4>& iperm, const H2gcFactor& f,
                         H2gcMarkerResults out, i4& status, i4 threads) {
    unpacked_kernel<i1>(g, orientation, lambda, marker_mask, animal_mask, entries, iperm, f, out, status, threads);
}
void QC_H2GC_KERNEL_REAL64(const Mat<r8>& g, std::string_view orientation, r8 lambda, const Vec<i4>& marker_mask,
                           const Vec<i4>& animal_mask, const Vec<i4>& entries, const Vec<i4>& iperm,
                           const H2gcFactor& f, H2gcMarkerResults out, i4& status, i4 threads) {
    unpacked_kernel<r8>(g, orientation, lambda, marker_mask, animal_mask, entries, iperm, f, out, status, threads);
}

void qc_h2gc_prepare(const Mat<i4>& parents, const Vec<i4>& marker_mask, const Vec<i4>& animal_mask,
                     const Vec<i4>& entries, r8 lambda, r8& logdet, Vec<r8>& mean, Vec<r8>& ve, Vec<r8>& va,
                     i4& status, const Mat<u4>* pack32, const Mat<i1>* int8, const Mat<r8>* real64,
                     std::string_view orientation, i4 threads, i4* n_out, r8* seconds, i4* observations) {
    ped::Subp sp;
    Vec<i4> listed;
    qc_h2gc_subpedigree(entries, parents, listed, sp, status);
    if (status != 0) return;  // a loop among the ancestors: nothing to fit
    // One equation per sub-pedigree animal plus the mean. Ancestors without genotypes have
    // equations too, so neq can exceed the number of observations by far.
    const i4 n = sp.nsub, neq = n + 1;
    if (n_out) *n_out = n;
    if (observations) *observations = static_cast<i4>(observations_of(entries, sp.iperm, animal_mask).size());
    sparsem::sparse_hashm H;
    sparsem::init_hashm(H, neq);
    qc_h2gc_build_lhs(entries, animal_mask, sp.iperm, sp.rped, sp.rf, lambda, H);
    sparsem::sparse_ija C;
    sparsem::CONVERT_HASH_IJA(C, H);
    // The hash matrix is no longer needed once converted, and releasing it now keeps it from
    // occupying memory during the factorization.
    sparsem::free_hashm(H);
    H2gcFactor f;
    qc_h2gc_factorize(C, f, logdet);
    const H2gcMarkerResults out{mean, ve, va};
    // The clock starts after the factorization, so the reported seconds cover the marker kernel
    // alone.
    const r8 t0 = clk::wall_seconds();
    if (real64)
        QC_H2GC_KERNEL_REAL64(*real64, orientation, lambda, marker_mask, animal_mask, entries, sp.iperm, f, out,
                              status, threads);
    else if (int8)
        QC_H2GC_KERNEL_INT8(*int8, orientation, lambda, marker_mask, animal_mask, entries, sp.iperm, f, out, status,
                            threads);
    else if (pack32)
        QC_H2GC_KERNEL_32(*pack32, orientation, lambda, marker_mask, animal_mask, entries, sp.iperm, f, out, status,
                          threads);
    if (seconds) *seconds = clk::wall_seconds() - t0;
    // The kernels read sp.iperm, so the sub-pedigree can be released only after they have
    // returned.
    ped::subp_reset(sp);
    // qc_h2gc_factorize left the exported factor to this function, which frees it on the way out,
    // also when the kernel refused the orientation.
    sparsem::free_ija(f.factor);
}

}  // namespace kx::qc
