/*
 * Turns a formula's text into integer opcodes plus a separate list of constants, then replays the
 * opcodes on a stack. A full compile rewrites the text in expr_precheck and expr_normalize, then
 * enters compile_held, where tokenize fills the token list and Parser walks it through the index
 * cur; expr_load and expr_reload enter at compile_held directly. The stages share one expr_state,
 * and a failure is a status other than "ok" rather than an exception, so every evaluation tests
 * the status before calling run. After expr_prepare or expr_load the state must be released before
 * either is called again, even when the compile failed.
 */
#include "util/expr_parser.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string_view>

#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx {
namespace {

// Lower case only: an upper-case letter counts as no letter, and tokenize would cut it off as a
// one-character token. Text must be folded before it gets there.
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kNumberChars = ".0123456789";
constexpr std::string_view kOperators = "+-*/^()";
// Longer status words are cut. "Variable not found: " takes 20 of the 36 characters, so at most 16
// characters of the unknown token survive.
constexpr std::size_t kStatusLen = 36;

// Function names in opcode order: opcode = 8 + position.
constexpr std::string_view kFunctions[] = {"sin",  "cos",  "tan",  "asin", "acos",  "atan",  "sinh",
                                           "cosh", "tanh", "sind", "cosd", "tand",  "log",   "log10",
                                           "nint", "anint", "aint", "exp",  "sqrt", "abs",   "floor"};
constexpr i4 kOpConst = 1, kOpNeg = 2, kOpAdd = 3, kOpSub = 4, kOpMul = 5, kOpDiv = 6, kOpPow = 7;
// The last function, floor, is 8 + 20 = 28, the same number as kOpVar0. That works because
// variables count from 1 and so start at 29. A further function would take 29 and collide with the
// first variable unless kOpVar0 moves too, along with the case numbers in run.
constexpr i4 kOpFirstFunction = 8, kOpVar0 = 28;

bool in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }
bool is_letter(char c) { return in(kLetters, c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }


void set_status(std::string s, expr_state& st) {
    if (s.size() > kStatusLen) s.resize(kStatusLen);
    st.status = std::move(s);
}

// ---- pre-check --------------------------------------------------------------------------

bool function_names_followed_by_paren(std::string_view t) {
    struct Name { std::string_view name; std::string_view suffixes; };
    // Group 3 names may carry a suffix: sin/cos/tan + d or h, log + 10.
    const Name groups[] = {
        {"log10", ""}, {"anint", ""}, {"floor", ""},
        {"asin", ""}, {"acos", ""}, {"atan", ""}, {"sinh", ""}, {"cosh", ""}, {"tanh", ""},
        {"sind", ""}, {"cosd", ""}, {"tand", ""}, {"nint", ""}, {"aint", ""}, {"sqrt", ""},
        {"sin", "dh"}, {"cos", "dh"}, {"tan", "dh"}, {"log", "1"}, {"exp", ""}, {"abs", ""},
    };
    // Names are searched as substrings, so one call is tested several times: "asin(x)" matches
    // "asin" and also "sin" at its second character, and both must lead to the parenthesis. A
    // variable whose name contains a function name is refused for the same reason.
    for (const auto& g : groups) {
        for (std::size_t at = t.find(g.name); at != std::string_view::npos; at = t.find(g.name, at + 1)) {
            std::size_t p = at + g.name.size();
            // Here "1" is a marker for the two characters "10", not a one-character suffix.
            // Without this step "log10(x)" would fail under "log", which would find '1' where '('
            // is needed.
            if (g.suffixes == "1") {
                if (t.substr(p, 2) == "10") p += 2;
            } else if (p < t.size() && !g.suffixes.empty() && in(g.suffixes, t[p])) {
                ++p;
            }
            while (p < t.size() && t[p] == ' ') ++p;
            // The parenthesis must also have something after it, so a text ending in "sin(" is
            // refused.
            if (p >= t.size() || t[p] != '(' || p + 1 >= t.size()) return false;
        }
    }
    return true;
}

// Checks the raw text (folded to lower case in place); a failure replaces it by "erro".
void expr_precheck(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string_view t = std::string_view(text).substr(0, text::len_trim(text));
    bool ok = !t.empty();
    if (ok && (in("*+-/", t.back()) || in("*/", t.front()))) ok = false;
    // "**" is missing from the list because it is the power operator, which expr_normalize turns
    // into '^'.
    static constexpr std::string_view kBadPairs[] = {"--", "-+", "-/", "-*", "+-", "++", "+/", "+*",
                                                     "*-", "*+", "*/", "/-", "/+", "//", "/*"};
    for (std::size_t i = 0; ok && i + 1 < t.size(); ++i) {
        const std::string_view pair = t.substr(i, 2);
        for (auto b : kBadPairs)
            if (pair == b) ok = false;
        const char a = t[i], n = t[i + 1];
        if (a == ')' && (is_digit(n) || is_letter(n))) ok = false;
        // The set holds the last characters of the function names, with '0' for log10, so "2(" and
        // "x(" are refused as missing operators. It is only a coarse filter: "10(" passes here and
        // is left over in the parser.
        if ((is_digit(a) || is_letter(a)) && n == '(' && !in("0nshdgtpr", a)) ok = false;
    }
    if (ok) ok = function_names_followed_by_paren(t);
    // Nothing stops here: the word "erro" goes on through normalization and parsing like a
    // variable name. The width is at least 4 so that the word fits even in a shorter text.
    if (!ok) text = text::assign_padded(std::max<std::size_t>(text.size(), 4), "erro");
}

// ---- normalization ------------------------------------------------------------------------

void expr_normalize(std::string& text) {
    std::string t(text.substr(0, text::len_trim(text)));
    for (char& c : t) {
        if (c == '[' || c == '{') c = '(';
        if (c == ']' || c == '}') c = ')';
    }
    // Ends because no replacement contains or completes another "ln", "pi" or comma. The pairs are
    // also replaced inside longer words: "pitch" becomes "3.14159tch", so variable names have to
    // avoid them.
    for (bool changed = true; changed;) {
        changed = false;
        std::string out;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(t[i])));
            const char b = i + 1 < t.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(t[i + 1]))) : '\0';
            if (a == 'l' && b == 'n') {
                out += "log";
                ++i;
                changed = true;
            } else if (a == 'p' && b == 'i') {
                out += "3.14159";
                ++i;
                changed = true;
            } else if (t[i] == ',') {
                out += '.';
                changed = true;
            } else {
                out += t[i];
            }
        }
        t = std::move(out);
    }
    std::string folded;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '*' && i + 1 < t.size() && t[i + 1] == '*') {
            folded += '^';
            ++i;
        } else {
            folded += c;
        }
    }
    std::string packed;
    for (char c : folded)
        if (c != ' ') packed += c;
    // The text keeps at least its old length, filled up with padding, and grows when the result is
    // longer, as when "pi" becomes seven characters.
    text = text::assign_padded(std::max(text.size(), packed.size()), packed);
}

