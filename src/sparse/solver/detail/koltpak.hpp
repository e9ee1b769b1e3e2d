// Private links between the task dispatcher and the state, export, report and utility
// routines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sparse/solver/kolt.hpp"
#include "sparse/solver/numeric.hpp"

namespace kx::kolt::detail {

/// Drops the remembered pattern of st (after a reset or a state load).
void koltpak_forget_pattern(kolt_state& st);

/// The storage of st as explicit arrays, the values set up first (ensure_factor_values);
/// absent arrays give null pointers (callers test the status first).
Sx2Ref state_sx2(kolt_state& st);

/// Opens file (outer blanks removed by the caller) as formatted text on the lowest free
/// channel of 10..1000: for writing (replaced) or reading (must exist).  Returns the
/// channel; -1 with info -1 when none is free, -1 with info -2 when the open fails.
i4 open_text_channel(std::string_view file, bool for_write, i4& info);

/// Visits the stored elements of supernode s column by column, each column from its
/// diagonal down: the rows of the diagonal block, then (ordinary layout) the listed rows
/// below it.  fn(c, r, i, pos): local column c (0-based), local row r (0-based; w + l for
/// the l-th listed row), equation row i, 1-based position in ELNZ.
template <class Fn>
void walk_snode(const Sx2Ref& f, i4 s, Fn&& fn) {
    const i4 first = f.first(s);
    const i8 w = f.width(s);
    const i8 nb = f.nrows(s);
    const i8 b = f.extlnz[s - 1];
    const bool packed = f.packed(s);
    const i8 K = packed ? snode_panel_count(w, f.p) : 0;
    for (i8 c = 0; c < w; ++c) {
        for (i8 r = c; r < w; ++r)
            fn(c, r, static_cast<i4>(first + r), packed ? b + panel_offset(r, c, K, f.p) : b + c * w + r);
        if (packed) continue;
        for (i8 l = 0; l < nb; ++l) fn(c, w + l, f.bsub[f.row0(s) - 1 + l], b + w * w + c * nb + l);
    }
}

/// Number of supernodes the walkers cover: sol2snode(neq), 0 when neq < 1.
inline i4 walked_snodes(const Sx2Ref& f) { return f.neq > 0 ? f.sol2snode[f.neq - 1] : 0; }

/// A caller's text cut or blank-padded to 80 characters (80 blanks when absent).
inline std::string text80(std::optional<std::string_view> t) {
    std::string s(t ? *t : std::string_view{});
    s.resize(80, ' ');
    return s;
}

}  // namespace kx::kolt::detail
