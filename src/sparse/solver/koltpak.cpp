// The KOLTPAK task dispatcher: start-of-call resets, the new-matrix rule, argument check,
// the phases in order and the task itself; the determinant, rank and factor clear.
#include "sparse/solver/koltpak.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/detail/koltpak.hpp"
#include "sparse/solver/numeric.hpp"
#include "sparse/solver/ordering.hpp"
#include "sparse/solver/symbolic.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::kolt {
namespace {

/// Fingerprint of a pattern: n, nnz and the index arrays (never 0).
template <class IA>
std::uint64_t pattern_key(i4 n, const IA* ia, const i4* ja) {
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ULL; };
    mix(static_cast<std::uint64_t>(n));
    const i8 nnz = n >= 0 ? static_cast<i8>(ia[n]) - 1 : 0;
    mix(static_cast<std::uint64_t>(nnz));
    for (i4 i = 0; i <= n; ++i) mix(static_cast<std::uint64_t>(ia[i]));
    for (i8 k = 0; k < nnz; ++k) mix(static_cast<std::uint64_t>(static_cast<std::uint32_t>(ja[k])));
    return h == 0 ? 1 : h;
}

std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

struct Printer {
    i4 v = 0;
    i4& error;
    i4 mag() const { return std::abs(v); }
    void line(std::string_view text) const { detail::say(" KOLTPAK: " + trimmed(text)); }
    void notice(std::string_view text) const { line(text); }
    void step(std::string_view text) const {
        if (mag() >= 2) line(text);
    }
    /// The status line of a step: failures at |v| >= 1 (a stop when v < 0), successes at 3.
    void message(std::string_view tag) const {
        if (error != 0) {
            if (mag() >= 1) line(std::string(tag) + " " + kolt_error_text(error));
            if (v < 0) kx::stop("");
        } else if (mag() >= 3) {
            line(std::string(tag) + " " + kolt_error_text(error));
        }
    }
};

struct TaskInfo {
    i4 code;
    const char* name;
};
constexpr TaskInfo kTasks[] = {
    {0, "initialization"},
    {1, "clear internal memory"},
    {2, "set a parameter"},
    {3, "get a parameter"},
    {4, "set all parameters"},
    {5, "get all parameters"},
    {6, "set constraints on MME"},
    {7, "get constraints on MME"},
    {10, "ordering"},
    {11, "set ordering"},
    {12, "get ordering"},
    {20, "symbolic factorization"},
    {40, "numerical factorization"},
    {50, "solution"},
    {54, "calculation of the determinant"},
    {55, "calculation of the log-determinant"},
    {56, "calculation of the rank"},
    {60, "sparse inversion"},
    {61, "sparse inversion"},
    {71, "initialize a state"},
    {72, "save the status on memory"},
    {73, "load the status from memory"},
    {74, "save the status on disk"},
    {75, "load the status from disk"},
    {80, "show the statistics"},
    {90, "multiply the inv(factor)^T with a vector [preperm,postperm]"},
    {91, "multiply the inv(factor)^T with a vector [preperm only]"},
    {92, "multiply the inv(factor)^T with a vector [postperm only]"},
    {93, "multiply the inv(factor)^T with a vector [no permutation]"},
    {95, "multiply the inv(factor) with a vector [preperm,postperm]"},
    {96, "multiply the inv(factor) with a vector [preperm only]"},
    {97, "multiply the inv(factor) with a vector [postperm only]"},
    {98, "multiply the inv(factor) with a vector [no permutation]"},
    {100, "multiply between the factor and a vector"},
};

bool known_task(std::uint64_t t) {
    if (t > 100) return false;
    for (const auto& k : kTasks)
        if (static_cast<std::uint64_t>(k.code) == t) return true;
    return false;
}

bool is_mulinv(i4 t) { return (t >= 90 && t <= 93) || (t >= 95 && t <= 98); }

