// The exact fast paths of the formatted-output layer against independent computations:
// F editing's digits against std::to_chars (fixed, d decimals), whole F and I fields
// against C's printf where the two rules agree, and numeric reads against std::from_chars.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "util/fio.hpp"
#include "common/kx_test.hpp"

namespace fio = kx::fio;

namespace {

// Compares the fast number paths with independent results: digits alone, then whole output fields,
// then values read back. This helper supplies the reference digits for the first test, and
// edge_values feeds the first two with the same hard numbers before random ones are added. Output
// fields are also compared with fio::format, so the direct editing calls and the format
// interpreter must agree character for character. The read test goes the other way and demands
// bit-identical doubles from both the field reader and the free-format reader.
std::string to_chars_fixed(double x, int d) {
    // The largest double has 309 digits before the point, so 400 characters beyond the d decimals
    // leave room for it and the point.
    std::vector<char> b(static_cast<std::size_t>(d) + 400);
    auto r = std::to_chars(b.data(), b.data() + b.size(), x, std::chars_format::fixed, d);
    return std::string(b.data(), r.ptr);
}

// Values where rounding to d decimals is hard: exact ties, near ties, powers of ten, the
// ends of the fast path (scaled values near 2^53, 2^64), subnormals and the largest double.
std::vector<double> edge_values() {
    // Some literals are not representable and land on a neighbour: 9007199254740993.0 becomes
    // 2^53, and 18446744073709551615.0 becomes 2^64. The values around 5e-9 lie at half a unit of
    // the eighth decimal, where the result flips between 0.00000000 and 0.00000001.
    std::vector<double> v = {0.0,    0.5,     1.5,        2.5,       0.125,      0.375,      0.625,     9.5,
                             99.5,   999.995, 0.0049999,  0.005,     0.015,      1e-8,       5e-9,      4.9999999e-9,
                             1.5e-8, 2.5e-8,  0.99999999, 9.99999995, 99999999.995, 1e15,    123456789.123456789,
                             4503599627370496.0, 9007199254740992.0, 9007199254740993.0, 18446744073709551615.0,
                             1.8446744073709552e19, 1e19, 1e20, 1e300, 5e-324, 2.2250738585072014e-308,
                             std::numeric_limits<double>::max(), 0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0};
    for (int k = -30; k <= 30; ++k) {
        v.push_back(std::pow(10.0, k));
        // The doubles next to a power of ten test the carry: the one just below 1.0 must print as
        // 1.00 with two decimals, gaining a digit before the point.
        v.push_back(std::nextafter(std::pow(10.0, k), 0.0));
        v.push_back(std::nextafter(std::pow(10.0, k), 1e308));
        // Five times a power of ten sits at half of some last place, for example 0.5 with no
        // decimals or 0.05 with one.
        v.push_back(5.0 * std::pow(10.0, k));
    }
    return v;
}

}  // namespace

TEST(FixedDigitsFast, SameTextAsToChars) {
    std::mt19937_64 rng(kx::test::test_seed("FixedDigitsFast"));
    std::vector<double> values = edge_values();
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    std::uniform_int_distribution<int> expo(-12, 20);
    // Magnitudes run from 1e-12 to about 1e21, which reaches past 2^64 on the large side and below
    // the last shown decimal on the small side.
    for (int i = 0; i < 200000; ++i) values.push_back(mant(rng) * std::pow(10.0, expo(rng)));
    // halves of the last place asked for: x = (2m + 1) / 2 / 10^d, the ties of the rounding
    for (int d = 0; d <= 8; ++d)
        for (int m = 0; m < 200; ++m) values.push_back((2.0 * m + 1.0) / 2.0 / std::pow(10.0, d));
    int fast = 0;
    for (double x : values)
        for (int d : {0, 1, 2, 4, 8, 12, 17, 20, 27, 28}) {
            char out[64];
            // The result is the number of characters written, and the text is taken by that length
            // rather than by a terminator. Zero means that the value was declined, so it can never
            // stand for an empty text.
            const int n = fio::detail::fixed_digits_fast(x, d, out);
            if (n == 0) continue;  // outside the fast path: the general one serves
            ++fast;
            ASSERT_EQ(std::string(out, static_cast<std::size_t>(n)), to_chars_fixed(x, d)) << x << " d=" << d;
        }
    // About 202,000 values times ten decimal counts give some two million calls. Because declined
    // calls are skipped above, a fast path that declined everything would pass the comparison;
    // this bound demands that roughly half are served.
    EXPECT_GT(fast, 1000000);  // the fast path serves the common values
    char out[64];
    // Negative values, NaN and 28 decimals are declined with 0, so a caller has to deal with the
    // sign and these cases itself.
    EXPECT_EQ(fio::detail::fixed_digits_fast(-1.0, 2, out), 0);
    EXPECT_EQ(fio::detail::fixed_digits_fast(std::numeric_limits<double>::quiet_NaN(), 2, out), 0);
    EXPECT_EQ(fio::detail::fixed_digits_fast(1.0, 28, out), 0);
}

