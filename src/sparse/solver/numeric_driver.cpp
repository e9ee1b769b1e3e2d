// Task 40: load the caller's matrix into the factor storage and factorize it.
#include <algorithm>
#include <new>

#include "sparse/solver/detail/task.hpp"
#include "sparse/solver/numeric.hpp"
#include "util/fio.hpp"

namespace kx::kolt {

// Loads a 1-based sparse matrix into the supernodal factor storage and factorizes it in place.
// sx2_ref sets up the value array and hands out raw pointers into the state, and loading, dry run
// and factorization all work through that view. numfac runs the steps in a fixed order: check
// state and sizes, load, simulate to size the workspace, factorize, then write rank, determinant
// and timings back to the state. kolt_numfac also stores the input values, which kolt_refactorize
// later feeds through the same path.
Sx2Ref sx2_ref(kolt_state& st) {
    ensure_factor_values(st);
    Sx2Ref f;
    f.neq = st.neq();
    f.ns = st.ns();
    f.p = static_cast<i4>(st.panel());
    f.snode = st.snode->data();
    f.sol2snode = st.sol2snode->data();
    f.xbsub = st.XBSUB->data();
    f.bsub = st.BSUB->data();
    f.extlnz = st.EXTLNZ->data();
    f.elnz = st.ELNZ->data();
    f.iszero = st.iszero->data();
    return f;
}

namespace {

// Covers the arrays sx2_ref dereferences plus iperm, which the load needs, so numfac must test it
// before building the view.
bool factor_present(const kolt_state& st) {
    return st.snode && st.sol2snode && st.XBSUB && st.BSUB && st.EXTLNZ && st.ELNZ && st.iszero && st.iperm;
}

/// Element load of every entry of (ia, ja, a): entries of one position add up; a
/// constrained equation enters as an identity row and column, and gets diagonal 1 even
/// when the input stores none.  clear: set the values to zero first (not needed when
/// they were just set up).
template <class IA>
bool load_matrix(i4 n, const IA* ia, const i4* ja, const r8* a, const Sx2Ref& f, const i4* iperm, bool clear) {
    // extlnz is 1-based and its last entry is one past the end: a final 11 means 10 values. Old
    // values must go because the loop below accumulates.
    if (clear) std::fill(f.elnz, f.elnz + (f.extlnz[f.ns] - 1), 0.0);
    for (i4 m = 1; m <= n; ++m)
        for (i8 k = ia[m - 1]; k < static_cast<i8>(ia[m]); ++k) {
            const i4 j = ja[k - 1];
            const i8 at = detail::element_position(f, iperm, m, j);
            if (at < 0) return false;
            const i4 r = iperm[m - 1], c = iperm[j - 1];
            // Assigning instead of adding keeps duplicates harmless: two diagonal entries 3 and 4
            // of a constrained equation still give 1, not 7.
            if (f.zero(r) || f.zero(c))
                f.elnz[at] = r == c ? 1.0 : 0.0;
            else
                f.elnz[at] += a[k - 1];
        }
    // Runs after the entries so that a constrained equation with no stored diagonal still gets its
    // 1.
    for (i4 s = 1; s <= f.ns; ++s)
        for (i4 t = 0; t < f.width(s); ++t)
            if (f.zero(f.first(s) + t)) f.block(s)[f.diag(s, t)] = 1.0;
    return true;
}

template <class IA>
i4 numfac(i4 n, const IA* ia, const i4* ja, const r8* a, i4& rank, r8* logdet, i4 verbosity, kolt_state& st, bool keep_copy) {
    st.ensure_init();
    const i4 v = verbosity < 0 ? -verbosity : verbosity;
    if (st.status() < STAT_SYMB || !factor_present(st)) {
        if (v >= 3) fio::write(io::STDOUT, "(A,I10)", "   ERR_STEP: status<STAT_ORD", st.status());
        return ERR_STEP;
    }
    // The last row pointer minus one is the entry count: ia = {1,3,5} with n = 2 gives 4. For n <=
    // 0 the index falls back to 0 instead of going negative.
    const i8 nnz = static_cast<i8>(ia[n > 0 ? n : 0]) - 1;
    if (n != st.neq() || nnz != st.iparm(slot::nnz)) {
        if (v >= 3)
            fio::write(io::STDOUT, "(A,4I10)", "   ERR_PARAM: n/=neq.or.nnz/=ia(n+1)-1", n, st.neq(), st.iparm(slot::nnz), nnz);
        return ERR_ARGUMENTS;
    }
    const detail::TaskTimer timer;
    // the first factorization after the analysis finds the values set to zero
    const bool fresh = st.ELNZ && st.ELNZ->size() == 0;
    // The emptiness test above has to precede sx2_ref, which sets up the values.
    Sx2Ref f;
    try {
        f = sx2_ref(st);  // the first factorization after the analysis sets up the values
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    const bool constraints = st.iparm(slot::constraints) > 0;
    // load_matrix turns every flagged equation into an identity row, so flags left from an earlier
    // run must not survive when there are no constraints.
    if (!constraints) std::fill(f.iszero, f.iszero + f.neq, 0);

    // With a positive skip_load the values already in storage are factorized, a is not read and no
    // copy is kept.
    if (st.iparm(slot::skip_load) <= 0) {
        if (!detail::pattern_ok(n, ia, ja)) return ERR_INPUT;
        if (!load_matrix(n, ia, ja, a, f, st.iperm->data(), !fresh)) return ERR_INPUT;
        if (keep_copy) {
            try {
                // Taken only after a successful load, so rejected input leaves the previous copy
                // alone. During a refactorization a already points into this copy.
                st.factor_values = Vec<r8>::from(std::vector<r8>(a, a + nnz));
            } catch (const std::bad_alloc&) {
                return ERR_NO_MEMORY;
            }
        }
    } else if (v >= 2) {
        fio::write(io::STDOUT, "(A)", "NOTE: The sparse matrix is not loaded to the internal storage.");
    }
    if (v >= 3) fio::write(io::STDOUT, "(A)", "KOLT_FAC_SNLL");

    const SnllSizes z = supernodal_sx2_snll_simulate(f);
    if (v >= 3) {
        // Converts counts of 8-byte values to megabytes: 262144 values give 2.0.
        const float mb = 1.0f / 131072.0f;
        fio::write(io::STDOUT, "(A)", "simulation supernodal left-looking");
        fio::write(io::STDOUT, "(A,3I11)", "size: maxMEM, TMP, LJ", z.max_mem, z.scratch, z.lj);
        fio::write(io::STDOUT, "(A,3F11.3)", "MB  : maxMEM, TMP, LJ", static_cast<float>(z.max_mem) * mb,
                   static_cast<float>(z.scratch) * mb, static_cast<float>(z.lj) * mb);
        fio::write(io::STDOUT, "(A,F11.3)", "maxMEM/|Lx|=",
                   static_cast<float>(z.max_mem) / static_cast<float>(std::max<i8>(st.nLNZ(), 1)));
    }

    // Returns before this point leave the caller's rank untouched; a failure after it reports 0.
    rank = 0;
    SnllOptions o;
    // Constraints take precedence: the Kachman setting is ignored when they are present.
    o.kachman = st.iparm(slot::kachman) > 0 && !constraints;
    o.ldl = st.iparm(slot::factor_type) == 2;
    o.tol1 = st.rparm(rslot::tol1);
    o.tol2 = st.rparm(rslot::tol2);
    o.block_width = static_cast<i4>(st.iparm(slot::kachman_block));
    // Longest column of any supernode, its own width plus the rows below: width 3 with 5 rows
    // gives 8.
    i8 maxcol = 1;
    for (i4 s = 1; s <= f.ns; ++s) maxcol = std::max<i8>(maxcol, f.width(s) + f.nrows(s));
    SnllResult r;
    try {
        r = supernodal_sx2_snll(f, o, maxcol, z.max_mem);
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    if (r.flag != 0) return ERR_NUMERIC;
    rank = r.rank;

    st.iparm(slot::status) = STAT_NUM;
    if (v >= 3) {
        fio::write(io::STDOUT, "(A,I11)", "   rank     =", rank);
        fio::write(io::STDOUT, "(A,I11)", "   lost     =", f.neq - rank);
    }
    // The state receives the value even when the caller passes no pointer, as kolt_refactorize
    // does.
    if (st.iparm(slot::logdet) > 0) {
        const r8 ld = sx2_logdet(f, o.ldl);
        st.rparm(rslot::logdet) = ld;
        if (logdet) *logdet = ld;
    }
    // Counted after the factorization, so it reflects the flags as that step leaves them.
    i8 nzero = 0;
    for (i4 j = 1; j <= f.neq; ++j) nzero += f.zero(j) ? 1 : 0;
    st.iparm(slot::maxMEM) = z.max_mem;
    st.iparm(slot::rank) = rank;
    st.iparm(slot::nzero) = nzero;
    st.rparm(rslot::numfac_cpu) = timer.cpu();
    st.rparm(rslot::numfac_wall) = timer.wall();
    return ERR_OK;
}

}  // namespace

template <class IA>
i4 kolt_numfac(i4 n, const IA* ia, const i4* ja, const r8* a, i4& rank, r8* logdet, i4 verbosity, kolt_state& st) {
    return numfac(n, ia, ja, a, rank, logdet, verbosity, st, true);
}

// Only the entry count is compared with the stored copy, so ia and ja must list the entries in the
// same order as when the values were saved.
template <class IA>
i4 kolt_refactorize(i4 n, const IA* ia, const i4* ja, i4& rank, i4 verbosity, kolt_state& st) {
    st.ensure_init();
    if (!st.factor_values || st.factor_values->size() != static_cast<i8>(ia[n > 0 ? n : 0]) - 1) return ERR_STEP;
    return numfac(n, ia, ja, st.factor_values->data(), rank, nullptr, verbosity, st, false);
}

// The template bodies live in this source file, so other units can link only to these two
// row-pointer widths.
template i4 kolt_numfac<i4>(i4, const i4*, const i4*, const r8*, i4&, r8*, i4, kolt_state&);
template i4 kolt_numfac<i8>(i4, const i8*, const i4*, const r8*, i4&, r8*, i4, kolt_state&);
template i4 kolt_refactorize<i4>(i4, const i4*, const i4*, i4&, i4, kolt_state&);
template i4 kolt_refactorize<i8>(i4, const i8*, const i4*, i4&, i4, kolt_state&);

}  // namespace kx::kolt
