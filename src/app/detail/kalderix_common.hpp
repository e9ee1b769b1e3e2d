// Helpers shared by the files of the KALDERIX driver (options, readers, writers, tables).
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/kalderix.hpp"
#include "app/line_feed.hpp"
#include "util/io.hpp"
#include "util/text.hpp"
#include "util/threads.hpp"
#include "util/units.hpp"

namespace kx::app::detail {

inline constexpr int kOut = units::standard_output;
/// Team sizes of the parallel regions: lines parsed, animals computed and formatted.
inline constexpr ThreadRule kLineRule{4096, 1024}, kAnimalRule{256, 64};
/// Blocks of a file pass in flight at once (run_overlapped): enough that the team keeps
/// working while a thread the system holds back finishes a read or a write.
inline constexpr int kSlots = 8;
inline constexpr int kRecordBytes = 20;  // filtered solution: trait, effect, level (int32), solution (double)

inline std::string I0(long long v) { return text::itoa(v); }

// Shortest text that reads back as v (for messages).
inline std::string num(double v) {
    if (v == std::trunc(v) && std::fabs(v) < 1e15) return I0(static_cast<long long>(v));
    char b[32];
    return std::string(b, std::to_chars(b, b + sizeof b, v).ptr);
}

/// Number of coefficients with solutions: the size of the random group of include_effects(1).
inline int ebv_nc(const kalderix_context& cx) { return cx.model.ncorr(cx.run.include_effects[0]); }

// Every file of the program is opened on a channel from the free-unit finder and owned by
// an io::Unit, so no two files can meet on one number (the outputs: kalderix_writers.cpp).
/// Opens an existing file for reading; stops with "ERROR: cannot open <what> <file>: <reason>"
/// (the reason the channel layer gives: "the file does not exist", "Too many open files", ...).
io::Unit open_input(const std::string& file, std::string_view what);

/// The side files of the renumbering program that give the original IDs (origID).
inline constexpr std::string_view kFieldFile = "lstova.fields", kTableFile = "lstova.tables";

/// The files the run reads (its options read, and with origID the field file): the
/// parameter file, the data file it names, the file of every random group that is not
/// diagonal, the solution file, the prediction-error file (include_pev), the external
/// inbreeding file (readExternalInbreeding) and, with origID, the field and table files and
/// the pedigrees the field file names.
std::vector<std::string> run_inputs(const kalderix_context& cx);

/// The names of the files the run writes (its options read and its tables made), in one
/// place: the writers open these, and run_outputs lists them.
struct OutputNames {
    /// The EBV files of the time points, the cumulative EBVs and the user vector (each is
    /// written; a kind not asked for is removed at its close), and their trait-group twins
    /// ("" where not written: no trait groups, or the kind not asked for).
    std::array<std::string, 3> ebv, group;
    /// The daily files of one effect of OPTION daily_var: its variances and heritabilities
    /// and their trait-group forms ("" without trait groups).
    struct Daily {
        int effect = 0;
        std::string variances, h2, group_variances, group_h2;
    };
    std::vector<Daily> daily;  ///< in the order of OPTION daily_var
};
OutputNames output_names(const kalderix_context& cx);

/// An output of the run, and whether the run reads it back by its name once it is written.
struct RunOutput {
    std::string name;
    bool read_back = false;
};
/// The outputs this run writes (output_names): the EBV files, their trait-group twins and
/// the daily files, in the order they are written.
std::vector<RunOutput> run_outputs(const kalderix_context& cx);
/// Before the first output is written: notes every input of the run (run_inputs), then
/// stops with "ERROR: cannot write output file <name>: <why>" for an output that the writer
/// refuses by its name (io::write_refusal: an input by its name or by its file, the file
/// standard output goes to, a device, a pipe or a file its owner may not read where the file
/// is read back, a name too long for the system).
void check_output_names(const kalderix_context& cx);

/// The (co)variance block of the random group at effect e, and the sum of all blocks.
rr::BlockAccess group_block(const params::parameter_data& m, int e);
rr::BlockAccess sum_block(const rr_state& st);

/// Positional reader of the filtered solutions (the scratch stream of filter_solutions).
class FilteredSolutions {
public:
    /// The records of a run of animals, every coefficient.
    struct Window {
        i8 first = -1, n = 0;
        std::vector<std::vector<unsigned char>> buf;  // per coefficient
        std::vector<i8> count;                        // records there
    };
    FilteredSolutions(const kalderix_context& cx, int nc);
    /// The records of animals a0 .. a0+n-1 into w (one read per coefficient).
    void load(i8 a0, i8 n, Window& w) const;
    /// sol(k, t) := solution of coefficient k, trait t of animal a (k = 1..nc) from w (which
    /// holds a); false, with the message in why when given, when a record is missing or out
    /// of place.  Thread-safe without why (the message reads the scratch stream again).
    bool fetch(const Window& w, i8 a, Mat<r8>& sol, std::string* why) const;
    /// The same, loading as needed; stops on a fault.
    void get(i8 a, Mat<r8>& sol);

private:
    /// The line of the solution file that holds kept solution `index` (from 0), found by
    /// reading the file again (0 when it cannot be found).  For messages only.
    i8 line_of_kept(i8 index) const;
    /// The trait, effect and level that kept solution `index` (from 0) stands for in the
    /// order of the file.
    void expected(i8 index, std::int32_t* it) const;
    /// The first kept solution (from 0, below upto) that is not the one the order of the
    /// file expects there, its trait, effect and level in found; -1 when there is none.
    i8 first_departure(i8 upto, std::int32_t* found) const;
    /// The message of a fault met at kept solution `index`: the first departure from the
    /// order before it, or, when there is none, the solution that is missing there.
    std::string order_fault(i8 index) const;

