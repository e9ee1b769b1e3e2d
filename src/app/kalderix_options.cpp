// KALDERIX options: the OPTION lines of the parameter file, echoed as they are read, and
// the checks made once they are all known.
#include "app/detail/kalderix_common.hpp"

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

// Room for the values of one option line. look_up sizes its word list with it and nvals refuses a
// larger count, so an index taken from the count cannot run past the end of the words.
constexpr int kMaxWords = 998;
// Four columns hold either four digits or a minus sign and three digits, hence -999 and 9999.
constexpr double kFirstDay = -999, kLastDay = 9999;  // what the I4 day column of the daily files holds
constexpr double kMaxDays = 2147483647.0;            // days of a cumulative range (an integer count)

// ---- option values -------------------------------------------------------------------------

struct OptionLine {
    std::string key;
    // The callers read a negative count as "option absent" and 0 as "option given without values".
    // Flags such as include_pev therefore test n >= 0, while options that need a value test n >=
    // 1.
    int n = -1;
    // After look_up this has kMaxWords entries whatever n is; the first n are the values.
    std::vector<std::string> words;
};

// The single-precision numbers get_option puts in x are dropped. Values are converted from the
// words instead, by word_int and word_real, so a number such as 16777217, which a 4-byte real
// cannot hold, is not rounded on the way. With resume set, the trait_group loop asks for the next
// line of the same key.
OptionLine look_up(std::string_view key, bool resume = false) {
    OptionLine o;
    o.key = key;
    o.words.assign(kMaxWords, std::string());
    std::vector<r4> x(kMaxWords, 0.0f);
    o.n = params::get_option(key, x, o.words, resume, 5000);
    // Later tests compare whole words (w == "rel", w.empty()), so padding has to go first.
    for (auto& w : o.words) w = std::string(text::strip(w));
    return o;
}

// Number of values of an option line; a line with more values than are read stops.
int nvals(const OptionLine& o) {
    if (o.n > kMaxWords)
        stop("ERROR: OPTION " + o.key + " has " + I0(o.n) + " values; at most " + I0(kMaxWords) + " are read");
    // A negative count is passed on unchanged, so the loops of ints_of and reals_of run zero times
    // for an absent option.
    return o.n;
}

// An empty word is refused before the read, so the starting 0 of v cannot pass for a value that
// was given.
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
    // A NaN makes every ordering comparison false, so a range test such as trunc(time_min) <
    // kFirstDay would let it through; non-finite values are therefore stopped as they are read.
    if (!std::isfinite(v)) stop("ERROR: OPTION " + std::string(key) + ": \"" + w + "\" is not a finite number");
    return v;
}

// The values of an option line as integers or finite numbers (stops naming the option).
std::vector<int> ints_of(const OptionLine& o) {
    std::vector<int> v;
    for (int k = 0; k < nvals(o); ++k) v.push_back(word_int(o.key, o.words[static_cast<std::size_t>(k)]));
    return v;
}

std::vector<double> reals_of(const OptionLine& o) {
    std::vector<double> v;
    for (int k = 0; k < nvals(o); ++k) v.push_back(word_real(o.key, o.words[static_cast<std::size_t>(k)]));
    return v;
}

// Echo of a text (or texts) and a list of values, at most ten values a line; further
// values go on continuation lines whose texts are blanked to keep the columns.
template <class T>
void echo_values(std::string_view fmt, std::vector<std::string> texts, const std::vector<T>& v) {
    // The loop below writes nothing for an empty list, so the text is written here on its own, as
    // for include_pev when no effects are known.
    if (v.empty()) {
        fio::write(kOut, fmt, texts);
        return;
    }
    // With 23 values the lines carry 10, 10 and 3 of them.
    for (std::size_t s = 0; s < v.size(); s += 10) {
        std::vector<T> chunk(v.begin() + static_cast<std::ptrdiff_t>(s),
                             v.begin() + static_cast<std::ptrdiff_t>(std::min(s + 10, v.size())));
        fio::write(kOut, fmt, texts, chunk);
        for (auto& t : texts) t.assign(t.size(), ' ');
    }
}

// ---- trait-group options -------------------------------------------------------------------

