// The expression parser: any text compiled against two names, then evaluated.
#include <vector>

#include "fuzz_common.hpp"
#include "util/expr_parser.hpp"

// Compiles the input as an expression over a and b, then evaluates it by two routes with different
// values, but only when the status after compiling is ok.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::fuzz::quiet();
    std::string t(kx::fuzz::text(data, size));
    kx::fuzz::guarded([&] {
        // Releasing first clears whatever an earlier input left behind if a stop skipped the
        // release at the end.
        kx::expr_release();
        kx::expr_compile(t, {"a", "b"});
        if (kx::expr_status() == "ok") {
            (void)kx::expr_evaluate_guarded(std::vector<kx::r8>{1.5, -2.0});
            (void)kx::expr_evaluate_held(std::vector<kx::r8>{0.25, 3.0});
        }
        kx::expr_release();
    });
    return 0;
}
