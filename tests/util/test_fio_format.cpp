// Formatted output checked against a table of expected strings.  The expected texts were
// produced once by a Fortran compiler's runtime writing the same format texts and values
// (a reference for the standard editing rules); the table is fixed here.
#include <gtest/gtest.h>

#include <limits>
#include <cstdio>
#include <string>
#include <vector>

#include "util/fio.hpp"
#include "util/stop.hpp"
#include "common/kx_test.hpp"

using kx::i8;
namespace fio = kx::fio;

namespace {
// Passes a format text and items to fio::format and compares the whole result, in which records
// are separated by a newline and the last one has none. Data edits take the items in turn, while
// literals, slashes and positioning are carried out on the way. Output stops at the first data
// edit that finds no item; items left at the end of the format start a new record at the reversion
// point, which is the last group with its repeat count or else the start of the format. Bad
// formats and mismatched items end in a stop, which run_captured turns into a flag and a message.
const double kInf = std::numeric_limits<double>::infinity();
}

// __VA_OPT__ drops the comma when a case has no items. The format appears twice in the expansion,
// so it should be a plain literal without side effects.
#define KX_CASE(fmt, expected, ...) EXPECT_EQ(fio::format(fmt __VA_OPT__(, ) __VA_ARGS__), expected) << "format " << fmt

