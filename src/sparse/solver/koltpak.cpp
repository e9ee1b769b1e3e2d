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
    // Each word is xored in and then multiplied, so the result depends on the order of the entries
    // as well as on their values. Equal keys are taken as equal patterns without comparing the
    // arrays themselves.
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ULL; };
    mix(static_cast<std::uint64_t>(n));
    // Row pointers are one-based, so the entry count is ia[n] - 1: ia = {1, 3, 5, 6} with n = 3
    // gives 5 entries.
    const i8 nnz = n >= 0 ? static_cast<i8>(ia[n]) - 1 : 0;
    mix(static_cast<std::uint64_t>(nnz));
    for (i4 i = 0; i <= n; ++i) mix(static_cast<std::uint64_t>(ia[i]));
    for (i8 k = 0; k < nnz; ++k) mix(static_cast<std::uint64_t>(static_cast<std::uint32_t>(ja[k])));
    // Zero is reserved in pattern_fingerprint for "no pattern recorded", so a hash that lands on 0
    // is moved to 1.
    return h == 0 ? 1 : h;
}

// Strips blanks at both ends. An all-blank text gives an empty string. The task names need this
// because kolt_task_name pads them to 64 characters.
std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

// Prints progress and status at the caller's verbosity. The magnitude of v sets how much is
// printed, and its sign only decides whether a failure stops the run.
struct Printer {
    i4 v = 0;
    // A reference to the error variable of dispatch, so message() reports whatever value it holds
    // at that moment. The result of a step must be stored in error before message() is called.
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
    Task task;
    const char* name;
};
// This table decides which integer codes are valid as well as what they are called, because
// kolt_task searches it. A task added to the enum without a row here would be refused by the
// integer entry points and named "something".
constexpr TaskInfo kTasks[] = {
    {Task::init, "initialization"},
    {Task::clear, "clear internal memory"},
    {Task::set_param, "set a parameter"},
    {Task::get_param, "get a parameter"},
    {Task::set_all_params, "set all parameters"},
    {Task::get_all_params, "get all parameters"},
    {Task::set_constraints, "set constraints on MME"},
    {Task::get_constraints, "get constraints on MME"},
    {Task::order, "ordering"},
    {Task::set_order, "set ordering"},
    {Task::get_order, "get ordering"},
    {Task::symfac, "symbolic factorization"},
    {Task::numfac, "numerical factorization"},
    {Task::solve, "solution"},
    {Task::det, "calculation of the determinant"},
    {Task::logdet, "calculation of the log-determinant"},
    {Task::rank, "calculation of the rank"},
    {Task::spinv_60, "sparse inversion"},
    {Task::spinv, "sparse inversion"},
    {Task::state_init, "initialize a state"},
    {Task::state_save, "save the status on memory"},
    {Task::state_load, "load the status from memory"},
    {Task::file_save, "save the status on disk"},
    {Task::file_load, "load the status from disk"},
    {Task::statistics, "show the statistics"},
    {Task::mulinv_t, "multiply the inv(factor)^T with a vector [preperm,postperm]"},
    {Task::mulinv_t_pre, "multiply the inv(factor)^T with a vector [preperm only]"},
    {Task::mulinv_t_post, "multiply the inv(factor)^T with a vector [postperm only]"},
    {Task::mulinv_t_none, "multiply the inv(factor)^T with a vector [no permutation]"},
    {Task::mulinv, "multiply the inv(factor) with a vector [preperm,postperm]"},
    {Task::mulinv_pre, "multiply the inv(factor) with a vector [preperm only]"},
    {Task::mulinv_post, "multiply the inv(factor) with a vector [postperm only]"},
    {Task::mulinv_none, "multiply the inv(factor) with a vector [no permutation]"},
    {Task::mulfac, "multiply between the factor and a vector"},
};