void add_trait_group(OptionLine& o, int ntrait, rr_state& st) {
    // The first word is the trait list, joined by underscores, and the others are the weights.
    // "1_2 0.5 0.5" has n = 3, gives traits 1 and 2, and needs n - 1 = 2 weights; the j-th trait
    // is paired with the j-th weight.
    const int n = nvals(o);
    std::vector<int> tr;
    std::vector<double> w;
    if (n == 1)
        stop("ERROR: OPTION trait_group " + o.words[0] + ": the traits need one weight each after the trait list");
    if (n >= 1) {
        // The line is put together before the underscores are replaced, so the message shows the
        // trait list as it was given.
        std::string line = "OPTION trait_group";
        for (int k = 0; k < n; ++k) line += " " + o.words[static_cast<std::size_t>(k)];
        // This is a reference into the caller's option line: read_rr_options echoes words[0]
        // afterwards and so prints the trait list with blanks.
        std::string& w1 = o.words[0];
        std::replace(w1.begin(), w1.end(), '_', ' ');
        const std::vector<std::string_view> traits = text::split_words(w1);
        const auto count = [](std::size_t k, std::string_view what) {
            return I0(static_cast<int>(k)) + " " + std::string(what) + (k == 1 ? "" : "s");
        };
        if (traits.size() != static_cast<std::size_t>(n - 1))
            stop("ERROR: " + line + ": " + count(traits.size(), "trait") + " and " +
                 count(static_cast<std::size_t>(n - 1), "weight") + "; the traits need one weight each after the trait list");
        for (std::string_view t : traits) tr.push_back(word_int("trait_group", std::string(t)));
        for (int t : tr)
            if (t < 1 || t > ntrait) stop("ERROR: OPTION trait_group: trait " + I0(t) + " is outside 1.." + I0(ntrait));
        for (int k = 2; k <= n; ++k) w.push_back(word_real("trait_group", o.words[static_cast<std::size_t>(k - 1)]));
    }
    // With no values both lists are empty and an empty group is added. Only a repeated trait_group
    // line can get here that way, as the first one must have a value.
    st.groups.add(tr, w);
}

}  // namespace

// ============================================================================================
// Options

