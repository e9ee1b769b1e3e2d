// Link of the interface to the supernodal solver, over the solver's phase routines:
// ordering, symbolic and numeric factorization, solves, products, log-determinant, sparse
// inverse, parameters and memory copies of its state.  The factor export, the statistics
// report and the state file belong to the solver's task front end, which the library does
// not hold yet: those tasks answer with the "unknown task" error, and kolt_available()
// stays false so that callers keep the older package.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sparse/detail/kolt_link.hpp"
#include "sparse/solver/kolt.hpp"
#include "sparse/solver/numeric.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"

namespace kx::sparseop::detail {
namespace {

using kolt::State;

template <class IA>
i4 need_matrix(const KoltTask<IA>& t) {
    return t.ia && t.ja ? 0 : kolt::ERR_MISSING_ARGUMENT;
}

template <class IA>
i4 ordered(KoltTask<IA>& t, State& st) {
    if (st.status() >= kolt::STAT_ORD) return 0;
    if (i4 e = need_matrix(t)) return e;
    return kolt::kolt_order<IA>(t.n, t.ia, t.ja, static_cast<i4>(st.iparm(kolt::slot::method)), nullptr, nullptr,
                                t.verbosity, st);
}
template <class IA>
i4 analysed(KoltTask<IA>& t, State& st) {
    if (st.status() >= kolt::STAT_SYMB) return 0;
    if (i4 e = ordered(t, st)) return e;
    return kolt::kolt_symfac<IA>(t.n, t.ia, t.ja, t.verbosity, st);
}
template <class IA>
i4 factorized(KoltTask<IA>& t, State& st) {
    i4 rank = 0;
    if (st.status() == kolt::STAT_NUM) return 0;
    if (st.status() == kolt::STAT_INV) return kolt::kolt_refactorize<IA>(t.n, t.ia, t.ja, rank, t.verbosity, st);
    if (i4 e = analysed(t, st)) return e;
    if (!t.a) return kolt::ERR_MISSING_ARGUMENT;
    return kolt::kolt_numfac<IA>(t.n, t.ia, t.ja, t.a, rank, nullptr, t.verbosity, st);
}

template <class IA>
i4 run_task(KoltTask<IA>& t) {
    State& st = kolt::default_state();
    st.ensure_init();
    const i4 task = t.task;
    switch (task) {
        case 0:
            kolt::kolt_reset_defaults(st);
            return 0;
        case 2:
            return kolt::kolt_set_iparm(t.code, static_cast<i4>(t.ival), std::nullopt, st);
        case 3: {
            if (t.code < 1 || t.code > kolt::NPARM) return kolt::ERR_PARAM_CODE;
            t.ival = st.iparm(t.code);
            t.rval = st.rparm(t.code);
            return 0;
        }
        case 10:
            if (st.status() > kolt::STAT_ORD) kolt::kolt_reset_defaults(st);
            return ordered(t, st);
        case 11: {
            if (!t.perm || !t.iperm) return kolt::ERR_MISSING_ARGUMENT;
            if (i4 e = need_matrix(t)) return e;
            std::vector<i4> iperm(static_cast<std::size_t>(std::max(t.n, 0)));
            return kolt::kolt_order<IA>(t.n, t.ia, t.ja, 9, t.perm, iperm.data(), t.verbosity, st);
        }
        case 12: {
            if (st.status() < kolt::STAT_ORD || !st.perm) return kolt::ERR_STEP;
            const i8 m = std::min<i8>(t.perm_len, st.perm->size());
            for (i8 k = 1; k <= m; ++k) t.perm[k - 1] = (*st.perm)(k);
            return 0;
        }
        case 20:
            if (st.status() > kolt::STAT_SYMB) kolt::kolt_reset_defaults(st);
            return analysed(t, st);
        case 40: {
            if (i4 e = analysed(t, st)) return e;
            if (!t.a) return kolt::ERR_MISSING_ARGUMENT;
            i4 rank = 0;
            return kolt::kolt_numfac<IA>(t.n, t.ia, t.ja, t.a, rank, nullptr, t.verbosity, st);
        }
        case 50: {
            if (!t.rhs || !t.sol) return kolt::ERR_MISSING_ARGUMENT;
            if (i4 e = factorized(t, st)) return e;
            std::vector<r8> b(t.rhs, t.rhs + t.n);
            return kolt::kolt_solve(kolt::strided(b), kolt::Strided{t.sol, t.n, 1}, st);
        }
        case 54:
        case 55: {
            if (!t.result) return kolt::ERR_MISSING_ARGUMENT;
            if (st.status() != kolt::STAT_NUM) return kolt::ERR_STEP;
            const r8 l = kolt::sx2_logdet(kolt::sx2_ref(st), true);
            *t.result = task == 54 ? std::exp(l) : l;
            return 0;
        }
        case 61:
            if (st.status() != kolt::STAT_NUM) return kolt::ERR_STEP;
            return kolt::kolt_spinv<IA>(t.n, t.ia, t.ja, t.a, t.verbosity, st);
        case 71:
            if (!t.store) return kolt::ERR_MISSING_ARGUMENT;
            t.store->reset();
            return 0;
        case 72:
            if (!t.store) return kolt::ERR_MISSING_ARGUMENT;
            *t.store = std::make_shared<State>(st);
            return 0;
        case 73:
            if (!t.store) return kolt::ERR_MISSING_ARGUMENT;
            if (*t.store)
                st = *static_cast<State*>(t.store->get());
            else
                kolt::kolt_reset_defaults(st);
            return 0;
        default:
            break;
    }
    if ((task >= 90 && task <= 93) || (task >= 95 && task <= 98) || task == 100) {
        if (!t.rhs || !t.sol) return kolt::ERR_MISSING_ARGUMENT;
        if (i4 e = factorized(t, st)) return e;
        const i4 o = task == 100 ? 0 : (task - (task >= 95 ? 95 : 90));
        std::vector<r8> b(t.rhs, t.rhs + t.n);
        return kolt::kolt_mulinv_drv(kolt::strided(b), kolt::Strided{t.sol, t.n, 1}, task != 100, task < 95,
                                     (o & 2) == 0, (o & 1) == 0, 1, t.verbosity, st);
    }
    return kolt::ERR_TASK_CODE;
}

}  // namespace

bool kolt_linked() { return false; }
i4 kolt_run(KoltTask<i4>& t) { return run_task(t); }
i4 kolt_run(KoltTask<i8>& t) { return run_task(t); }
i4 kolt_block_inverse(i4 nrhs, r8* B, bool preperm, bool postperm) {
    State& st = kolt::default_state();
    if (nrhs < 1) return 0;
    return kolt::kolt_mult_factor(nrhs, B, 1, nrhs, st.neq(), true, false, preperm, postperm, 0, st);
}
void kolt_export(i4*, i4*, r8*) {}
void kolt_export8(i8*, i4*, r8*) {}
void kolt_reset() { kolt::kolt_reset_defaults(kolt::default_state()); }
std::string kolt_error(i4 code) { return kolt::kolt_error_text(code); }

}  // namespace kx::sparseop::detail