// ---- tokens -------------------------------------------------------------------------------

void tokenize(std::string_view t, expr_state& st) {
    auto& s = st;
    s.tokens.clear();
    s.lparen = s.rparen = 0;
    const std::size_t n = text::len_trim(t);
    std::size_t i = 0;
    while (i < n) {
        const char c = t[i];
        std::size_t j = i + 1;
        if (is_letter(c) || in(kNumberChars, c)) {
            const bool number = !is_letter(c);
            while (j < n && !in(kOperators, t[j]) && t[j] != ' ') {
                const char taken = t[j++];
                // Takes the character after an exponent letter unseen, so that the sign in
                // "1.5e-3" does not end the token. A name such as "e" does not start with a digit
                // or point, so "e-3" still splits into three tokens.
                if (number && (taken == 'e' || taken == 'd') && j < n) ++j;
            }
        } else {
            if (c == '(') ++s.lparen;
            if (c == ')') ++s.rparen;
        }
        s.tokens.emplace_back(t.substr(i, j - i));
        i = j;
    }
    // Set whether or not the parse succeeds later, so a failed compile also has to be released.
    s.held = true;
}

// ---- parser -------------------------------------------------------------------------------

struct Parser {
    static constexpr int kMaxDepth = 256;
    expr_state& s;
    int depth = 0;
    bool too_deep = false;  // set once: the levels above leave the status as it is

    // Past the end this is an empty view, which equals no operator, so the loops below finish
    // without a bounds test of their own.
    std::string_view tok() const { return s.cur < s.tokens.size() ? std::string_view(s.tokens[s.cur]) : std::string_view(); }
    void advance() {
        if (s.cur < s.tokens.size()) ++s.cur;
    }
    void emit(i4 op) { s.code.push_back(op); }

