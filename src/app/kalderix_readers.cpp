// KALDERIX readers: the solution file (filtered into a scratch stream and read back by
// position), the external inbreeding file, the count of animals, and the EBV lines that
// the trait-group pass reads back.
#include "app/detail/kalderix_common.hpp"
#include "app/detail/char_class.hpp"
#include "app/line_feed.hpp"
#include "app/detail/overlap.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "params/params.hpp"

namespace kx::app {

using namespace detail;

namespace {

// ---- solution-line tokens ------------------------------------------------------------------

// Splits a solution line at blanks and commas.  Returns false (with why) for a null value
// (an empty field between commas) or a repeat count or slash in a numeric field, which the
// solver never writes and which a positional reader cannot place.
bool split_solution_line(std::string_view line, std::vector<std::string_view>& tok, std::size_t id_pos,
                         std::string& why) {
    // The tokens are views into the line and hold only as long as its text does.
    tok.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    // True from a comma until the next value. "1,2 , 3 0.5" therefore gives four values, while
    // "1,,2" and a line starting with a comma hold a null value. A comma after the last value is
    // accepted.
    bool comma_pending = false;
    while (i < n) {
        const char ch = line[i];
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            ++i;
            continue;
        }
        if (ch == ',') {
            if (comma_pending || tok.empty()) {
                why = "an empty (null) value";
                return false;
            }
            comma_pending = true;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && line[j] != ' ' && line[j] != ',' && line[j] != '\t' && line[j] != '\r') ++j;
        tok.push_back(line.substr(i, j - i));
        comma_pending = false;
        i = j;
    }
    for (std::size_t k = 0; k < tok.size(); ++k) {
        // An original ID is free text and may contain these characters. Without original IDs
        // id_pos is npos, so no token is skipped.
        if (k == id_pos) continue;
        if (tok[k].find('*') != std::string_view::npos || tok[k].find('/') != std::string_view::npos) {
            why = "a repeat count or slash (\"" + std::string(tok[k]) + "\")";
            return false;
        }
    }
    return true;
}

// ", line N" of a message, or nothing when the line is not known (0).
std::string line_text(i8 line) { return line > 0 ? ", line " + I0(line) : std::string(); }

// A line of blanks only, a carriage return among them (as between values).
bool blank_line(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return (char_class(c) & kBlank) != 0; });
}

}  // namespace

