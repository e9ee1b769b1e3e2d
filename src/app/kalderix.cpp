// KALDERIX driver: the run in its fixed order of steps, and the (co)variance tables that
// the steps print and the EBV writers read.
#include "app/kalderix.hpp"
#include "app/detail/kalderix_common.hpp"

#include <utility>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "params/cmdargs.hpp"
#include "params/version.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/fpenv.hpp"
#include "util/io.hpp"
#include "util/platform.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::app {

using namespace detail;

namespace {

// ---- banners -------------------------------------------------------------------------------

std::string stamp() {
    const std::string d = clk::date_text();  // CCYYMMDD
    const std::string t = clk::time_text();  // hhmmss.sss
    return d.substr(4, 2) + "-" + d.substr(6, 2) + "-" + d.substr(0, 4) + "  " + t.substr(0, 2) + "h " +
           t.substr(2, 2) + "m " + t.substr(4, 2) + "s " + t.substr(7, 3);
}

void print_h2_values(const std::vector<r8>& h) {
    for (r8 x : h) fio::write_na(kOut, "(F12.4,A)", x, " ");
    fio::print();
}

// Table rows of trait i: X(i, 1..nt).
std::vector<r8> row_of(const Mat<r8>& X, int i, int nt) {
    std::vector<r8> r(static_cast<std::size_t>(nt));
    for (int j = 1; j <= nt; ++j) r[static_cast<std::size_t>(j - 1)] = X(i, j);
    return r;
}

}  // namespace

namespace detail {

rr::BlockAccess group_block(const params::parameter_data& m, int e) {
    return [&m, e](int i, int j) { return m.g(e, i, j); };
}

rr::BlockAccess sum_block(const rr_state& st) {
    return [&st](int i, int j) { return st.gsum(i, j); };
}

}  // namespace detail

void sum_random_blocks(kalderix_context& cx) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    st.gsum = Mat<r8>(params::maxcorr, params::maxcorr, 0.0);
    for (int e = 1; e <= m.neff; ++e) {
        if (m.ncorr(e) == 0) continue;
        for (int j = 1; j <= params::maxcorr; ++j)
            for (int i = 1; i <= params::maxcorr; ++i) st.gsum(i, j) += m.g(e, i, j);
    }
}

// ============================================================================================
// Tables

namespace {

// The tables of one kind for the coefficient vectors in the columns of coef.
void kind_tables(const kalderix_context& cx, Mat<r8> coef, bool residual, rr::FunctionTables& t) {
    const auto& m = cx.model;
    const auto& st = cx.run;
    const int e1 = st.include_effects[0];
    rr::function_tables(std::move(coef), m.ncorr(e1), m.ntrait, group_block(m, e1), sum_block(st),
                        residual ? &m.r_matrix : nullptr, st.groups, t);
}

}  // namespace

void timepoint_tables(kalderix_context& cx) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    if (st.timepoints.empty()) return;
    const int nt = m.ntrait, ninc = st.ninc;
    const int ntp = static_cast<int>(st.timepoints.size());
    auto& T = st.tables.timepoints;
    kind_tables(cx, rr::timepoint_coefficients(st.timepoints, st.time_min, st.time_max, ninc), true, T);
    fio::print("Timepoint coefficients");
    for (int p = 1; p <= ntp; ++p) {
        std::vector<r8> col(T.phi(p), T.phi(p) + ninc);
        fio::write(kOut, "(1X,'Day',1X,F8.2,1X,'Coefficients',20F12.4)", st.timepoints[p - 1], col);
    }
    fio::print("Timepoint variances");
    for (int p = 1; p <= ntp; ++p) {
        fio::write(kOut, "(1X,'Day',1X,F8.2)", st.timepoints[p - 1]);
        for (int i = 1; i <= nt; ++i) fio::write(kOut, "(TR3,20G20.8)", row_of(T.var[p - 1], i, nt));
    }
    fio::print("Timepoint h2");
    for (int p = 1; p <= ntp; ++p) {
        fio::write(kOut, "(1X,'Day',1X,F8.2)", st.timepoints[p - 1]);
        std::vector<r8> h;
        for (int i = 1; i <= nt; ++i) h.push_back(T.var[p - 1](i, i) / T.total[p - 1](i, i));
        print_h2_values(h);
    }
    if (!st.groups.present()) return;
    for (int g = 1; g <= st.groups.ngroups(); ++g) {
        const std::string label = rr::group_label(st.groups, g, 64);
        fio::print("Weighted timepoint variances for trait group ", label);
        for (int p = 1; p <= ntp; ++p)
            fio::write(kOut, "(1X,'Day',1X,F8.2,1X,'Variance',(20G20.8))", st.timepoints[p - 1], T.group_var(g, p));
        fio::print("Weighted timepoint h2 for trait group ", label);
        for (int p = 1; p <= ntp; ++p)
            fio::write(kOut, "(1X,'Day',1X,F8.2,1X,'h2',(20F12.4))", st.timepoints[p - 1],
                       T.group_var(g, p) / T.group_total(g, p));
    }
    fio::print();
}

