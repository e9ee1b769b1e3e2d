// Link of the interface to the supernodal solver.  While the solver's task front end is
// not part of the library, every task reports error 1 and kolt_available() is false, so
// the interface's callers keep the older package.
#include <string>

#include "sparse/detail/kolt_link.hpp"

namespace kx::sparseop::detail {

namespace {
constexpr i4 not_linked = 1;
}

bool kolt_linked() { return false; }
i4 kolt_run(KoltTask<i4>&) { return not_linked; }
i4 kolt_run(KoltTask<i8>&) { return not_linked; }
i4 kolt_block_inverse(i4, r8*, bool, bool) { return not_linked; }
void kolt_export(i4*, i4*, r8*) {}
void kolt_export8(i8*, i4*, r8*) {}
void kolt_reset() {}
std::string kolt_error(i4 code) {
    std::string t = code == not_linked ? "The supernodal solver is not available." : "Unknown error code " + std::to_string(code);
    t.resize(60, ' ');
    return t;
}

}  // namespace kx::sparseop::detail