template <class IA>
void dispatch(i8 task_code, KoltpakArgs<IA>& g, i4 ia_width, State& st) {
    i4 error = 0;
    const Printer pr{g.verbose ? *g.verbose : 0, error};
    auto put = [&g, &error] {
        if (g.error) *g.error = error;
    };
    const i8 s0 = st.first_call ? 0 : st.status();
    const bool known = known_task(static_cast<std::uint64_t>(task_code));
    const i4 task = known ? static_cast<i4>(task_code) : -1;
    if (pr.mag() >= 2)
        pr.notice("task=" + detail::iw(task_code, 3) + "(" + trimmed(kolt_task_name(known ? task : -1)) + ")");
    if (st.first_call) {
        error = 0;
        kolt_reset_defaults(st);
        st.pattern_fingerprint = 0;
        pr.message("[init  ]");
    }
    if (g.setc.data() && g.getc.data()) {
        error = ERR_SETC_GETC;
        put();
        pr.message("[chkarg]");
        return;
    }
    if (s0 == 0) {
        error = 0;
        kolt_reset_defaults(st);
        st.pattern_fingerprint = 0;
        pr.message("[init  ]");
    }
    i4 m = static_cast<i4>(st.iparm(slot::method));
    if (!known) {
        if (pr.mag() >= 2) pr.notice("Invalid command of task.");
        error = ERR_TASK_CODE;
        put();
        return;
    }
    const i4 n = g.n ? *g.n : 0;
    auto simple = [&](std::string_view tag) {
        pr.message(tag);
        put();
    };
    switch (task) {
        case 0:
            kolt_reset_defaults(st);
            st.pattern_fingerprint = 0;
            return simple("[init  ]");
        case 1:
            kolt_clear_factor(st);
            return simple("[clear ]");
        case 2:
        case 3: {
            const bool any = g.ival8 || g.ival || g.rval2 || g.rval;
            if (!g.ipar || !any) {
                error = ERR_MISSING_ARGUMENT;
            } else if (task == 2) {
                if (g.ival8 || g.ival)
                    error = kolt_set_iparm(*g.ipar, g.ival ? std::optional<i4>(*g.ival) : std::nullopt,
                                           g.ival8 ? std::optional<i8>(*g.ival8) : std::nullopt, st);
                else
                    error = kolt_set_rparm(*g.ipar, g.rval2 ? *g.rval2 : *g.rval, st);
            } else {
                if (g.ival8)
                    error = kolt_get_iparm(*g.ipar, nullptr, g.ival8, st);
                else if (g.ival)
                    error = kolt_get_iparm(*g.ipar, g.ival, nullptr, st);
                else
                    error = kolt_get_rparm(*g.ipar, g.rval2 ? *g.rval2 : *g.rval, st);
            }
            return simple("[setpar]");
        }
        case 4:
            if (g.iparm4) kolt_set_all_params(g.iparm4, nullptr, nullptr, nullptr, st);
            if (g.iparm8) kolt_set_all_params(nullptr, nullptr, g.iparm8, nullptr, st);
            if (g.rparm) kolt_set_all_params(nullptr, g.rparm, nullptr, nullptr, st);
            if (g.rparm2) kolt_set_all_params(nullptr, g.rparm2, nullptr, nullptr, st);
            return simple("[setall]");
        case 5:
            if (g.iparm4) kolt_get_all_params(g.iparm4, nullptr, nullptr, st);
            if (g.iparm8) kolt_get_all_params(nullptr, nullptr, g.iparm8, st);
            if (g.rparm) kolt_get_all_params(nullptr, g.rparm, nullptr, st);
            if (g.rparm2) kolt_get_all_params(nullptr, g.rparm2, nullptr, st);
            return simple("[getall]");
        case 6:
            error = !g.setc.data() || !g.n ? ERR_MISSING_ARGUMENT : kolt_set_constraints(n, g.setc, st);
            return simple("[setc  ]");
        case 7:
            error = !g.getc.data() || !g.n ? ERR_MISSING_ARGUMENT : kolt_get_constraints(n, g.getc, st);
            return simple("[getc  ]");
        case 12: {
            auto copy_out = [&](std::span<i4> out, const StateArray<i4>& held) {
                if (!out.data()) return;
                if (!held || st.status() < STAT_ORD) {
                    error = ERR_STEP;
                } else if (static_cast<i8>(out.size()) > held->size()) {
                    error = ERR_SIZE;  // more entries asked for than the matrix has
                } else {
                    for (std::size_t k = 0; k < out.size(); ++k) out[k] = (*held)(static_cast<i8>(k) + 1);
                }
            };
            copy_out(g.perm, st.perm);
            copy_out(g.iperm, st.iperm);
            put();
            return;
        }
        case 71:
            if (!g.state)
                error = ERR_MISSING_ARGUMENT;
            else
                kolt_free_state_record(*g.state);
            return simple("[initst]");
        case 72:
            if (!g.state)
                error = ERR_MISSING_ARGUMENT;
            else
                kolt_save_state_mem(*g.state, error, st);
            return simple("[save  ]");
        case 73:
            if (!g.state)
                error = ERR_MISSING_ARGUMENT;
            else
                kolt_load_state_mem(*g.state, error, st);
            return simple("[load ]");
        case 74:
            if (!g.rank_unit)
                error = ERR_MISSING_ARGUMENT;
            else
                kolt_save_state_file(*g.rank_unit, error, st);
            return simple("[savef ]");
        case 75:
            if (!g.rank_unit)
                error = ERR_MISSING_ARGUMENT;
            else
                kolt_load_state_file(*g.rank_unit, error, st);
            return simple("[loadf ]");
        case 80:
            kolt_statistics_report(ia_width, st);
            return simple("[stat  ]");
        default:
            break;
    }

    // ---------------------------------------------------------------- phase tasks
    error = 0;
    i8 s = st.status();
    const bool have_pattern = g.n && g.ia && g.ja;
    const bool pattern_changed = [&] {
        if (!have_pattern || (task != 10 && task != 11)) return false;
        return st.pattern_fingerprint != 0 && st.pattern_fingerprint != pattern_key(n, g.ia, g.ja);
    }();
    auto renew = [&](std::string_view text) {
        pr.step(text);
        kolt_reset_defaults(st);
        st.pattern_fingerprint = 0;
        pr.message("[init  ]");
    };
    bool refactor = false;
    auto clear = [&](std::string_view text) {
        pr.step(text);
        kolt_clear_factor(st);
        pr.message("[clear ]");
    };
    if (task == 10 && (s > STAT_ORD || (s == STAT_ORD && pattern_changed)))
        renew("<order>  new matrix: all previous results are deleted (init).");
    else if (task == 11 && s >= STAT_ORD)  // a given permutation is always installed
        renew("<setord>  new matrix: all previous results are deleted (init).");
    else if (task == 20 && s > STAT_SYMB)
        renew("<sumfac> new matrix: all previous results are deleted (init).");
    else if (task == 40 && s >= STAT_NUM)
        clear("<numfac> new matrix: previous factor is cleared (zero-filled).");
    else if (s > STAT_NUM) {
        // After a sparse inverse the caller's values hold the inverse: factorize again from
        // the private copy of the values that were factorized.
        refactor = true;
        if (task == 50) clear("<solve>  new matrix: previous factor is cleared (zero-filled).");
        if (task == 55) clear("<logdet> new matrix: previous factor is cleared (zero-filled).");
        if (task == 56) clear("<rank>   new matrix: previous factor is cleared (zero-filled).");
        if (task == 100) clear("<mulfac> new matrix: previous factor is cleared (zero-filled).");
        if (is_mulinv(task)) clear("<mulinv> new matrix: previous factor is cleared (zero-filled).");
        if (task == 60 || task == 61) clear("<spinv>  new matrix: previous factor is cleared (zero-filled).");
    }
    s = st.status();
    const bool f_order = task == 10 || task == 11 || s < STAT_ORD;
    const bool f_symb = task == 20 || (task >= 40 && s < STAT_SYMB);
    const bool f_num = task == 40 || (task >= 50 && task != 80 && s < STAT_NUM);
    const bool f_inv = task == 60 || task == 61;
    const bool multi = task == 50 && !(g.rhs.data() && g.sol.data());
    bool missing = false;
    if (f_order) missing |= !have_pattern || (task == 11 && (!g.perm.data() || !g.iperm.data()));
    if (f_symb) missing |= !have_pattern;
    if (f_num || f_inv) missing |= !have_pattern || !g.a;
    if (task == 50 && multi) missing |= !(g.nrhs && g.mrhs.present() && g.msol.present());
    if (task == 54 || task == 55) missing |= !g.detval;
    if (task == 56) missing |= !g.rank_unit;
    if (is_mulinv(task) || task == 100) missing |= !(g.rhs.data() && g.sol.data());
    if ((g.setc.data() || g.getc.data()) && task >= 40) missing |= !g.n;
    error = missing ? ERR_MISSING_ARGUMENT : 0;
    // Constraint and vector lengths against the order of the matrix.
    if (!missing && g.n) {
        if (g.setc.data() && static_cast<i8>(g.setc.size()) < n) error = ERR_ARGUMENTS;
        if (g.getc.data() && static_cast<i8>(g.getc.size()) < n) error = ERR_ARGUMENTS;
        if ((task == 50 && !multi) || is_mulinv(task) || task == 100)
            if (static_cast<i8>(g.rhs.size()) < n || static_cast<i8>(g.sol.size()) < n) error = ERR_SIZE;
        if (f_order && (g.perm.data() || g.iperm.data()) &&
            ((g.perm.data() && static_cast<i8>(g.perm.size()) < n) ||
             (g.iperm.data() && static_cast<i8>(g.iperm.size()) < n)))
            error = ERR_SIZE;
        if (multi && (g.mrhs.rows < g.msol.rows || g.mrhs.cols < g.msol.cols)) error = ERR_SIZE;
    }
    pr.message("[chkarg]");
    if (error != 0) return put();

    if (s < STAT_ORD) {
        error = 0;
        pr.step("[order ] Computing...");
        if (task == 11) {
            st.iparm(slot::method) = 9;
            m = 9;
        }
        error = kolt_order<IA>(n, g.ia, g.ja, m, g.perm.data(), g.iperm.data(), pr.v, st);
        if (error == 0) st.pattern_fingerprint = pattern_key(n, g.ia, g.ja);
        pr.message("[order ]");
        put();
        if (error != 0) return;
    }
    if (task == 10 || task == 11) return put();

    if (st.status() < STAT_SYMB) {
        error = 0;
        pr.step("[symfac] Computing...");
        error = kolt_symfac<IA>(n, g.ia, g.ja, pr.v, st);
        pr.message("[symfac]");
        put();
        if (error != 0) return;
    }
    if (task == 20) return;

    if (g.setc.data()) {
        error = kolt_set_constraints(n, g.setc, st);
        pr.message("[setc  ]");
        if (pr.mag() >= 2) {
            pr.notice("Constraints are supplied.");
            pr.notice("Kachman modification will be turned off in the factorization.");
        }
    }
    if (st.status() < STAT_NUM) {
        error = 0;
        pr.step("[numfac] Computing...");
        i4 rank = 0;
        error = refactor && st.factor_values ? kolt_refactorize<IA>(n, g.ia, g.ja, rank, pr.v, st)
                                             : kolt_numfac<IA>(n, g.ia, g.ja, g.a, rank, nullptr, pr.v, st);
        pr.message("[numfac]");
        if (g.rank_unit) *g.rank_unit = rank;
        put();
        if (error != 0) return;
    }
    if (task == 40) return;

    if (g.getc.data()) {
        error = kolt_get_constraints(n, g.getc, st);
        pr.message("[getc  ]");
    }

    const i4 neq = st.neq();
    std::string_view tag;
    error = 0;
    if (task == 50 && !multi) {
        pr.step("[solve ] Computing...");
        std::vector<r8> b(g.rhs.begin(), g.rhs.begin() + neq);
        error = kolt_solve(strided(b), Strided{g.sol.data(), neq, 1}, st);
        tag = "[solve ]";
    } else if (task == 50) {
        fio::write(io::STDOUT, "(A)", "NOTE: Solution with multiple-rhs is experimental.");
        pr.step("[msolve] Computing...");
        for (i8 c = 0; c < g.msol.cols; ++c)
            for (i8 r = 0; r < g.msol.rows; ++r) g.msol.data[c * g.msol.rows + r] = g.mrhs.data[c * g.mrhs.rows + r];
        const bool tr = g.trans && (*g.trans & 1) != 0;
        error = kolt_msolve(tr, *g.nrhs, std::span<r8>(g.msol.data, static_cast<std::size_t>(g.msol.rows * g.msol.cols)),
                            true, true, pr.v, st);
        tag = "[msolve]";
    } else if (task == 54 || task == 55) {
        pr.step(task == 54 ? "[det   ] Computing..." : "[logdet] Computing...");
        r8 L = 0;
        kolt_det(L, error, st);
        if (error == 0) {
            if (task == 54) {
                const r8 d = std::exp(L);
                if (std::isfinite(d))
                    *g.detval = d;
                else
                    error = ERR_LOGDET;  // the determinant does not fit a double
            } else {
                *g.detval = L;
            }
        }
        tag = task == 54 ? "[det   ]" : "[logdet]";
    } else if (task == 56) {
        *g.rank_unit = static_cast<i4>(st.iparm(slot::rank));
        tag = "[rank  ]";
    } else if (task == 60 || task == 61) {
        pr.step("[spinv ] Computing...");
        error = kolt_spinv<IA>(n, g.ia, g.ja, g.a, pr.v, st);
        tag = "[spinv ]";
    } else {
        const bool inverse = task != 100;
        const bool transposed = task >= 90 && task <= 93;
        const i4 o = task == 100 ? 0 : task - (transposed ? 90 : 95);
        static constexpr const char* kVariant[] = {"perm - perm", "perm - noperm", "noperm - perm", "noperm - noperm"};
        pr.step(inverse ? "[mulinv] Computing..." : "[mulfac] Computing...");
        if (inverse) pr.step(std::string("[mulinv] ") + (transposed ? "Trans " : "Nontrans ") + kVariant[o]);
        std::vector<r8> b(g.rhs.begin(), g.rhs.begin() + neq);
        error = kolt_mulinv_drv(strided(b), Strided{g.sol.data(), neq, 1}, inverse, transposed, (o & 2) == 0,
                                o == 0 || o == 2, 1, 0, st);
        tag = inverse ? "[mulinv]" : "[mulfac]";
    }
    pr.message(tag);
    put();
}

}  // namespace

