// Link of the interface to the supernodal solver: every task goes through the solver's
// task front end (one state for the whole program, shared by the 32-bit and the 64-bit
// entry), the block product through the factor-product routine, the factor export through
// the front end's IJA export.
#include <memory>
#include <span>
#include <string>

#include "sparse/detail/kolt_link.hpp"
#include "sparse/solver/kolt.hpp"
#include "sparse/solver/koltpak.hpp"
#include "sparse/solver/numeric.hpp"

namespace kx::sparseop::detail {
namespace {

using kolt::KoltpakArgs;
using kolt::SavedState;

template <class IA>
void call(KoltpakArgs<IA>& g, i4 task) {
    if constexpr (sizeof(IA) == 8)
        kolt::koltpak_ia8(task, g);
    else
        kolt::koltpak_ia4(task, g);
}

SavedState* record(std::shared_ptr<void>* store) {
    if (!store) return nullptr;
    if (!*store) *store = std::make_shared<SavedState>();
    return static_cast<SavedState*>(store->get());
}

template <class IA>
i4 run_task(KoltTask<IA>& t) {
    i4 err = 0;
    KoltpakArgs<IA> g;
    g.n = &t.n;
    g.ia = t.ia;
    g.ja = t.ja;
    g.a = t.a;
    g.verbose = &t.verbosity;
    g.error = &err;
    const std::size_t n = static_cast<std::size_t>(t.n > 0 ? t.n : 0);
    switch (t.task) {
        case 2: {
            i4 v = static_cast<i4>(t.ival);
            g.ipar = &t.code;
            g.ival = &v;
            call(g, 2);
            return err;
        }
        case 3: {
            // the integer and the real parameter of the code (two reads, no printing)
            g.verbose = nullptr;
            g.ipar = &t.code;
            i4 v4 = 0;
            i8 v8 = 0;
            if constexpr (sizeof(IA) == 8)
                g.ival8 = &v8;
            else
                g.ival = &v4;
            call(g, 3);
            t.ival = sizeof(IA) == 8 ? v8 : v4;
            const i4 e = err;
            g.ival = nullptr;
            g.ival8 = nullptr;
            g.rval = &t.rval;
            call(g, 3);
            return e != 0 ? e : err;
        }
        case 11:
            if (t.perm) g.perm = std::span<i4>(t.perm, n);
            if (t.iperm) g.iperm = std::span<i4>(t.iperm, n);
            break;
        case 12:
            g.verbose = nullptr;
            if (t.perm) g.perm = std::span<i4>(t.perm, static_cast<std::size_t>(t.perm_len));
            break;
        case 54:
        case 55:
            g.detval = t.result;
            break;
        case 71:
        case 72:
        case 73:
            g.state = record(t.store);
            break;
        case 74:
        case 75:
            g.rank_unit = &t.channel;
            break;
        default:
            break;
    }
    if (t.rhs) g.rhs = std::span<const r8>(t.rhs, n);
    if (t.sol) g.sol = std::span<r8>(t.sol, n);
    call(g, t.task);
    return err;
}

}  // namespace

bool kolt_linked() { return true; }
i4 kolt_run(KoltTask<i4>& t) { return run_task(t); }
i4 kolt_run(KoltTask<i8>& t) { return run_task(t); }
i4 kolt_block_inverse(i4 nrhs, r8* B, bool preperm, bool postperm) {
    kolt::State& st = kolt::default_state();
    if (nrhs < 1) return 0;
    return kolt::kolt_mult_factor(nrhs, B, 1, nrhs, st.neq(), true, false, preperm, postperm, 0, st);
}
void kolt_export(i4* ia, i4* ja, r8* a) { kolt::kolt_export_ija(ia, ja, a); }
void kolt_export8(i8* ia, i4* ja, r8* a) { kolt::kolt_export_ija8(ia, ja, a); }
i4 kolt_order_held() { return kolt::default_state().neq(); }
void kolt_reset() {
    KoltTask<i4> t;
    run_task(t);  // task 0: discard every result, parameters back to their defaults
}
std::string kolt_error(i4 code) { return kolt::kolt_error_text(code); }

}  // namespace kx::sparseop::detail
