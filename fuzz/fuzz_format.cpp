// The format interpreter: any text as a format, fed items of every kind.
#include <algorithm>
#include <vector>

#include "fuzz_common.hpp"
#include "util/fio.hpp"

namespace {

// A generous upper bound on the characters a format can write for a handful of items: every
// count and width in an item multiplies, a group multiplies what it holds by the counts in
// front of it, and a literal costs its length.  A format such as 9(1311(/91110/)) is sound
// but writes a billion records; that is a big job, not a fault, so such inputs are skipped.
double output_bound(std::string_view f) {
    std::vector<double> scale{1.0};
    double pending = 1.0;
    double total = 0.0;
    auto flush = [&] {
        total += pending * scale.back();
        pending = 1.0;
    };
    for (std::size_t i = 0; i < f.size(); ++i) {
        const char c = f[i];
        if (c >= '0' && c <= '9') {
            double v = 0.0;
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') v = v * 10.0 + (f[i++] - '0');
            --i;
            pending *= std::max(v, 1.0);
        } else if (c == '\'' || c == '"') {
            flush();
            std::size_t len = 0;
            for (++i; i < f.size(); ++i, ++len) {
                if (f[i] != c) continue;
                if (i + 1 < f.size() && f[i + 1] == c) {
                    ++i;
                    continue;
                }
                break;
            }
            total += static_cast<double>(len) * scale.back();
        } else if (c == '(') {
            scale.push_back(scale.back() * pending);
            pending = 1.0;
        } else if (c == ')') {
            flush();
            if (scale.size() > 1) scale.pop_back();
        } else if (c == ',' || c == '/' || c == ':') {
            flush();
        }
    }
    flush();
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::fuzz::quiet();
    const std::string fmt(kx::fuzz::text(data, size));
    // Up to five items may each run the format once more by reversion.
    if (6.0 * output_bound(fmt) > 1.0e6) return 0;
    kx::fuzz::guarded([&] { (void)kx::fio::format(fmt); });
    kx::fuzz::guarded([&] { (void)kx::fio::format(fmt, 7, -1234567, 99.5, -0.01f, 1e300); });
    kx::fuzz::guarded([&] { (void)kx::fio::format(fmt, std::string("text"), true, 0.0, -99999498240.0); });
    return 0;
}
