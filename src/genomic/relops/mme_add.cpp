// Genomic terms added to an A-inverse or to mixed-model equations: GimA22i weighted, and
// times the genetic (co)variances of a group of correlated effects; the rectangles that
// couple the genotyped animals with the last levels of an effect; one-element additions.
#include <cmath>
#include <string>

#include "genomic/relops/relops.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace {

// A hash target with the settings block it was made under: every addition grows it by the
// rules of that block.
struct hash_into {
    sparse_hashm& A;
    sparsem::storage_settings& storage;
};

// These two overloads let add_ainv, add_mme and add_rect be written once for both kinds of target.
void add_to(densem& A, r8 v, i4 i, i4 j) { sparsem::add_densem(v, i, j, A); }
void add_to(const hash_into& t, r8 v, i4 i, i4 j) { sparsem::add_hashm(v, i, j, t.A, t.storage); }

// The renumbered codes of genotyped positions 1..n.
const Vec<i4>& codes(i8 n, const pedigree_side& ped) {
    // Checks only that n codes exist; the whole vector is returned, so callers must keep their
    // index within n.
    if (ped.genid.size() < n)
        stop(fio::list_text("Genomic terms for", static_cast<i4>(n), "genotyped animals but",
                            static_cast<i4>(ped.genid.size()), "are known"));
    return ped.genid;
}

// Visits the full square of G, so (i,j) and (j,i) are added separately. Positions are mapped to
// codes without sorting: with id(2) = 7 and id(5) = 3, element (2,5) is added at (7,3).
template <class Target>
void add_ainv(const densem& G, r8 w, Target&& A, bool nonzero_only, const pedigree_side& ped) {
    const i4 n = G.n;
    const Vec<i4>& id = codes(n, ped);
    for (i4 i = 1; i <= n; ++i)
        for (i4 j = 1; j <= n; ++j) {
            // The zero test applies to the weighted value, so with nonzero_only a weight of 0 adds
            // nothing for finite elements.
            const r8 v = w * G.x(i, j);
            if (nonzero_only && v == 0.0) continue;  // a NaN is not zero
            add_to(A, v, id(i), id(j));
        }
}

// The pairs of effects and traits of the group that are in the model, with their block
// value: f(e1, e2, t1, t2, g) in the loop order e1, e2, t1, t2.
template <class F>
void for_each_pair(i4 e0, i4 ncorr, i4 ntrait, const params::parameter_data& pd, F&& f) {
    // The whole range is checked before the first call of f, so a bad group stops before any term
    // has been added.
    if (e0 < 1 || ncorr < 0 || ntrait < 0 || e0 + ncorr - 1 > pd.eff_pos.rows() || ntrait > pd.eff_pos.cols() ||
        ntrait > pd.ntrait || (ncorr > 0 && static_cast<i8>(pd.g_blocks.size()) < e0) ||
        static_cast<i8>(pd.ntrait) * ncorr > params::maxcorr)
        stop(fio::list_text("Genomic terms: effects", e0, "to", e0 + ncorr - 1, "and", ntrait,
                            "traits are not in the model"));
    // The (co)variance block is laid out with the model's full trait count as its stride, even
    // when ntrait is smaller: with pd.ntrait = 3, effect 2 and trait 1 sit at index 1 + 3 * 1 = 4.
    const i4 nt = pd.ntrait;
    for (i4 e1 = 1; e1 <= ncorr; ++e1)
        for (i4 e2 = 1; e2 <= ncorr; ++e2)
            for (i4 t1 = 1; t1 <= ntrait; ++t1)
                for (i4 t2 = 1; t2 <= ntrait; ++t2) {
                    if (pd.eff_pos(e0 + e1 - 1, t1) == 0 || pd.eff_pos(e0 + e2 - 1, t2) == 0) continue;
                    // All effects of the group share the block stored under its first effect e0,
                    // which is why e0 and not e0 + e1 - 1 is passed.
                    f(e1, e2, t1, t2, pd.g(e0, t1 + nt * (e1 - 1), t2 + nt * (e2 - 1)));
                }
}