    static constexpr i8 kBlock = 4096;
    const rr_state& st_;
    int nc_, nt_, neff_;
    i8 nlev_;
    Window own_;
};

/// One line of the solution file, judged on its own (so that lines can be judged on several
/// threads): blank, a solution of another effect, a solution kept (its record), or a fault.
enum class SolLine : char { Blank, Other, Kept, Fault };

struct SolutionLineReader {
    const rr_state& st;
    const std::vector<char>& incl;  ///< incl[e]: effect e is included
    std::size_t id_pos, need;       ///< token of the original ID (npos: none); tokens a line holds

    /// judge_plain, and judge_any for the lines it does not take.
    SolLine judge(std::string_view line, i8 lineno, std::vector<std::string_view>& tok, std::string& why,
                  unsigned char* rec) const;
    /// The common line on one pass: `need` tokens apart by blanks, no comma, no repeat count
    /// or slash outside the ID, numbers that read.  Fault means "not such a line" (judge_any
    /// judges it then); on the lines it takes, the outcome and record are judge_any's.
    SolLine judge_plain(std::string_view line, unsigned char* rec) const;
    /// Any line, by tokens; a fault's message (naming line lineno) goes to why.
    SolLine judge_any(std::string_view line, i8 lineno, std::vector<std::string_view>& tok, std::string& why,
                      unsigned char* rec) const;
    /// Other, or Kept with the record (trait, effect, level, solution) written to rec.
    SolLine keep(int tr, int ef, int lv, double sol, unsigned char* rec) const;
};

/// incl[e]: effect e (1..neff) is one of include_effects.
std::vector<char> included_effects(const rr_state& st, int neff);
/// The reader of the solution lines of a run (the original ID's token with origID).
SolutionLineReader solution_reader(const rr_state& st, const std::vector<char>& incl);

/// One trait line written by write_ebv_files, read back: by_columns, the layout with
/// accuracies (fixed columns); otherwise free format.  nvals EBVs go to out, the original
/// ID (origid) to id.  Returns why the line cannot be read, or an empty text.
std::string parse_trait_line(std::string_view line, bool by_columns, bool origid, int nvals, r8* out,
                             std::string& id);
/// The next trait line of feed (line lineno + 1 of file), parsed; stops when the file
/// ends or the line cannot be read.
void read_trait_line(LineFeed& feed, const std::string& file, i8& lineno, bool by_columns, bool origid, int nvals,
                     r8* out, std::string& id);

}  // namespace kx::app::detail
