#include "util/fpenv.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace kx {
void set_ftz_daz() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(_mm_getcsr() | 0x8040u);  // bit 15 FTZ, bit 6 DAZ
#endif
}
}  // namespace kx