namespace detail {

// ---- positional reader of the filtered solutions --------------------------------------------

std::vector<char> included_effects(const rr_state& st, int neff) {
    // One entry more than there are effects, so an effect number is its own index and entry 0
    // stays unused. The effects must already have passed the range check of check_rr_setup, as
    // none is made here.
    std::vector<char> incl(static_cast<std::size_t>(neff) + 1, 0);
    for (int e : st.include_effects) incl[static_cast<std::size_t>(e)] = 1;
    return incl;
}

// Positions count from 0: trait, effect and level are 0 to 2, an original ID is 3, and the
// solution is the last of the 4 or 5 values.
SolutionLineReader solution_reader(const rr_state& st, const std::vector<char>& incl) {
    return {st, incl, st.use_origid ? 3 : std::string::npos, static_cast<std::size_t>(st.use_origid ? 5 : 4)};
}

// The scratch records are addressed by position, on the rule that each included effect fills a
// block of nlev_ * nt_ records, level by level with the traits inside. Effect k, level a, trait t
// is record (k-1)*nlev_*nt_ + (a-1)*nt_ + (t-1), counted from 0. With 100 levels and 2 traits, the
// second effect's level 3, trait 1 is record 204. The first included effect sets nlev_ for all of
// them.
FilteredSolutions::FilteredSolutions(const kalderix_context& cx, int nc)
    : st_(cx.run),
      nc_(std::max(nc, 0)),
      nt_(cx.model.ntrait),
      neff_(cx.model.neff),
      nlev_(cx.model.nlevels(cx.run.include_effects[0])) {}

// Fills the window with the records of animals a0 to a0+n-1, one buffer for each of the first nc_
// included effects, so that fetch can gather an animal's coefficients without further reading.
void FilteredSolutions::load(i8 a0, i8 n, Window& w) const {
    w.first = a0;
    w.n = n;
    w.buf.resize(static_cast<std::size_t>(nc_));
    w.count.assign(static_cast<std::size_t>(nc_), 0);
    for (int k = 1; k <= nc_; ++k) {
        auto& b = w.buf[static_cast<std::size_t>(k - 1)];
        const i8 rec0 = (static_cast<i8>(k) - 1) * nlev_ * nt_ + (a0 - 1) * nt_;
        // Near the end of the kept solutions fewer records are left than asked for, possibly none.
        // The number really read goes into count, and fetch treats anything beyond it as missing.
        const i8 avail = std::max<i8>(0, std::min(n * nt_, st_.nsol_kept - rec0));
        b.resize(static_cast<std::size_t>(avail * kRecordBytes));
        // Stream positions count bytes from 1, so record 0 starts at position 1.
        if (avail > 0) io::stream_read(st_.scratch, b.data(), b.size(), rec0 * kRecordBytes + 1);
        w.count[static_cast<std::size_t>(k - 1)] = avail;
    }
}

// Copies the solutions of animal a into sol(effect, trait), comparing the numbers stored in each
// record with those its position calls for. The animal must not lie below the window's first,
// since only the upper end is tested. On false, sol may be partly filled; a null why skips the
// costly search for the cause.
bool FilteredSolutions::fetch(const Window& w, i8 a, Mat<r8>& sol, std::string* why) const {
    const i8 off = (a - w.first) * nt_;
    for (int k = 1; k <= nc_; ++k) {
        const auto& b = w.buf[static_cast<std::size_t>(k - 1)];
        const i8 cnt = w.count[static_cast<std::size_t>(k - 1)];
        const int eff = st_.include_effects[static_cast<std::size_t>(k - 1)];
        for (int t = 1; t <= nt_; ++t) {
            const i8 r = off + t - 1;
            std::int32_t it[3];
            double v;
            if (r < cnt) {
                // Three 4-byte integers come first and the solution starts at byte 12, so its
                // address need not suit a double; memcpy reads it whatever the alignment.
                std::memcpy(it, b.data() + r * kRecordBytes, 12);
                std::memcpy(&v, b.data() + r * kRecordBytes + 12, 8);
                if (it[0] == t && it[1] == eff && it[2] == a) {
                    sol(k, t) = v;
                    continue;
                }
            }
            // Solutions are taken animal by animal, across the effects, but the file runs
            // effect by effect: the fault is reported where the file first departs from its
            // order, which may be a line before this one.
            if (why) *why = order_fault((static_cast<i8>(k) - 1) * nlev_ * nt_ + (w.first - 1) * nt_ + r);
            return false;
        }
    }
    return true;
}

// Turns a record position back into trait, effect and level, the inverse of the formula in load.
// With 100 levels, 2 traits and index 204: trait 204 % 2 + 1 = 1, effect include_effects[204 /
// 200] (the second), level 204 % 200 / 2 + 1 = 3. The index must lie within the blocks of the
// included effects, as no bound is tested.
void FilteredSolutions::expected(i8 index, std::int32_t* it) const {
    const i8 block = nlev_ * nt_;
    it[0] = static_cast<std::int32_t>(index % nt_ + 1);
    it[1] = st_.include_effects[static_cast<std::size_t>(index / block)];
    it[2] = static_cast<std::int32_t>(index % block / nt_ + 1);
}

// Rereads the scratch stream from its start, a block at a time, and returns the first record among
// the first upto whose numbers differ from the expected ones, leaving its numbers in found. The
// result is -1 when all agree; found then has no meaning for the caller.
i8 FilteredSolutions::first_departure(i8 upto, std::int32_t* found) const {
    std::vector<unsigned char> buf;
    for (i8 r0 = 0; r0 < upto; r0 += kBlock) {
        const i8 n = std::min(kBlock, upto - r0);
        buf.resize(static_cast<std::size_t>(n * kRecordBytes));
        io::stream_read(st_.scratch, buf.data(), buf.size(), r0 * kRecordBytes + 1);
        for (i8 i = 0; i < n; ++i) {
            std::int32_t want[3];
            expected(r0 + i, want);
            std::memcpy(found, buf.data() + i * kRecordBytes, 12);
            if (!std::equal(want, want + 3, found)) return r0 + i;
        }
    }
    return -1;
}

std::string FilteredSolutions::order_fault(i8 index) const {
    std::int32_t it[3], want[3];
    // The record fetch stumbled on is included in the search, but nothing past the last one kept.
    // If all of these agree with their positions, the file simply ended too early, and the message
    // names the missing solution at index.
    const i8 r = first_departure(std::min(index + 1, st_.nsol_kept), it);
    expected(r < 0 ? index : r, want);
    if (r < 0)
        return "ERROR: solution file " + st_.solution_file + " holds no solution for effect " + I0(want[1]) +
               ", level " + I0(want[2]) + ", trait " + I0(want[0]) + " (the included effects need every level 1.." +
               I0(nlev_) + " and every trait, in the order of include_effects)";
    return "ERROR: solution file " + st_.solution_file + line_text(line_of_kept(r)) + ": the solution of trait " +
           I0(it[0]) + ", effect " + I0(it[1]) + ", level " + I0(it[2]) + " stands where trait " + I0(want[0]) +
           ", effect " + I0(want[1]) + ", level " + I0(want[2]) +
           " is expected (the included effects must be listed in the order of include_effects, each with levels 1.." +
           I0(nlev_) + " and traits 1.." + I0(nt_) + " in ascending order)";
}

// Scratch records carry no line numbers, so the solution file is read again and judged by the same
// rules until the wanted kept solution comes up, counted from 0. This happens only while a fault
// is being reported, and any difficulty gives 0, so that the message still appears, just without a
// line number.
i8 FilteredSolutions::line_of_kept(i8 index) const {
    int ios = 0;
    io::Unit in = io::Unit::open_free(st_.solution_file,
                                      {.status = io::Status::Old, .action = io::Action::Read, .iostat = &ios});
    if (ios != 0 || !in) return 0;
    LineFeed feed(in);
    std::string_view line;
    if (feed.next(line) != io::ReadStatus::Ok) return 0;
    const std::vector<char> incl = included_effects(st_, neff_);
    const SolutionLineReader reader = solution_reader(st_, incl);
    std::vector<std::string_view> tok;
    std::string why;
    unsigned char rec[kRecordBytes];
    i8 kept = 0;
    for (i8 lineno = 2; feed.next(line) == io::ReadStatus::Ok; ++lineno) {
        const SolLine kind = reader.judge(line, lineno, tok, why, rec);
        if (kind == SolLine::Fault) return 0;
        // The count goes up for kept lines only, since the second test is not evaluated for the
        // others.
        if (kind == SolLine::Kept && kept++ == index) return lineno;
    }
    return 0;
}

// Works on the object's own window and reloads it, starting at a, when the animal lies outside.
// Ascending animals thus cost one load per kBlock, while jumping back and forth reloads each time.
// As the window is changed here, calls on one object must not run at the same time; load and fetch
// take the caller's window instead.
void FilteredSolutions::get(i8 a, Mat<r8>& sol) {
    if (own_.first < 0 || a < own_.first || a >= own_.first + own_.n) load(a, kBlock, own_);
    std::string why;
    if (!fetch(own_, a, sol, &why)) stop(why);
}

// ---- solution lines, judged one by one -----------------------------------------------------

SolLine SolutionLineReader::judge(std::string_view line, i8 lineno, std::vector<std::string_view>& tok,
                                  std::string& why, unsigned char* rec) const {
    // A Fault from judge_plain means only that the line is not of the common form, and carries no
    // message. judge_any then decides, so lines with commas, blank lines and real faults all take
    // the slower way.
    const SolLine quick = judge_plain(line, rec);
    return quick != SolLine::Fault ? quick : judge_any(line, lineno, tok, why, rec);
}

// Quick pass over lines whose values are separated by blanks alone. Whatever it cannot settle is
// returned as Fault without a reason and without touching rec.
SolLine SolutionLineReader::judge_plain(std::string_view line, unsigned char* rec) const {
    std::string_view t[5];
    std::size_t n = 0;
    const std::size_t size = line.size();
    for (std::size_t i = 0; i < size;) {
        if (char_class(line[i]) & kBlank) {
            ++i;
            continue;
        }
        // One value more than needed ends the pass before it is stored, which also keeps n inside
        // the five places of t.
        if (n == need) return SolLine::Fault;
        std::size_t j = i;
        // The classes of all characters of a token are gathered in one set of bits and tested
        // once. An original ID may hold marks but no comma, because a comma separates values even
        // there.
        unsigned seen = 0;
        for (unsigned c; j < size && !((c = char_class(line[j])) & kBlank); ++j) seen |= c;
        if (seen & (n == id_pos ? kComma : kComma | kMark)) return SolLine::Fault;
        t[n++] = line.substr(i, j - i);
        i = j;
    }
    int tr = 0, ef = 0, lv = 0;
    double sol = 0;
    if (n != need || fio::read_int_field(t[0], tr) != io::ReadStatus::Ok ||
        fio::read_int_field(t[1], ef) != io::ReadStatus::Ok || fio::read_int_field(t[2], lv) != io::ReadStatus::Ok ||
        fio::read_real_field(t[need - 1], 0, sol) != io::ReadStatus::Ok || !std::isfinite(sol))
        return SolLine::Fault;
    return keep(tr, ef, lv, sol, rec);
}

// Out-of-range effects are sorted out before incl is indexed, and come back as Other just like
// effects not included. Trait and level are not tested here; a wrong one shows when
// FilteredSolutions compares the record with its position. The record, written for Kept only, is
// trait, effect and level in 12 bytes, then the solution in 8.
SolLine SolutionLineReader::keep(int tr, int ef, int lv, double sol, unsigned char* rec) const {
    if (ef < 1 || ef > static_cast<int>(incl.size()) - 1 || !incl[static_cast<std::size_t>(ef)]) return SolLine::Other;
    const std::int32_t it[3] = {tr, ef, lv};
    std::memcpy(rec, it, 12);
    std::memcpy(rec + 12, &sol, 8);
    return SolLine::Kept;
}

// Full reading of a line, with the wording of each fault. The number of values is checked before
// any is converted, because tok[need - 1] must exist and must be the solution.
SolLine SolutionLineReader::judge_any(std::string_view line, i8 lineno, std::vector<std::string_view>& tok,
                                      std::string& why, unsigned char* rec) const {
    // Blank lines are passed over by the filter: they are neither faults nor counted as solutions
    // read, though they keep their place in the line numbers.
    if (blank_line(line)) return SolLine::Blank;
    auto bad = [&](const std::string& w) {
        why = "ERROR: solution file " + st.solution_file + ", line " + I0(lineno) + ": " + w;
        return SolLine::Fault;
    };
    std::string split_why;
    if (!split_solution_line(line, tok, id_pos, split_why)) return bad("holds " + split_why);
    if (tok.size() < need)
        return bad("holds " + I0(static_cast<long long>(tok.size())) + " values, " +
                   I0(static_cast<long long>(need)) + " are needed (trait, effect, level," +
                   (st.use_origid ? " original ID," : "") + " solution)");
    if (tok.size() > need)
        return bad("holds " + I0(static_cast<long long>(tok.size())) + " values, " +
                   I0(static_cast<long long>(need)) + " are expected (trait, effect, level," +
                   (st.use_origid ? " original ID," : "") + " solution)");
    int tr = 0, ef = 0, lv = 0;  // each must fit a 32-bit integer
    double sol = 0;
    if (fio::read_int_field(tok[0], tr) != io::ReadStatus::Ok || fio::read_int_field(tok[1], ef) != io::ReadStatus::Ok ||
        fio::read_int_field(tok[2], lv) != io::ReadStatus::Ok ||
        fio::read_real_field(tok[need - 1], 0, sol) != io::ReadStatus::Ok)
        return bad("cannot be read (trait, effect and level are integers, the solution a number)");
    if (!std::isfinite(sol)) return bad("the solution \"" + std::string(tok[need - 1]) + "\" is not a finite number");
    return keep(tr, ef, lv, sol, rec);
}

io::Unit open_input(const std::string& file, std::string_view what) {
    int ios = 0;
    // The file must exist already. With iostat given, a failed opening comes back here and is
    // reported with the kind of file it was meant to be. The caller owns the unit returned.
    io::Unit u = io::Unit::open_free(file, {.status = io::Status::Old, .action = io::Action::Read, .iostat = &ios});
    if (ios != 0 || !u) io::stop_not_opened("ERROR: cannot open " + std::string(what) + " " + file, file);
    return u;
}

// Takes the nvals values of one line into out, either at fixed columns or as free-format items. An
// empty result means success; otherwise it is the bare reason, to which read_trait_line adds the
// file and line. The leading integers are not returned, and on failure out may be partly
// overwritten.
std::string parse_trait_line(std::string_view line, bool by_columns, bool origid, int nvals, r8* out,
                             std::string& id) {
    if (by_columns) {
        // The first 30 characters are skipped unread. An original ID starts at offset 31 and runs
        // to the next blank, which then becomes the starting point for the values.
        std::size_t pos = 30;
        if (line.size() < pos) return "line too short";
        if (origid) {
            std::size_t e = line.find(' ', 31);
            if (e == std::string_view::npos) e = line.size();
            id = line.size() > 31 ? std::string(line.substr(31, e - 31)) : std::string();
            pos = e;
        }
        for (int p = 0; p < nvals; ++p) {
            // Only the value itself has to be there, so the 9 characters that follow the last one
            // may be missing.
            if (line.size() < pos + 21) return "line too short";
            std::string_view f(line.data() + pos + 1, 20);
            if (fio::read_real_field(f, 8, out[p]) != io::ReadStatus::Ok)
                return "the EBV \"" + std::string(text::strip(f)) + "\" is not a number (too wide for its field?)";
            // Each value takes 30 characters: one skipped, 20 for the number, then 9 more skipped.
            // Without an original ID the first two numbers are at offsets 31 to 50 and 61 to 80.
            pos += 1 + 20 + 1 + 8;
        }
    } else {
        // The common line on one pass: tokens apart by blanks, none with a comma, quote, repeat
        // count or slash: the items are the tokens in order, as a free-format read takes them.
        const int items = 3 + (origid ? 1 : 0) + nvals;
        // Items taken so far: three integers, the original ID if there is one, then the values.
        // The loop stops once all are found, so text further along the line is ignored.
        int k = 0;
        bool plain = true;
        std::string_view oid;
        for (std::size_t p = 0, size = line.size(); p < size && k < items && plain;) {
            if (char_class(line[p]) & kBlank) {
                ++p;
                continue;
            }
            std::size_t q = p;
            unsigned seen = 0;
            for (unsigned c; q < size && !((c = char_class(line[q])) & kBlank); ++q) seen |= c;
            plain = seen == 0;
            const std::string_view tok = line.substr(p, q - p);
            p = q;
            int i;
            if (!plain) break;
            // The integers are only tested for being integers; a token that is not one sends the
            // line to the free-format read below.
            if (k < 3)
                plain = fio::read_int_field(tok, i) == io::ReadStatus::Ok;
            else if (origid && k == 3)
                oid = tok;
            else
                plain = fio::read_real_field(tok, 0, out[k - 3 - (origid ? 1 : 0)]) == io::ReadStatus::Ok;
            ++k;
        }
        if (plain && k == items) {
            // The ID is copied only once the whole line has proved plain, so an abandoned pass
            // leaves id alone.
            if (origid) id.assign(oid);
            return {};
        }
        // Lines that are not plain, or are too short, are read again from the start. On success
        // every entry of out is replaced, so nothing of the unfinished pass above remains.
        int i1, i2, i3;
        std::vector<r8> v(static_cast<std::size_t>(nvals));
        io::ReadStatus s = origid ? fio::read_list_str(line, i1, i2, i3, id, v) : fio::read_list_str(line, i1, i2, i3, v);
        if (s != io::ReadStatus::Ok) return "cannot read the EBV (a value too wide for its field?)";
        std::copy(v.begin(), v.end(), out);
    }
    return {};
}

void read_trait_line(LineFeed& feed, const std::string& file, i8& lineno, bool by_columns, bool origid, int nvals,
                     r8* out, std::string& id) {
    std::string_view line;
    // Counted before the read, so a fault in the line names its own number, and the message for a
    // file that has ended names the line before.
    ++lineno;
    if (feed.next(line) != io::ReadStatus::Ok)
        stop("ERROR: file " + file + " ends at line " + I0(lineno - 1) + " before all animals were read");
    const std::string why = parse_trait_line(line, by_columns, origid, nvals, out, id);
    if (!why.empty()) stop("ERROR: file " + file + ", line " + I0(lineno) + ": " + why);
}

}  // namespace detail