// Equation of level l of effect e for trait t.
i4 equation(i4 l, i4 e, i4 t, VecView<const i4> address, i4 ntrait) { return (l + address(e) - 1) * ntrait + t; }

// Adds w * G(i,j) * g for each pair of effects and traits. The returned count covers all pairs, so
// one small element of G is counted once for each pair that meets it.
template <class Target>
i8 add_mme(Target&& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait, const densem& G, r8 w,
           bool skip_small, r8 threshold, const params::parameter_data& model, const pedigree_side& ped) {
    const i4 n = G.n;
    const Vec<i4>& id = codes(n, ped);
    i8 skipped = 0;
    for_each_pair(e0, ncorr, ntrait, model, [&](i4 e1, i4 e2, i4 t1, i4 t2, r8 g) {
        const i4 ea = e0 + e1 - 1, eb = e0 + e2 - 1;
        for (i4 i = 1; i <= n; ++i) {
            // With id(i) = 5, address(ea) = 10, ntrait = 2 and t1 = 1 the row is (5 + 10 - 1) * 2
            // + 1 = 29.
            const i4 row = equation(id(i), ea, t1, address, ntrait);
            for (i4 j = 1; j <= n; ++j) {
                const r8 v = G.x(i, j);
                // The test is on the element of G before w and g are applied. Written as a
                // negation, it also skips a NaN and a value exactly at the threshold; a threshold
                // of 0 skips just zeros and NaN.
                if (skip_small && !(threshold < std::fabs(v))) {
                    ++skipped;
                    continue;
                }
                add_to(MME, w * v * g, row, equation(id(j), eb, t2, address, ntrait));
            }
        }
    });
    return skipped;
}

// Couples the genotyped animals (rows of R) with the last m levels of the effect (columns of R),
// and those levels with each other through Q. The number of columns of R sets m.
template <class Target>
void add_rect(Target&& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait, i4 nlev, const Mat<r8>& R,
              const Mat<r8>& Q, r8 w, const params::parameter_data& model, const pedigree_side& ped) {
    const i4 m = static_cast<i4>(R.cols()), nR = static_cast<i4>(R.rows());
    // No extra levels means nothing to add, so Q and the codes are not checked in that case.
    if (m <= 0) return;
    if (Q.rows() < m || Q.cols() < m)
        stop(fio::list_text("Genomic terms: Q of", static_cast<i4>(Q.rows()), "x", static_cast<i4>(Q.cols()),
                            "for", m, "extra levels"));
    const Vec<i4>& id = codes(nR, ped);
    // The extra levels are the last m of nlev: with nlev = 100 and m = 3, c0 is 97 and they are
    // levels 98 to 100.
    const i4 c0 = nlev - m;
    for_each_pair(e0, ncorr, ntrait, model, [&](i4 e1, i4 e2, i4 t1, i4 t2, r8 g) {
        const i4 ea = e0 + e1 - 1, eb = e0 + e2 - 1;
        for (i4 k = 1; k <= m; ++k) {
            const i4 col = equation(c0 + k, eb, t2, address, ntrait);
            // R enters with a minus sign and Q below with a plus: for w = 0.5 and g = 4, R = 0.2
            // adds -0.4 and Q = 2 adds 4. The animal is the row and the extra level the column;
            // the mirrored position is not written here.
            for (i4 i = 1; i <= nR; ++i) add_to(MME, (w * R(i, k)) * (-g), equation(id(i), ea, t1, address, ntrait), col);
            for (i4 l = 1; l <= m; ++l) add_to(MME, w * Q(l, k) * g, equation(c0 + l, ea, t1, address, ntrait), col);
        }
    });
}

}  // namespace

void AddGimA22i_ainv_sparse_hashm(const densem& GimA22i, r8 w, sparse_hashm& Ainv, bool nonzero_only,
                                  sparsem::storage_settings& storage, const pedigree_side& ped) {
    add_ainv(GimA22i, w, hash_into{Ainv, storage}, nonzero_only, ped);
}