    // Each operator is emitted after both of its operands, which gives postfix order and groups
    // from the left: a-b-c is (a-b)-c. With names a and b, "a-b*2" yields 29, 30, 1, 5, 4 and the
    // constant 2.
    void expression() {
        term();
        while (tok() == "+" || tok() == "-") {
            const i4 op = tok() == "+" ? kOpAdd : kOpSub;
            advance();
            term();
            emit(op);
        }
    }
    void term() {
        signed_power();
        while (tok() == "*" || tok() == "/") {
            const i4 op = tok() == "*" ? kOpMul : kOpDiv;
            advance();
            signed_power();
            emit(op);
        }
    }
    // Runs for every factor, so the parser itself accepts "a*-b". Through expr_prepare that text
    // fails earlier, on the pair "*-".
    void signed_power() {
        if (tok() == "-") {
            advance();
            power();
            emit(kOpNeg);
        } else {
            if (tok() == "+") advance();
            power();
        }
    }
    // Takes a single '^' and no sign after it. In "a^b^c" the second '^' is left over and gives
    // "error5"; "a^-b" gives "error4", so a negative exponent needs parentheses.
    void power() {
        function();
        if (tok() == "^") {
            advance();
            function();
            emit(kOpPow);
        }
    }
    void function() {
        const std::string_view t = tok();
        // Function names are tried before variables, so a variable called "exp" can never be
        // reached.
        for (std::size_t k = 0; k < std::size(kFunctions); ++k)
            if (t == kFunctions[k]) {
                advance();
                if (tok() == "(") primary();
                else operand();
                emit(kOpFirstFunction + static_cast<i4>(k));
                return;
            }
        primary();
    }
    void primary() {
        if (tok() != "(") {
            operand();
            return;
        }
        if (depth == kMaxDepth) {  // the parser recurses once per parenthesis
            set_status("parentheses nested deeper than " + std::to_string(kMaxDepth), s);
            too_deep = true;
            return;
        }
        ++depth;
        advance();
        expression();
        --depth;
        if (too_deep) return;
        if (tok() != ")") {
            // Errors do not unwind the parser: the callers go on and may still emit opcodes or set
            // another status. The code is then unusable, which only the status shows.
            set_status("error2", s);
            return;
        }
        advance();
        if (tok() == "(") set_status("error3", s);
    }
    void operand() {
        const std::string_view t = text::trim(tok());
        if (kOperators.find(t) != std::string_view::npos) {  // also the empty token
            set_status("error4", s);
            return;
        }
        // The first match wins when a name occurs twice. Names are also tried before numbers.
        for (std::size_t k = 0; k < s.names.size(); ++k)
            if (text::trim_equal(s.names[k], t)) {
                emit(kOpVar0 + static_cast<i4>(k) + 1);
                advance();
                return;
            }
        double v = 0;
        // A token can hold '*' or '/' because tokenize takes the character after an exponent
        // letter unseen: "2e*3" is one token, and is reported as not found instead of being read
        // as a number.
        const bool plain = t.find_first_of(", /*'\"") == std::string_view::npos;
        if (plain && fio::read_list_str(t, v) == io::ReadStatus::Ok) {
            // Constants carry no index. run takes them in order, one for each opcode 1, so the
            // push and the emit must stay paired.
            s.constants.push_back(v);
            emit(kOpConst);
            advance();
            return;
        }
        set_status("Variable not found: " + std::string(t), s);
    }
};

// Tokenizes and parses text against the held names.
void compile_held(std::string_view text, expr_state& st) {
    auto& s = st;
    s.status = "ok";
    tokenize(text, st);
    s.code.clear();
    s.constants.clear();
    s.stack.clear();
    s.has_code = false;
    // Compares totals only. Parentheses in the wrong order, as in ")(", have equal counts and are
    // left to the parser.
    if (s.lparen != s.rparen) {
        set_status("error1", st);
        return;
    }
    if (s.tokens.empty()) {
        set_status("empty expression", st);
        return;
    }
    // Set before parsing, so it says only that the parser ran. Evaluation has to test the status
    // as well.
    s.has_code = true;
    s.cur = 0;
    Parser p{s};
    p.expression();
    if (s.status == "ok" && s.cur < s.tokens.size()) set_status("error5", st);
    s.stack.assign(s.tokens.size(), 0.0);
}