std::string kolt_task_name(i4 task) {
    const char* name = "something";
    for (const auto& k : kTasks)
        if (k.code == task) name = k.name;
    std::string s(name);
    s.resize(64, ' ');
    return s;
}

void koltpak_ia4(i4 task, KoltpakArgs<i4>& args, State& st) { dispatch<i4>(task, args, 4, st); }
void koltpak_ia8(i8 task, KoltpakArgs<i8>& args, State& st) { dispatch<i8>(task, args, 8, st); }

void koltpak_ia4_wrapper(i4 method, State& st) {
    KoltpakArgs<i4> g;
    const i4 code = slot::method;
    g.ipar = &code;
    g.ival = &method;
    koltpak_ia4(2, g, st);
}

void kolt_det(r8& L, i4& error, State& st) {
    st.ensure_init();
    if (st.status() != STAT_NUM) {
        error = ERR_STEP;
        return;
    }
    error = 0;
    if (st.ns() < 1) {
        L = 0;
        return;
    }
    L = sx2_logdet(sx2_ref(st), st.iparm(slot::factor_type) != 1);
}

void kolt_clear_factor(State& st) {
    st.ensure_init();
    if (st.status() < STAT_SYMB || st.nLNZ() <= 0) return;
    if (st.ELNZ) {
        const i8 m = std::min<i8>(st.nLNZ(), st.ELNZ->size());
        for (i8 k = 1; k <= m; ++k) (*st.ELNZ)(k) = 0;
    }
    st.iparm(slot::status) = STAT_SYMB;
}

namespace detail {
void koltpak_forget_pattern(State& st) { st.pattern_fingerprint = 0; }
}  // namespace detail

}  // namespace kx::kolt
