// The methods of G, by their OPTION whichG codes: the one list of them for the G blocks of
// APY here and for G, its centring and its rules above (genomic/grm/options.hpp keeps a row
// of rules per method, g_method_table, and names the enum kx::grm::g_method).
//
// A step that depends on the method switches over g_method with a case for every method and
// no default, so that the compiler names each such step when a method is added (-Wswitch).
// A code read as an integer becomes a g_method only through g_method_of, which refuses the
// codes no method has.
#pragma once

#include <optional>

#include "util/array.hpp"

namespace kx::apy {

/// The methods of G (the number is the code of OPTION whichG).
enum class g_method : i4 { zz = 1, zdz = 2, zdz_uar = 3, weighted = 4, edm = 5 };

/// The method of an OPTION whichG code; nothing for a code no method has.
constexpr std::optional<g_method> g_method_of(i4 code) {
    const g_method m = static_cast<g_method>(code);
    switch (m) {
        case g_method::zz:
        case g_method::zdz:
        case g_method::zdz_uar:
        case g_method::weighted:
        case g_method::edm:
            return m;
    }
    return std::nullopt;
}

}  // namespace kx::apy