void refuse_if_held(expr_state& st) {
    if (st.held) stop("expr: an expression is already held; release it before compiling another");
}

// ---- evaluation ---------------------------------------------------------------------------

struct Program {
    const std::vector<i4>& code;
    // Must not exceed code.size(): run indexes the code up to this count without a check.
    i4 ncode;
    const std::vector<r8>& constants;
    std::vector<r8>& stack;
};

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

// Runs the program.  Guarded: returns false (the caller answers expr_error_value) when an
// operand leaves its safe range or a new top exceeds 1e60.  Unguarded runs never fail.
template <bool Guarded>
bool run(const Program& pr, std::span<const r8> values, r8& result, const char* who) {
    std::size_t sp = 0, next_const = 0;
    // Each opcode pushes at most one value, so this size is never outgrown and the references into
    // the stack taken below stay valid.
    auto& stk = pr.stack;
    // Enough room for any valid program; a malformed one is caught below.
    if (stk.size() < static_cast<std::size_t>(pr.ncode) + 1) stk.resize(static_cast<std::size_t>(pr.ncode) + 1);
    auto need = [&](std::size_t k) {
        if (sp < k) stop(std::string(who) + ": malformed opcode list");
    };
    for (i4 pc = 0; pc < pr.ncode; ++pc) {
        const i4 op = pr.code[static_cast<std::size_t>(pc)];
        if (op == kOpConst) {
            if (next_const >= pr.constants.size()) stop(std::string(who) + ": malformed opcode list");
            stk[sp++] = pr.constants[next_const++];
        } else if (op > kOpVar0) {
            const std::size_t k = static_cast<std::size_t>(op - kOpVar0);
            if (k > values.size())
                stop(fio::list_text(std::string(who) + ": value of variable", static_cast<i4>(k), "not given"));
            stk[sp++] = values[k - 1];
        } else if (op >= kOpAdd && op <= kOpPow) {
            need(2);
            const r8 b = stk[sp - 1];
            r8& a = stk[sp - 2];
            if constexpr (Guarded) {
                if (op == kOpDiv && std::abs(b) < 1.0000000031710769e-30) return false;
                if (op == kOpPow) {
                    if (a < 0 && b != static_cast<r8>(text::int_i4(b))) return false;
                    // Refuses powers above about e^65, or 1.7e28: 10^28 gives 64.5 and passes,
                    // 10^30 gives 69.1 and does not. The small offset keeps the logarithm finite
                    // for a base of 0.
                    if (std::log(std::abs(a + 1.0000000036274937e-15)) * b > 65) return false;
                }
            }
            switch (op) {
                case kOpAdd: a = a + b; break;
                case kOpSub: a = a - b; break;
                case kOpMul: a = a * b; break;
                case kOpDiv: a = a / b; break;
                default: a = std::pow(a, b); break;
            }
            --sp;
        } else if (op >= kOpNeg && op <= kOpVar0) {
            need(1);
            r8& x = stk[sp - 1];
            if constexpr (Guarded) {
                const r8 ax = std::abs(x);
                switch (op) {
                    // The two windows surround pi/2 and 3*pi/2, where the tangent has its poles.
                    case 10:
                        if ((ax > 1.5706219673156738 && ax < 1.5709710121154785) ||
                            (ax > 4.712214946746826 && ax < 4.712563991546631))
                            return false;
                        break;
                    case 11: case 12: if (ax > 1) return false; break;
                    case 13: if (ax > 1e10) return false; break;
                    case 14: case 15: if (x > 60) return false; break;
                    case 20: case 21: if (x <= 1.0000000036274937e-15) return false; break;
                    case 25: if (x > 55) return false; break;
                    case 26: if (x < 0) return false; break;
                    default: break;
                }
            }
            switch (op) {
                case kOpNeg: x = -x; break;
                case 8: x = std::sin(x); break;
                case 9: x = std::cos(x); break;
                case 10: x = std::tan(x); break;
                case 11: x = std::asin(x); break;
                case 12: x = std::acos(x); break;
                case 13: x = std::atan(x); break;
                case 14: x = std::sinh(x); break;
                case 15: x = std::cosh(x); break;
                case 16: x = std::tanh(x); break;
                case 17: x = std::sin(x * kDeg); break;
                case 18: x = std::cos(x * kDeg); break;
                case 19: x = std::tan(x * kDeg); break;
                case 20: x = std::log(x); break;
                case 21: x = std::log10(x); break;
                case 22: x = static_cast<r8>(text::nint(x)); break;
                case 23: x = std::round(x); break;
                case 24: x = std::trunc(x); break;
                case 25: x = std::exp(x); break;
                case 26: x = std::sqrt(x); break;
                case 27: x = std::abs(x); break;
                default: x = static_cast<r8>(text::floor_i4(x)); break;
            }
        } else {
            stop(std::string(who) + ": malformed opcode list");
        }
        if constexpr (Guarded) {
            // Applies to every step, so a constant or variable value above 1e60 is refused as soon
            // as it is pushed.
            if (std::abs(stk[sp - 1]) > 1e60) return false;
        }
    }
    // Reached with zero opcodes, as in a default-constructed record, whose status is already "ok".
    if (sp == 0) stop(std::string(who) + ": malformed opcode list");
    result = stk[0];
    return true;
}

}  // namespace