// Needs a checked include_effects, and must run before read_external_inbreeding, which sizes its
// coefficients by nanimals.
void count_animals(kalderix_context& cx) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    const int e1 = st.include_effects[0];
    const int unit = units::group_file_base + e1;
    if (!io::is_open(unit))
        stop("ERROR: effect " + I0(e1) + " (the first of OPTION include_effects) has no pedigree file open: it must "
             "be the first effect of a random group that is not of the diagonal type");
    // The channel is shared with other readers of the pedigree file, so it is rewound before the
    // count and again after it. Every line counts as one animal, blank ones included.
    io::rewind(unit);
    std::string line;
    st.nanimals = 0;
    while (io::read_line(unit, line) == io::ReadStatus::Ok) ++st.nanimals;
    io::rewind(unit);
    if (st.nanimals > m.nlevels(e1))
        stop("ERROR: the file " + io::name_of(unit) + " of effect " + I0(e1) + " has " + I0(st.nanimals) +
             " animals, more than the " + I0(m.nlevels(e1)) + " levels of the effect");
}

// ============================================================================================
// Solutions and inbreeding

// The lines go in blocks through a pipeline (run_overlapped): the team judges the lines of
// the blocks read ahead, and the blocks are gone through in order (so the first fault stops
// the run with the message of its line, as when the lines are read one by one), their kept
// solutions written.
io::Unit open_filter_channels(kalderix_context& cx) {
    rr_state& st = cx.run;
    io::Unit in = open_input(st.solution_file, "solution file");
    // Stream access lets FilteredSolutions fetch records by byte position later. The unit stays
    // open in the state after filtering, unlike the solution file's unit, which filter_solutions
    // closes.
    st.scratch = io::Unit::open_free("", {.status = io::Status::Scratch, .form = io::Form::Unformatted,
                                          .access = io::Access::Stream});
    return in;
}