namespace {

/// The words and edit lists in which the tables of one coefficient vector are printed.
struct OneVectorLog {
    const char* variances;       ///< heading of the trait (co)variances
    const char* variance_rows;   ///< edit list of one row of them
    const char* h2;              ///< heading of the heritabilities
    const char* group_variance;  ///< heading of a trait group's variance, the label follows
    const char* group_variance_value;
    const char* group_h2;  ///< heading of a trait group's heritability (F12.4)
};

// The tables of one coefficient vector (cumulative or user): trait (co)variances,
// heritabilities and, with trait groups, each group's variance and heritability.
void one_vector_tables(kalderix_context& cx, const r8* coef, bool residual, rr::FunctionTables& T,
                       const OneVectorLog& words) {
    rr_state& st = cx.run;
    const int nt = cx.model.ntrait;
    kind_tables(cx, rr::one_column(coef, st.ninc), residual, T);
    fio::print(words.variances);
    for (int i = 1; i <= nt; ++i) fio::write(kOut, words.variance_rows, row_of(T.var[0], i, nt));
    fio::print(words.h2);
    std::vector<r8> h;
    for (int i = 1; i <= nt; ++i) h.push_back(T.var[0](i, i) / T.total[0](i, i));
    print_h2_values(h);
    if (!st.groups.present()) return;
    for (int g = 1; g <= st.groups.ngroups(); ++g) {
        const std::string label = rr::group_label(st.groups, g, 64);
        fio::print(words.group_variance, label);
        fio::write(kOut, words.group_variance_value, T.group_var(g, 1));
        fio::print(words.group_h2, label);
        fio::write(kOut, "(F12.4)", T.group_var(g, 1) / T.group_total(g, 1));
        fio::print();
    }
}

}  // namespace

void cumulative_tables(kalderix_context& cx) {
    rr_state& st = cx.run;
    if (!st.has_cumulative()) return;
    if (st.cum_to > st.time_max || st.cum_from < st.time_min) stop(fio::list_text("Cumulative values outside of minmax range"));
    if (!(st.time_max > st.time_min))
        stop("ERROR: OPTION minmaxrr (a time range whose maximum is above its minimum) is needed for cumulative values");
    const Vec<r8> phi = rr::cumulative_vector(st.cum_from, st.cum_to, st.time_min, st.time_max, st.ninc);
    fio::print("Cumulative coefficients");
    fio::write(kOut, "(20(F12.4,1X))", phi.vec());
    // The total of the cumulative heritabilities has no residual term.
    one_vector_tables(cx, phi.data(), false, st.tables.cumulative,
                      {"Cumulative variances", "(20(G20.8,1X))", "Cumulative h2",
                       "Weighted cumulative variance for trait group ", "(F20.8)",
                       "Weighted cumulative h2 for trait group "});
}

void user_coeff_tables(kalderix_context& cx) {
    rr_state& st = cx.run;
    if (st.user_coeff.empty()) return;
    one_vector_tables(cx, st.user_coeff.data(), true, st.tables.user,
                      {"User variances", "(20G20.8)", "Users h2", "Weighted user variance for trait group ", "(F12.4)",
                       "Weighted user h2 for trait group "});
}

namespace {

// The original IDs, the animal count and the solution filter.  The ID reader shares nothing
// with the other two but the channel table, so it runs on a thread of its own beside them.
// A free channel number is free only until someone opens it, so the filter's two channels
// are opened before the thread starts (the count reads a channel that is already open and
// the filter opens none after these): the ID reader's free numbers cannot be theirs.  Only
// the ID reader writes to the log until both sides are done, and its stop comes first, so
// the log and the first stop are those of the steps run one after the other.
void read_ids_beside_filter(kalderix_context& cx) {
    rr_state& st = cx.run;
    auto read_ids = [&] {
        if (st.use_origid) params::read_original_ids(st.fields, cx.model, kFieldFile, kTableFile);
    };
    io::Unit in;
    bool opened = false;
    if (st.use_origid) {
        try {
            in = open_filter_channels(cx);
            opened = true;
        } catch (const StopError&) {
            // The open stops again below, after the steps that come before it.
            st.scratch.close();
        }
    }
    if (!opened) {
        read_ids();
        count_animals(cx);
        filter_solutions(cx);
        return;
    }
    std::exception_ptr ids_stop, own_stop;
    std::thread ids([&] {
        try {
            read_ids();
        } catch (...) {
            ids_stop = std::current_exception();
        }
    });
    try {
        count_animals(cx);
        filter_solutions(cx, std::move(in));
    } catch (...) {
        own_stop = std::current_exception();
    }
    ids.join();
    if (ids_stop) std::rethrow_exception(ids_stop);
    if (own_stop) std::rethrow_exception(own_stop);
}

}  // namespace

// ============================================================================================
// Driver

int kalderix_main(int argc, char** argv) {
    return run_main([&]() -> int {
        set_ftz_daz();
        platform::set_args(argc, argv);
        // The inputs and outputs of this run are its own (a process may run one after another).
        io::forget_run_files();
        kalderix_context cx;
        rr_state& st = cx.run;
        if (params::find_command_arg("--version") > 0) {
            params::print_version_line(st.prog_name, st.version, std::string_view(st.date));
            return 0;
        }
        params::read_parameter_file(cx.model);
        std::string title = st.prog_name + " ver. " + st.version + " " + st.date;
        title = std::string(text::trim(title));
        params::print_parameter_summary(cx.model, title);
        fio::write(kOut, "(A)", " ");
        fio::print("* START JOB (KALDER): ", stamp());
        fio::write(kOut, "(A)", " ");
        read_rr_options(cx);
        check_rr_setup(cx);
        sum_random_blocks(cx);
        read_ids_beside_filter(cx);
        report_filtered_solutions(cx);
        read_external_inbreeding(cx);
        timepoint_tables(cx);
        cumulative_tables(cx);
        user_coeff_tables(cx);
        check_output_names(cx);
        write_ebv_files(cx);
        write_group_ebv_files(cx);
        if (st.nonfinite_acc > 0)
            fio::write(kOut, "(1X,A,I0,A)", "WARNING: ", st.nonfinite_acc,
                       " accuracies are not finite numbers (zero genetic variance, or a prediction-error variance "
                       "above (1 + F) times it)");
        write_daily_files(cx);
        fio::print("* FINISHED: ", stamp());
        io::close_all();
        return 0;
    });
}

}  // namespace kx::app
