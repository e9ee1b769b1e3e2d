// The EBV and trait-group records composed field by field are the lines the formatted-output
// layer writes for the program's formats, on edge values and in every layout.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/detail/record_text.hpp"
#include "util/fio.hpp"

namespace fio = kx::fio;
using namespace kx::app::detail;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// EBVs and accuracies that reach every path of the field editing: ties, stars, signs of
// zero, values that are not finite, and the ends of the exact fast digits.
const std::vector<double> kValues = {0.0,   -0.0,     1.5,   -2.25,  0.123456785, 0.123456775, 12.3456789,
                                     -1e-9, 1e-9,     5e-9,  -5e-9,  99999999999.9, 1e11, -1e10, -9999999999.0,
                                     kNaN,  kInf,     -kInf, 0.99995, 0.99985, 1e300, 5e-324, 123456789012.0};

}  // namespace

// The formatter's output serves as the expected value, so no record text is written out by hand.
// Comparing text rather than numbers lets NaN match itself and keeps 0.0 and -0.0 apart wherever
// the layout shows the sign.
TEST(RecordText, EbvRecordsAreTheFormattedLines) {
    // The empty and the 40-character id take the id field to its extremes; whatever the formatter
    // does with them, the composed record must do too.
    const std::vector<std::string> ids = {"", "DE100000007", "A/B*C", std::string(40, 'X')};
    for (bool origid : {false, true})
        for (bool acc : {false, true})
            for (std::size_t n : {0u, 1u, 2u, 8u}) {
                // With accuracies a record carries two numbers per n, so n = 8 needs 16 values.
                const std::size_t nv = acc ? 2 * n : n;
                // The window slides over the 23 values in steps of 3: for nv = 16 it starts at 0,
                // 3 and 6, since 9 + 16 would run past the end.
                for (std::size_t s = 0; s + nv <= kValues.size() || s == 0; s += 3) {
                    std::vector<double> v(kValues.begin() + static_cast<std::ptrdiff_t>(s),
                                          kValues.begin() + static_cast<std::ptrdiff_t>(std::min(s + nv, kValues.size())));
                    v.resize(nv, 0.25);
                    for (const std::string& id : ids) {
                        // The last level does not fit in 32 bits.
                        for (kx::i8 level : {kx::i8{1}, kx::i8{1000000}, kx::i8{12345678901}}) {
                            // Starting from text that is already there shows that the record is
                            // appended and the buffer is not cleared.
                            std::string got = "prefix\n";
                            const std::string_view sid = id;
                            // A null id pointer selects the layout without the id, which must pair
                            // with the format chosen by the same flag below.
                            append_ebv_record(got, 2, 5, level, origid ? &sid : nullptr, v.data(), v.size(), acc);
                            const std::string want = origid ? fio::format(ebv_format(true, acc), 2, 5, level, id, v)
                                                            : fio::format(ebv_format(false, acc), 2, 5, level, v);
                            ASSERT_EQ(got, "prefix\n" + want) << origid << acc << n << " id " << id;
                        }
                    }
                    // Without values every window gives the same record, so one is enough.
                    if (nv == 0) break;
                }
            }
}

TEST(RecordText, GroupRecordsAreTheFormattedLines) {
    // The label is padded to 32 characters before the call.
    const std::string label = "1_2" + std::string(29, ' ');
    for (bool origid : {false, true})
        for (bool acc : {false, true})
            for (std::size_t n : {1u, 4u}) {
                const std::size_t nv = acc ? 2 * n : n;
                // At most 8 values are needed here, so the first window always fits.
                for (std::size_t s = 0; s + nv <= kValues.size(); s += 2) {
                    const std::vector<double> v(kValues.begin() + static_cast<std::ptrdiff_t>(s),
                                                kValues.begin() + static_cast<std::ptrdiff_t>(s + nv));
                    const std::string id = "DE100000014";
                    const std::string_view sid = id;
                    std::string got;
                    append_group_record(got, label, 2, 17, origid ? &sid : nullptr, v.data(), v.size(), acc);
                    const std::string want = origid ? fio::format(group_format(true, acc), label, 2, 17, id, v)
                                                    : fio::format(group_format(false, acc), label, 2, 17, v);
                    ASSERT_EQ(got, want) << origid << acc << n << " from " << s;
                }
            }
}
