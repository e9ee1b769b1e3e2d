// KALDERIX: post-processing of a solved random-regression animal model.
//
// The driver owns one kalderix_context for the run (the model read from the parameter file
// and the program's state) and hands it to each step in a fixed order:
//   read_rr_options, filter_solutions, read_external_inbreeding, timepoint_tables,
//   cumulative_tables, user_coeff_tables, write_ebv_files, write_group_ebv_files,
//   write_daily_files.
// The table steps leave their coefficient vectors and (co)variances in the state for the
// file writers.  The model (traits, effects, levels, R and G blocks, group files) is read
// once by the driver; the steps read it and never change it.
//
// Channels: the parameter file and the random groups' files keep the fixed numbers of
// util/units.hpp (parameter_file, group_file_base + e).  Every file the program opens
// itself (solutions, prediction errors, inbreeding, the EBV, trait-group and daily files,
// the scratch stream of filtered solutions) takes a number from the free-unit finder and
// is owned by an io::Unit, which closes it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/rr_core.hpp"
#include "params/lstova.hpp"
#include "params/params.hpp"
#include "util/array.hpp"
#include "util/whole_file.hpp"
#include "util/units.hpp"

namespace kx::app {

struct rr_state {
    // --- options (read_rr_options)
    i4 nanimals = 0;
    i4 ninc = 0;
    i4 acctype = 1;
    r8 time_min = 0, time_max = 0;
    r8 cum_from = 0, cum_to = 0;
    bool use_origid = false;
    bool include_pev = false;
    bool read_inbreeding = false;
    std::string inbreeding_file = "lstova.inb";
    std::string solution_file = "solutions";
    std::string pev_file = "pev_pec_korv";
    std::string timepoints_file = "solutions_timepoints";
    std::string cumulative_file = "solutions_cumulative";
    std::string user_file = "solutions_user";
    std::string funcebv_timepoints_file = "solutions_timepoints_funcebv";
    std::string funcebv_cumulative_file = "solutions_cumulative_funcebv";
    std::string funcebv_user_file = "solutions_user_funcebv";
    std::string prog_name = "KALDERIX";
    std::string version = "1.05";
    std::string date;
    std::vector<i4> include_effects;
    std::vector<r8> timepoints;  ///< empty: OPTION point/timepoint absent
    std::vector<r8> user_coeff;  ///< empty: OPTION user_coeff absent
    std::vector<i4> daily_var;
    rr::TraitGroups groups;

    // --- derived
    Mat<r8> gsum;  ///< maxcorr x maxcorr sum of all random blocks
    std::vector<params::lstova_field> fields;
    Vec<r8> inb;  ///< inbreeding per level of include_effects(1)

    // --- filtered solutions
    io::Unit scratch;  ///< the filtered solutions (empty when not open)
    i8 nsol_read = 0, nsol_kept = 0;

    // --- tables (timepoint_tables, cumulative_tables, user_coeff_tables)
    rr::EbvTables tables;

    // --- trait-group lines made in the EBV pass (write_ebv_files) into the trait-group
    //     files written whole, put in place by write_group_ebv_files
    std::array<std::unique_ptr<io::AtomicFile>, 3> group_parts;  ///< the trait-group files being written (null when not made)
    std::string group_stop;                  ///< the stop of the first EBV line that does not read back

    // --- statistics
    i8 nonfinite_acc = 0;  ///< accuracies written that are not finite numbers

    bool has_cumulative() const { return cum_to > 0; }
};

/// Everything one run works on: the model of the parameter file and the program's state.
/// The steps take it last; nothing of a run is kept elsewhere (the channels excepted).
struct kalderix_context {
    params::parameter_data model;
    rr_state run;
};

// The steps, in driver order.
void read_rr_options(kalderix_context& cx);
void filter_solutions(kalderix_context& cx);
/// The two channels of the filter: opens the solution file (returned) and the scratch stream
/// (run.scratch), so that a step run beside the filter cannot be handed their numbers.
io::Unit open_filter_channels(kalderix_context& cx);
/// filter_solutions on channels opened ahead by open_filter_channels.
void filter_solutions(kalderix_context& cx, io::Unit in);
/// The line of the log that counts the solutions filter_solutions read and kept.
void report_filtered_solutions(const kalderix_context& cx);
void read_external_inbreeding(kalderix_context& cx);
void timepoint_tables(kalderix_context& cx);
void cumulative_tables(kalderix_context& cx);
void user_coeff_tables(kalderix_context& cx);
void write_ebv_files(kalderix_context& cx);
void write_group_ebv_files(kalderix_context& cx);
void write_daily_files(kalderix_context& cx);

/// Checks made once the options are known (include_effects present and in range, the
/// group of include_effects(1) not larger than ninc, lengths, time range); stops on a fault.
void check_rr_setup(kalderix_context& cx);
/// gsum := sum of all random blocks, each aligned at (1,1).
void sum_random_blocks(kalderix_context& cx);
/// nanimals := number of records of the file of include_effects(1).
void count_animals(kalderix_context& cx);

/// The whole program (after argument registration); returns the exit status.
int kalderix_main(int argc, char** argv);

}  // namespace kx::app
