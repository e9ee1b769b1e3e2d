/*
 * Exercises an expression compiler and evaluator: source text is normalized, turned into postfix
 * opcodes with a separate constant list, then run against a vector of variable values. One route
 * keeps the result in a record the test owns; the other holds it in a state that is loaded or
 * prepared, evaluated and released. Held calls that name no state share one default state, so each
 * test has to release it before the next one prepares. Plain evaluation stops on misuse, while the
 * guarded form returns a fixed error value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "util/expr_parser.hpp"
#include "util/stop.hpp"
#include "util/fixtures/test_hash_support.hpp"

using kx::expr_record;
using kx::i4;
using kx::r8;

namespace {

struct Compiled {
    std::string text;    // after pre-check and normalization
    std::string status;
    expr_record rec;
};

// Works on a copy because expr_compile rewrites its text argument. Trailing blanks are trimmed so
// tests can compare the text exactly; for all-blank text the search gives npos, npos + 1 wraps to
// 0 and the result is empty.
Compiled compile(const std::string& src, const std::vector<std::string>& names) {
    Compiled c;
    c.text = src;
    kx::expr_compile(c.text, names, &c.rec);
    c.status = c.rec.expr_status;
    c.text = c.text.substr(0, c.text.find_last_not_of(' ') + 1);
    return c;
}

// The status check is not fatal, so a failed compile still goes on to expr_evaluate, which stops
// on such a record.
r8 eval(const std::string& src, const std::vector<std::string>& names, const std::vector<r8>& values) {
    Compiled c = compile(src, names);
    EXPECT_EQ(c.status, "ok") << src;
    return kx::expr_evaluate(values, c.rec);
}

// Evaluates with the guarded form on the held expression.
r8 guarded(const std::string& src, const std::vector<std::string>& names = {}, const std::vector<r8>& values = {}) {
    // Uses the default state, so the release below is required: a later prepare would otherwise
    // stop with "already held".
    std::string text = src, status;
    kx::expr_prepare(text, names, status);
    EXPECT_EQ(status, "ok") << src;
    const r8 r = kx::expr_evaluate_guarded(values);
    kx::expr_release();
    return r;
}

using kx::test::stop_text;

// Variable opcodes count up from 29 by position in the names list, not by spelling, so these hold
// for whichever names come first and second.
const i4 A = 29, B = 30;  // opcodes of variables 1 and 2

}  // namespace

TEST(ExprCompile, NormalizationAndCode) {
    auto c = compile("2*pi", {});
    EXPECT_EQ(c.text, "2*3.14159");
    // The constant pi is substituted as text with five decimals, so the compiled value is 3.14159.
    // In the code, each 1 takes the next constant in order and 5 multiplies.
    EXPECT_EQ(c.rec.constants, (std::vector<r8>{2, 3.14159}));
    EXPECT_EQ(c.rec.code, (std::vector<i4>{1, 1, 5}));
    EXPECT_EQ(compile("ln(x)", {"x"}).text, "log(x)");
    auto up = compile("LN(X)", {"x"});
    EXPECT_EQ(up.text, "log(x)");
    // Source text is lowercased before lookup but the names list is not, so callers must pass
    // lowercase names: "X" finds "x", while "A" with the name "A" fails.
    EXPECT_EQ(up.rec.code, (std::vector<i4>{29, 20}));
    EXPECT_EQ(compile("[a+b]*{c}", {"a", "b", "c"}).rec.code, compile("(a+b)*(c)", {"a", "b", "c"}).rec.code);
    EXPECT_EQ(compile("1,5", {}).rec.constants, (std::vector<r8>{1.5}));
    EXPECT_EQ(compile("a**2", {"a"}).rec.code, (std::vector<i4>{A, 1, 7}));
    EXPECT_EQ(compile("a^2", {"a"}).rec.code, (std::vector<i4>{A, 1, 7}));
    // Negation (2) comes after the power (7), giving -(a^2), but before a product, so -a*b is
    // (-a)*b.
    EXPECT_EQ(compile("-a^2", {"a"}).rec.code, (std::vector<i4>{A, 1, 7, 2}));
    EXPECT_EQ(compile("-a*b", {"a", "b"}).rec.code, (std::vector<i4>{A, 2, B, 5}));
    EXPECT_EQ(compile("a - b - a", {"a", "b"}).rec.code, (std::vector<i4>{A, B, 4, A, 4}));
    // Blanks are removed before numbers are read, so "2 3" becomes the single constant 23.
    EXPECT_EQ(compile(" 2 3", {}).rec.constants, (std::vector<r8>{23}));
    EXPECT_EQ(compile("1e-5+2.5d3", {}).rec.constants, (std::vector<r8>{1e-5, 2500}));
}

TEST(ExprCompile, StatusWords) {
    struct Case { std::string text; std::vector<std::string> names; std::string status; };
    // When the pre-check rejects text it replaces it with "erro", which then compiles as a
    // variable name. Hence the odd "not found" status, and "a+" passing once a variable "erro"
    // exists. Substitution of pi also reaches inside names ("spin"), and a missing name is cut to
    // 16 characters in the status.
    const std::vector<Case> cases = {
        {"2^-1", {}, "error4"},
        {"2*-1", {}, "Variable not found: erro"},
        {"2*(-1)", {}, "ok"},
        {"(a+b", {"a", "b"}, "error1"},
        {"sin(a", {"a"}, "error1"},
        {"(a)(b)", {"a", "b"}, "error3"},
        {"a+", {"a"}, "Variable not found: erro"},
        {"*a", {"a"}, "Variable not found: erro"},
        {"a+", {"a", "erro"}, "ok"},
        {"cost", {"cost"}, "Variable not found: erro"},
        {"expo", {"expo"}, "Variable not found: erro"},
        {"spin", {"spin"}, "Variable not found: s3.14159n"},
        {"1.2.3", {}, "Variable not found: 1.2.3"},
        {"x y", {"x", "y"}, "Variable not found: xy"},
        {"abcdefghijklmnopqrstuvwxyz", {}, "Variable not found: abcdefghijklmnop"},
        {"A", {"A"}, "Variable not found: a"},
        // Left-over tokens are an error, not silently dropped.
        {"2^3^2", {}, "error5"},
        {"sin(a))(", {"a"}, "error5"},
        {"   ", {}, "Variable not found: erro"},
    };
    for (const auto& c : cases) EXPECT_EQ(compile(c.text, c.names).status, c.status) << c.text;
    EXPECT_EQ(compile("2*-1", {}).text, "erro");
}

TEST(ExprCompile, EachStateHoldsItsOwnExpression) {
    kx::expr_state one, two;
    kx::expr_load("a+1", {"a"}, one);
    kx::expr_load("a*b", {"a", "b"}, two);  // a second held expression: no stop
    EXPECT_EQ(kx::expr_evaluate_held(std::vector<r8>{2}, one), 3);
    EXPECT_EQ(kx::expr_evaluate_held(std::vector<r8>{2, 5}, two), 10);
    EXPECT_EQ(kx::expr_evaluate_guarded(std::vector<r8>{2}), kx::expr_error_value);  // default holds nothing
    kx::expr_release(one);
    // Release resets the status to "ok", so that word alone does not show that an expression is
    // held.
    EXPECT_EQ(kx::expr_status(one), "ok");
    EXPECT_EQ(kx::expr_evaluate_guarded(std::vector<r8>{2}, one), kx::expr_error_value);
    EXPECT_EQ(kx::expr_evaluate_held(std::vector<r8>{3, 5}, two), 15);
}

// Loading skips the pre-check, so faults surface from the compiler itself: "a+" gives error4 here,
// not the missing "erro" variable.
TEST(ExprCompile, LoadWithoutPrecheck) {
    struct Case { std::string text; std::string status; };
    const std::vector<Case> cases = {
        {"2)(3", "error5"},
        {"2^", "error4"},
        {"a+", "error4"},
        {"", "empty expression"},
        {"1+(2+(3+(4+(5+(6+(7+a))))))", "ok"},
    };
    for (const auto& c : cases) {
        kx::expr_load(c.text, {"a"});
        EXPECT_EQ(kx::expr_status(), c.status) << c.text;
        kx::expr_release();
    }
    // With a = 2 the innermost product is 14, and adding 6, 5, 4, 3, 2 and 1 gives 35.
    kx::expr_load("1+(2+(3+(4+(5+(6+(7*a))))))", {"a"});
    EXPECT_EQ(kx::expr_evaluate_held(std::vector<r8>{2}), 35);
    // Reload takes no names, so "a" is resolved against the list given to the earlier load.
    kx::expr_reload("a*a");
    EXPECT_EQ(kx::expr_evaluate_held(std::vector<r8>{3}), 9);
    kx::expr_release();
    EXPECT_EQ(kx::expr_status(), "ok");
}

TEST(ExprCompile, DeepNestingIsAStatusNotACrash) {
    const auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '(') + "a" + std::string(static_cast<std::size_t>(n), ')'); };
    // A depth of 256 is still accepted; the limit is inclusive.
    kx::expr_load(nested(256), {"a"});
    EXPECT_EQ(kx::expr_status(), "ok");
    EXPECT_EQ(kx::expr_evaluate_held(std::vector<r8>{4}), 4);
    kx::expr_release();
    kx::expr_load(nested(5000), {"a"});
    EXPECT_EQ(kx::expr_status(), "parentheses nested deeper than 256");
    kx::expr_release();
}

TEST(ExprCompile, HeldStateRules) {
    std::string t = "a+1", status;
    kx::expr_prepare(t, {"a"}, status);
    EXPECT_EQ(status, "ok");
    std::string u = "a";
    // The refused prepare leaves the first expression held, so it still needs its release.
    EXPECT_NE(stop_text([&] { kx::expr_prepare(u, {"a"}, status); }).find("already held"), std::string::npos);
    kx::expr_release();
    // expr_compile without a record leaves nothing held.
    std::string v = "LN(2)";
    kx::expr_compile(v, {});
    // Only the prefix is compared, since the rewritten text is not trimmed here.
    EXPECT_EQ(v.substr(0, 6), "log(2)");
    std::string w = "b";
    kx::expr_prepare(w, {"b"}, status);
    EXPECT_EQ(status, "ok");
    kx::expr_release();
    // A failed compile is still stored in the record.
    expr_record r;
    std::string x = "(a";
    kx::expr_compile(x, {"a"}, &r);
    EXPECT_EQ(r.expr_status, "error1");
    EXPECT_EQ(r.ncode, 0);
    EXPECT_TRUE(r.code.empty());
    EXPECT_NE(stop_text([&] { kx::expr_evaluate(std::vector<r8>{1}, r); }).find("did not compile"), std::string::npos);
    // Relies on the default state being empty: it was released above, and compiling into a record
    // does not fill it.
    EXPECT_NE(stop_text([] { kx::expr_evaluate_held(std::vector<r8>{}); }).find("no compiled expression"), std::string::npos);
    EXPECT_EQ(kx::expr_evaluate_guarded(std::vector<r8>{}), kx::expr_error_value);
}

TEST(ExprEvaluate, Arithmetic) {
    const std::vector<std::string> ab{"a", "b"};
    const std::vector<r8> v{2, 3};
    EXPECT_EQ(eval("a-b*a", ab, v), -4);
    EXPECT_EQ(eval("(a-b)*a", ab, v), -2);
    EXPECT_EQ(eval("-a^2", ab, v), -4);
    EXPECT_EQ(eval("2*(-1)", {}, {}), -2);
    // Division groups from the left: (8/4)/2 is 1, whereas 8/(4/2) would be 4.
    EXPECT_EQ(eval("8/4/2", {}, {}), 1);
    // One record, two evaluations: the constants are not consumed.
    Compiled c = compile("a*10+b", ab);
    EXPECT_EQ(kx::expr_evaluate(std::vector<r8>{1, 2}, c.rec), 12);
    EXPECT_EQ(kx::expr_evaluate(std::vector<r8>{3, 4}, c.rec), 34);
    EXPECT_NE(stop_text([&] { kx::expr_evaluate(std::vector<r8>{1}, c.rec); }).find("not given"), std::string::npos);
}

TEST(ExprEvaluate, Functions) {
    const std::vector<std::string> x{"x"};
    struct Case { std::string text; r8 x; r8 want; };
    // Both nint and anint round halves away from zero, but nint goes through a 32-bit integer, so
    // 3e9 yields -2147483648 while anint keeps 3e9. aint cuts toward zero and floor goes down.
    const std::vector<Case> cases = {
        {"nint(x)", 2.5, 3},          {"nint(x)", -2.5, -3},     {"nint(x)", 3e9, -2147483648.0},
        {"floor(x)", -2.5, -3},       {"aint(x)", -2.7, -2},     {"anint(x)", -2.5, -3},
        {"anint(x)", 3e9, 3e9},       {"abs(x)", -4, 4},         {"sqrt(x)", 16, 4},
        {"exp(x)", 0, 1},             {"log10(x)", 1000, 3},     {"log(x)", 1, 0},
        {"sin(x)", 1, std::sin(1.0)}, {"cosh(x)", 1, std::cosh(1.0)}, {"atan(x)", 1, std::atan(1.0)},
        // Degrees: x * pi / 180.
        {"sind(x)", 90, 1},           {"cosd(x)", 0, 1},         {"sind(x)", 30, std::sin(30 * 3.141592653589793 / 180)},
        {"tand(x)", 45, std::tan(45 * 3.141592653589793 / 180)},
    };
    // Exact equality works for the degree cases because the expected values multiply by pi and
    // divide by 180 in the same order.
    for (const auto& c : cases) EXPECT_EQ(eval(c.text, x, {c.x}), c.want) << c.text << " at " << c.x;
    EXPECT_NEAR(eval("sind(x)", x, {30}), 0.5, 1e-15);
    // Unguarded evaluation follows IEEE rules: division by zero gives infinity and a negative root
    // gives NaN, which needs isnan because NaN never equals itself.
    EXPECT_EQ(eval("1/x", x, {0}), std::numeric_limits<r8>::infinity());
    EXPECT_TRUE(std::isnan(eval("sqrt(x)", x, {-1})));
}

TEST(ExprEvaluate, Guards) {
    const r8 err = kx::expr_error_value;
    EXPECT_EQ(err, -7.093986725180096e-35);
    EXPECT_EQ(guarded("1/0"), err);
    // Small divisors are refused as well as zero; the cutoff lies between 1e-31 and 1e-29.
    EXPECT_EQ(guarded("1/1e-31"), err);
    EXPECT_DOUBLE_EQ(guarded("1/1e-29"), 1e29);
    // A negative base is refused with a fractional exponent but accepted with a whole one.
    EXPECT_EQ(guarded("(-8)^(1/3)"), err);
    EXPECT_EQ(guarded("(-8)^2"), 64);
    EXPECT_EQ(guarded("10^28"), 1e28);
    EXPECT_EQ(guarded("10^29"), err);
    // The bound of 55 is itself allowed; just above it the error value comes back.
    EXPECT_EQ(guarded("exp(55)"), std::exp(55.0));
    EXPECT_EQ(guarded("exp(55.001)"), err);
    EXPECT_EQ(guarded("log(1e-15)"), err);
    EXPECT_EQ(guarded("log(1e-14)"), std::log(1e-14));
    EXPECT_EQ(guarded("cosh(-100)"), std::cosh(-100.0));
    // The size of the argument counts, not its sign. cosh accepts -100, while sinh already refuses
    // 61.
    EXPECT_EQ(guarded("cosh(-140)"), err);
    EXPECT_EQ(guarded("sinh(61)"), err);
    EXPECT_EQ(guarded("asin(1.5)"), err);
    EXPECT_EQ(guarded("atan(2e10)"), err);
    EXPECT_EQ(guarded("sqrt(0-1)"), err);
    // 1.5707 is within 0.0001 of pi/2, where the tangent exceeds 10000.
    EXPECT_EQ(guarded("tan(1.5707)"), err);
    EXPECT_EQ(guarded("tan(1.5)"), std::tan(1.5));
    // A bare variable is guarded too, with no operator involved. The next case returns 2e30, so
    // the power limit seen above is not a general cap on results.
    EXPECT_EQ(guarded("a", {"a"}, {1e61}), err);
    EXPECT_EQ(guarded("a*2", {"a"}, {1e30}), 2e30);
}
