// The module's message level, changed at run time and reported.
#include "genomic/gmatrix/gmatrix.hpp"
#include "util/fio.hpp"

namespace kx::grm {

void set_msg_level(i4 level, genomic_context& cx) {
    fio::print("** Setting MSG - old msg:", cx.msg, "new msg:", level);
    cx.msg = level;
}

}  // namespace kx::grm