TEST(FieldEditing, FixedAndIntegerFieldsAsPrintfAndTheWriter) {
    std::mt19937_64 rng(kx::test::test_seed("FieldEditing") + 1);
    std::vector<double> values = edge_values();
    std::normal_distribution<double> g(0.0, 30.0);
    for (int i = 0; i < 20000; ++i) values.push_back(g(rng));
    for (double x : values)
        for (double s : {1.0, -1.0}) {
            const double y = s * x;
            // The buffers are exactly as long as the fields: edit_f has to fill w characters and
            // has no room for a terminator, hence the explicit lengths when the strings are built.
            char f20[20], f8[8];
            fio::edit_f(f20, y, 20, 8);
            fio::edit_f(f8, y, 8, 4);
            const std::string a(f20, 20), b(f8, 8);
            // the same field through the format interpreter
            EXPECT_EQ(a, fio::format("(F20.8)", y)) << y;
            EXPECT_EQ(b, fio::format("(F8.4)", y)) << y;
            // C's printf agrees where the value fits with its leading zero
            char p[512];
            // F20.8 spends nine characters on the point and decimals, leaving eleven for sign and
            // integer digits. Below 1e10 there are at most ten digits, so even a negative value
            // fits with its leading zero, and printf gives the same text.
            if (std::fabs(y) < 1e10) {
                std::snprintf(p, sizeof p, "%20.8f", y);
                EXPECT_EQ(a, std::string(p)) << y;
            }
            // F8.4 leaves three characters before the point, enough for a sign and two digits. The
            // limit of 99 keeps rounding from producing a third digit.
            if (std::fabs(y) < 99.0) {
                std::snprintf(p, sizeof p, "%8.4f", y);
                EXPECT_EQ(b, std::string(p)) << y;
            }
        }
    struct Case {
        double x;
        int w, d;
        const char* text;
    };
    // Fields at the limit of their width. The zero before the point is dropped when only that
    // makes the value fit: 0.5 in F5.4 is .5000, but F4.4 lacks even those five characters and
    // becomes stars. In F20.8, 1e11 needs 12 + 9 = 21 characters and overflows, while
    // 99999999999.99999 needs exactly 20.
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 8, 4, "     NaN"},
        {std::numeric_limits<double>::infinity(), 8, 4, "Infinity"},
        {-std::numeric_limits<double>::infinity(), 20, 8, "           -Infinity"},
        {-0.0, 8, 4, " -0.0000"},
        {-0.00004, 8, 4, " -0.0000"},
        {0.5, 4, 4, "****"},  // no room for the value
        {0.5, 5, 4, ".5000"},
        {-0.5, 6, 4, "-.5000"},
        {1e11, 20, 8, "********************"},
        {-1e10, 20, 8, "********************"},
        {99999999999.99999, 20, 8, "99999999999.99998474"},
    };
    for (const Case& c : cases) {
        char f[64];
        fio::edit_f(f, c.x, c.w, c.d);
        const std::string got(f, static_cast<std::size_t>(c.w));
        EXPECT_EQ(got, c.text) << c.x;
        EXPECT_EQ(got, fio::format("(F" + std::to_string(c.w) + "." + std::to_string(c.d) + ")", c.x)) << c.x;
    }
    // Ten characters hold 9999999999 or -999999999, but -1000000000 needs eleven. The two extreme
    // values also check that negating the smallest long long is not a problem.
    for (long long v : {0LL, 7LL, -7LL, 999999999LL, 9999999999LL, -999999999LL, -1000000000LL, 123456789012LL,
                        std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()}) {
        char f[10];
        fio::edit_i(f, v, 10);
        EXPECT_EQ(std::string(f, 10), fio::format("(I10)", v)) << v;
        char p[64];
        std::snprintf(p, sizeof p, "%10lld", v);
        if (std::strlen(p) == 10) {
            EXPECT_EQ(std::string(f, 10), std::string(p)) << v;
        } else {
            EXPECT_EQ(std::string(f, 10), std::string(10, '*')) << v;
        }
    }
}

