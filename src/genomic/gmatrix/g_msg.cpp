// The module's message level, changed at run time and reported.
#include "genomic/gmatrix/gmatrix.hpp"
#include "util/fio.hpp"

namespace kx::grm {

void set_msg_level(i4 level, i4& msg) {
    fio::print("** Setting MSG - old msg:", msg, "new msg:", level);
    msg = level;
}

}  // namespace kx::grm