// The two groups of four are the transposed and the plain variants. Code 94 between them names no
// task.
bool is_mulinv(Task t) {
    const i4 c = static_cast<i4>(t);
    return (c >= 90 && c <= 93) || (c >= 95 && c <= 98);
}

// Runs one call in two stages. Tasks on parameters, constraints, state and statistics finish
// inside the switch. The others go on to the new-matrix rule and the argument check, then run
// ordering, symbolic and numeric factorization as far as the status requires, and last the task
// itself. An empty known means that task_code matched no task.
template <class IA>
void dispatch(std::optional<Task> known, i8 task_code, KoltpakArgs<IA>& g, i4 ia_width, kolt_state& st) {
    i4 error = 0;
    const Printer pr{g.verbose ? *g.verbose : 0, error};
    // The caller sees an error only through this copy, so a path that sets error has to call it
    // before returning.
    auto put = [&g, &error] {
        if (g.error) *g.error = error;
    };
    // Taken before any reset. A first call counts as status 0 whatever the state holds, so it also
    // enters the s0 == 0 block further down.
    const i8 s0 = st.first_call ? 0 : st.status();
    if (pr.mag() >= 2)
        pr.notice("task=" + detail::iw(task_code, 3) + "(" + trimmed(kolt_task_name(known ? static_cast<i4>(*known) : -1)) +
                  ")");
    if (st.first_call) {
        error = 0;
        kolt_reset_defaults(st);
        st.pattern_fingerprint = 0;
        pr.message("[init  ]");
    }
    // Setting and reading constraints in one call is refused for every task, even before an
    // unknown task code is reported.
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
    // Copied before renew() can reset the state and not read again, so an ordering in this call
    // starts from the method that was in force on entry.
    i4 m = static_cast<i4>(st.iparm(slot::method));
    if (!known) {
        if (pr.mag() >= 2) pr.notice("Invalid command of task.");
        error = ERR_TASK_CODE;
        put();
        return;
    }
    const Task task = *known;
    const i4 n = g.n ? *g.n : 0;
    auto simple = [&](std::string_view tag) {
        pr.message(tag);
        put();
    };
    switch (task) {
        case Task::init:
            kolt_reset_defaults(st);
            st.pattern_fingerprint = 0;
            return simple("[init  ]");
        case Task::clear:
            kolt_clear_factor(st);
            return simple("[clear ]");
        case Task::set_param:
        case Task::get_param: {
            // The task needs a parameter number and at least one place for a value. The type of
            // the pointer given selects the integer or the real parameters.
            const bool any = g.ival8 || g.ival || g.rval2 || g.rval;
            if (!g.ipar || !any) {
                error = ERR_MISSING_ARGUMENT;
            } else if (task == Task::set_param) {
                // Integer pointers win over real ones when both are present, and rval2 wins over
                // rval. Both integer widths are handed on together here, whereas the read below
                // fills ival8 alone if it is given.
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
        case Task::set_all_params:
            // Each array present is passed in a call of its own, in this order. None is required:
            // with no array the task changes nothing and reports 0.
            if (g.iparm4) kolt_set_all_params(g.iparm4, nullptr, nullptr, nullptr, st);
            if (g.iparm8) kolt_set_all_params(nullptr, nullptr, g.iparm8, nullptr, st);
            if (g.rparm) kolt_set_all_params(nullptr, g.rparm, nullptr, nullptr, st);
            if (g.rparm2) kolt_set_all_params(nullptr, g.rparm2, nullptr, nullptr, st);
            return simple("[setall]");
        case Task::get_all_params:
            if (g.iparm4) kolt_get_all_params(g.iparm4, nullptr, nullptr, st);
            if (g.iparm8) kolt_get_all_params(nullptr, nullptr, g.iparm8, st);
            if (g.rparm) kolt_get_all_params(nullptr, g.rparm, nullptr, st);
            if (g.rparm2) kolt_get_all_params(nullptr, g.rparm2, nullptr, st);
            return simple("[getall]");
        case Task::set_constraints:
            error = !g.setc.data() || !g.n ? ERR_MISSING_ARGUMENT : kolt_set_constraints(n, g.setc, st);
            return simple("[setc  ]");
        case Task::get_constraints:
            error = !g.getc.data() || !g.n ? ERR_MISSING_ARGUMENT : kolt_get_constraints(n, g.getc, st);
            return simple("[getc  ]");
        case Task::get_order: {
            // Copies one permutation out, or does nothing if the caller gave no array for it. A
            // span shorter than the matrix receives the leading entries. An error from perm
            // survives a successful iperm, since success does not reset error.
            auto copy_out = [&](std::span<i4> out, const StateArray<i4>& held) {
                if (!out.data()) return;
                if (!held || st.status() < STAT_ORD) {
                    error = ERR_STEP;
                } else if (static_cast<i8>(out.size()) > held->size()) {
                    error = ERR_SIZE;  // more entries asked for than the matrix has
                } else {
                    // The span counts from 0 and the held array from 1, so out[0] receives entry
                    // 1.
                    for (std::size_t k = 0; k < out.size(); ++k) out[k] = (*held)(static_cast<i8>(k) + 1);
                }
            };
            copy_out(g.perm, st.perm);
            copy_out(g.iperm, st.iperm);
            put();
            return;
        }
        case Task::state_init:
            if (!g.state)
                error = ERR_MISSING_ARGUMENT;
            else
                kolt_free_state_record(*g.state);
            return simple("[initst]");
        case Task::state_save:
            if (!g.state)
                error = ERR_MISSING_ARGUMENT;
            else
                kolt_save_state_mem(*g.state, error, st);
            return simple("[save  ]");
        case Task::state_load:
            if (!g.state)
                error = ERR_MISSING_ARGUMENT;
            else
                kolt_load_state_mem(*g.state, error, st);
            return simple("[load ]");
        case Task::file_save:
            if (!g.rank_unit)
                error = ERR_MISSING_ARGUMENT;
            else
                kolt_save_state_file(*g.rank_unit, error, st);
            return simple("[savef ]");
        case Task::file_load:
            if (!g.rank_unit)
                error = ERR_MISSING_ARGUMENT;
            else
                kolt_load_state_file(*g.rank_unit, error, st);
            return simple("[loadf ]");
        case Task::statistics:
            kolt_statistics_report(ia_width, st);
            return simple("[stat  ]");
        // What remains are the tasks that build on the factorization phases, from ordering to the
        // products with the factor.
        default:
            break;
    }

    // ---------------------------------------------------------------- phase tasks
    error = 0;
    i8 s = st.status();
    const bool have_pattern = g.n && g.ia.data() && g.ja.data();
    // The arrays hold what n and ia(n+1) say, before anything reads them.
    if (have_pattern) {
        // The length of ia is tested first because the next line reads ia[n]. For n = 3, ia needs
        // 4 entries; if the last one is 6, then ja, and a when given, need at least 5.
        bool fits = n >= 0 && static_cast<i8>(g.ia.size()) >= static_cast<i8>(n) + 1;
        const i8 nnz = fits ? static_cast<i8>(g.ia[static_cast<std::size_t>(n)]) - 1 : 0;
        fits = fits && nnz >= 0 && static_cast<i8>(g.ja.size()) >= nnz && (!g.a.data() || static_cast<i8>(g.a.size()) >= nnz);
        if (!fits) {
            error = ERR_INPUT;
            pr.message("[chkarg]");
            return put();
        }
    }
    // Only the ordering tasks compare patterns. Later tasks take the arrays as the matrix that was
    // ordered, without a comparison. With no fingerprint recorded, the pattern counts as
    // unchanged.
    const bool pattern_changed = [&] {
        if (!have_pattern || (task != Task::order && task != Task::set_order)) return false;
        return st.pattern_fingerprint != 0 && st.pattern_fingerprint != pattern_key(n, g.ia.data(), g.ja.data());
    }();
    // Drops everything, the ordering included, whereas clear() below keeps the ordering and
    // symbolic structure and gives up only the factor values.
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
    // The new-matrix rule compares the task with the status already reached. Ordering again at
    // STAT_ORD with the same pattern keeps the held ordering, while a different pattern or a later
    // status starts afresh. A symbolic task after a numeric factorization also starts afresh, so
    // the ordering is redone in the same call.
    if (task == Task::order && (s > STAT_ORD || (s == STAT_ORD && pattern_changed)))
        renew("<order>  new matrix: all previous results are deleted (init).");
    else if (task == Task::set_order && s >= STAT_ORD)  // a given permutation is always installed
        renew("<setord>  new matrix: all previous results are deleted (init).");
    else if (task == Task::symfac && s > STAT_SYMB)
        renew("<sumfac> new matrix: all previous results are deleted (init).");
    else if (task == Task::numfac && s >= STAT_NUM)
        clear("<numfac> new matrix: previous factor is cleared (zero-filled).");
    else if (s > STAT_NUM) {
        // After a sparse inverse the caller's values hold the inverse: factorize again from
        // the private copy of the values that were factorized.
        refactor = true;
        // Clearing takes the status back to STAT_SYMB, which makes the numeric phase below run
        // again within this call before the task itself.
        if (task == Task::solve) clear("<solve>  new matrix: previous factor is cleared (zero-filled).");
        if (task == Task::logdet) clear("<logdet> new matrix: previous factor is cleared (zero-filled).");
        if (task == Task::rank) clear("<rank>   new matrix: previous factor is cleared (zero-filled).");
        if (task == Task::mulfac) clear("<mulfac> new matrix: previous factor is cleared (zero-filled).");
        if (is_mulinv(task)) clear("<mulinv> new matrix: previous factor is cleared (zero-filled).");
        if (task == Task::spinv_60 || task == Task::spinv) clear("<spinv>  new matrix: previous factor is cleared (zero-filled).");
    }
    // Read again because renew() and clear() change the status, and the flags below must describe
    // the phases that will really run.
    s = st.status();
    // These flags predict the phases so that their arguments can be demanded up front. For a solve
    // at status 10, f_order is false but f_symb and f_num are true, so the pattern and values are
    // required; at status 30 all three are false. The comparisons rely on the task codes rising in
    // phase order, so a new code must respect that.
    const bool f_order = task == Task::order || task == Task::set_order || s < STAT_ORD;
    const bool f_symb = task == Task::symfac || (task >= Task::numfac && s < STAT_SYMB);
    const bool f_num = task == Task::numfac || (task >= Task::solve && task != Task::statistics && s < STAT_NUM);
    const bool f_inv = task == Task::spinv_60 || task == Task::spinv;
    // A solve without both rhs and sol is treated as a multiple right-hand-side solve, so a call
    // with neither form is refused for lack of mrhs and msol.
    const bool multi = task == Task::solve && !(g.rhs.data() && g.sol.data());
    bool missing = false;
    if (f_order) missing |= !have_pattern || (task == Task::set_order && (!g.perm.data() || !g.iperm.data()));
    if (f_symb) missing |= !have_pattern;
    // The sparse inverse needs the pattern and values even when a factor is held, because it
    // writes its result into the caller's a.
    if (f_num || f_inv) missing |= !have_pattern || !g.a.data();
    if (task == Task::solve && multi) missing |= !(g.nrhs && g.mrhs.present() && g.msol.present());
    if (task == Task::det || task == Task::logdet) missing |= !g.detval;
    if (task == Task::rank) missing |= !g.rank_unit;
    if (is_mulinv(task) || task == Task::mulfac) missing |= !(g.rhs.data() && g.sol.data());
    if ((g.setc.data() || g.getc.data()) && task >= Task::numfac) missing |= !g.n;
    error = missing ? ERR_MISSING_ARGUMENT : 0;
    // Constraint and vector lengths against the order of the matrix.
    if (!missing && g.n) {
        // The checks run in sequence and a later failure overwrites an earlier one: a short setc
        // together with a short rhs is reported as ERR_SIZE.
        if (g.setc.data() && static_cast<i8>(g.setc.size()) < n) error = ERR_ARGUMENTS;
        if (g.getc.data() && static_cast<i8>(g.getc.size()) < n) error = ERR_ARGUMENTS;
        if ((task == Task::solve && !multi) || is_mulinv(task) || task == Task::mulfac)
            if (static_cast<i8>(g.rhs.size()) < n || static_cast<i8>(g.sol.size()) < n) error = ERR_SIZE;
        // perm and iperm matter only if the ordering phase will run, which can also happen inside
        // a later task such as a solve, because kolt_order receives both arrays.
        if (f_order && (g.perm.data() || g.iperm.data()) &&
            ((g.perm.data() && static_cast<i8>(g.perm.size()) < n) ||
             (g.iperm.data() && static_cast<i8>(g.iperm.size()) < n)))
            error = ERR_SIZE;
        // The right-hand sides may be larger than the solution array, since the copy below runs
        // over the extents of msol.
        if (multi && (g.mrhs.rows < g.msol.rows || g.mrhs.cols < g.msol.cols)) error = ERR_SIZE;
    }
    pr.message("[chkarg]");
    if (error != 0) return put();

    if (s < STAT_ORD) {
        error = 0;
        pr.step("[order ] Computing...");
        if (task == Task::set_order) {
            // Stored in the state as well as in m, because m is a separate copy and is what
            // kolt_order receives.
            st.iparm(slot::method) = 9;
            m = 9;
        } else if (m == 1 && !st.method_given) {
            // The default, plain AMD, costs the square of the size on rows that reach
            // most of the graph (the mean and sex rows of mixed models): such a pattern is
            // ordered by QAMD, which sets those rows aside.  A caller who asks for method
            // 1 gets plain AMD.
            i8 d = 0, thr = 0;
            // A result of 0 or less means that no such row was found and plain AMD stays. Only the
            // local m changes on a switch; the stored method parameter is not written here. d and
            // thr are filled for the notice.
            const i4 row = first_quasi_dense_row<IA>(n, g.ia.data(), g.ja.data(), d, thr);
            if (row > 0) {
                m = 2;
                if (pr.mag() >= 1)
                    pr.notice("<order>  QAMD in place of the default AMD: row" + detail::iw(row, 11) + " has" +
                              detail::iw(d, 11) + " neighbours, the dense threshold is" + detail::iw(thr, 11));
            }
        }
        error = kolt_order<IA>(n, g.ia.data(), g.ja.data(), m, g.perm.data(), g.iperm.data(), pr.v, st);
        // Recorded only after success, so the key describes the ordering actually held and a later
        // ordering task can compare against it.
        if (error == 0) st.pattern_fingerprint = pattern_key(n, g.ia.data(), g.ja.data());
        pr.message("[order ]");
        put();
        if (error != 0) return;
    }
    // Also reached when the ordering phase was skipped because the same pattern was already
    // ordered; the call then reports success without recomputing.
    if (task == Task::order || task == Task::set_order) return put();

    // Uses the live status rather than s, which still holds the value from before the ordering
    // phase.
    if (st.status() < STAT_SYMB) {
        error = 0;
        pr.step("[symfac] Computing...");
        error = kolt_symfac<IA>(n, g.ia.data(), g.ja.data(), pr.v, st);
        pr.message("[symfac]");
        put();
        if (error != 0) return;
    }
    if (task == Task::symfac) return;

    // Constraints go in between the symbolic and numeric phases, ahead of the factorization that
    // the notice speaks of. Tasks that end with ordering or symbolic factorization have returned
    // by now and do not apply setc.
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
        // The private copy is used only when a sparse inverse was held on entry and
        // st.factor_values exists. An explicit numfac task leaves refactor false, so it takes the
        // values the caller passes in a.
        error = refactor && st.factor_values ? kolt_refactorize<IA>(n, g.ia.data(), g.ja.data(), rank, pr.v, st)
                                             : kolt_numfac<IA>(n, g.ia.data(), g.ja.data(), g.a.data(), rank, nullptr, pr.v, st);
        pr.message("[numfac]");
        // rank_unit is an output here, although the file tasks read it as a channel number. It is
        // written before the error test, so a failed factorization fills it too.
        if (g.rank_unit) *g.rank_unit = rank;
        put();
        if (error != 0) return;
    }
    if (task == Task::numfac) return;

    if (g.getc.data()) {
        error = kolt_get_constraints(n, g.getc, st);
        pr.message("[getc  ]");
    }

    const i4 neq = st.neq();
    std::string_view tag;
    error = 0;
    if (task == Task::solve && !multi) {
        pr.step("[solve ] Computing...");
        // rhs is read-only and the solver gets a copy. The copy is complete before sol is written,
        // so the two may share storage.
        std::vector<r8> b(g.rhs.begin(), g.rhs.begin() + neq);
        error = kolt_solve(strided(b), Strided{g.sol.data(), neq, 1}, st);
        tag = "[solve ]";
    } else if (task == Task::solve) {
        fio::write(io::STDOUT, "(A)", "NOTE: Solution with multiple-rhs is experimental.");
        pr.step("[msolve] Computing...");
        // Each array is indexed with its own row count. With 3 rows in msol and 5 in mrhs, row 1
        // of column 2 (counting from 0) goes from mrhs.data[11] to msol.data[7]. The solver then
        // works on msol, leaving mrhs as it was.
        for (i8 c = 0; c < g.msol.cols; ++c)
            for (i8 r = 0; r < g.msol.rows; ++r) g.msol.data[c * g.msol.rows + r] = g.mrhs.data[c * g.mrhs.rows + r];
        // Only the lowest bit counts: 1 and 3 ask for the transposed system, 0 and 2 do not.
        const bool tr = g.trans && (*g.trans & 1) != 0;
        error = kolt_msolve(tr, *g.nrhs, std::span<r8>(g.msol.data, static_cast<std::size_t>(g.msol.rows * g.msol.cols)),
                            true, true, pr.v, st);
        tag = "[msolve]";
    } else if (task == Task::det || task == Task::logdet) {
        pr.step(task == Task::det ? "[det   ] Computing..." : "[logdet] Computing...");
        r8 L = 0;
        kolt_det(L, error, st);
        if (error == 0) {
            if (task == Task::det) {
                // A log-determinant of 800 overflows exp, so the det task returns ERR_LOGDET and
                // leaves detval untouched, while logdet returns 800. A very negative one such as
                // -800 underflows to 0, which is finite and is returned.
                const r8 d = std::exp(L);
                if (std::isfinite(d))
                    *g.detval = d;
                else
                    error = ERR_LOGDET;  // the determinant does not fit a double
            } else {
                *g.detval = L;
            }
        }
        tag = task == Task::det ? "[det   ]" : "[logdet]";
    } else if (task == Task::rank) {
        *g.rank_unit = static_cast<i4>(st.iparm(slot::rank));
        tag = "[rank  ]";
    } else if (task == Task::spinv_60 || task == Task::spinv) {
        pr.step("[spinv ] Computing...");
        error = kolt_spinv<IA>(n, g.ia.data(), g.ja.data(), g.a.data(), pr.v, st);
        tag = "[spinv ]";
    } else {
        const bool inverse = task != Task::mulfac;
        const bool transposed = task >= Task::mulinv_t && task <= Task::mulinv_t_none;
        // The offset within a group of four encodes the permutations: bit 2 set drops the first
        // one and bit 1 set drops the last. For code 97, o = 97 - 95 = 2, so the call below gets
        // false and true, matching "noperm - perm". The factor product uses 0, that is, both
        // permutations.
        const i4 o = task == Task::mulfac ? 0 : static_cast<i4>(task) - static_cast<i4>(transposed ? Task::mulinv_t : Task::mulinv);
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

std::optional<Task> kolt_task(i8 code) {
    // Compared at 8 bytes, so a large code such as 4294967306 is not cut down to 10 and mistaken
    // for the ordering task.
    for (const auto& k : kTasks)
        if (static_cast<i8>(k.task) == code) return k.task;
    return std::nullopt;
}

std::string kolt_task_name(i4 task) {
    const auto t = kolt_task(task);
    // Stays as the result when no row matches, as for the -1 that dispatch passes for an unknown
    // code.
    std::string s("something");
    for (const auto& k : kTasks)
        if (t && k.task == *t) s = k.name;
    s.resize(64, ' ');
    return s;
}

template <class IA>
void koltpak(Task task, KoltpakArgs<IA>& args, kolt_state& st) {
    // The enum value is passed on without a table lookup, so this form does not take the
    // unknown-task path.
    dispatch<IA>(task, static_cast<i8>(task), args, sizeof(IA) == 8 ? 8 : 4, st);
}
// The template body lives in this source file, so other code can link only against the row-pointer
// types instantiated here.
template void koltpak<i4>(Task, KoltpakArgs<i4>&, kolt_state&);
template void koltpak<i8>(Task, KoltpakArgs<i8>&, kolt_state&);

// The raw code travels beside the lookup result so that the level 2 notice can show the number
// even when it names no task.
void koltpak_ia4(i4 task, KoltpakArgs<i4>& args, kolt_state& st) { dispatch<i4>(kolt_task(task), task, args, 4, st); }
void koltpak_ia8(i8 task, KoltpakArgs<i8>& args, kolt_state& st) { dispatch<i8>(kolt_task(task), task, args, 8, st); }

void koltpak_ia4_wrapper(i4 method, kolt_state& st) {
    // verbose and error stay null, so nothing is printed and the result code is not handed back.
    KoltpakArgs<i4> g;
    const i4 code = slot::method;
    g.ipar = &code;
    g.ival = &method;
    koltpak(Task::set_param, g, st);
}

void kolt_det(r8& L, i4& error, kolt_state& st) {
    st.ensure_init();
    // Requires exactly STAT_NUM. After a sparse inverse the status is higher and the storage no
    // longer holds the factor, so the call is refused and L is left as it was.
    if (st.status() != STAT_NUM) {
        error = ERR_STEP;
        return;
    }
    error = 0;
    // With no supernodes the determinant is an empty product, 1, whose logarithm is 0.
    if (st.ns() < 1) {
        L = 0;
        return;
    }
    L = sx2_logdet(sx2_ref(st), st.iparm(slot::factor_type) != 1);
}

void kolt_clear_factor(kolt_state& st) {
    st.ensure_init();
    // Before the symbolic phase, or with no factor entries, there is nothing to zero and the
    // status is left alone.
    if (st.status() < STAT_SYMB || st.nLNZ() <= 0) return;
    if (st.ELNZ) {
        // Bounded by the actual array size as well as by the recorded entry count, so a mismatch
        // cannot run past the end.
        const i8 m = std::min<i8>(st.nLNZ(), st.ELNZ->size());
        for (i8 k = 1; k <= m; ++k) (*st.ELNZ)(k) = 0;
    }
    // The drop to STAT_SYMB is what makes the next task that needs a factor run the numeric phase,
    // while ordering and symbolic structure are reused.
    st.iparm(slot::status) = STAT_SYMB;
}

namespace detail {
// With the key at 0, an ordering task at STAT_ORD sees no change of pattern and keeps the held
// ordering, until a new ordering records a key.
void koltpak_forget_pattern(kolt_state& st) { st.pattern_fingerprint = 0; }
}  // namespace detail

}  // namespace kx::kolt
