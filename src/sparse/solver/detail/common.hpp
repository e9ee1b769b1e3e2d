// Private helpers of the solver: progress lines and fixed-width number fields.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sparse/solver/kolt.hpp"
#include "util/io.hpp"

namespace kx::kolt::detail {

/// Lines of the drivers print only when |verbosity| >= 3.
inline bool talk(i4 verbosity) { return std::abs(static_cast<long>(verbosity)) >= 3; }

/// Integer right-justified in w columns (asterisks when it does not fit).
inline std::string iw(i8 v, int w) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}
/// Fixed-point real in w columns with d decimals.
inline std::string fw(double v, int w, int d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
    std::string s(buf);
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return s;
}
inline void say(std::string_view line) { io::write_text(io::STDOUT, line); }

}  // namespace kx::kolt::detail

namespace kx::kolt::detail {

/// 1-based view of a caller's bare array (p points at element 1).
template <class T>
struct A1 {
    T* p;
    T& operator()(i8 i) const { return p[i - 1]; }
};
template <class T> A1<T> one_based(T* p) { return A1<T>{p}; }

}  // namespace kx::kolt::detail