void filter_solutions(kalderix_context& cx) { filter_solutions(cx, open_filter_channels(cx)); }

// Four steps share the blocks: read hands out lines, work judges them in chunks, write appends the
// kept records in file order, and finish gives the lines back to the feed. Record positions in the
// scratch stream have a meaning only because the order of the file is preserved.
void filter_solutions(kalderix_context& cx, io::Unit in) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    LineFeed feed(in);
    std::string_view head;
    // The header line is dropped without being judged and is not among the solutions counted.
    if (feed.next(head) != io::ReadStatus::Ok) stop("ERROR: solution file " + st.solution_file + " is empty");
    const std::vector<char> incl = included_effects(st, m.neff);
    const SolutionLineReader reader = solution_reader(st, incl);
    // A full block is 8192 lines, that is 8 chunks of 1024.
    constexpr std::size_t kLines = std::size_t{1} << 13, kChunk = 1024;
    struct Block {
        std::vector<std::string_view> lines;
        // These three lists have their full size from the start and one entry per line, so chunks
        // judged at the same time write to separate entries and nothing is resized under them.
        std::vector<SolLine> kind = std::vector<SolLine>(kLines);
        std::vector<unsigned char> recs = std::vector<unsigned char>(kLines * kRecordBytes);
        std::vector<std::string> why = std::vector<std::string>(kLines);
        i8 line0 = 0;  // lines before the block
    };
    std::vector<Block> blocks(kSlots);
    std::vector<unsigned char> buf;
    // Records are gathered until 1 MiB is reached. One block adds at most 8192 records of 20
    // bytes, 163840 bytes, so the 2 MiB reserved are never outgrown.
    buf.reserve(std::size_t{1} << 21);
    std::size_t ahead = 0;  // lines read ahead into blocks, not yet taken
    i8 lineno = 1;          // lines before the next block read
    st.nsol_read = st.nsol_kept = 0;
    auto read = [&](int s) -> i8 {
        Block& b = blocks[s];
        // Lines already handed to earlier blocks are still at the front of the feed, so the
        // request and the indexes below start after them.
        feed.fill(ahead + kLines);
        const std::size_t n = std::min(feed.buffered() - ahead, kLines);
        b.lines.resize(n);
        for (std::size_t k = 0; k < n; ++k) b.lines[k] = feed.line(ahead + k);
        b.line0 = lineno;
        ahead += n;
        lineno += static_cast<i8>(n);
        // Chunks rounded up: 1500 lines make 2, the second with 476 lines, and at the end of the
        // file 0 lines make 0.
        return static_cast<i8>((n + kChunk - 1) / kChunk);
    };
    auto work = [&](int s, i8 c) {
        Block& b = blocks[s];
        // Each call has its own token list, so chunks can be judged side by side; all else it
        // writes belongs to its own lines.
        std::vector<std::string_view> tok;
        const std::size_t k1 = std::min(b.lines.size(), static_cast<std::size_t>(c + 1) * kChunk);
        for (std::size_t k = static_cast<std::size_t>(c) * kChunk; k < k1; ++k)
            b.kind[k] = reader.judge(b.lines[k], b.line0 + 1 + static_cast<i8>(k), tok, b.why[k],
                                     b.recs.data() + k * kRecordBytes);
    };
    auto finish = [&](int s) {
        // The lines leave the front of the feed, so blocks must be finished in the order they were
        // read, and only once they are judged. Both counts move together to keep ahead + k
        // pointing at the right line.
        feed.take(blocks[s].lines.size());
        ahead -= blocks[s].lines.size();
        return true;
    };
    auto write = [&](int s, int) {
        const Block& b = blocks[s];
        for (std::size_t k = 0; k < b.lines.size(); ++k) {
            if (b.kind[k] == SolLine::Blank) continue;
            // Faults wait here until all earlier lines have been gone through, so the run stops at
            // the first fault of the file even if a later one was judged sooner.
            if (b.kind[k] == SolLine::Fault) stop(b.why[k]);
            ++st.nsol_read;
            if (b.kind[k] != SolLine::Kept) continue;
            buf.insert(buf.end(), b.recs.data() + k * kRecordBytes, b.recs.data() + (k + 1) * kRecordBytes);
            ++st.nsol_kept;
        }
        if (buf.size() >= (std::size_t{1} << 20)) {
            io::stream_write(st.scratch, buf.data(), buf.size());
            buf.clear();
        }
    };
    run_overlapped(threads_for(io::file_size(st.solution_file) / 32, kLineRule), kSlots, 1, read, work, finish, write);
    std::string_view rest;
    feed.next(rest);  // raises a stop the channel raised while reading ahead
    // What remains below the writing threshold has to go out now; otherwise the last solutions
    // would be counted in nsol_kept but absent from the stream.
    if (!buf.empty()) io::stream_write(st.scratch, buf.data(), buf.size());
    in.close();
}

