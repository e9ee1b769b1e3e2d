#include "app/kalderix.hpp"

#include <utility>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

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

namespace {

constexpr int kOut = units::standard_output;
constexpr int kMaxWords = 998;
constexpr int kRecordBytes = 20;  // trait, effect, level (int32), solution (double)
constexpr double kFirstDay = -999, kLastDay = 9999;  // what the I4 day column of the daily files holds
constexpr double kMaxDays = 2147483647.0;            // days of a cumulative range (an integer count)

params::parameter_data& pd() { return params::model(); }

std::string I0(long long v) { return text::itoa(v); }

// Shortest text that reads back as v (for messages).
std::string num(double v) {
    if (v == std::trunc(v) && std::fabs(v) < 1e15) return I0(static_cast<long long>(v));
    char b[32];
    return std::string(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// ---- option values -------------------------------------------------------------------------

struct OptionLine {
    std::string key;
    int n = -1;
    std::vector<std::string> words;
};

OptionLine look_up(std::string_view key, bool resume = false) {
    OptionLine o;
    o.key = key;
    o.words.assign(kMaxWords, std::string());
    std::vector<r4> x(kMaxWords, 0.0f);
    o.n = params::get_option(key, x, o.words, resume, 5000);
    for (auto& w : o.words) w = std::string(text::strip(w));
    return o;
}

// Number of values of an option line; a line with more values than are read stops.
int nvals(const OptionLine& o) {
    if (o.n > kMaxWords)
        stop("ERROR: OPTION " + o.key + " has " + I0(o.n) + " values; at most " + I0(kMaxWords) + " are read");
    return o.n;
}

int word_int(std::string_view key, const std::string& w) {
    int v = 0;
    if (w.empty() || fio::read_list_str(w, v) != io::ReadStatus::Ok)
        stop("ERROR: OPTION " + std::string(key) + ": \"" + w + "\" is not an integer");
    return v;
}

double word_real(std::string_view key, const std::string& w) {
    double v = 0;
    if (w.empty() || fio::read_list_str(w, v) != io::ReadStatus::Ok)
        stop("ERROR: OPTION " + std::string(key) + ": \"" + w + "\" is not a number");
    if (!std::isfinite(v)) stop("ERROR: OPTION " + std::string(key) + ": \"" + w + "\" is not a finite number");
    return v;
}

// Echo of a text (or texts) and a list of values, at most ten values a line; further
// values go on continuation lines whose texts are blanked to keep the columns.
template <class T>
void echo_values(std::string_view fmt, std::vector<std::string> texts, const std::vector<T>& v) {
    if (v.empty()) {
        fio::write(kOut, fmt, texts);
        return;
    }
    for (std::size_t s = 0; s < v.size(); s += 10) {
        std::vector<T> chunk(v.begin() + static_cast<std::ptrdiff_t>(s),
                             v.begin() + static_cast<std::ptrdiff_t>(std::min(s + 10, v.size())));
        fio::write(kOut, fmt, texts, chunk);
        for (auto& t : texts) t.assign(t.size(), ' ');
    }
}

// ---- banners -------------------------------------------------------------------------------

std::string stamp() {
    const std::string d = clk::date_text();  // CCYYMMDD
    const std::string t = clk::time_text();  // hhmmss.sss
    return d.substr(4, 2) + "-" + d.substr(6, 2) + "-" + d.substr(0, 4) + "  " + t.substr(0, 2) + "h " +
           t.substr(2, 2) + "m " + t.substr(4, 2) + "s " + t.substr(7, 3);
}

// ---- trait-group options -------------------------------------------------------------------

void add_trait_group(OptionLine& o, rr_state& st) {
    const int n = nvals(o);
    std::vector<int> tr;
    std::vector<double> w;
    if (n == 1)
        stop("ERROR: OPTION trait_group " + o.words[0] + ": the traits need one weight each after the trait list");
    if (n >= 1) {
        std::string& w1 = o.words[0];
        std::replace(w1.begin(), w1.end(), '_', ' ');
        if (n - 1 > 0) {
            tr.assign(static_cast<std::size_t>(n - 1), 0);
            if (fio::read_list_str(w1, tr) != io::ReadStatus::Ok)
                stop("ERROR: OPTION trait_group: \"" + w1 + "\" holds fewer than " + I0(n - 1) +
                     " trait numbers (one per weight)");
            for (int t : tr)
                if (t < 1 || t > pd().ntrait)
                    stop("ERROR: OPTION trait_group: trait " + I0(t) + " is outside 1.." + I0(pd().ntrait));
            for (int k = 2; k <= n; ++k) w.push_back(word_real("trait_group", o.words[static_cast<std::size_t>(k - 1)]));
        }
    }
    st.groups.add(tr, w);
}

// ---- solution-line tokens ------------------------------------------------------------------

// Splits a solution line at blanks and commas.  Returns false (with why) for a null value
// (an empty field between commas) or a repeat count or slash in a numeric field, which the
// solver never writes and which a positional reader cannot place.
bool split_solution_line(std::string_view line, std::vector<std::string_view>& tok, std::size_t id_pos,
                         std::string& why) {
    tok.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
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
        if (k == id_pos) continue;
        if (tok[k].find('*') != std::string_view::npos || tok[k].find('/') != std::string_view::npos) {
            why = "a repeat count or slash (\"" + std::string(tok[k]) + "\")";
            return false;
        }
    }
    return true;
}

// ---- positional reader of the filtered solutions --------------------------------------------

class FilteredSolutions {
public:
    FilteredSolutions(const rr_state& st, int nc)
        : st_(st), nc_(nc), nt_(pd().ntrait), nlev_(pd().nlevels(st.include_effects[0])),
          buf_(static_cast<std::size_t>(std::max(nc, 0))), first_(static_cast<std::size_t>(std::max(nc, 0)), -1),
          count_(static_cast<std::size_t>(std::max(nc, 0)), 0) {}

    // sol(k, t) := solution of coefficient k, trait t of animal a (k = 1..nc).
    void get(i8 a, Mat<r8>& sol) {
        for (int k = 1; k <= nc_; ++k) {
            auto& b = buf_[static_cast<std::size_t>(k - 1)];
            i8& first = first_[static_cast<std::size_t>(k - 1)];
            i8& cnt = count_[static_cast<std::size_t>(k - 1)];
            const i8 rec0 = (static_cast<i8>(k) - 1) * nlev_ * nt_ + (a - 1) * nt_;
            if (first < 0 || a < first || (a - first + 1) * nt_ > cnt) {
                // refill: animals a .. a+kBlock-1 of block k
                const i8 want = kBlock * nt_;
                const i8 avail = std::max<i8>(0, std::min(want, st_.nsol_kept - rec0));
                b.resize(static_cast<std::size_t>(avail * kRecordBytes));
                if (avail > 0) io::stream_read(st_.scratch, b.data(), b.size(), rec0 * kRecordBytes + 1);
                first = a;
                cnt = avail;
            }
            const i8 off = (a - first) * nt_;
            for (int t = 1; t <= nt_; ++t) {
                const i8 r = off + t - 1;
                const int eff = st_.include_effects[static_cast<std::size_t>(k - 1)];
                if (r >= cnt)
                    stop("ERROR: solution file " + st_.solution_file + " holds no solution for effect " + I0(eff) +
                         ", level " + I0(a) + ", trait " + I0(t) + " (the included effects need every level 1.." +
                         I0(nlev_) + " and every trait, in the order of include_effects)");
                std::int32_t it[3];
                double v;
                std::memcpy(it, b.data() + r * kRecordBytes, 12);
                std::memcpy(&v, b.data() + r * kRecordBytes + 12, 8);
                if (it[0] != t || it[1] != eff || it[2] != a)
                    stop("ERROR: solution file " + st_.solution_file + ": the solution of trait " + I0(it[0]) +
                         ", effect " + I0(it[1]) + ", level " + I0(it[2]) + " stands where trait " + I0(t) +
                         ", effect " + I0(eff) + ", level " + I0(a) +
                         " is expected (the included effects must be listed in the order of include_effects, "
                         "each with levels 1.." + I0(nlev_) + " and traits 1.." + I0(nt_) + " in ascending order)");
                sol(k, t) = v;
            }
        }
    }

private:
    static constexpr i8 kBlock = 4096;
    const rr_state& st_;
    int nc_, nt_;
    i8 nlev_;
    std::vector<std::vector<unsigned char>> buf_;
    std::vector<i8> first_, count_;
};

// ---- prediction-error entries ---------------------------------------------------------------

// Appends the record(s) of the items in a compiled format (no line end after the last).
template <class... Args>
void append_record(std::string& o, const std::shared_ptr<const fio::Compiled>& f, const Args&... items) {
    fio::Writer w(f);
    (fio::detail::put_item(w, items), ...);
    o += w.finish();
}

int ebv_nc(const rr_state& st) { return pd().ncorr(st.include_effects[0]); }

std::string ebv_format(bool origid, bool pev) {
    std::string f = origid ? "(3I10,1X,A" : "(3I10";
    f += pev ? ",*(1X,F20.8,1X,F8.4))" : ",*(1X,F20.8))";
    return f;
}

std::string group_format(bool origid, bool pev) {
    std::string f = origid ? "(A,1X,2I10,1X,A" : "(A,1X,2I10";
    f += pev ? ",*(1X,F20.8,1X,F8.4))" : ",*(1X,F20.8))";
    return f;
}

// Every file of the program is opened on a channel from the free-unit finder and owned by
// an io::Unit, so no two files can meet on one number.
io::Unit open_output(const std::string& file) {
    return io::Unit::open_free(file, {.status = io::Status::Replace, .action = io::Action::Write});
}

io::Unit open_input(const std::string& file, std::string_view what) {
    int ios = 0;
    io::Unit u = io::Unit::open_free(file, {.status = io::Status::Old, .action = io::Action::Read, .iostat = &ios});
    if (ios != 0 || !u) stop("ERROR: cannot open " + std::string(what) + " " + file);
    return u;
}

// Reads one trait line written by write_ebv_files back.  by_columns: the layout with
// accuracies (fixed columns); otherwise free format.  nvals EBVs go to out.
void read_trait_line(int unit, const std::string& file, i8& lineno, bool by_columns, bool origid, int nvals,
                     r8* out, std::string& id) {
    std::string line;
    ++lineno;
    if (io::read_line(unit, line) != io::ReadStatus::Ok)
        stop("ERROR: file " + file + " ends at line " + I0(lineno - 1) + " before all animals were read");
    auto bad = [&](std::string_view why) {
        stop("ERROR: file " + file + ", line " + I0(lineno) + ": " + std::string(why));
    };
    if (by_columns) {
        std::size_t pos = 30;
        if (line.size() < pos) bad("line too short");
        if (origid) {
            std::size_t e = line.find(' ', 31);
            if (e == std::string::npos) e = line.size();
            id = line.size() > 31 ? line.substr(31, e - 31) : std::string();
            pos = e;
        }
        for (int p = 0; p < nvals; ++p) {
            if (line.size() < pos + 21) bad("line too short");
            std::string_view f(line.data() + pos + 1, 20);
            if (fio::read_real_field(f, 8, out[p]) != io::ReadStatus::Ok)
                bad("the EBV \"" + std::string(text::strip(f)) + "\" is not a number (too wide for its field?)");
            pos += 1 + 20 + 1 + 8;
        }
    } else {
        int i1, i2, i3;
        std::vector<r8> v(static_cast<std::size_t>(nvals));
        io::ReadStatus s = origid ? fio::read_list_str(line, i1, i2, i3, id, v) : fio::read_list_str(line, i1, i2, i3, v);
        if (s != io::ReadStatus::Ok) bad("cannot read the EBV (a value too wide for its field?)");
        std::copy(v.begin(), v.end(), out);
    }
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

rr::BlockAccess group_block(int e) {
    return [e](int i, int j) { return std::as_const(pd()).g(e, i, j); };
}

rr::BlockAccess sum_block(const rr_state& st) {
    return [&st](int i, int j) { return st.gsum(i, j); };
}

}  // namespace

// ============================================================================================
// Options

void read_rr_options(rr_state& st) {
    OptionLine o;

    o = look_up("include_effects");
    if (o.n >= 1) {
        st.include_effects.clear();
        for (int k = 0; k < nvals(o); ++k) st.include_effects.push_back(word_int("include_effects", o.words[k]));
        echo_values("(1X,A,1X,10I3)", {"* Include effects to calculate EBV "}, st.include_effects);
    }
    o = look_up("solutionfile");
    if (o.n >= 1) {
        st.solution_file = o.words[0];
        fio::write(kOut, "(1X,A,1X,A)", "* Read solutions from file ", st.solution_file);
    }
    o = look_up("pevfile");
    if (o.n >= 1) {
        st.pev_file = o.words[0];
        fio::write(kOut, "(1X,A,1X,A)", "* Read pevs from file ", st.pev_file);
    }
    o = look_up("include_pev");
    if (o.n >= 0) {
        st.include_pev = true;
        echo_values("(1X,A,1X,10I3)", {"* Calculate EBV accuracies for effects "}, st.include_effects);
    }
    o = look_up("acctype");
    if (o.n == 1) {
        const std::string& w = o.words[0];
        if (w == "rel") {
            st.acctype = 1;
            fio::write(kOut, "(1X,A)", "* Acctype = reliability");
        } else if (w == "acc") {
            st.acctype = 2;
            fio::write(kOut, "(1X,A)", "* Acctype = accuracy");
        } else if (w == "BIF" || w == "bif") {
            st.acctype = 3;
            fio::write(kOut, "(1X,A)", "* Acctype = BIF accuracy");
        } else {
            stop(fio::list_text("wrong argument acctype"));
        }
    }
    o = look_up("minmaxrr");
    if (o.n == 2) {
        st.time_min = word_real("minmaxrr", o.words[0]);
        st.time_max = word_real("minmaxrr", o.words[1]);
        echo_values("(1X,A,1X,10F8.2)", {"* Values used to standardize timepoints"},
                    std::vector<r8>{st.time_min, st.time_max});
    }
    const OptionLine op = look_up("point");
    const OptionLine otp = look_up("timepoint");
    if (op.n >= 1 && otp.n >= 1)
        stop("ERROR: OPTION point and OPTION timepoint are two names of one list; give only one of them");
    if (op.n >= 1) {
        st.timepoints.clear();
        for (int k = 0; k < nvals(op); ++k) st.timepoints.push_back(word_real("point", op.words[k]));
        echo_values("(1X,A,1X,10F8.2)", {"* Calculate EBV for specific points"}, st.timepoints);
    }
    if (otp.n >= 1) {
        st.timepoints.clear();
        for (int k = 0; k < nvals(otp); ++k) st.timepoints.push_back(word_real("timepoint", otp.words[k]));
        echo_values("(1X,A,1X,10F8.2)", {"* Calculate EBV for specific timepoints"}, st.timepoints);
    }
    o = look_up("cumulative");
    if (o.n == 2) {
        st.cum_from = word_real("cumulative", o.words[0]);
        st.cum_to = word_real("cumulative", o.words[1]);
        echo_values("(1X,A,1X,10F8.2)", {"* Calculate cumulative EBV between "}, std::vector<r8>{st.cum_from, st.cum_to});
    }
    o = look_up("user_coeff");
    if (o.n >= 1) {
        st.user_coeff.clear();
        for (int k = 0; k < nvals(o); ++k) st.user_coeff.push_back(word_real("user_coeff", o.words[k]));
        echo_values("(1X,A,1X,10F8.2)", {"* Cumulative legendre coefficients"}, st.user_coeff);
    }
    o = look_up("readExternalInbreeding");
    if (o.n >= 0) {
        st.read_inbreeding = true;
        if (o.n >= 1) st.inbreeding_file = std::string(text::trim(o.words[0]));
        fio::write(kOut, "(1X,A,1X,A)", "* Use external inbreeding coefficients from file ", st.inbreeding_file);
    }
    o = look_up("trait_group");
    if (o.n >= 1) {
        for (;;) {
            add_trait_group(o, st);
            const int g = st.groups.ngroups();
            std::vector<r8> wrow;
            for (int k = 1; k <= st.groups.maxgt(); ++k) wrow.push_back(st.groups.weights(g, k));
            echo_values("(1X,A,1X,A,1X,10F8.2)", {"Weights for trait group", o.n >= 1 ? o.words[0] : std::string()},
                        wrow);
            o = look_up("trait_group", true);
            if (o.n < 0) break;
        }
    }
    o = look_up("daily_var");
    if (o.n >= 1) {
        st.daily_var.clear();
        for (int k = 0; k < nvals(o); ++k) st.daily_var.push_back(word_int("daily_var", o.words[k]));
        for (int e : st.daily_var) {
            if (e < 1 || e > pd().neff)
                stop("ERROR: OPTION daily_var: effect " + I0(e) + " is outside 1.." + I0(pd().neff));
            fio::write_na(kOut, "(A)", "* Store daily variances and h2 for effects");
            for (int j = 0; j < pd().ncorr(e); ++j) fio::write_na(kOut, "(1X,I2)", e + j);
            io::end_line(kOut);
        }
    }
    o = look_up("origID");
    if (o.n >= 0) {
        st.use_origid = true;
        fio::print("* store solutions file with the original code ");
    }
    o = look_up("end");
    if (o.n >= 1)
        stop("ERROR: OPTION end with values is not supported: it would read the options again without end");
    fio::write(kOut, "(A)", " ");
}

void check_rr_setup(rr_state& st) {
    const auto& m = pd();
    st.ninc = static_cast<i4>(st.include_effects.size());
    if (st.ninc == 0)
        stop("ERROR: OPTION include_effects is missing: it names the effects whose solutions are the "
             "random-regression coefficients");
    for (int e : st.include_effects)
        if (e < 1 || e > m.neff) stop("ERROR: OPTION include_effects: effect " + I0(e) + " is outside 1.." + I0(m.neff));
    const int e1 = st.include_effects[0];
    if (m.ncorr(e1) > st.ninc)
        stop("ERROR: the random group of effect " + I0(e1) + " has " + I0(m.ncorr(e1)) +
             " effects, more than the " + I0(st.ninc) + " effects of OPTION include_effects");
    for (int e : st.daily_var)
        if (m.ncorr(e) > st.ninc)
            stop("ERROR: OPTION daily_var: the random group of effect " + I0(e) + " has " + I0(m.ncorr(e)) +
                 " effects, more than the " + I0(st.ninc) + " effects of OPTION include_effects");
    if (!st.user_coeff.empty() && static_cast<int>(st.user_coeff.size()) != st.ninc)
        stop("ERROR: OPTION user_coeff has " + I0(static_cast<long long>(st.user_coeff.size())) +
             " values; it needs one per effect of OPTION include_effects (" + I0(st.ninc) + ")");
    if ((!st.timepoints.empty() || !st.daily_var.empty()) && !(st.time_max > st.time_min))
        stop("ERROR: OPTION minmaxrr (a time range whose maximum is above its minimum) is needed to standardize "
             "the time points and days");
    // The days looped over must be countable: daily files write each day in four columns,
    // cumulative values sum over whole days counted in an integer.
    if (!st.daily_var.empty() && (std::trunc(st.time_min) < kFirstDay || std::trunc(st.time_max) > kLastDay))
        stop("ERROR: OPTION minmaxrr: the days " + num(std::trunc(st.time_min)) + ".." + num(std::trunc(st.time_max)) +
             " of OPTION daily_var do not fit the day column (" + num(kFirstDay) + ".." + num(kLastDay) + ")");
    if (st.has_cumulative() && std::trunc(st.cum_to) - std::trunc(st.cum_from) >= kMaxDays)
        stop("ERROR: OPTION cumulative: the range " + num(st.cum_from) + " " + num(st.cum_to) + " holds more than " +
             num(kMaxDays) + " days");
}

void sum_random_blocks(rr_state& st) {
    const auto& m = pd();
    st.gsum = Mat<r8>(params::maxcorr, params::maxcorr, 0.0);
    for (int e = 1; e <= m.neff; ++e) {
        if (m.ncorr(e) == 0) continue;
        for (int j = 1; j <= params::maxcorr; ++j)
            for (int i = 1; i <= params::maxcorr; ++i) st.gsum(i, j) += m.g(e, i, j);
    }
}

void count_animals(rr_state& st) {
    const int e1 = st.include_effects[0];
    const int unit = units::group_file_base + e1;
    if (!io::is_open(unit))
        stop("ERROR: effect " + I0(e1) + " (the first of OPTION include_effects) has no pedigree file open: it must "
             "be the first effect of a random group that is not of the diagonal type");
    io::rewind(unit);
    std::string line;
    st.nanimals = 0;
    while (io::read_line(unit, line) == io::ReadStatus::Ok) ++st.nanimals;
    io::rewind(unit);
    if (st.nanimals > pd().nlevels(e1))
        stop("ERROR: the file " + io::name_of(unit) + " of effect " + I0(e1) + " has " + I0(st.nanimals) +
             " animals, more than the " + I0(pd().nlevels(e1)) + " levels of the effect");
}

// ============================================================================================
// Solutions and inbreeding

void filter_solutions(rr_state& st) {
    const auto& m = pd();
    io::Unit in = open_input(st.solution_file, "solution file");
    st.scratch = io::Unit::open_free("", {.status = io::Status::Scratch, .form = io::Form::Unformatted,
                                          .access = io::Access::Stream});
    std::string line;
    if (io::read_line(in, line) != io::ReadStatus::Ok) stop("ERROR: solution file " + st.solution_file + " is empty");
    std::vector<char> incl(static_cast<std::size_t>(m.neff) + 1, 0);
    for (int e : st.include_effects) incl[static_cast<std::size_t>(e)] = 1;
    const std::size_t id_pos = st.use_origid ? 3 : std::string::npos;
    const std::size_t need = st.use_origid ? 5 : 4;
    std::vector<std::string_view> tok;
    std::vector<unsigned char> buf;
    buf.reserve(1 << 20);
    std::string why;
    i8 lineno = 1;
    st.nsol_read = st.nsol_kept = 0;
    auto flush = [&] {
        if (!buf.empty()) io::stream_write(st.scratch, buf.data(), buf.size());
        buf.clear();
    };
    while (io::read_line(in, line) == io::ReadStatus::Ok) {
        ++lineno;
        if (text::strip(line).empty()) continue;
        auto bad = [&](const std::string& w) {
            stop("ERROR: solution file " + st.solution_file + ", line " + I0(lineno) + ": " + w);
        };
        if (!split_solution_line(line, tok, id_pos, why)) bad("holds " + why);
        if (tok.size() < need)
            bad("holds " + I0(static_cast<long long>(tok.size())) + " values, " + I0(static_cast<long long>(need)) +
                " are needed (trait, effect, level," + (st.use_origid ? " original ID," : "") + " solution)");
        if (tok.size() > need)
            bad("holds " + I0(static_cast<long long>(tok.size())) + " values, " + I0(static_cast<long long>(need)) +
                " are expected (trait, effect, level," + (st.use_origid ? " original ID," : "") + " solution)");
        int tr = 0, ef = 0, lv = 0;  // each must fit a 32-bit integer
        double sol = 0;
        if (fio::read_int_field(tok[0], tr) != io::ReadStatus::Ok ||
            fio::read_int_field(tok[1], ef) != io::ReadStatus::Ok ||
            fio::read_int_field(tok[2], lv) != io::ReadStatus::Ok ||
            fio::read_real_field(tok[need - 1], 0, sol) != io::ReadStatus::Ok)
            bad("cannot be read (trait, effect and level are integers, the solution a number)");
        if (!std::isfinite(sol)) bad("the solution \"" + std::string(tok[need - 1]) + "\" is not a finite number");
        ++st.nsol_read;
        if (ef < 1 || ef > m.neff || !incl[static_cast<std::size_t>(ef)]) continue;
        const std::int32_t it[3] = {tr, ef, lv};
        const std::size_t at = buf.size();
        buf.resize(at + kRecordBytes);
        std::memcpy(buf.data() + at, it, 12);
        std::memcpy(buf.data() + at + 12, &sol, 8);
        ++st.nsol_kept;
        if (buf.size() >= (1u << 20)) flush();
    }
    flush();
    in.close();
    fio::write(kOut, "(1X,A,A,A,I0,A,I0)", "* Solutions read from ", st.solution_file, ": ", st.nsol_read,
               "; kept for the included effects: ", st.nsol_kept);
}

void read_external_inbreeding(rr_state& st) {
    const int e1 = st.include_effects[0];
    const i8 nlev = pd().nlevels(e1);
    // Only animals 1..nanimals get EBVs: coefficients of higher levels are checked, not kept,
    // so the memory follows the pedigree file rather than the declared number of levels.
    st.inb = Vec<r8>(st.nanimals, 0.0);
    if (!st.read_inbreeding) return;
    fio::print("Read external inbreeding coefficients");
    const bool three = st.inbreeding_file == "lstova.inb";
    io::Unit in = open_input(st.inbreeding_file, "external inbreeding file");
    std::string line, id;
    i8 lineno = 0, nread = 0;
    while (io::read_line(in, line) == io::ReadStatus::Ok) {
        ++lineno;
        if (text::strip(line).empty()) continue;
        long long ren = 0;
        double f = 0;
        const auto s = three ? fio::read_list_str(line, id, f, ren) : fio::read_list_str(line, ren, f);
        if (s != io::ReadStatus::Ok)
            stop("ERROR: external inbreeding file " + st.inbreeding_file + ", line " + I0(lineno) +
                 ": cannot be read (expected " + (three ? "original ID, coefficient, renumbered ID" :
                                                          "renumbered ID, coefficient") + ")");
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

// ============================================================================================
// Tables

void timepoint_tables(rr_state& st) {
    if (st.timepoints.empty()) return;
    const auto& m = pd();
    const int nt = m.ntrait, ninc = st.ninc;
    const int e1 = st.include_effects[0];
    const int c = m.ncorr(e1);
    const int ntp = static_cast<int>(st.timepoints.size());
    st.tp_coef = Mat<r8>(ninc, ntp, 0.0);
    st.tp_var.assign(static_cast<std::size_t>(ntp), Mat<r8>());
    st.tp_total.assign(static_cast<std::size_t>(ntp), Mat<r8>());
    for (int p = 1; p <= ntp; ++p) {
        auto phi = rr::legendre_vector(st.timepoints[p - 1], st.time_min, st.time_max, ninc);
        for (int k = 1; k <= ninc; ++k) st.tp_coef(k, p) = phi(k);
        rr::trait_tables(phi.data(), ninc, c, nt, group_block(e1), sum_block(st), &m.r_matrix,
                         st.tp_var[p - 1], st.tp_total[p - 1]);
    }
    fio::print("Timepoint coefficients");
    for (int p = 1; p <= ntp; ++p) {
        std::vector<r8> col(st.tp_coef.col(p), st.tp_coef.col(p) + ninc);
        fio::write(kOut, "(1X,'Day',1X,F8.2,1X,'Coefficients',20F12.4)", st.timepoints[p - 1], col);
    }
    fio::print("Timepoint variances");
    for (int p = 1; p <= ntp; ++p) {
        fio::write(kOut, "(1X,'Day',1X,F8.2)", st.timepoints[p - 1]);
        for (int i = 1; i <= nt; ++i) fio::write(kOut, "(TR3,20G20.8)", row_of(st.tp_var[p - 1], i, nt));
    }
    fio::print("Timepoint h2");
    for (int p = 1; p <= ntp; ++p) {
        fio::write(kOut, "(1X,'Day',1X,F8.2)", st.timepoints[p - 1]);
        std::vector<r8> h;
        for (int i = 1; i <= nt; ++i) h.push_back(st.tp_var[p - 1](i, i) / st.tp_total[p - 1](i, i));
        print_h2_values(h);
    }
    if (!st.groups.present()) return;
    const int ng = st.groups.ngroups();
    st.tp_group_var = Mat<r8>(ng, ntp, 0.0);
    st.tp_group_total = Mat<r8>(ng, ntp, 0.0);
    for (int g = 1; g <= ng; ++g) {
        const std::string label = rr::group_label(st.groups, g, 64);
        for (int p = 1; p <= ntp; ++p) {
            st.tp_group_var(g, p) = rr::weighted_form(st.tp_var[p - 1], st.groups, g, g);
            st.tp_group_total(g, p) = rr::weighted_form(st.tp_total[p - 1], st.groups, g, g);
        }
        fio::print("Weighted timepoint variances for trait group ", label);
        for (int p = 1; p <= ntp; ++p)
            fio::write(kOut, "(1X,'Day',1X,F8.2,1X,'Variance',(20G20.8))", st.timepoints[p - 1], st.tp_group_var(g, p));
        fio::print("Weighted timepoint h2 for trait group ", label);
        for (int p = 1; p <= ntp; ++p)
            fio::write(kOut, "(1X,'Day',1X,F8.2,1X,'h2',(20F12.4))", st.timepoints[p - 1],
                       st.tp_group_var(g, p) / st.tp_group_total(g, p));
    }
    fio::print();
}

void cumulative_tables(rr_state& st) {
    if (!st.has_cumulative()) return;
    if (st.cum_to > st.time_max || st.cum_from < st.time_min) stop(fio::list_text("Cumulative values outside of minmax range"));
    if (!(st.time_max > st.time_min))
        stop("ERROR: OPTION minmaxrr (a time range whose maximum is above its minimum) is needed for cumulative values");
    const auto& m = pd();
    const int nt = m.ntrait, ninc = st.ninc;
    const int e1 = st.include_effects[0];
    const int c = m.ncorr(e1);
    st.cum_coef = rr::cumulative_vector(st.cum_from, st.cum_to, st.time_min, st.time_max, ninc);
    rr::trait_tables(st.cum_coef.data(), ninc, c, nt, group_block(e1), sum_block(st), nullptr, st.cum_var,
                     st.cum_total);
    fio::print("Cumulative coefficients");
    fio::write(kOut, "(20(F12.4,1X))", st.cum_coef.vec());
    fio::print("Cumulative variances");
    for (int i = 1; i <= nt; ++i) fio::write(kOut, "(20(G20.8,1X))", row_of(st.cum_var, i, nt));
    fio::print("Cumulative h2");
    std::vector<r8> h;
    for (int i = 1; i <= nt; ++i) h.push_back(st.cum_var(i, i) / st.cum_total(i, i));
    print_h2_values(h);
    if (!st.groups.present()) return;
    const int ng = st.groups.ngroups();
    st.cum_group_var = Vec<r8>(ng, 0.0);
    st.cum_group_total = Vec<r8>(ng, 0.0);
    for (int g = 1; g <= ng; ++g) {
        const std::string label = rr::group_label(st.groups, g, 64);
        st.cum_group_var(g) = rr::weighted_form(st.cum_var, st.groups, g, g);
        st.cum_group_total(g) = rr::weighted_form(st.cum_total, st.groups, g, g);
        fio::print("Weighted cumulative variance for trait group ", label);
        fio::write(kOut, "(F20.8)", st.cum_group_var(g));
        fio::print("Weighted cumulative h2 for trait group ", label);
        fio::write(kOut, "(F12.4)", st.cum_group_var(g) / st.cum_group_total(g));
        fio::print();
    }
}

void user_coeff_tables(rr_state& st) {
    if (st.user_coeff.empty()) return;
    const auto& m = pd();
    const int nt = m.ntrait, ninc = st.ninc;
    const int e1 = st.include_effects[0];
    const int c = m.ncorr(e1);
    rr::trait_tables(st.user_coeff.data(), ninc, c, nt, group_block(e1), sum_block(st), &m.r_matrix, st.user_var,
                     st.user_total);
    fio::print("User variances");
    for (int i = 1; i <= nt; ++i) fio::write(kOut, "(20G20.8)", row_of(st.user_var, i, nt));
    fio::print("Users h2");
    std::vector<r8> h;
    for (int i = 1; i <= nt; ++i) h.push_back(st.user_var(i, i) / st.user_total(i, i));
    print_h2_values(h);
    if (!st.groups.present()) return;
    const int ng = st.groups.ngroups();
    st.user_group_var = Vec<r8>(ng, 0.0);
    st.user_group_total = Vec<r8>(ng, 0.0);
    for (int g = 1; g <= ng; ++g) {
        const std::string label = rr::group_label(st.groups, g, 64);
        st.user_group_var(g) = rr::weighted_form(st.user_var, st.groups, g, g);
        st.user_group_total(g) = rr::weighted_form(st.user_total, st.groups, g, g);
        fio::print("Weighted user variance for trait group ", label);
        fio::write(kOut, "(F12.4)", st.user_group_var(g));
        fio::print("Weighted user h2 for trait group ", label);
        fio::write(kOut, "(F12.4)", st.user_group_var(g) / st.user_group_total(g));
        fio::print();
    }
}

// ============================================================================================
// EBV files

// The animals go in blocks: their solutions, prediction-error entries and original IDs are
// read in order, their lines are computed and formatted on all threads, and the block's
// text is written in order, so the files are the same as from one thread.
void write_ebv_files(rr_state& st) {
    const auto& m = pd();
    const int nt = m.ntrait, ninc = st.ninc;
    const int e1 = st.include_effects[0];
    const int nc = ebv_nc(st);
    const int L = ninc * nt;
    const bool tp = !st.timepoints.empty(), cu = st.has_cumulative(), us = !st.user_coeff.empty();
    const int ntp = static_cast<int>(st.timepoints.size());
    constexpr i8 kAnimalBlock = 8192;

    io::Unit pev_in = st.include_pev ? open_input(st.pev_file, "prediction-error file") : io::Unit();
    rr::PevReader pev(pev_in, st.pev_file);
    io::Unit out[3] = {open_output(st.timepoints_file), open_output(st.cumulative_file), open_output(st.user_file)};
    const auto fmt = fio::compile(ebv_format(st.use_origid, st.include_pev));
    FilteredSolutions fs(st, nc);
    const std::size_t npacked = static_cast<std::size_t>(L) * (L + 1) / 2;

    struct Animal {
        Mat<r8> sol;
        std::vector<r8> packed;
        std::vector<std::string> ids;  // per trait (origID)
        std::string out[3];            // lines of the three files, each ending in '\n'
    };
    std::vector<Animal> block(static_cast<std::size_t>(std::min<i8>(kAnimalBlock, std::max<i8>(st.nanimals, 1))));
    for (auto& b : block) {
        b.sol = Mat<r8>(ninc, nt, 0.0);
        b.packed.assign(npacked, 0.0);
        b.ids.assign(static_cast<std::size_t>(nt), std::string());
    }
    std::string id, text;
    bool found = false;

    for (i8 a0 = 1; a0 <= st.nanimals; a0 += kAnimalBlock) {
        const i8 n = std::min<i8>(kAnimalBlock, st.nanimals - a0 + 1);
        for (i8 i = 0; i < n; ++i) {
            Animal& b = block[static_cast<std::size_t>(i)];
            const i8 a = a0 + i;
            b.sol.fill(0.0);
            fs.get(a, b.sol);
            if (st.include_pev) pev.read(a, b.packed);
            if (st.use_origid)
                for (int t = 1; t <= nt; ++t) {
                    params::get_original_id(st.fields, m, e1, static_cast<int>(a), t, id, found, 64);
                    b.ids[static_cast<std::size_t>(t - 1)] = std::string(text::trim(id));
                }
        }
        i8 nonfinite = 0;
#pragma omp parallel reduction(+ : nonfinite)
        {
            Mat<r8> pec(L, L, 0.0), blk(ninc, ninc, 0.0);
            Vec<r8> work(ninc, 0.0);
            std::vector<r8> vals;
#pragma omp for schedule(dynamic, 32)
            for (i8 i = 0; i < n; ++i) {
                Animal& b = block[static_cast<std::size_t>(i)];
                const i8 a = a0 + i;
                if (st.include_pev) rr::unpack_upper_rows(b.packed.data(), L, pec);
                auto one_value = [&](const double* c, r8 V, int t) {
                    r8 ebv = 0.0;
                    for (int k = 1; k <= ninc; ++k) ebv += c[k - 1] * b.sol(k, t);
                    vals.push_back(ebv);
                    if (st.include_pev) {
                        const r8 p = rr::pev_form(pec, nt, ninc, nc, t, t, c, blk, work);
                        const r8 acc = rr::accuracy(p, st.inb(a), V, st.acctype);
                        if (!std::isfinite(acc)) ++nonfinite;
                        vals.push_back(acc);
                    }
                };
                auto put_line = [&](int f, int t) {
                    std::string& o = b.out[f];
                    if (st.use_origid)
                        append_record(o, fmt, t, e1, a, b.ids[static_cast<std::size_t>(t - 1)], vals);
                    else
                        append_record(o, fmt, t, e1, a, vals);
                    o += '\n';
                };
                for (auto& o : b.out) o.clear();
                for (int t = 1; t <= nt; ++t) {
                    if (tp) {
                        vals.clear();
                        for (int p = 1; p <= ntp; ++p) one_value(st.tp_coef.col(p), st.tp_var[p - 1](t, t), t);
                        put_line(0, t);
                    }
                    if (cu) {
                        vals.clear();
                        one_value(st.cum_coef.data(), st.cum_var(t, t), t);
                        put_line(1, t);
                    }
                    if (us) {
                        vals.clear();
                        one_value(st.user_coeff.data(), st.user_var(t, t), t);
                        put_line(2, t);
                    }
                }
            }
        }
        st.nonfinite_acc += nonfinite;
        for (int f = 0; f < 3; ++f) {
            if (!(f == 0 ? tp : f == 1 ? cu : us)) continue;
            text.clear();
            for (i8 i = 0; i < n; ++i) text += block[static_cast<std::size_t>(i)].out[f];
            if (!text.empty()) {
                text.pop_back();  // the write ends the last line
                io::write_text(out[f], text);
            }
        }
    }
    st.scratch.delete_on_close();
    st.scratch.close();
    pev_in.close();
    for (int f = 0; f < 3; ++f) {
        out[f].delete_on_close(!(f == 0 ? tp : f == 1 ? cu : us));  // a kind not asked for leaves no file
        out[f].close();
    }
}

void write_group_ebv_files(rr_state& st) {
    if (!st.groups.present()) return;
    const auto& m = pd();
    const int nt = m.ntrait, ninc = st.ninc;
    const int e1 = st.include_effects[0];
    const int nc = ebv_nc(st);
    const int L = ninc * nt;
    const int ng = st.groups.ngroups(), mg = st.groups.maxgt();
    const bool tp = !st.timepoints.empty(), cu = st.has_cumulative(), us = !st.user_coeff.empty();
    const int ntp = static_cast<int>(st.timepoints.size());

    io::Unit pev_in = st.include_pev ? open_input(st.pev_file, "prediction-error file") : io::Unit();
    rr::PevReader pev(pev_in, st.pev_file);
    io::Unit in[3], out[3];
    if (tp) {
        in[0] = open_input(st.timepoints_file, "EBV file");
        out[0] = open_output(st.funcebv_timepoints_file);
    }
    if (cu) {
        in[1] = open_input(st.cumulative_file, "EBV file");
        out[1] = open_output(st.funcebv_cumulative_file);
    }
    if (us) {
        in[2] = open_input(st.user_file, "EBV file");
        out[2] = open_output(st.funcebv_user_file);
    }
    Mat<r8> pec(L, L, 0.0), blk(ninc, ninc, 0.0);
    Mat<r8> pev_cross = Mat<r8>::bounds(0, nt, 0, nt, 0.0);
    Mat<r8> tp_ebv(std::max(ntp, 1), nt, 0.0);
    std::vector<Mat<r8>> cross_tp(static_cast<std::size_t>(ntp), pev_cross);
    Vec<r8> trait_ebv = Vec<r8>::bounds(0, nt, 0.0);
    Vec<r8> work(ninc, 0.0);
    std::vector<r8> packed(static_cast<std::size_t>(L) * (L + 1) / 2);
    std::vector<std::string> labels;
    for (int g = 1; g <= ng; ++g) labels.push_back(text::assign_padded(32, rr::group_label(st.groups, g, 32)));
    const std::string fmt = group_format(st.use_origid, st.include_pev);
    std::string id;
    std::vector<r8> vals, col(static_cast<std::size_t>(std::max(ntp, 1)));
    i8 line33 = 0, line34 = 0, line35 = 0;

    auto fill_cross = [&](const double* c) {
        for (int t1 = 1; t1 <= nt; ++t1)
            for (int t2 = 1; t2 <= nt; ++t2) pev_cross(t1, t2) = rr::pev_form(pec, nt, ninc, nc, t1, t2, c, blk, work);
    };
    auto group_acc = [&](const Mat<r8>& cross, int g, r8 V, i8 a) {
        const r8 pev = rr::weighted_form(cross, st.groups, g, g);
        const r8 acc = rr::accuracy(pev, st.inb(a), V, st.acctype);
        if (!std::isfinite(acc)) ++st.nonfinite_acc;
        return acc;
    };
    auto put_line = [&](int unit, int g, i8 a) {
        if (st.use_origid)
            fio::write(unit, fmt, labels[static_cast<std::size_t>(g - 1)], e1, a, std::string(text::trim(id)), vals);
        else
            fio::write(unit, fmt, labels[static_cast<std::size_t>(g - 1)], e1, a, vals);
    };
    auto weighted_ebv = [&](const Vec<r8>& te, int g) {
        r8 s = 0.0;
        for (int j = 1; j <= mg; ++j) s += st.groups.weights(g, j) * te(st.groups.traits(g, j));
        return s;
    };
    auto one_kind = [&](int in_unit, const std::string& file, i8& lineno, int out_unit, const double* c,
                        const Vec<r8>& gvar, i8 a) {
        for (int k = 1; k <= nt; ++k) read_trait_line(in_unit, file, lineno, false, st.use_origid, 1, &trait_ebv(k), id);
        if (st.include_pev) fill_cross(c);
        for (int g = 1; g <= ng; ++g) {
            vals.clear();
            vals.push_back(weighted_ebv(trait_ebv, g));
            if (st.include_pev) vals.push_back(group_acc(pev_cross, g, gvar(g), a));
            put_line(out_unit, g, a);
        }
    };

    for (i8 a = 1; a <= st.nanimals; ++a) {
        if (st.include_pev) {
            pev.read(a, packed);
            rr::unpack_upper_rows(packed.data(), L, pec);
        }
        if (tp) {
            for (int k = 1; k <= nt; ++k) {
                read_trait_line(in[0], st.timepoints_file, line33, st.include_pev, st.use_origid, ntp, col.data(), id);
                for (int p = 1; p <= ntp; ++p) tp_ebv(p, k) = col[static_cast<std::size_t>(p - 1)];
            }
            if (st.include_pev)
                for (int p = 1; p <= ntp; ++p) {
                    fill_cross(st.tp_coef.col(p));
                    cross_tp[static_cast<std::size_t>(p - 1)] = pev_cross;
                }
            for (int g = 1; g <= ng; ++g) {
                vals.clear();
                for (int p = 1; p <= ntp; ++p) {
                    r8 s = 0.0;
                    for (int j = 1; j <= mg; ++j) {
                        const int tr = st.groups.traits(g, j);
                        s += st.groups.weights(g, j) * (tr >= 1 ? tp_ebv(p, tr) : 0.0);
                    }
                    vals.push_back(s);
                    if (st.include_pev)
                        vals.push_back(group_acc(cross_tp[static_cast<std::size_t>(p - 1)], g, st.tp_group_var(g, p), a));
                }
                put_line(out[0], g, a);
            }
        }
        if (cu) one_kind(in[1], st.cumulative_file, line34, out[1], st.cum_coef.data(), st.cum_group_var, a);
        if (us) one_kind(in[2], st.user_file, line35, out[2], st.user_coeff.data(), st.user_group_var, a);
    }
    pev_in.close();
    for (auto& u : in) u.close();
    for (auto& u : out) u.close();
}

// ============================================================================================
// Daily files

void write_daily_files(rr_state& st) {
    if (st.daily_var.empty()) return;
    const auto& m = pd();
    const int nt = m.ntrait, ninc = st.ninc;
    const bool grp = st.groups.present();
    const int ng = st.groups.ngroups();
    for (int e : st.daily_var) {
        const int c = m.ncorr(e);
        std::string suffix;
        for (int k = 0; k < c; ++k) suffix.append("_").append(I0(e + k));
        io::Unit var = open_output("daily_variances" + suffix);
        io::Unit h2 = open_output("daily_h2" + suffix);
        io::Unit gvar, gh2;
        if (grp) {
            gvar = open_output("daily_variances_group" + suffix);
            gh2 = open_output("daily_h2_group" + suffix);
        }
        const long long d0 = static_cast<long long>(std::trunc(st.time_min));
        const long long d1 = static_cast<long long>(std::trunc(st.time_max));
        Mat<r8> V, T;
        std::vector<r8> vv, hh, gv, gh;
        for (long long d = d0; d <= d1; ++d) {
            const r8 t = rr::standardize_time(static_cast<r8>(d), st.time_min, st.time_max);
            auto phi = rr::legendre_vector(static_cast<r8>(d), st.time_min, st.time_max, ninc);
            rr::trait_tables(phi.data(), ninc, c, nt, group_block(e), sum_block(st), nullptr, V, T);
            vv.clear();
            hh.clear();
            for (int i = 1; i <= nt; ++i) {
                for (int j = i; j <= nt; ++j) vv.push_back(V(i, j));
                hh.push_back(V(i, i) / (m.r_matrix(i, i) + T(i, i)));
            }
            fio::write(var, "(I4,1X,F12.8,*(1X,F20.8))", d, t, vv);
            fio::write(h2, "(I4,1X,F12.8,*(1X,F20.8))", d, t, hh);
            if (grp) {
                gv.clear();
                gh.clear();
                for (int g = 1; g <= ng; ++g) {
                    for (int h = g; h <= ng; ++h) gv.push_back(rr::weighted_form(V, st.groups, g, h));
                    const r8 den = rr::weighted_form(T, st.groups, g, g) + rr::weighted_form_plain(m.r_matrix, st.groups, g, g);
                    gh.push_back(rr::weighted_form(V, st.groups, g, g) / den);
                }
                fio::write(gvar, "(I4,1X,F12.8,*(1X,F20.8))", d, t, gv);
                fio::write(gh2, "(I4,1X,F12.8,*(1X,F20.8))", d, t, gh);
            }
        }
        var.close();
        h2.close();
        gvar.close();
        gh2.close();
    }
}

// ============================================================================================
// Driver

int kalderix_main(int argc, char** argv) {
    return run_main([&]() -> int {
        set_ftz_daz();
        platform::set_args(argc, argv);
        rr_state st;
        if (params::find_command_arg("--version") > 0) {
            params::print_version_line(st.prog_name, st.version, std::string_view(st.date));
            std::fflush(stdout);
            return 0;
        }
        params::read_parameter_file();
        std::string title = st.prog_name + " ver. " + st.version + " " + st.date;
        title = std::string(text::trim(title));
        params::print_parameter_summary(title);
        fio::write(kOut, "(A)", " ");
        fio::print("* START JOB (KALDER): ", stamp());
        fio::write(kOut, "(A)", " ");
        read_rr_options(st);
        check_rr_setup(st);
        sum_random_blocks(st);
        if (st.use_origid) params::read_original_ids(st.fields, pd(), "lstova.fields", "lstova.tables");
        count_animals(st);
        filter_solutions(st);
        read_external_inbreeding(st);
        timepoint_tables(st);
        cumulative_tables(st);
        user_coeff_tables(st);
        write_ebv_files(st);
        write_group_ebv_files(st);
        if (st.nonfinite_acc > 0)
            fio::write(kOut, "(1X,A,I0,A)", "WARNING: ", st.nonfinite_acc,
                       " accuracies are not finite numbers (zero genetic variance, or a prediction-error variance "
                       "above (1 + F) times it)");
        write_daily_files(st);
        fio::print("* FINISHED: ", stamp());
        io::close_all();
        return 0;
    });
}

}  // namespace kx::app
