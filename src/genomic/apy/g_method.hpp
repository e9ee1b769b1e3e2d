// The methods of G, by their OPTION whichG codes, and what each asks of the steps around G:
// the one list of them for the G blocks of APY here and for G, its centring and its option
// reader above (genomic/grm/options.hpp names them in kx::grm).
//
// g_method_table holds one row per method; a code is a method exactly when it has a row, so
// the codes, the methods and their rules cannot drift apart.  A step that depends on the
// method reads its rule from the row (g_rule), or switches over g_method with a case for
// every method and no default, so that the compiler names each such step when a method is
// added (-Wswitch).  A code read as an integer becomes a g_method only through g_method_of,
// which refuses the codes no method has.
#pragma once

#include <array>
#include <optional>

#include "util/array.hpp"

namespace kx::apy {

/// The methods of G (the number is the code of OPTION whichG).
enum class g_method : i4 { zz = 1, zdz = 2, zdz_uar = 3, weighted = 4, edm = 5 };

/// What a method of G asks of the steps around it.
struct g_method_rules {
    g_method method;
    /// whichfreq, whichfreqScale and whichScale the reader sets for the method (0: the
    /// options stand as given).
    i4 whichfreq, whichfreqScale, whichScale;
    /// Centring: each marker is scaled by 1/sqrt(2p(1-p)) (G = ZDZ').
    bool centre_by_d;
    /// The denominator k of G = ZZ'/k sums 2p(1-p) of the scale frequencies over the
    /// markers (each animal's called markers, for its own k); without it the markers are
    /// counted.
    bool k_from_scale_freq;
    /// The APY G is built by this method.
    bool apy;
    /// The diagonal is replaced by the UAR form after the product.
    bool uar;
    /// G can be summed panel by panel from the packed codes (no value of an animal is needed
    /// beyond the marker in hand).
    bool panels;
};

inline constexpr std::array<g_method_rules, 5> g_method_table{{
    {g_method::zz, 0, 0, 0, false, true, true, false, true},
    {g_method::zdz, 2, 2, 1, true, false, false, false, true},
    {g_method::zdz_uar, 2, 2, 1, true, false, true, true, false},
    {g_method::weighted, 2, 2, 1, false, false, false, false, true},
    {g_method::edm, 1, 1, 4, false, false, false, false, false},
}};

/// The rules of an OPTION whichG code; nullptr for a code no method has.
constexpr const g_method_rules* g_method_rules_of(i4 code) {
    for (const g_method_rules& r : g_method_table)
        if (static_cast<i4>(r.method) == code) return &r;
    return nullptr;
}

/// The method of an OPTION whichG code; nothing for a code no method has.
constexpr std::optional<g_method> g_method_of(i4 code) {
    const g_method_rules* r = g_method_rules_of(code);
    return r != nullptr ? std::optional<g_method>(r->method) : std::nullopt;
}

/// One rule of a code; false for a code no method has.
constexpr bool g_rule(i4 code, bool g_method_rules::*rule) {
    const g_method_rules* r = g_method_rules_of(code);
    return r != nullptr && r->*rule;
}
/// One rule of a method.
constexpr bool g_rule(g_method method, bool g_method_rules::*rule) { return g_rule(static_cast<i4>(method), rule); }

}  // namespace kx::apy