void report_filtered_solutions(const kalderix_context& cx) {
    const rr_state& st = cx.run;
    fio::write(kOut, "(1X,A,A,A,I0,A,I0)", "* Solutions read from ", st.solution_file, ": ", st.nsol_read,
               "; kept for the included effects: ", st.nsol_kept);
}

namespace detail {

// Collects the names of the files the run reads. Optional files are listed only when their option
// is on, so the options must have been read, and st.fields filled, before the call.
std::vector<std::string> run_inputs(const kalderix_context& cx) {
    const rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    std::vector<std::string> v = {m.parfile, m.datafile};
    const int diagonal = params::random_type_code("diagonal");
    // Only an effect that begins a random group can have a file here, and a group of the diagonal
    // type has none.
    for (int e = 1; e <= m.neff; ++e)
        if (m.ncorr(e) > 0 && m.rand_type(e) != diagonal) v.push_back(m.rand_file(e));
    v.push_back(st.solution_file);
    if (st.include_pev) v.push_back(st.pev_file);
    if (st.read_inbreeding) v.push_back(st.inbreeding_file);
    if (st.use_origid) {
        v.emplace_back(kFieldFile);
        v.emplace_back(kTableFile);
        for (const params::lstova_field& f : st.fields)
            if (!f.file.empty()) v.push_back(f.file);
    }
    return v;
}

}  // namespace detail