TEST(NumericRead, PlainAndExponentFormsAsFromChars) {
    std::mt19937_64 rng(kx::test::test_seed("NumericRead") + 2);
    // Several tokens sit on limits of exact conversion: 9007199254740993 is 2^53 + 1 and has to be
    // rounded, 1e22 is the largest power of ten a double holds exactly, and 2e-308 is subnormal.
    std::vector<std::string> tokens = {"0",        "-0",        "-0.0",      "0.00000000", ".5",       "5.",
                                       "-.5",      "1.e5",      "1.E-5",     "1e05",       "00012.5000", "1.5e+3",
                                       "-1.",      "9007199254740991",       "9007199254740992",    "9007199254740993",
                                       "1234567890123456789",   "12345678901234567890",  "0.1234567890123456789",
                                       "1e22",     "1e23",      "1e-22",     "1e-23",      "4.5e-22",  "3.480506e+00",
                                       "-1.89974192", "99999999999.99998474", "1.7976931348623157e308", "2e-308"};
    char b[64];
    std::uniform_real_distribution<double> u(-1000.0, 1000.0);
    for (int i = 0; i < 100000; ++i) {
        const double x = u(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
        const int style = static_cast<int>(rng() % 3);
        // Zero digits in the fixed style gives a text without a point. It still reads as written
        // because the implied decimals below are 0.
        const int digits = static_cast<int>(rng() % 18);
        int n = style == 0   ? std::snprintf(b, sizeof b, "%.*f", digits, x)
                : style == 1 ? std::snprintf(b, sizeof b, "%.*e", digits, x)
                             : std::snprintf(b, sizeof b, "%.*E", digits, x);
        tokens.emplace_back(b, static_cast<std::size_t>(n));
    }
    for (const std::string& t : tokens) {
        double want = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), want);
        // The reference must accept the token and consume it to the end, otherwise the comparisons
        // that follow would be against a partial value.
        ASSERT_TRUE(r.ec == std::errc() && r.ptr == t.data() + t.size()) << t;
        double got = -1;
        ASSERT_EQ(fio::read_real_field(t, 0, got), fio::ReadStatus::Ok) << t;
        // Comparing bytes tells -0.0 from 0.0 and allows no difference in the last bit, which ==
        // or a tolerance would let through.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t << " " << got << " " << want;
        double listed = -1;
        ASSERT_EQ(fio::read_list_str(t, listed), fio::ReadStatus::Ok) << t;
        EXPECT_EQ(std::memcmp(&listed, &want, sizeof got), 0) << t;
        // the exponent letter D reads as E
        std::string d = t;
        for (char& c : d)
            if (c == 'e' || c == 'E') c = 'D';
        double dv = -1;
        ASSERT_EQ(fio::read_real_field(d, 0, dv), fio::ReadStatus::Ok) << d;
        EXPECT_EQ(std::memcmp(&dv, &want, sizeof dv), 0) << d;
    }
    // Blanks inside a field are still ignored, around it they are skipped.
    double v = 0;
    ASSERT_EQ(fio::read_real_field(" 1 2.5 ", 0, v), fio::ReadStatus::Ok);
    EXPECT_EQ(v, 12.5);
    // The eight implied decimals have no effect here because the field has its own point.
    ASSERT_EQ(fio::read_real_field("    -1.25000000", 8, v), fio::ReadStatus::Ok);
    EXPECT_EQ(v, -1.25);
    // Missing mantissa or exponent digits, doubled signs or points, trailing letters and
    // hexadecimal must be refused. Only the status is checked, so nothing is promised about v
    // afterwards.
    for (const char* bad : {"1e", "1e+", "e5", ".e5", "--5", "1.2.3", "1e5x", "0x10"}) {
        EXPECT_NE(fio::read_real_field(bad, 0, v), fio::ReadStatus::Ok) << bad;
    }
}