TEST(FormatTable, MatchesReferenceRuntime) {
    // The slash is reached after the tenth item and ends the record, so the result closes with a
    // newline and an empty last record.
    KX_CASE("(10I12/)", "           1           2           3           4           5           6           7           8           9          10\n", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
    // Two newlines follow the tenth number: one from the slash, one from reverting to the start
    // for the eleventh item.
    KX_CASE("(10I12/)", "           1           2           3           4           5           6           7           8           9          10\n\n          11          12          13          14          15", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // With three items the fourth I12 finds nothing and output stops before the slash, so there is
    // no newline.
    KX_CASE("(10I12/)", "           1           2           3", 1, 2, 3);
    // G editing picks its form after rounding to four digits. 1.5 is shown in fixed form with four
    // blanks where an exponent would stand, while 9999.5 rounds to 10000, needs five digits and
    // changes to 0.1000E+05.
    KX_CASE("(10g12.4/)", "   1.500      0.1234E-02  0.1235E+06  -2.000       0.000      0.1000E+11  0.1000      0.1000E+05  0.1000E+06 -0.5000E-01\n\n   3.000    ", 1.5, 0.001234, 123456.7, -2.0, 0.0, 10000000000.0, 0.1, 9999.5, 99999.5, -0.05, 3.0);
    KX_CASE("(20g12.5)", " 0.33333     0.66667    -0.10000E-06  12346.     0.10000E+06  99999.    ", 0.3333333333333333, 0.6666666666666666, -1e-07, 12345.678, 100000.0, 99999.4);
    KX_CASE("(100g13.5/)", "   3.1416     -0.25000E-02", 3.14159265, -0.0025);
    KX_CASE("('  eigenvalues',/,100(9G13.5))", "  eigenvalues\n  -3.0000      -1.7500     -0.50000      0.75000       2.0000       3.2500       4.5000       5.7500       7.0000       8.2500       9.5000       10.750    ", -3.0, -1.75, -0.5, 0.75, 2.0, 3.25, 4.5, 5.75, 7.0, 8.25, 9.5, 10.75);
    // Without items the literal and the slash are still carried out, up to the first data edit,
    // which leaves an empty second record.
    KX_CASE("('  eigenvalues',/,100(9G13.5))", "  eigenvalues\n");
    // 1.005 is stored slightly below its decimal value and gives 1.00. A negative value that
    // rounds to zero keeps its sign. The x after the last number moves the position but writes no
    // blank.
    KX_CASE("(100(f7.2,x))", "   1.00   -0.00  123.46 1234.50 -999.99    0.00", 1.005, -0.004, 123.456, 1234.5, -999.99, 0.0);
    KX_CASE("(100(f8.3,x))", "   0.001   -0.001    2.001 ********", 0.0005, -0.0005, 2.0005, 99999.0);
    // 12345.67890 needs eleven characters, one more than the field has.
    KX_CASE("(100F10.5)", "   3.14159  -0.00000**********", 3.14159265358979, -1e-06, 12345.678901);
    // 0.09999 stays below 0.1 after rounding and takes an exponent, while 0.099996 rounds up to
    // 0.1000 and does not. A three-digit exponent takes the place of the letter, as in 0.1000+101.
    KX_CASE("(100G12.4)", "  0.9999E-01  0.1000       9999.      0.1000E+05  0.1000E-99  0.1000+101 -0.1000-299", 0.09999, 0.099996, 9999.4, 9999.5, 1e-100, 1e+100, -1e-300);
    KX_CASE("(10000f12.4)", "************************************************", 12345678.9, -12345678.9, 100000000.0, -10000000.0);
    KX_CASE("(10000(f12.4,x))", "      2.5000      -2.5000", 2.5, -2.5);
    // T30 counts from the start of the current record, so the leading slash does not shift it: the
    // text begins in column 30 of the second line.
    KX_CASE("(/,' Parameter file:',T30,A)", "\n Parameter file:             kalderix.par", std::string("kalderix.par"));
    KX_CASE("(' Position of Observations',T30,20I3)", " Position of Observations      3  4  5", 3, 4, 5);
    KX_CASE("(I3,I8,TR2,70G12.4)", "  1  250000    0.5000       25.00      0.1000E-02", 1, 250000, 0.5, 25.0, 0.001);
    KX_CASE("(1X,A,1X,10I3)", " trait   1-10999***", std::string("trait"), 1, -10, 999, 1000);
    KX_CASE("(1X,A,1X,10F8.2)", " x     1.00   -1.0012345.68", std::string("x"), 1.0, -1.0, 12345.678);
    KX_CASE("(1X,A,1X,A)", " ab cd  ", std::string("ab"), std::string("cd  "));
    KX_CASE("(1X,A)", " hello", std::string("hello"));
    KX_CASE("(1X,A,1X,A,1X,10F8.2)", " a b     0.12    0.38", std::string("a"), std::string("b"), 0.125, 0.375);
    KX_CASE("(1X,I2)", " **", 100);
    KX_CASE("(1X,I2)", " -5", -5);
    KX_CASE("(TR8,A,A,A)", "        xyz", std::string("x"), std::string("y"), std::string("z"));
    KX_CASE("(A,A)", "abcd", std::string("ab"), std::string("cd"));
    KX_CASE("(A)", "text with trailing  ", std::string("text with trailing  "));
    KX_CASE("(8x,a)", "        indented", std::string("indented"));
    KX_CASE("(20G20.6)", "        0.100000             1.00000            0.100000E+07         999999.            0.100000E+07         123.457           -0.500000E-04", 0.1, 1.0, 1000000.0, 999999.4, 999999.5, 123.456789, -5e-05);
    // A text longer than its field keeps its leftmost characters, and a shorter one is padded on
    // the left.
    KX_CASE("(A5,1X,A12,1X,3A10,1X,2A10,1X,A)", " name toolongtextf          a         b         c          d         e f", std::string("name"), std::string("toolongtextfortwelve"), std::string("a"), std::string("b"), std::string("c"), std::string("d"), std::string("e"), std::string("f"));
    KX_CASE("(I5,1X,A12,1X,3I10,1X,2A10,1X,A)", "    7           id          1         2**********          u         v w", 7, std::string("id"), 1, 2, -1000000000, std::string("u"), std::string("v"), std::string("w"));
    KX_CASE("(1X,'Day',1X,F8.2,1X,'Coefficients',20F12.4)", " Day     5.00 Coefficients      0.1000     -0.2000", 5.0, 0.1, -0.2);
    KX_CASE("(1X,'Day',1X,F8.2)", " Day   365.25", 365.25);
    // The format has no inner group, so the 21st item reverts to the very start and the second
    // record again begins with the three blanks of TR3.
    KX_CASE("(TR3,20G20.8)", "          1.0000000          0.50000000          0.33333333          0.25000000          0.20000000          0.16666667          0.14285714          0.12500000          0.11111111          0.10000000          0.90909091E-01      0.83333333E-01      0.76923077E-01      0.71428571E-01      0.66666667E-01      0.62500000E-01      0.58823529E-01      0.55555556E-01      0.52631579E-01      0.50000000E-01\n         0.47619048E-01      0.45454545E-01", 1.0, 0.5, 0.3333333333333333, 0.25, 0.2, 0.16666666666666666, 0.14285714285714285, 0.125, 0.1111111111111111, 0.1, 0.09090909090909091, 0.08333333333333333, 0.07692307692307693, 0.07142857142857142, 0.06666666666666667, 0.0625, 0.058823529411764705, 0.05555555555555555, 0.05263157894736842, 0.05, 0.047619047619047616, 0.045454545454545456);
    KX_CASE("(20(F12.4,1X))", "      1.0000       2.0000       3.0000", 1.0, 2.0, 3.0);
    KX_CASE("(20(G20.8,1X))", "      0.10000000E-01        12345679.           0.12345679E+09", 0.01, 12345678.9, 123456789.0);
    KX_CASE("(20G20.8)", "       0.0000000          -0.0000000    ", 0.0, -0.0);
    KX_CASE("(F20.8)", "         -0.00000000", -1e-09);
    KX_CASE("(F20.8)", "         -0.00000000", -0.0);
    KX_CASE("(F12.4)", "         NaN", std::numeric_limits<double>::quiet_NaN());
    // The full word is used when it fits; the three-character field two cases below takes Inf.
    KX_CASE("(F12.4)", "    Infinity", kInf);
    KX_CASE("(F12.4)", "   -Infinity", -kInf);
    KX_CASE("(F3.1)", "Inf", kInf);
    KX_CASE("(20(I0,1X))", "1 22 -333", 1, 22, -333);
    KX_CASE("(1X,'Day',1X,F8.2,1X,'Variance',(20G20.8))", " Day     1.00 Variance       2.0000000           3.0000000    ", 1.0, 2.0, 3.0);
    KX_CASE("(1X,'Day',1X,F8.2,1X,'h2',(20F12.4))", " Day     1.00 h2      0.2500", 1.0, 0.25);
    // Reversion to the start repeats the literals too, so the fourth item is printed after a new
    // Day text.
    KX_CASE("(1X,'Day',1X,F8.2,1X,'Coefficients',2F12.4)", " Day     1.00 Coefficients      2.0000      3.0000\n Day     4.00 Coefficients      5.0000", 1.0, 2.0, 3.0, 4.0, 5.0);
    KX_CASE("(3I10)", "         1         2         3\n         4", 1, 2, 3, 4);
    KX_CASE("(3I10,1X,A)", "         1         2         3 x", 1, 2, 3, std::string("x"));
    KX_CASE("(1X,F20.8)", "           0.33333333", 0.3333333333333333);
    KX_CASE("(1X,F8.4)", "  -0.0000", -4e-05);
    KX_CASE("(A,1X,2I10)", "a          5         6", std::string("a"), 5, 6);
    KX_CASE("(A,1X,2I10,1X,A)", "a          5         6 b", std::string("a"), 5, 6, std::string("b"));
    KX_CASE("(A,1X,2I10,1X,A,1X,F20.8)", "a          5         6 b           0.66666667", std::string("a"), 5, 6, std::string("b"), 0.6666666666666666);
    KX_CASE("(A,1X,2I10,1X,F20.8)", "a          5         6          -0.66666667", std::string("a"), 5, 6, -0.6666666666666666);
    KX_CASE("(I4,1X,F12.8)", "  12   0.12345678", 12, 0.123456785);
    KX_CASE("(I10)", "**********", -2147483647);
    KX_CASE("(G14.6)", "  0.100000E-03", 0.0001);
    KX_CASE("(G20.12)", "  0.142857142857    ", 0.14285714285714285);
    KX_CASE("(8I10)", "         0         1         2         3         4         5         6         7\n         8", 0, 1, 2, 3, 4, 5, 6, 7, 8);
    KX_CASE("(4I10)", "**********", i8{12345678901LL});
    KX_CASE("(6I12)", "           1           2", 1, 2);
    KX_CASE("(A9,A5,3I8)", "   statusabcde       1       2       3", std::string("status"), std::string("abcdefg"), 1, 2, 3);
    KX_CASE("(i5,2x,a19,i5,i10,2x,i4)", "    1               effect    2         3     4", 1, std::string("effect"), 2, 3, 4);
    KX_CASE("(2x,'*',x,a)", "  * note", std::string("note"));
    // Width 0 means as wide as needed, and .4 asks for at least four digits, so 7 becomes 0007 and
    // 12345 is not cut.
    KX_CASE("(I0.4)", "0007", 7);
    KX_CASE("(I0.4)", "12345", 12345);
    KX_CASE("(I6.3)", "  -007", -7);
    // With a minimum of zero digits the value 0 has no digits at all, and the field stays blank.
    KX_CASE("(I3.0)", "   ", 0);
    KX_CASE("(I0)", "0", 0);
    KX_CASE("(g0.4,1x)", "0.3333", 0.3333333333333333);
    // With width 0 the exponent takes only the digits it needs, E+5 instead of E+05, and no blanks
    // are added.
    KX_CASE("(g0.4,1x)", "0.1234E+5", 12345.0);
    KX_CASE("(g0.4,1x)", "42", 42);
    // Positioning can go backwards: the second text is placed in columns 5 to 8 of a record
    // already filled up to column 24.
    KX_CASE("(T20,A,T5,A)", "    left           right", std::string("right"), std::string("left"));
    // TL2 steps back over cd, and the next text overwrites it.
    KX_CASE("(A,TL2,A)", "abXY", std::string("abcd"), std::string("XY"));
    KX_CASE("(A,TR3,A,2X)", "a   b", std::string("a"), std::string("b"));
    KX_CASE("(A,2X)", "a", std::string("a"));
    KX_CASE("(3I10,1X,A)", "         1         2", 1, 2);
    KX_CASE("(2(A,1X),G0.10)", "a b 3.141592654", std::string("a"), std::string("b"), 3.14159265358979);
    KX_CASE("(2(A,1X),G0.10)", "a b 0.1000000000E-19", std::string("a"), std::string("b"), 1e-20);
    // The star repeats the group for as long as there are items, all in one record. Fixed editing
    // with width 0 leaves out the zero before the point.
    KX_CASE("(*(X,f0.12))", " .500000000000 -.250000000000 123.000000000000 .333333333333", 0.5, -0.25, 123.0, 0.3333333333333333);
    KX_CASE("(*(X,f0.3))", " .000 -.000 10000000000.000", 0.0, -0.0004, 10000000000.0);
    // Reversion goes to the inner group together with its repeat count, so the second record could
    // again take twenty numbers. The 1X after the twentieth leaves no blank at the end of the
    // line.
    KX_CASE("(20(F12.4,1X))", "      0.0000       1.0000       2.0000       3.0000       4.0000       5.0000       6.0000       7.0000       8.0000       9.0000      10.0000      11.0000      12.0000      13.0000      14.0000      15.0000      16.0000      17.0000      18.0000      19.0000\n     20.0000      21.0000      22.0000", 0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, 13.0, 14.0, 15.0, 16.0, 17.0, 18.0, 19.0, 20.0, 21.0, 22.0);
    KX_CASE("(3I10,1X,A)", "         1         2         3 x\n         4         5         6 y", 1, 2, 3, std::string("x"), 4, 5, 6, std::string("y"));
    // The colon ends output when no items are left; the next case lacks it and writes the
    // separator.
    KX_CASE("(I5,:,' sep ',I5)", "    1", 1);
    KX_CASE("(I5,' sep ',I5)", "    1 sep ", 1);
    // The third item reverts to the group with its count of 2. Output then stops at the second I3
    // of that pass, before the closing literal.
    KX_CASE("(2(I3,'|'),' end')", "  1|  2| end\n  3|", 1, 2, 3);
    KX_CASE("(E12.4)", "  0.1235E+04", 1234.5678);
    KX_CASE("(E12.4)", " -0.1235E-03", -0.000123456);
    KX_CASE("(E12.4)", "  0.0000E+00", 0.0);
    KX_CASE("(E10.3)", " 0.100+101", 1e+100);
    KX_CASE("(E10.3)", " 0.100-299", 1e-300);
    // With its leading zero the value would need ten characters, so the zero is dropped.
    KX_CASE("(E9.3)", "-.150E+01", -1.5);
    KX_CASE("(E12.4E3)", " 0.6020E+024", 6.02e+23);
    KX_CASE("(ES12.4)", "  1.2346E+03", 1234.5678);
    KX_CASE("(ES12.4)", " -1.2346E-04", -0.000123456);
    KX_CASE("(EN12.3)", "   1.235E+03", 1234.5678);
    KX_CASE("(EN12.3)", " 123.450E-06", 0.00012345);
    // Rounding gives 1000.000, which has four digits before the point, so the exponent moves up to
    // 3.
    KX_CASE("(EN12.3)", "   1.000E+03", 999.9999);
    KX_CASE("(L1,1X,L3)", "T   F", true, false);
    KX_CASE("(G12.4)", "           T", true);
    KX_CASE("(G12.4)", "         str", std::string("str"));
    KX_CASE("(G12.4)", "        -123", -123);
    // A double shows 17 significant digits under G0, and a float shows 9 in the next case.
    KX_CASE("(G0)", "1.5000000000000000", 1.5);
    KX_CASE("(G0)", "1.50000000", 1.5f);
    KX_CASE("(G0)", "-12", -12);
    KX_CASE("(G0)", "ab ", std::string("ab "));
    KX_CASE("(G0)", "T", true);
    KX_CASE("(G0.3)", "0.00", 0.0);
    KX_CASE("(G0.3)", "0.100E-4", 1e-05);
    KX_CASE("(G0.3)", "0.100E+6", 100000.0);
    // Each record takes a single item because the format has one data edit and reverts to its
    // start.
    KX_CASE("(G12.6)", " 1.50000    \n0.500000    \n 123456.    \n0.123457E+07\n0.100000E-01", 1.5, 0.5, 123456.0, 1234567.0, 0.01);
    KX_CASE("(G12.6)", "0.100000    ", 0.1f);
    KX_CASE("(F12.8)", "  0.10000000", 0.1f);
    // 0.125 is an exact tie and goes to the even digit, 0.12; 0.375 in the next case goes to 0.38
    // by the same rule. 2.675 is no tie, being stored slightly below, and gives 2.67.
    KX_CASE("(F6.2)", "  0.12", 0.125);
    KX_CASE("(F6.2)", "  0.38", 0.375);
    KX_CASE("(F6.2)", "  2.67", 2.675);
    KX_CASE("(F4.2)", "0.50", 0.5);
    KX_CASE("(F4.2)", "-.50", -0.5);
    KX_CASE("(F3.2)", ".50", 0.5);
    // Even without the zero, -.50 needs four characters.
    KX_CASE("(F3.2)", "***", -0.5);
    KX_CASE("(F5.0)", "   2.", 2.5);
    KX_CASE("(F5.0)", "  -0.", -0.4);
    KX_CASE("(F5.0)", "   0.", 0.4);
    KX_CASE("(F4.1)", "-0.0", -0.04);
    // With no decimals the zero is the only digit and cannot be dropped, so a field of one
    // character overflows.
    KX_CASE("(F2.0)", "0.", 0.4);
    KX_CASE("(F1.0)", "*", 0.4);
    KX_CASE("(G10.3)", " 0.995E-01", 0.0995);
    KX_CASE("(G10.3)", " 0.100    ", 0.09996);
    KX_CASE("(G10.3)", " 0.100E+04", 999.5);
    KX_CASE("(G10.3)", " -999.    ", -999.4);
    KX_CASE("(G10.3)", " 0.100-199", 1e-200);
    KX_CASE("(G9.3)", "0.100-199", 1e-200);
    KX_CASE("(G8.3)", ".100+201", 1e+200);
    KX_CASE("(G11.3)", " -0.100+201", -1e+200);
    // Fixed form under G keeps four places for the missing exponent. That leaves three characters
    // for 1.50, which needs four, so the whole field becomes stars.
    KX_CASE("(G7.3)", "*******", 1.5);
    KX_CASE("(G6.3)", "******", 1.5);
    KX_CASE("(I5)", "*****", i8{-9223372036854775807LL});
    KX_CASE("(I20)", "-9223372036854775807", i8{-9223372036854775807LL});
    KX_CASE("(A3)", "abc", std::string("abcdef"));
    KX_CASE("(A6)", "   abc", std::string("abc"));
    KX_CASE("(f0.2)", ".00", 0.001);
    KX_CASE("(f0.2)", "-.00", -0.001);
    KX_CASE("(f0.0)", "2.", 2.5);
    // The zero stays because no other digit would be left.
    KX_CASE("(f0.0)", "0.", 0.4);
    KX_CASE("(F10.3)", "     1.100", 1.1f);
    KX_CASE("(E15.8)", " 0.11000000E+01", 1.1f);
    KX_CASE("(I2,'/',I2)", " 1/ 2\n 3/", 1, 2, 3);
    KX_CASE("('x',I2)", "x 1\nx 2", 1, 2);
    KX_CASE("(a,'=',i3)", "k=  4", std::string("k"), 4);
    KX_CASE("(2I3,/)", "  1  2\n", 1, 2);
    KX_CASE("(//I3)", "\n\n  1", 1);
    KX_CASE("(I3//)", "  1\n\n", 1);
}

TEST(FormatTable, NonFiniteAndEdgeCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    KX_CASE("(G0)", "0.10000000000000000E+101\n0.10000000000000000E-99\nNaN\n-Inf", 1e100, 1e-100, nan, -kInf);
    KX_CASE("(ES10.3,EN12.3,E12.4,G12.4)", " 0.000E+00   0.000E+00         NaN   -Infinity", 0.0, 0.0, nan, -kInf);
    // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal
    // before the minus is applied.
    KX_CASE("(I0)", "-9223372036854775808", i8{-9223372036854775807LL - 1});
    KX_CASE("(G0.5)", "0.10000E+6\n0.99999E-1\n-0.10000E-299", 99999.5, 0.099999, -1e-300);
    KX_CASE("(F0.3)", "NaN\nInf", nan, kInf);
    // After the second i3 the position is column 13. TL5 moves it to column 8, where the 3 lands
    // between the two earlier numbers.
    KX_CASE("(i3,t10,i3,tl5,i1,3x)", "  1    3   2", 1, 2, 3);
    KX_CASE("(3(i2,:,\",\"))", " 1, 2, 3", 1, 2, 3);
    // Double items take 26 characters in a free-format line, and NaN and the infinities are set
    // flush right in that width. The float line below uses 17.
    EXPECT_EQ(fio::list_text(nan, kInf, -kInf, 1.0),
              "                       NaN                  Infinity                 -Infinity   "
              "1.0000000000000000     ");
    EXPECT_EQ(fio::list_text(std::numeric_limits<float>::quiet_NaN(), 1.0f), "              NaN   1.00000000    ");
}

TEST(FormatTable, EngineeringExponentChosenAfterRounding) {
    // The digits shown before the point (one to three) decide the exponent, so a value that
    // rounds up to a power of ten keeps its exponent with one more digit, or moves to the next
    // multiple of three.
    KX_CASE("(EN8.0)", "100.E+00", 99.5);
    KX_CASE("(EN12.3)", " 100.000E+00", 99.9996);
    KX_CASE("(EN12.4)", "999.9950E+03", 999995.0);
    KX_CASE("(EN10.2E1)", "-100.00E+9", -99999498240.0);
    KX_CASE("(EN14.6)", "-10.000000E-03", -0.01f);
    KX_CASE("(EN12.3)", "   1.000E+03", 999.9999);
    KX_CASE("(EN12.3)", "  10.000E+00", 9.99999);
}

TEST(FormatTable, LongFieldsShowTheExactBinaryValue) {
    // Digits beyond the 17th are the exact decimal expansion of the binary value.
    KX_CASE("(E60.50)", "    0.10000000000000000555111512312578270211815834045410E+00", 0.1);
    KX_CASE("(D60.50)", "    0.66666666666666662965923251249478198587894439697266D+00", 2.0 / 3.0);
    KX_CASE("(ES60.50)", "    1.00000000000000005551115123125782702118158340454102E-01", 0.1);
    KX_CASE("(EN60.50)", "  100.00000000000000555111512312578270211815834045410156E-03", 0.1);
    // An exponent wider than the field: stars, whatever the exponent width asked.
    KX_CASE("(E9.2E600)", "*********", 1.5);
    // The value takes 6 characters up to the exponent sign plus 600 exponent digits, which leaves
    // 94 of the 700 blank.
    EXPECT_EQ(fio::format("(E700.2E600)", 1.5), std::string(94, ' ') + "0.15E+" + std::string(599, '0') + "1");
}

TEST(FormatTable, FormatsThatCannotEndStop) {
    // Reversion to a group without data edits, an unlimited group without one, and groups
    // nested beyond any real use are format errors, not endless loops or deep recursion.
    std::string deep = "(" + std::string(200, '(') + "I2" + std::string(200, ')') + ")";
    // The first item is used up by I4, so the second forces a reversion to a group that could
    // never take it. The third format nests 200 extra pairs of parentheses.
    for (const std::string& f : {std::string("(I4,(1X))"), std::string("(I4,*(1X))"), deep}) {
        const kx::test::Run r = kx::test::run_captured([&] { (void)fio::format(f, 1, 2); });
        EXPECT_TRUE(r.stopped) << f;
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the quoted format.
        EXPECT_EQ(r.stop.rfind(std::string(" ERROR: format \"") + f + "\"", 0), 0u) << r.stop;
    }
    // The same reversion with one item is fine, and a data edit after the reversion point serves.
    KX_CASE("(I4,(1X))", "   1", 1);
    // The third item reverts to the inner group, not to I4, hence a blank and a two-character
    // field on the second line.
    KX_CASE("(I4,(1X,I2))", "   1  2\n  3", 1, 2, 3);
}

TEST(FormatTable, BadFormatsStopWithMessage) {
    // In order: no opening parenthesis, no closing one, an unknown letter, F without decimals, an
    // unclosed literal, and a scale factor, which is not accepted.
    for (const char* f : {"3I10", "(I10", "(Q5)", "(F10)", "('abc)", "(2P,F5.1)"}) {
        const kx::test::Run r = kx::test::run_captured([&] { (void)fio::format(f, 1); });
        EXPECT_TRUE(r.stopped) << f;
        EXPECT_EQ(r.stop.rfind(std::string(" ERROR: format \"") + f + "\"", 0), 0u) << r.stop;
    }
    // Items of the wrong kind for their edit descriptor stop as well.
    EXPECT_TRUE(kx::test::run_captured([] { (void)fio::format("(I5)", 1.5); }).stopped);
    EXPECT_TRUE(kx::test::run_captured([] { (void)fio::format("(F5.1)", "text"); }).stopped);
    // An item is given but no edit can take it, which is an error rather than an item silently
    // dropped.
    EXPECT_TRUE(kx::test::run_captured([] { (void)fio::format("('no data')", 1); }).stopped);
    // Case does not matter; one parse serves every later use of the same text.
    EXPECT_EQ(fio::format("(2x,f6.2,a)", 1.5, "!"), fio::format("(2X,F6.2,A)", 1.5, "!"));
    EXPECT_EQ(fio::compile("(2X,F6.2,A)"), fio::compile("(2X,F6.2,A)"));
}

TEST(FormatTable, ConcurrentUseFromParallelLoops) {
    // Compiled formats are shared between threads; each write has its own state.
    std::vector<std::string> out(400);
#pragma omp parallel for schedule(dynamic, 7)
    for (int i = 0; i < 400; ++i) {
        // Only nine different formats occur, with widths 3 to 11, so threads keep asking for the
        // same compiled ones at the same time.
        const std::string f = "(I" + std::to_string(3 + i % 9) + ",F10.3)";
        out[static_cast<std::size_t>(i)] = fio::format(f, i, 0.5 * i);
    }
    // The results are checked after the parallel loop, on one thread, against texts built without
    // the library.
    for (int i = 0; i < 400; ++i) {
        const int w = 3 + i % 9;
        std::string num = std::to_string(i);
        std::string expect = (num.size() > static_cast<std::size_t>(w) ? std::string(static_cast<std::size_t>(w), '*')
                                                                         : std::string(w - num.size(), ' ') + num);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%10.3f", 0.5 * i);
        EXPECT_EQ(out[static_cast<std::size_t>(i)], expect + buf) << i;
    }
}
