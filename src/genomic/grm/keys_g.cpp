// OPTION keys of G (construction, scaling, tuning), of blending and weights, of the methods
// for A22, its inverse and Gi, of the A22 inverse without direct inversion, and of APY.
#include <omp.h>

#include <array>
#include <cctype>
#include <string>

#include "genomic/grm/detail/option_table.hpp"
#include "sparse/sparseop.hpp"
#include "util/clock.hpp"
#include "util/stop.hpp"

namespace kx::grm::detail {

namespace {

// Makes a captureless lambda that returns the address of one member of option_targets; the unary
// plus turns it into a plain function pointer, so a table row can name its target before any
// option_targets exists. The path is written from the record's own members, as in opt.g.alpha or
// desc.desc_G.which.
#define KX_FIELD(path) +[](option_targets& c) -> field { return &c.path; }

constexpr std::string_view kOldOption = "* Old option !! USE CAREFULLY ONLY IN APPLICATIONS PROGRAMS !!!";

// ---- G ------------------------------------------------------------------------------------------
/// whichfreq / whichfreqScale 4: the custom frequency from value 2 (0 or absent refused; so
/// is a frequency outside [0, 1], which would make the scale the root of a negative number).
r8 custom_frequency(const key_hit& h) {
    const r4 p = h.value(2);
    if (p == 0.0f) refuse("wrong input, two parameter are needed");
    // Written as a negated range test so that a NaN, for which both comparisons are false, is
    // stopped as well; p < 0 || p > 1 would let it through.
    if (!(p >= 0.0f && p <= 1.0f))
        stop(fio::list_text("wrong input, the custom frequency must lie in [0,1]:", p));
    // The value was read in single precision and is only widened here, so 0.3 arrives as about
    // 0.30000001 rather than the nearest double.
    return static_cast<r8>(p);
}

/// whichfreq (which also sets whichfreqScale) and whichfreqScale.
struct frequency_rule {
    // Pointers to members let one handler serve both keys: which receives the method number and
    // custom receives the frequency that goes with method 4.
    i4 g_options::*which;
    r8 g_options::*custom;
    bool both;
    std::string_view echo, custom_echo;
};
// The position of a row is the template argument used in the key table: whichfreq calls
// frequency<0> and whichfreqScale calls frequency<1>. Reordering the rows without changing those
// arguments would swap the two keys.
constexpr std::array<frequency_rule, 2> frequency_rules{{
    {&g_options::whichfreq, &g_options::freq_center, true,
     " * Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): ",
     " * custom Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): "},
    {&g_options::whichfreqScale, &g_options::freq_scale, false,
     " * Frequency to Scale(k) to create G=ZZ'/k (default whichfreqScale = 2): ",
     " * custom Frequency to Scale(k) to create G=ZZ'/k (default whichfreqScale = 2): "},
}};

// The row is chosen by a template argument because the key table holds plain function pointers,
// which cannot carry a row index of their own.
template <std::size_t R>
void frequency(option_targets& t, const key_hit& h) {
    const frequency_rule& r = frequency_rules[R];
    g_options& g = t.opt.g;
    const i4 v = int_word(h, 1);
    g.*r.which = v;
    // whichfreq overwrites the scale method too, so of the two keys the one handled last decides
    // whichfreqScale. With whichfreq 1 followed by whichfreqScale 2, centring uses 1 and scaling
    // uses 2; in the other order both end as 1.
    if (r.both) g.whichfreqScale = v;
    if (v == 4) {
        g.*r.custom = custom_frequency(h);
        say(r.custom_echo, v, g.*r.custom);
    } else {
        say(r.echo, v);
    }
}

// Stores the tuning method and keeps the flag tuned in step with it: any number but 0 switches
// tuning on. The two coefficients belong to method 9 alone, so "tunedG 9 0.1 0.9" gives tuned_a =
// 0.1 and tuned_b = 0.9.
void tuned_g(option_targets& t, const key_hit& h) {
    g_options& g = t.opt.g;
    g.tunedG = int_word(h, 1);
    g.tuned = g.tunedG != 0;
    // Both coefficients must be present to be taken; with fewer than three values tuned_a and
    // tuned_b keep what they held.
    if (g.tunedG == 9 && h.count >= 3) {
        g.tuned_a = real_value(h, 2);
        g.tuned_b = real_value(h, 3);
    }
    say(" * Create a tuned G (default = 2): ", g.tunedG);
}

// Clears the same two flags as no_tuned_g_snp_effects, so the two keys have one effect on the
// options and differ only in what they print.
void no_tuned_g_first(option_targets& t, const key_hit&) {
    t.opt.g.tunedG_first = t.opt.g.tunedG_snp_effects = false;
    say(" * Blend with A22 and ScaleG");
    say("* No tunedG_snp_effects");
}

void no_tuned_g_snp_effects(option_targets& t, const key_hit&) {
    t.opt.g.tunedG_first = t.opt.g.tunedG_snp_effects = false;
    say("* No tunedG_snp_effects");
}

// ---- blending and weights ---------------------------------------------------------------------
void blending(option_targets& t, const key_hit&) { t.opt.run.blending = true; }

/// Keys of exactly two values (AlphaBeta, TauOmega, GammaDelta).
struct pair_rule {
    // The two members filled from values 1 and 2 of the key, in that order, followed by the
    // refusal text and the echo.
    r8 g_options::*first;
    r8 g_options::*second;
    std::string_view stop, echo;
};
// Rows are picked by position through two_values<0>, <1> and <2> in the key table, and two_values
// also treats row 0 specially, so AlphaBeta has to stay first.
constexpr std::array<pair_rule, 3> pair_rules{{
    {&g_options::alpha, &g_options::beta, "OPTION AlphaBeta: Two paremeters are need",
     " * AlphaBeta defaults alpha=0.95, beta=0.05) :"},
    {&g_options::tau, &g_options::omega, "OPTION TauOmega: Two paremeters are need",
     " * TauOmega (defaults tau=1.0, omega=1.0) :"},
    {&g_options::gamma, &g_options::delta, "OPTION GammaDelta: Two paremeters are need",
     " * GammaDelta (defaults gamma=0.0, delta=0.0) :"},
}};

template <std::size_t R>
void two_values(option_targets& t, const key_hit& h) {
    const pair_rule& r = pair_rules[R];
    // The count must match exactly: a single value is refused rather than paired with a default,
    // and a third value is refused rather than ignored.
    if (h.count != 2) refuse(r.stop);
    g_options& g = t.opt.g;
    g.*r.first = real_value(h, 1);
    g.*r.second = real_value(h, 2);
    // Only AlphaBeta touches the blending switch. The pair 1 0 gives A22 no weight, so it does not
    // ask for blending, while 0.95 0.05 does. The pair 1 0 does not clear the switch either: if
    // the key alpha or beta has already set it, it stays on.
    if (R == 0 && !(h.value(1) == 1.0f && h.value(2) == 0.0f)) t.opt.run.blending = true;
    say(r.echo, g.*r.first, g.*r.second);
}

/// wGimA22i, lambda, wGi, wA22i: the first word read in free format.
struct weight_rule {
    // The weight to fill; same_weights marks a key that also forces the common weight, and the
    // last two flags choose the extra notes printed after the echo.
    r8 g_options::*target;
    bool same_weights;
    std::string_view echo;
    bool old_note, weighted_note;
};
// The order matches weight<0> to weight<3> in the key table. wGimA22i and lambda share one target,
// so the one handled last sets the weight; lambda differs by also switching sameWeights on.
constexpr std::array<weight_rule, 4> weight_rules{{
    {&g_options::wGimA22i, false, "* weight GimA22i (default wGimA22i=1):", true, true},
    {&g_options::wGimA22i, true, "* weight lambda (default lambda=1):", false, false},
    {&g_options::wGi, false, "* weight Gi (default wGi=1):", true, false},
    {&g_options::wA22i, false, "* weight A22i (default wA22i=1):", true, false},
}};

template <std::size_t R>
void weight(option_targets& t, const key_hit& h) {
    const weight_rule& r = weight_rules[R];
    g_options& g = t.opt.g;
    g.*r.target = real_free(h, 1);
    // Only ever switched on here: the keys wGi and wA22i store their weights but leave sameWeights
    // alone, so separate weights have to be asked for with sameWeights 0.
    if (r.same_weights) g.sameWeights = true;
    say(r.echo, g.*r.target);
    if (r.old_note) say(kOldOption);
    if (r.weighted_note) say("* GimA22i MAY BE ALREADY WEIGHTED");
}

// Accepts 1 and 0 as on and off; another integer leaves the setting as it was, and the echo then
// shows the value still in force.
void same_weights(option_targets& t, const key_hit& h) {
    g_options& g = t.opt.g;
    const i4 v = int_word(h, 1);
    if (v == 1) g.sameWeights = true;
    if (v == 0) g.sameWeights = false;
    say("* Weights to GimA22i equal or different (default=.true.) :", g.sameWeights);
    say(kOldOption);
    // Lists the weights as they stand at this moment, so a weight key handled later changes the
    // values without changing what was printed here.
    if (g.sameWeights) {
        say("Weight is  wGmiA22i*GimA22i:", g.wGimA22i);
    } else {
        say("Weights are wGi*Gi + (wA22i)*A22i");
        say("    - wGi*Gi:", g.wGi);
        say("    - wA22i*A22i:", g.wA22i);
    }
}

// ---- the A22 inverse without direct inversion -----------------------------------------------
void use_kolt(option_targets& t, const key_hit&) {
    // Without the package the request is reported and use_kolt keeps its value; the run goes on
    // instead of stopping.
    if (sparseop::kolt_available()) {
        t.sparse.use_kolt = true;
        say("* use KOLT package for sparse computation (default=.false.)");
    } else {
        say("* ERROR: The KOLT package is not available so DORVIK will be used.");
    }
}

void num_threads_kolt(option_targets& t, const key_hit& h) {
    const i4 n = int_value(h, 1);
    // The count is handed to the sparse interface's own record, not to the module's thread counts,
    // and does not by itself select KOLT; that is left to use_kolt.
    sparseop::set_num_threads_kolt(n, t.sparse);
    say(" * number of threads for KOLT: ", n);
}

// Prints the notes only; the flag itself, opt.a22i.debug, is the target field named in this key's
// table row.
void debug_no_a22_direct_inv(option_targets&, const key_hit&) {
    say("* Debug mode for noA22directinv");
    say("  NOTE: this option will use huge memory area.");
}

void no_a22_direct_inv(option_targets& t, const key_hit& h) {
    a22i_options& a = t.opt.a22i;
    // The bare key means method 1. This is set before the argument is looked at, so the benchmark
    // word, which carries no number, also runs with method 1.
    a.noA22directinv = 1;
    say("* Which method to avoid direct inversion of A22 (noA22directinv=0):", a.noA22directinv);
    say("  NOTE: coupled with this option, whichH=7 will be set implicitly.");
    if (h.count < 1) return;
    // Only the first letter decides: a word beginning with b or B asks for benchmark mode, and
    // anything else has to be an integer that replaces the 1 set above. The blank stands in for an
    // empty word, which then takes the integer branch.
    const char c = h.word(1).empty() ? ' ' : h.word(1)[0];
    if (c == 'b' || c == 'B') {
        a.benchmark = true;
        say("  NOTE: benchmark mode - skip G-matrix stuff.");
    } else {
        a.noA22directinv = int_word(h, 1);
    }
}

void a22star(option_targets& t, const key_hit&) {
    // Tests what no_a22_direct_inv has stored, so that key has to be handled before this one, and
    // with a positive method number.
    if (t.opt.a22i.noA22directinv <= 0) refuse("This option should be combined with \"OPTION noA22directinv\".");
    t.opt.a22i.A22star = true;
    say("* Create A22star");
}

// One body for the two keys, with Save choosing the flag and the message. Both keys write the same
// components_file, so when each names a file, the one handled last is kept for both.
template <bool Save>
void components(option_targets& t, const key_hit& h) {
    // The conditional below yields the chosen member itself, not a copy, which is why it can stand
    // on the left of the assignment.
    a22i_options& a = t.opt.a22i;
    (Save ? a.save_components : a.read_components) = true;
    say(Save ? "* Save components of A22-inverse (default=.false.)" : "* Read components of A22-inverse (default=.false.)");
    // The file name is optional; without it components_file keeps its earlier value.
    if (h.count >= 1) {
        a.components_file = h.word(1);
        say(" * A22-Inverse components file (default \"A22icomponents\"): ", a.components_file);
    }
}

// The file name is the target field of this key's table row, not something read here, so the
// second message shows the given name only because the field is filled before the handler is
// called.
void external_inbreeding(option_targets& t, const key_hit&) {
    t.opt.a22i.external_inbreeding = true;
    say("* Read external ibreeding file (default=.false.)");
    say(" * Inbreeding coefficients file: ", t.opt.a22i.inbreeding_file);
}

// Looks at the first letter alone, so "serial", "S", "no" and "none" all ask for one thread. A
// word starting with a digit is not matched, which lets callers try this test before reading a
// number.
bool serial_word(const std::string& w) {
    return !w.empty() && (w[0] == 's' || w[0] == 'S' || w[0] == 'n' || w[0] == 'N');
}

/// Word i as an integer, with the key's own message when it is not one.
i4 counted_word(const key_hit& h, std::size_t i, std::string_view message) {
    // int_of_word reports failure instead of stopping, which lets each argument be refused with a
    // message naming its position.
    i4 v = 0;
    if (!int_of_word(h.word(i), v)) refuse(message);
    return v;
}

// Reads the method, then the arguments that method takes, then an optional thread word. Method 1
// has no arguments of its own, 2 takes the number of right-hand sides, 4 the Monte Carlo rounds,
// and 5 the rounds and then the right-hand sides. So "5 5000 16 8" gives nMCrounds 5000, nmRHS 16
// and 8 threads, if that many are available.
void which_a22i_diag(option_targets& t, const key_hit& h) {
    a22i_options& a = t.opt.a22i;
    // Shared by the two places where a serial word may stand: instead of the method, or as the
    // thread word after it.
    const auto serial = [&] {
        a.diag_threads = 1;
        say("   Serial mode - no OpenMP-parallelization");
    };
    // A serial word in first place leaves the method as it was, and the words after it are not
    // read.
    if (serial_word(h.word(1))) {
        serial();
    } else {
        a.whichA22iDiag = int_word(h, 1);
        say(" * Method to calculate diagonals of A22i (default whichA22iDiag = 1): ", a.whichA22iDiag);
        // The number is stored and echoed before it is checked, so the output shows which value
        // was refused.
        if (a.whichA22iDiag < 1 || a.whichA22iDiag > 5) refuse(" ERROR: illegal number for whichA22iDiag");
        // Method 3 lies inside the accepted range and therefore needs a refusal of its own, which
        // points to its replacement.
        if (a.whichA22iDiag == 3)
            refuse("ERROR: This option \"whichA22iDiag 3\" is removed. Please use 4 instead of 3.");
        constexpr std::string_view second = "ERROR: The 2nd argument must be an integer (the number of iteration).";
        constexpr std::string_view third = "ERROR: The 3rd argument must be an integer (the number of RHS).";
        // Position of the thread word, which moves right by one for each argument of the method:
        // word 2 for method 1, word 3 for methods 2 and 4, word 4 for method 5.
        std::size_t thread_word = 2;
        if (a.whichA22iDiag == 2 && h.count >= 2) {
            a.nmRHS = counted_word(h, 2, second);
            say("   Multiple RHS (default nmRHS = 16): ", a.nmRHS);
        }
        if ((a.whichA22iDiag == 4 || a.whichA22iDiag == 5) && h.count >= 2) {
            a.nMCrounds = counted_word(h, 2, second);
            say("   Monte Carlo approximation (default nMCrounds = 2500): ", a.nMCrounds);
        }
        if (a.whichA22iDiag == 5 && h.count >= 3) {
            a.nmRHS = counted_word(h, 3, third);
            say("   Multiple RHS (default nmRHS = 16): ", a.nmRHS);
        }
        if (a.whichA22iDiag == 2 || a.whichA22iDiag == 4) thread_word = 3;
        if (a.whichA22iDiag == 5) thread_word = 4;
        // With no thread word, diag_threads keeps its earlier value, and the last message prints
        // that value.
        if (h.count >= static_cast<i4>(thread_word)) {
            const std::string& w = h.word(thread_word);
            if (serial_word(w)) {
                serial();
            } else if (!w.empty() && w[0] >= '1' && w[0] <= '9') {
                // Capped at the OpenMP maximum, so asking for 64 where 16 are available gives 16.
                // The test on the first character lets only words starting with 1 to 9 get here;
                // 0, a negative number or other text leaves the count unchanged.
                a.diag_threads = std::min(int_value(h, thread_word), static_cast<i4>(omp_get_max_threads()));
            }
        }
    }
    say("   The number of threads to be used for this purpose: ", a.diag_threads);
}

// Chooses the four seeds by the number of words: none takes them from the clock, one is either a
// seed or a request for the clock, two or three replace that many leading seeds, and 4 to 20 use
// the first four. More than 20 words change nothing.
void seed_a22i_diag(option_targets& targets, const key_hit& h) {
    std::array<i4, 4>& s = targets.opt.a22i.seeds;
    const auto from_clock = [&] {
        const std::string d = clk::date_text(), t = clk::time_text();  // CCYYMMDD, hhmmss.sss
        const i4 month = std::stoi(d.substr(4, 2)), day = std::stoi(d.substr(6, 2));
        const i4 hour = std::stoi(t.substr(0, 2)), minute = std::stoi(t.substr(2, 2));
        // The milliseconds start at position 7 because position 6 of the time text is the decimal
        // point.
        const i4 second = std::stoi(t.substr(4, 2)), ms = std::stoi(t.substr(7, 3));
        // The fourth seed packs month, day, hour, minute and second into decimal digits. Its
        // largest value, 1231235959, still fits a signed 32-bit integer, whose limit is
        // 2147483647; putting the year in front would overflow it. Month and day start at 1, so
        // this seed is not zero even when the other three are.
        s = {minute, second, ms, month * 100000000 + day * 1000000 + hour * 10000 + minute * 100 + second};
    };
    // Words count from 1 and the array from 0. A zero keeps the seed already in that place, so "0
    // 77" changes only the second one.
    const auto take = [&](std::size_t n) {
        for (std::size_t i = 1; i <= n; ++i)
            if (const i4 v = int_word(h, i); v != 0) s[i - 1] = v;
    };
    if (h.count == 0) {
        from_clock();
    } else if (h.count == 1) {
        const std::string& w = h.word(1);
        // Only a leading digit counts as a seed, so a lone word such as "clock", or a number with
        // a minus sign, takes the seeds from the clock. The cast is needed because isdigit is
        // undefined for negative character values.
        if (!w.empty() && std::isdigit(static_cast<unsigned char>(w[0])))
            take(1);
        else
            from_clock();
    } else if (h.count <= 3) {
        take(static_cast<std::size_t>(h.count));
    } else if (h.count <= 20) {
        take(4);
    } else {
        say(" too many seeds: default values will be used.");
    }
    say(" * Seeds for Monte Carlo simulation in noA22directinv: ", s[0], s[1], s[2], s[3]);
}

// ---- APY ----------------------------------------------------------------------------------------
void apy_key(option_targets& t, const key_hit& h) {
    // Stores the type, position and condition in the APY record and switches the method on.
    // read_apy_g_inverse and snpapy refuse to run until the flag set here is true, so this key
    // must be handled before theirs.
    if (h.count < 3) refuse("ERROR: OPTION Apy has 3 arguments: type, pos, and \"condition\".");
    apy::apy& r = t.apy;
    r.state = int_word(h, 1);
    const i4 pos = int_word(h, 2);
    if (pos <= 0) stop(fio::list_text("ERROR: Invalid apy position", pos));
    r.pos = pos;
    // Splits the third word into the subject, operator and value that the record keeps separately.
    apy::apy_parse_condition(h.word(3), r.subject, r.op, r.value);
    t.opt.apy.apy = true;
    // Asks for the APY inverse to be built; snpapy with "read" later withdraws this in favour of
    // reading it.
    t.desc.desc_ApyGi.make = true;
    say("* apy method (default=0):", r.state);
}

void apy_blksize(option_targets& t, const key_hit& h) {
    const i4 b = int_word(h, 1);
    // Echoed before the check, so a refused size is also seen in the output.
    say("* apy block size (default=4096):", b);
    if (b < 1) stop(fio::format("(A,I0)", "ERROR: APY block size must be at least 1; given ", b));
    t.apy.blksize = b;
}

// Both arguments are optional and keep their earlier values when absent. Method 0 stops on a
// negative diagonal; method 1 puts negative_diag_value in its place.
void apy_negative_diag(option_targets& t, const key_hit& h) {
    apy_options& a = t.opt.apy;
    if (h.count >= 1) a.negative_diag_method = int_word(h, 1);
    if (h.count >= 2) a.negative_diag_value = real_value(h, 2);
    // Checked after the optional reads, so the value in force is tested even when the key came
    // without arguments.
    if (a.negative_diag_method != 0 && a.negative_diag_method != 1) refuse("unknown apy_negative_diag method");
    say("* Method of negative diagonals in APY (default=0)", a.negative_diag_method);
    if (a.negative_diag_method == 0)
        say("  Will stop if there is a negative diagonal in Gyy.");
    else
        say("  Will replace negative diagonals in Gyy with ", a.negative_diag_value);
}

void read_apy_g_inverse(option_targets& t, const key_hit& h) {
    const std::string& w = h.word(1);
    // Tests the flag left by apy_key; the blocks cannot be interpreted without the type, position
    // and condition given there.
    if (!t.opt.apy.apy)
        refuse_lines({" ERROR: Trying to read Apy G-inverse blocks from a file " + w,
                      "        but the fundamental option \"OPTION apy 2 ...\" is missing.",
                      "        It is still needed to read the block ApyGInverse."});
    matrix_descriptor& d = t.desc.desc_ApyGi;
    d.read = true;
    say("* Read Apy G-inverse blocks (default=.false.)");
    // The bare key is complete here: reading is on and the descriptor keeps the file name it
    // already had.
    if (h.count < 1) return;
    // Only the all-lower and all-upper spellings mark a path; "Path:" would be taken as part of a
    // file name. A word shorter than five characters is compared whole.
    const std::string_view head = std::string_view(w).substr(0, 5);
    if (head == "path:" || head == "PATH:") {
        if (w.back() != '/') refuse("The path for readApyGInverse should end with a slash (/)");
        say(" * Apy G-inverse path (default \"./\"): ", w.substr(5));
    } else {
        say(" * Apy G-inverse file (default \"ApyGi\"): ", w);
    }
    // The whole word is kept, prefix included: "path:blocks/" is echoed as "blocks/" but stored as
    // "path:blocks/", so whoever uses d.file has to look for the prefix.
    d.file = w;
}

// The key is known to the reader only so that it can be refused with a clear message instead of
// being passed over.
void apy_chol(option_targets&, const key_hit&) {
    refuse("ERROR: OPTION apy_chol: the Cholesky factor of the APY G is not available in this system.");
}

void apy_microtau(option_targets& t, const key_hit& h) {
    // All three weights must be given, in the order Gpp, Gpy, Gyy; there is no form that changes
    // just one of them.
    if (h.count != 3) refuse("OPTION apy_microTau: Three paremeters are need (Tau for Gpp,Gpy,Gyy)");
    apy::apy& r = t.apy;
    r.wtau_Gpp = real_value(h, 1);
    r.wtau_Gpy = real_value(h, 2);
    r.wtau_Gyy = real_value(h, 3);
    say(" * TauGpp,TauGpy,TauGyy defaults all 1.0) :", r.wtau_Gpp, r.wtau_Gpy, r.wtau_Gyy);
}

void snpapy(option_targets& t, const key_hit& h) {
    apy_options& a = t.opt.apy;
    // Both refusals come before any flag is set, so snpapy is switched on only with the APY method
    // active and at most one argument.
    if (!a.apy) refuse(" ERROR: OPTION snpapy requires the fundamental option \"OPTION apy 2 ...\"");
    if (h.count >= 2) refuse(" ERROR: too many arguments for OPTION snpapy");
    a.snpapy = true;
    say("* Calculate SNP effects and IP based on snp-apy");
    if (h.count == 0) return;
    const std::string& w = h.word(1);
    if (w == "save" || w == "Save") {
        a.snpapy_save = true;
        say("* Save Gpp and Gppi for snp-apy");
    } else if (w == "read" || w == "Read") {
        a.snpapy_read = true;
        // apy_key has set make, so it must be cleared here for the blocks to be read instead of
        // built. The "save" word leaves make alone, since there the blocks are still computed.
        t.desc.desc_ApyGi.make = false;
        t.desc.desc_ApyGi.read = true;
        say("* Read Gpp and Gppi for snp-apy");
    } else {
        say("ERROR: invalid argument for OPTION snpapy");
    }
}

// Chooses where Gpy is held. The three words are matched exactly, in lower case, and any other
// word is refused.
void gpy(option_targets& t, const key_hit& h) {
    apy_options& a = t.opt.apy;
    const std::string& w = h.word(1);
    if (w == "memory") {
        a.gpy_in_memory = true;
        say("* Gpy in memory (default)");
    } else if (w == "disk") {
        // What "disk" means depends on whether the APY inverse is being read: if so, Gpy is taken
        // from disk as well, otherwise it is built in memory and saved for mapping. The read flag
        // comes from ReadApyGInverse or "snpapy read", so those have to be handled first.
        if (t.desc.desc_ApyGi.read) {
            a.gpy_in_memory = false;
            say("* Read Gpy from disk");
        } else {
            a.gpy_memory_mapped = true;
            say("* Gpy will be created in memory and saved for memory mapping");
        }
    } else if (w == "all_in_disk") {
        a.gpy_in_memory = false;
        a.gpy_on_disk = true;
        say("* Gpy will be created in disk for memory mapping");
    } else {
        refuse("Wrong argument Gpy");
    }
}

// Short names for the echo kinds, to keep the table rows narrow: text alone, text with the value,
// or nothing because the handler prints for itself.
constexpr echo T = echo::text, V = echo::text_value, N = echo::none;

// One row per key: its spelling and an optional second one, its places, the form of its argument,
// the field to fill, the echo, an optional handler and an optional help entry. A null field leaves
// all storing to the handler; rows such as weightedG and alpha have both, the field for the value
// and the handler for a flag that goes with it. The index in frequency<>, two_values<> and
// weight<> must match the row order of the rule arrays above.
const option_key keys[] = {
    // G
    {"whichG", {}, at(590, 71), form::integer, KX_FIELD(desc.desc_G.which), V,
     " * Which method to get G (default whichG=1): ", nullptr,
     {2010, "whichG x",
       "Specifies how G is created. The variable x can be:\n"
       ". 1: G = ZZ'/k (default)\n"
       ". 2: G = ZDZ'/n, where D = 1/2p(1-p)\n"
       ". 3: as 2 with UAR modification"}},
    {"RegGonA", {}, at(600, 72), form::bare, KX_FIELD(opt.g.RegGonA), T, "* RegGonA (default=.false.)"},
    {"weightedG", {}, at(610, 73), form::file, KX_FIELD(opt.g.weightedG), V, " * Weights for SNPs to create  G  ZDZ': ",
     +[](option_targets& c, const key_hit&) { c.opt.g.weighted = true; },
     {2060, "weightedG file",
       "Reads weights from file to create weighted genomic relationship.\n"
       "Weighting Z*= Z sqrt(D) ⇒ G = Z*Z*' = ZDZ'.\n"
       "format: one column of weights in the same order as in the genotyped file."}},
    {"FreqFile", {}, at(620, 74), form::file, KX_FIELD(opt.g.FreqFile), V,
     " * Frequency file (default freqfile=\"freqdata\"): ", nullptr,
     {2040, "FreqFile  file",
       "Reads allele frequencies from a file\n"
       "format : snp, freq where snp corresponds to the index of SNP based on the same order that are "
       "in the genotype file"}},
    {"whichfreq", {}, at(630, 75), form::value, nullptr, N, {}, frequency<0>,
     {2020, "whichfreq x",
       "Specifies what frequencies are used to create G in G=ZDZ'. The variable x can be:\n"
       ". 0: read from file freqdata or from other file as specified using OPTION FreqFile\n"
       ". 1: 0.5\n"
       ". 2: current calculated from genotypes(default)"}},
    {"whichfreqScale", {}, at(640, 76), form::value, nullptr, N, {}, frequency<1>,
     {2030, "whichfreqScale x",
       "Specifies what frequencies are used to scale G in G=ZDZ'. The variable x can be:\n"
       ". 0: read from file as specified in OPTION FreqFile\n"
       ". 1: 0.5\n"
       ". 2: current calculated from genotypes(default)"}},
    {"whichScale", {}, at(650, 77), form::integer, KX_FIELD(opt.g.whichScale), V,
     " * Method to scale G =ZZ'/k (default whichScale = 1): ", nullptr,
     {2050, "whichScale x",
       "Specifies how G is scaled. The variable x can be:\n"
       ". 1: 2Σ(p(1-p)) (default)\n"
       ". 2: trace(ZZ')/n\n"
       ". 3: correction for the number of markers"}},
    {"tunedG", {}, at(1330, 136), form::value, nullptr, N, {}, tuned_g,
     {5040, "tunedG x",
       "Scale G based on A22. The variable x can be:\n"
       ". 0: no scaling\n"
       ". 1: mean(diag(G))=1, mean(offdiag(G))=0\n"
       ". 2: mean(diag(G))=mean(diag(A22)), mean(offdiag(G))=mean(offdiag(A22)) (default)\n"
       ". 3: mean(G)=mean(A22)\n"
       ". 4: Fst adjustment\n"
       ". 9: arbitrary parameters: specify two additional numbers a and b in a+bG as OPTION tunedG 9 a b"}},
    {"tunedG_first", {}, at(1340, 137), form::flag, KX_FIELD(opt.g.tunedG_first), T,
     " * Scale G and then blend with A22"},
    {"no_tunedG_first", {}, at(1350, 139), form::flag, nullptr, N, {}, no_tuned_g_first},
    {"tunedG_snp_effects", {}, at(1360, 138), form::flag, KX_FIELD(opt.g.tunedG_snp_effects), T,
     "* tunedG_snp_effects"},
    {"no_tunedG_snp_effects", {}, at(1370, 140), form::flag, nullptr, N, {}, no_tuned_g_snp_effects},
    {"select_ind_tunedG", {}, at(1380, 141), form::integer, KX_FIELD(opt.g.select_ind_tunedG), V,
     " * Select Individual for tunnig G (default = 1): "},
    {"whichMatVecMult", {}, at(1390, 142), form::integer, KX_FIELD(opt.g.whichMatVecMult), V,
     " * Method to compute matrix-vector multiplication (whichMatVec = 2): "},
    {"tol_ginv", {}, at(0, 1), form::real, KX_FIELD(opt.g.tol_ginv), V, "* tolerance (default=1d-10):"},
    {"wld", {}, at(20, 0), form::real, KX_FIELD(opt.g.wld), V, "* wld: "},
    // blending and weights
    {"alpha", {}, at(1490, 148), form::real, KX_FIELD(opt.g.alpha), V, "* alpha (default=0.95) :", blending},
    {"beta", {}, at(1500, 149), form::real, KX_FIELD(opt.g.beta), V, "* beta (default=0.05) :", blending},
    {"AlphaBeta", {}, at(1530, 152), form::custom, nullptr, N, {}, two_values<0>,
     {5020, "AlphaBeta alpha beta",
       "Default alpha=0.95 beta=0.05"}},
    {"TauOmega", {}, at(1540, 153), form::custom, nullptr, N, {}, two_values<1>,
     {5010, "TauOmega tau omega",
       "Default tau=1 omega=1"}},
    {"GammaDelta", {}, at(1550, 154), form::custom, nullptr, N, {}, two_values<2>,
     {5030, "GammaDelta gamma delta",
       "Default gamma=0 delta=0"}},
    {"bandwidth", {}, at(1510, 150), form::real, KX_FIELD(opt.g.bandwidth), V, "* theta bandwidth (default=1.333) :"},
    {"whichEDM", {}, at(1520, 151), form::int_value, KX_FIELD(opt.g.whichEDM), V, "* EDM type (default=2) :"},
    {"wGimA22i", {}, at(1440, 143), form::value, nullptr, N, {}, weight<0>},
    {"lambda", {}, at(1450, 144), form::value, nullptr, N, {}, weight<1>},
    {"wGi", {}, at(1460, 145), form::value, nullptr, N, {}, weight<2>},
    {"wA22i", {}, at(1470, 146), form::value, nullptr, N, {}, weight<3>},
    {"sameWeights", {}, at(1480, 147), form::value, nullptr, N, {}, same_weights},
    // methods for A22, A22i and Gi
    {"whichA22", {}, at(1790, 155), form::integer, KX_FIELD(desc.desc_A22.which), V,
     "* Which method to get A22(whichA22=2):"},
    {"whichA22i", {}, at(1800, 156), form::integer, KX_FIELD(desc.desc_A22i.which), V,
     "* Which method to get A22 Inverse (whichA22i=3):"},
    {"whichGi", {}, at(1810, 157), form::integer, KX_FIELD(desc.desc_Gi.which), V,
     "* Which method to get G Inverse (whichGi=3):"},
    // the A22 inverse without direct inversion
    {"use_kolt", {}, at(1560, 185), form::flag, nullptr, N, {}, use_kolt},
    {"num_threads_kolt", {}, at(1570, 241), form::int_value, nullptr, N, {}, num_threads_kolt},
    {"debug_noA22directinv", {}, at(1580, 192), form::flag, KX_FIELD(opt.a22i.debug), N, {}, debug_no_a22_direct_inv},
    {"saveRedped", {}, at(1590, 193), form::flag, KX_FIELD(opt.a22i.saveRedped), T,
     "* save the reduced pedigree on whichA22==3 or 4"},
    {"NoA22directinv", "noA22directinv", at(1600, 0, 186), form::custom, nullptr, N, {}, no_a22_direct_inv},
    {"A22star", "a22star", at(1610, 0, 231), form::custom, nullptr, N, {}, a22star},
    {"SaveA22InverseComponents", "saveA22InverseComponents", at(1620, 188, 189), form::custom, nullptr, N, {},
     components<true>},
    {"ReadA22InverseComponents", "readA22InverseComponents", at(1630, 190, 191), form::custom, nullptr, N, {},
     components<false>},
    {"ReadExternalInbreeding", "readExternalInbreeding", at(1640, 216, 217), form::file,
     KX_FIELD(opt.a22i.inbreeding_file), N, {},
     external_inbreeding},
    {"read_mf_inbreeding", {}, at(0, 218), form::unread, nullptr, N, {}},
    {"save_mf_inbreeding", {}, at(0, 219), form::unread, nullptr, N, {}},
    {"force_extract_pedigree", {}, at(2040, 0), form::bare, KX_FIELD(opt.a22i.force_extract_pedigree), T,
     "* force_extract_pedigree (default=.false.): force run for the looped pedigree"},
    {"whichA22iDiag", {}, at(660, 187), form::value, nullptr, N, {}, which_a22i_diag},
    {"seedA22iDiag", {}, at(670, 0), form::custom, nullptr, N, {}, seed_a22i_diag},
    // APY
    {"Apy", "apy", at(1650, 194, 195), form::custom, nullptr, N, {}, apy_key},
    {"Apy_blksize", "apy_blksize", at(1660, 198, 199), form::value, nullptr, N, {}, apy_blksize},
    {"Apy_negative_diag", "apy_negative_diag", at(1670, 200, 201), form::custom, nullptr, N, {}, apy_negative_diag},
    {"SaveApyGInverse", "saveApyGInverse", at(1680, 204, 205), form::bare, KX_FIELD(desc.desc_ApyGi.save), T,
     "* Save Apy G-inverse blocks (default=.false.)"},
    {"SaveApyG", "saveApyG", at(1690, 202, 203), form::bare, KX_FIELD(opt.apy.save_apy_g), T,
     "* Save Apy G blocks (default=.false.)"},
    {"ReadApyGInverse", "readApyGInverse", at(1700, 206, 207), form::custom, nullptr, N, {}, read_apy_g_inverse},
    {"apy_diag_gpp", "apy_diag_Gpp", at(1710, 0), form::flag, KX_FIELD(apy.diag_gpp), T,
     "* Apy Gpp to be diagonalized (default=.false.)"},
    {"apy_chol", "apy_Chol", at(1720, 196, 197), form::flag, KX_FIELD(opt.apy.apy_chol), T,
     "* Cholesky factor of G_apy (default=.false.)",
     apy_chol},
    {"apy_microtau", "apy_microTau", at(1730, 0), form::custom, nullptr, N, {}, apy_microtau},
    {"new_blending", {}, at(1740, 234), form::bare, KX_FIELD(opt.apy.new_blending), T,
     "* Block-blending for APY (sub:createA22Colleau2_block_APY)"},
    {"tuning_coef_apy", {}, at(1750, 235), form::bare, KX_FIELD(opt.apy.tuning_coef_apy), T,
     "* Fast calculation of A22 statistics for APY when AlphaBeta 1.0 0.0"},
    {"snpapy", {}, at(1760, 236), form::custom, nullptr, N, {}, snpapy},
    {"pev_core", {}, at(1770, 237), form::bare, KX_FIELD(opt.apy.pev_core), T, "* Read pev_core for brevint"},
    {"savePmatrix", {}, at(1780, 238), form::bare, KX_FIELD(opt.apy.savePmatrix), T, "* Save P=inv(Gcc)*Gcn"},
    {"Gpy", "gpy", at(2050, 240), form::custom, nullptr, N, {}, gpy},
};

#undef KX_FIELD

}  // namespace

// Hands out a view, not a copy. The array has static storage, so the span stays valid for the
// whole run, and the unnamed namespace leaves this function as the way to reach the rows from
// other sources.
std::span<const option_key> g_keys() { return keys; }

}  // namespace kx::grm::detail
