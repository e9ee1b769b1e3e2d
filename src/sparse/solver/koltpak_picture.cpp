// Sparsity pictures of a compressed-row pattern: a bitmap and two pixmaps (density of
// each block, dominant group of each block), one pixel per block of equations.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "sparse/solver/koltpak_util.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::kolt {
namespace {

/// Pixel geometry: c x c pixels, h equations per band.
struct Grid {
    i8 c = 0, h = 1, neq = 0;
    // The picture has at most one pixel per equation, whatever size is asked for.
    Grid(i4 size, i4 n) : c(std::min(size, n)), neq(n) {
        if (c < 1) return;
        // The band height is n / c rounded up, so c bands cover all equations. For n = 10 and c =
        // 4, h is 2 + 1 = 3 with bands of 3, 3, 3 and 1; for c = 7, h is 2 and the last two pixels
        // stay without equations.
        h = std::max<i8>(n / c, 1) + (n % c != 0 ? 1 : 0);
    }
    // Rounds up: with h = 3, equations 1 to 3 fall in band 1 and equation 4 in band (4 + 2) / 3 =
    // 2.
    i8 band(i8 e) const { return (e + h - 1) / h; }
    /// 0-based counter of pixel (I, J), I <= J.
    i8 index(i8 I, i8 J) const { return (J - 1) + (I - 1) * (2 * c - I) / 2; }
    // Size of the packed upper triangle that index() walks row by row. For c = 4 there are 10
    // cells: pixel (1,1) is 0, (2,2) is 1 + 1 * 6 / 2 = 4 and (4,4) is 3 + 3 * 4 / 2 = 9, the
    // last.
    i8 cells() const { return c * (c + 1) / 2; }
    /// Equations in band b.
    i8 members(i8 b) const { return std::min(neq - (b - 1) * h, h); }
    // The number of elements a pixel can hold without duplicates. With h = 3, a full diagonal
    // pixel holds the 6 of a triangle and a full off-diagonal pixel 9.
    i8 capacity(i8 I, i8 J) const {
        const i8 mi = members(I), mj = members(J);
        // Bands past the last equation get a member count of zero or less; without this test two
        // negative counts would multiply to a positive capacity.
        if (mi <= 0 || mj <= 0) return 0;
        return I == J ? mi * (mi + 1) / 2 : mi * mj;
    }
};

/// One pass over the stored elements: fn(k, counter index) for every element whose
/// pixel lies inside the picture.
template <class IA, class Fn>
void count_pixels(const Grid& g, i4 neq, const IA* ia, const i4* ja, const i4* p, Fn&& fn) {
    for (i4 r = 1; r <= neq; ++r)
        for (i8 k = ia[r - 1]; k < static_cast<i8>(ia[r]); ++k) {
            const i8 c = ja[k - 1];
            if (c < 1 || c > neq) continue;
            // p, when given, holds the drawn position of each equation; without it the input order
            // is drawn.
            const i8 e1 = p ? p[r - 1] : r, e2 = p ? p[c - 1] : c;
            // Ordering the pair folds each element into the upper triangle, wherever the
            // permutation puts it. Duplicates are counted each time.
            const i8 I = g.band(std::min(e1, e2)), J = g.band(std::max(e1, e2));
            if (I < 1 || J > g.c || I > g.c) continue;
            fn(k, g.index(I, J));
        }
}

// Pixel characters, matched by position with the colour tables below, so order and length must
// stay the same in both. The blank is for the suppressed upper half, '-' for an empty pixel.
constexpr std::array<char, 13> kKeys = {' ', '-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '*'};
using Colours = std::array<const char*, 13>;
constexpr Colours kPlain = {"#ffffff", "#ffffff", "#000000", "#000000", "#000000", "#000000", "#000000",
                            "#000000", "#000000", "#000000", "#000000", "#000000", "#000000"};
constexpr Colours kScheme1 = {"#ffffff", "#ffffff", "#777777", "#777777", "#777777", "#777777", "#777777",
                              "#777777", "#333333", "#333333", "#333333", "#333333", "#000000"};
constexpr Colours kScheme2 = {"#ffffff", "#ffffff", "#eeeeee", "#bbbbbb", "#999999", "#777777", "#666666",
                              "#555555", "#444444", "#333333", "#222222", "#111111", "#000000"};
constexpr Colours kScheme3 = {"#ffffff", "#ffffff", "#eaeff9", "#d3def1", "#a3bce2", "#88abda", "#6c9bd2",
                              "#187fc4", "#0068b7", "#0062ac", "#004077", "#003567", "#000000"};
constexpr Colours kGroups = {"#ffffff", "#000000", "#999999", "#333333", "#0000ff", "#0000ff", "#0000ff",
                             "#0000ff", "#0000ff", "#0000ff", "#0000ff", "#0000ff", "#ff0000"};

// Scheme 4, or none, selects the group table only for the group picture. For the density picture
// the same values fall through to the plain table.
const Colours& scheme_colours(std::optional<i4> scheme, bool groups) {
    if (groups && (!scheme || *scheme == 4)) return kGroups;
    switch (scheme.value_or(0)) {
        case 1: return kScheme1;
        case 2: return kScheme2;
        case 3: return kScheme3;
        default: return kPlain;
    }
}

/// Writes the pixmap; key(r, s) gives the character of pixel (r, s).
template <class Key>
void write_pixmap(i4 unit, std::string_view name, const Grid& g, const Colours& colours, bool lower, Key&& key) {
    fio::write(unit, "(A)", "static char " + std::string(name) + "[] = {");
    // The XPM header gives width, height, number of colours and characters per pixel. The 13 must
    // equal the length of kKeys, as that many colour lines follow before the pixel rows.
    fio::write(unit, "(A,4I10,A)", "\"", g.c, g.c, 13, 1, "\",");
    for (std::size_t q = 0; q < kKeys.size(); ++q)
        fio::write(unit, "(A)", std::string("\"") + kKeys[q] + " c " + colours[q] + "\",");
    for (i8 r = 1; r <= g.c; ++r) {
        fio::write_na(unit, "(A)", "\"");
        for (i8 s = 1; s <= g.c; ++s) {
            // Only the upper triangle is counted, so a pixel below the diagonal takes the
            // character of its mirror image. With lower set, those right of the diagonal are
            // blanked instead.
            const char ch = (lower && r < s) ? ' ' : key(std::min(r, s), std::max(r, s));
            fio::write_na(unit, "(A)", std::string(1, ch));
        }
        fio::write(unit, "(A)", "\",");
    }
    fio::write(unit, "(A)", "};");
}

}  // namespace

// Draws a pixel black when its block holds at least one stored element, mirrored to the full
// square. The counts are gathered first and written as XBM text row by row.
template <class IA>
void kolt_sparsity_xbm(i4 unit, i4 size, i4 neq, const IA* ia, const i4* ja, const i4* p) {
    const Grid g(size, neq);
    if (g.c < 1) return;  // nothing to draw (the band width would divide by zero)
    std::vector<i8> count(static_cast<std::size_t>(g.cells()), 0);
    count_pixels(g, neq, ia, ja, p, [&](i8, i8 at) { ++count[static_cast<std::size_t>(at)]; });
    fio::write(unit, "(A,I10)", "#define sparse_width ", g.c);
    fio::write(unit, "(A,I10)", "#define sparse_height", g.c);
    fio::write(unit, "(A)", "static unsigned sparse_bits[] = {");
    // Each row is padded to whole bytes: a width of 10 takes 2 bytes.
    const i8 bytes = (g.c + 7) / 8;
    for (i8 r = 1; r <= g.c; ++r) {
        for (i8 b = 0; b < bytes; ++b) {
            unsigned v = 0;
            for (i8 bit = 0; bit < 8; ++bit) {
                // XBM puts the leftmost pixel in the lowest bit, so pixels 1 and 3 alone give
                // 0x05.
                const i8 s = 8 * b + bit + 1;
                // The width test comes first, as it keeps the padding bits at 0 and index() within
                // the counters.
                if (s <= g.c && count[static_cast<std::size_t>(g.index(std::min(r, s), std::max(r, s)))] > 0)
                    v |= 1u << bit;
            }
            char buf[8];
            std::snprintf(buf, sizeof buf, "0x%02X", v);
            std::string item(buf);
            // The comma is left out only after the very last byte of the picture.
            if (!(r == g.c && b == bytes - 1)) item += ",";
            fio::write_na(unit, "(A)", item);
            if (b > 0 && b % 10 == 0) fio::write(unit, "(A)", "");
        }
        // Ends the row's line; after a last byte at a multiple of ten this is an empty line.
        fio::write(unit, "(A)", "");
    }
    fio::write(unit, "(A)", "};");
}

// Shades each pixel by the stored share of the elements its block could hold. The counts are taken
// in one pass and turned into characters while the pixmap is written.
template <class IA>
void kolt_sparsity_xpm(i4 unit, i4 size, i4 neq, const IA* ia, const i4* ja, const i4* p, std::optional<i4> scheme,
                       std::optional<bool> lower) {
    if (size < 1) return;
    const Grid g(size, neq);
    if (g.c < 1) return;
    std::vector<i8> count(static_cast<std::size_t>(g.cells()), 0);
    count_pixels(g, neq, ia, ja, p, [&](i8, i8 at) { ++count[static_cast<std::size_t>(at)]; });
    write_pixmap(unit, "sparse_density", g, scheme_colours(scheme, false), lower.value_or(false), [&](i8 I, i8 J) {
        const i8 E = count[static_cast<std::size_t>(g.index(I, J))];
        const i8 D = g.capacity(I, J);
        // Testing for an empty pixel first also covers a capacity of 0, so the division below
        // cannot meet it.
        if (E == 0) return '-';
        // Duplicates can push the count past the capacity. Sending such pixels to '*' keeps the
        // share below 1 and the character within '0' to '9'.
        if (E >= D) return '*';
        // The digit is the share in tenths, rounded down: 4 of 9 elements give 4.44 and so '4'.
        return static_cast<char>('0' + static_cast<int>(std::floor(10.0 * static_cast<double>(E) / D)));
    });
}

// Marks each pixel with the group that has the most stored elements in it. group runs parallel to
// ja, one number for each stored element and not for each equation.
template <class IA>
void kolt_sparsity_xpm_groups(i4 unit, i4 size, i4 neq, const IA* ia, const i4* ja, i4 ngroups, const i4* group,
                              const i4* p, std::optional<i4> scheme, std::optional<bool> lower) {
    if (size < 1 || ngroups < 1) return;
    const Grid g(size, neq);
    if (g.c < 1) return;
    const std::size_t cells = static_cast<std::size_t>(g.cells());
    // One full set of cells for each group, laid end to end, so memory grows with ngroups times
    // the cells.
    std::vector<i8> count(cells * static_cast<std::size_t>(ngroups), 0);
    count_pixels(g, neq, ia, ja, p, [&](i8 k, i8 at) {
        const i4 q = group[k - 1];
        // Elements with a group outside 1..ngroups are ignored; a pixel that holds nothing else is
        // drawn as empty.
        if (q >= 1 && q <= ngroups) ++count[static_cast<std::size_t>(q - 1) * cells + static_cast<std::size_t>(at)];
    });
    write_pixmap(unit, "sparse_group", g, scheme_colours(scheme, true), lower.value_or(false), [&](i8 I, i8 J) {
        const std::size_t at = static_cast<std::size_t>(g.index(I, J));
        i8 best = 0, sum = 0;
        i4 who = 0;
        for (i4 q = 1; q <= ngroups; ++q) {
            const i8 v = count[static_cast<std::size_t>(q - 1) * cells + at];
            sum += v;
            // The strict comparison gives a tie to the lowest group number.
            if (v > best) {
                best = v;
                who = q;
            }
        }
        if (sum == 0) return '-';
        // One character per pixel leaves no room for two digits, so groups from 10 on share '*'.
        return who >= 10 ? '*' : static_cast<char>('0' + who);
    });
}

template void kolt_sparsity_xbm<i4>(i4, i4, i4, const i4*, const i4*, const i4*);
template void kolt_sparsity_xbm<i8>(i4, i4, i4, const i8*, const i4*, const i4*);
template void kolt_sparsity_xpm<i4>(i4, i4, i4, const i4*, const i4*, const i4*, std::optional<i4>,
                                    std::optional<bool>);
template void kolt_sparsity_xpm<i8>(i4, i4, i4, const i8*, const i4*, const i4*, std::optional<i4>,
                                    std::optional<bool>);
template void kolt_sparsity_xpm_groups<i4>(i4, i4, i4, const i4*, const i4*, i4, const i4*, const i4*,
                                           std::optional<i4>, std::optional<bool>);
template void kolt_sparsity_xpm_groups<i8>(i4, i4, i4, const i8*, const i4*, i4, const i4*, const i4*,
                                           std::optional<i4>, std::optional<bool>);

}  // namespace kx::kolt