void read_rr_options(kalderix_context& cx) {
    // Each option is looked up by name, so the log follows the order of this function. An option
    // that is absent, or whose count does not meet its test, leaves the default of rr_state in
    // place. Checks that need several options together wait for check_rr_setup.
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    OptionLine o;

    o = look_up("include_effects");
    if (o.n >= 1) {
        st.include_effects = ints_of(o);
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
        // The echo lists the included effects, so include_effects has to be looked up before this
        // option.
        echo_values("(1X,A,1X,10I3)", {"* Calculate EBV accuracies for effects "}, st.include_effects);
    }
    o = look_up("acctype");
    // The word is examined only when it is the single value of the line; otherwise type 1,
    // reliability, stays in force.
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
    // With any other count the range stays 0 to 0, which check_rr_setup rejects when time points
    // or daily variances need a range.
    if (o.n == 2) {
        st.time_min = word_real("minmaxrr", o.words[0]);
        st.time_max = word_real("minmaxrr", o.words[1]);
        echo_values("(1X,A,1X,10F8.2)", {"* Values used to standardize timepoints"},
                    std::vector<r8>{st.time_min, st.time_max});
    }
    // Both names fill the same list, so both are looked up before either is stored; otherwise the
    // second would silently replace the first.
    const OptionLine op = look_up("point");
    const OptionLine otp = look_up("timepoint");
    if (op.n >= 1 && otp.n >= 1)
        stop("ERROR: OPTION point and OPTION timepoint are two names of one list; give only one of them");
    if (op.n >= 1) {
        st.timepoints = reals_of(op);
        echo_values("(1X,A,1X,10F8.2)", {"* Calculate EBV for specific points"}, st.timepoints);
    }
    if (otp.n >= 1) {
        st.timepoints = reals_of(otp);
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
        st.user_coeff = reals_of(o);
        echo_values("(1X,A,1X,10F8.2)", {"* Cumulative legendre coefficients"}, st.user_coeff);
    }
    o = look_up("readExternalInbreeding");
    if (o.n >= 0) {
        // Without a file name the default lstova.inb stays. The name matters beyond opening the
        // file, since read_external_inbreeding chooses the column layout by comparing it with that
        // default.
        st.read_inbreeding = true;
        if (o.n >= 1) st.inbreeding_file = std::string(text::trim(o.words[0]));
        fio::write(kOut, "(1X,A,1X,A)", "* Use external inbreeding coefficients from file ", st.inbreeding_file);
    }
    o = look_up("trait_group");
    if (o.n >= 1) {
        // Each pass adds one group and then resumes the search for the next trait_group line. The
        // loop ends on a negative count only, so a line without values does not cut off the groups
        // after it.
        for (;;) {
            add_trait_group(o, m.ntrait, st);
            // The group just added is the last one, so the number of groups is also its index,
            // counted from 1.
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
        st.daily_var = ints_of(o);
        for (int e : st.daily_var) {
            // The range is tested before ncorr(e) is asked for, because e is used there as an
            // effect number.
            if (e < 1 || e > m.neff)
                stop("ERROR: OPTION daily_var: effect " + I0(e) + " is outside 1.." + I0(m.neff));
            fio::write_na(kOut, "(A)", "* Store daily variances and h2 for effects");
            // The effects of a group have consecutive numbers: effect 3 with ncorr 2 prints 3 and
            // 4.
            for (int j = 0; j < m.ncorr(e); ++j) fio::write_na(kOut, "(1X,I2)", e + j);
            io::end_line(kOut);
            // Its files are written all the same (bare stems, every value 0).
            if (m.ncorr(e) == 0)
                fio::write(kOut, "(1X,A)", "WARNING: OPTION daily_var: effect " + I0(e) +
                                               " begins no random group, so its daily variances and h2 are all 0");
        }
    }
    o = look_up("origID");
    if (o.n >= 0) {
        // This also changes how solution lines are read: solution_reader then expects five values,
        // with the original ID before the solution.
        st.use_origid = true;
        fio::print("* store solutions file with the original code ");
    }
    o = look_up("end");
    if (o.n >= 1)
        stop("ERROR: OPTION end with values is not supported: it would read the options again without end");
    fio::write(kOut, "(A)", " ");
}

void check_rr_setup(kalderix_context& cx) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    // Set first because the length checks below compare with it. The order of the checks matters
    // too: the list must be known to be non-empty and in range before its first effect is used to
    // look up a random group.
    st.ninc = static_cast<i4>(st.include_effects.size());
    if (st.ninc == 0)
        stop("ERROR: OPTION include_effects is missing: it names the effects whose solutions are the "
             "random-regression coefficients");
    for (int e : st.include_effects)
        if (e < 1 || e > m.neff) stop("ERROR: OPTION include_effects: effect " + I0(e) + " is outside 1.." + I0(m.neff));
    // The readers take the number of levels, the pedigree file and the inbreeding range from this
    // first effect. A group of 3 effects with 2 included stops here, while a group of 2 with 3
    // included passes.
    const int e1 = st.include_effects[0];
    if (m.ncorr(e1) > st.ninc)
        stop("ERROR: the random group of effect " + I0(e1) + " has " + I0(m.ncorr(e1)) +
             " effects, more than the " + I0(st.ninc) + " effects of OPTION include_effects");
    // The effect numbers were already tested against 1..neff when daily_var was read, so ncorr(e)
    // can be asked for directly.
    for (int e : st.daily_var)
        if (m.ncorr(e) > st.ninc)
            stop("ERROR: OPTION daily_var: the random group of effect " + I0(e) + " has " + I0(m.ncorr(e)) +
                 " effects, more than the " + I0(st.ninc) + " effects of OPTION include_effects");
    if (!st.user_coeff.empty() && static_cast<int>(st.user_coeff.size()) != st.ninc)
        stop("ERROR: OPTION user_coeff has " + I0(static_cast<long long>(st.user_coeff.size())) +
             " values; it needs one per effect of OPTION include_effects (" + I0(st.ninc) + ")");
    // Written as "not above" so that equal bounds fail as well; the defaults 0 and 0 of a missing
    // minmaxrr are caught this way.
    if ((!st.timepoints.empty() || !st.daily_var.empty()) && !(st.time_max > st.time_min))
        stop("ERROR: OPTION minmaxrr (a time range whose maximum is above its minimum) is needed to standardize "
             "the time points and days");
    // The days looped over must be countable: daily files write each day in four columns,
    // cumulative values sum over whole days counted in an integer.
    if (!st.daily_var.empty() && (std::trunc(st.time_min) < kFirstDay || std::trunc(st.time_max) > kLastDay))
        stop("ERROR: OPTION minmaxrr: the days " + num(std::trunc(st.time_min)) + ".." + num(std::trunc(st.time_max)) +
             " of OPTION daily_var do not fit the day column (" + num(kFirstDay) + ".." + num(kLastDay) + ")");
    // Both end days count, so a difference of d covers d + 1 days: 0..2147483647 is already one
    // day too many, hence >= rather than >.
    if (st.has_cumulative() && std::trunc(st.cum_to) - std::trunc(st.cum_from) >= kMaxDays)
        stop("ERROR: OPTION cumulative: the range " + num(st.cum_from) + " " + num(st.cum_to) + " holds more than " +
             num(kMaxDays) + " days");
}

}  // namespace kx::app