void AddGimA22i_ainv_densem(const densem& GimA22i, r8 w, densem& Ainv, bool nonzero_only, const pedigree_side& ped) {
    add_ainv(GimA22i, w, Ainv, nonzero_only, ped);
}

void AddGimA22i_ainv_dense_symm(const densem&, r8, dense_symm&, bool) {
    stop(fio::list_text("AddGimA22i_ainv_dense_symm: not implemented"));
}

void add_g_usr_gs_hash_densem(sparse_hashm& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait,
                              const densem& GimA22i, r8 w, bool skip_small, r8 threshold, i4 report,
                              sparsem::storage_settings& storage, const params::parameter_data& model,
                              const pedigree_side& ped) {
    const bool skip = skip_small;
    // hash_into holds only references, so a temporary is enough: the additions land in MME itself,
    // under the caller's storage settings.
    const i8 skipped = add_mme(hash_into{MME, storage}, e0, address, ncorr, ntrait, GimA22i, w, skip, threshold, model, ped);
    if (skip && report > 0) fio::print("add_g_usr_gs_hash_densem: total", skipped, " elements skipped.");
}

void add_g_usr_gs_densem_mme(densem& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait,
                             const densem& GimA22i, r8 w, const params::parameter_data& model,
                             const pedigree_side& ped) {
    // Skipping is off, so the threshold of 0.0 is not consulted and the returned count, which
    // stays 0, is dropped.
    add_mme(MME, e0, address, ncorr, ntrait, GimA22i, w, false, 0.0, model, ped);
}

void add_g_usr_gs_densem_densem(densem&, i4, VecView<const i4>, i4, i4, const densem&, r8) {
    stop(fio::list_text("add_g_usr_gs_densem_densem: not implemented"));
}

void add_g_usr_gs_densem_dense_symm(dense_symm&, i4, VecView<const i4>, i4, i4, const densem&, r8) {
    stop(fio::list_text("add_g_usr_gs_densem_dense_symm: not implemented"));
}

void add_g_usr_gs_rect_hash(sparse_hashm& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait, i4 nlev,
                            const Mat<r8>& R, const Mat<r8>& Q, r8 w, sparsem::storage_settings& storage,
                            const params::parameter_data& model, const pedigree_side& ped) {
    add_rect(hash_into{MME, storage}, e0, address, ncorr, ntrait, nlev, R, Q, w, model, ped);
}

void add_g_usr_gs_rect_densem(densem& MME, i4 e0, VecView<const i4> address, i4 ncorr, i4 ntrait, i4 nlev,
                              const Mat<r8>& R, const Mat<r8>& Q, r8 w, const params::parameter_data& model,
                              const pedigree_side& ped) {
    add_rect(MME, e0, address, ncorr, ntrait, nlev, R, Q, w, model, ped);
}

void add_el_densem(r8 value, i4 i, i4 j, densem& A) { sparsem::add_densem(value, i, j, A); }

// A request below the diagonal is ignored: (2,5) is added but (5,2) is not. A caller that loops
// over a full symmetric matrix therefore adds each pair once.
void add_el_dense_symm(r8 value, i4 i, i4 j, dense_symm& A) {
    if (j >= i) sparsem::add_dense_symm(value, i, j, A);
}

// i and j are positions among the genotyped animals, not codes, and are checked because they index
// genid directly.
void add_el_hashm_genotyped(r8 value, i4 i, i4 j, sparse_hashm& A, sparsem::storage_settings& storage,
                            const pedigree_side& ped) {
    const Vec<i4>& id = ped.genid;
    if (i < 1 || j < 1 || i > id.size() || j > id.size())
        stop(fio::list_text("add_el_hashm_genotyped: genotyped positions", i, j, "outside 1..", static_cast<i4>(id.size())));
    // The codes are passed in the order given, so when id(i) > id(j) the element is offered with
    // the larger code first.
    sparsem::add_hashm(value, id(i), id(j), A, storage);
}

}  // namespace kx::grm