// ---- interface ---------------------------------------------------------------------------------

expr_state& expr_default_state() {
    static expr_state s;
    return s;
}

void expr_prepare(std::string& text, const std::vector<std::string>& names, std::string& status, expr_record* record,
                  expr_state& st) {
    // Comes first so that a refused call leaves the caller's text unchanged.
    refuse_if_held(st);
    expr_precheck(text);
    expr_normalize(text);
    st.names = names;
    st.names_held = true;
    compile_held(text, st);
    status = st.status;
    if (record) expr_store_record(*record, text, st);
}

void expr_compile(std::string& text, const std::vector<std::string>& names, expr_record* record, expr_state& st) {
    std::string status;
    expr_prepare(text, names, status, record, st);
    // Resets the held status too, so the outcome of the compile survives only in the record.
    expr_release(st);
}

// Needs text that is already normalized. Blanks become tokens of their own, so "a + b" ends in
// "error5" while "a+b" compiles.
void expr_load(const std::string& text, const std::vector<std::string>& names, expr_state& st) {
    refuse_if_held(st);
    st.names = names;
    st.names_held = true;
    compile_held(text, st);
}

void expr_reload(const std::string& text, expr_state& st) {
    auto& s = st;
    if (!s.names_held) s.names.clear();
    s.names_held = true;
    compile_held(text, st);
}

// The text comes from the caller, not from the state, so it must be the one that was just
// compiled.
void expr_store_record(expr_record& record, const std::string& text, expr_state& st) {
    const auto& s = st;
    record.text = std::string(text::trim(text));
    record.var_names = s.names;
    record.code = s.has_code ? s.code : std::vector<i4>{};
    record.ncode = static_cast<i4>(record.code.size());
    record.stack = s.has_code ? s.stack : std::vector<r8>{};
    record.constants = s.has_code ? s.constants : std::vector<r8>{};
    record.expr_status = s.status;
}

void expr_release(expr_state& st) {
    st = expr_state{};
}

// Refers to the state's own string, so the next compile or release changes what the caller sees.
const std::string& expr_status(expr_state& st) { return st.status; }

// Writes to the record's stack as work space, so two threads must not evaluate the same record at
// once.
r8 expr_evaluate(std::span<const r8> values, expr_record& record) {
    if (record.expr_status != "ok")
        stop("expr_evaluate: the expression did not compile (" + record.expr_status + ")");
    r8 r = 0;
    run<false>({record.code, record.ncode, record.constants, record.stack}, values, r, "expr_evaluate");
    return r;
}

r8 expr_evaluate_held(std::span<const r8> values, expr_state& st) {
    auto& s = st;
    if (!s.has_code || s.status != "ok") stop("expr_evaluate_held: no compiled expression is held (" + s.status + ")");
    r8 r = 0;
    run<false>({s.code, static_cast<i4>(s.code.size()), s.constants, s.stack}, values, r, "expr_evaluate_held");
    return r;
}

// Too few values still stop the run here; only the guards and an unusable held state give the
// error value.
r8 expr_evaluate_guarded(std::span<const r8> values, expr_state& st) {
    auto& s = st;
    if (!s.has_code || s.status != "ok") return expr_error_value;
    r8 r = 0;
    if (!run<true>({s.code, static_cast<i4>(s.code.size()), s.constants, s.stack}, values, r, "expr_evaluate_guarded"))
        return expr_error_value;
    return r;
}

}  // namespace kx
