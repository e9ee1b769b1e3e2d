// The format interpreter: any text as a format, fed items of every kind.
#include "fuzz_common.hpp"
#include "util/fio.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::fuzz::quiet();
    const std::string fmt(kx::fuzz::text(data, size));
    kx::fuzz::guarded([&] { (void)kx::fio::format(fmt); });
    kx::fuzz::guarded([&] { (void)kx::fio::format(fmt, 7, -1234567, 99.5, -0.01f, 1e300); });
    kx::fuzz::guarded([&] { (void)kx::fio::format(fmt, std::string("text"), true, 0.0, -99999498240.0); });
    return 0;
}