// Fills st.inb for animals 1..nanimals, so count_animals must have run. Animals the file does not
// mention keep 0, and if an ID occurs twice the later line wins.
void read_external_inbreeding(kalderix_context& cx) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    const int e1 = st.include_effects[0];
    const i8 nlev = m.nlevels(e1);
    // Only animals 1..nanimals get EBVs: coefficients of higher levels are checked, not kept,
    // so the memory follows the pedigree file rather than the declared number of levels.
    st.inb = Vec<r8>(st.nanimals, 0.0);
    // The vector is already made and filled with zeros, so later steps can index it without asking
    // whether the option was given.
    if (!st.read_inbreeding) return;
    fio::print("Read external inbreeding coefficients");
    // The layout follows from the file name alone: the default name means original ID,
    // coefficient, renumbered ID, and any other name means renumbered ID, coefficient.
    const bool three = st.inbreeding_file == "lstova.inb";
    io::Unit in = open_input(st.inbreeding_file, "external inbreeding file");
    std::string line, id;
    i8 lineno = 0, nread = 0;
    while (io::read_line(in, line) == io::ReadStatus::Ok) {
        ++lineno;
        if (blank_line(line)) continue;
        // Read as a 64-bit integer, so that an ID too large for 32 bits is still reported as out
        // of range and not as unreadable.
        long long ren = 0;
        double f = 0;
        const auto s = three ? fio::read_list_str(line, id, f, ren) : fio::read_list_str(line, ren, f);
        if (s != io::ReadStatus::Ok)
            stop("ERROR: external inbreeding file " + st.inbreeding_file + ", line " + I0(lineno) +
                 ": cannot be read (expected " + (three ? "original ID, coefficient, renumbered ID" :
                                                          "renumbered ID, coefficient") + ")");
        // The limit is the number of levels, not of animals. With 900 animals and 1000 levels, ID
        // 950 is accepted but not stored, while 1001 stops the run.
        if (ren < 1 || ren > nlev)
            stop("ERROR: external inbreeding file " + st.inbreeding_file + ", line " + I0(lineno) + ": ID " + I0(ren) +
                 " is outside 1.." + I0(nlev));
        if (!std::isfinite(f))
            stop("ERROR: external inbreeding file " + st.inbreeding_file + ", line " + I0(lineno) +
                 ": the coefficient is not a finite number");
        if (ren <= st.nanimals) st.inb(ren) = f;
        ++nread;
    }
    in.close();
}

}  // namespace kx::app
