// G from the packed genotypes in panels of markers: no step holds the whole centred matrix.
//
// A panel of markers is decoded from the two-bit codes into a block of doubles, one column of
// `panel` values per animal (the centred, scaled and weighted value of each code, 0 for a
// missing one), and added to the lower triangle of G by BLAS calls on fixed blocks of G:
// `tile` rows by `tile` columns, each diagonal block cut into its two diagonal halves (a
// rank-k update each) and the block between them.  The panels are added one after the other
// in marker order and each block is one call on one thread, so the sums do not depend on the
// team: G is the same bit for bit on any thread count.  The cut into blocks depends on n and
// `tile` only, never on the machine or the team.
#pragma once

#include <vector>

#include "genomic/gpack/gpack.hpp"
#include "genomic/grm/genotypes.hpp"

namespace kx::grm::detail {

/// Markers per panel and rows (and columns) per block of G by default (src/genomic/README.md
/// says why these).
inline constexpr i4 g_panel_markers = 512, g_tile_rows = 768;

/// Whether G of method whichG can be formed from the packed codes in panels: the genotypes are
/// held only as codes with the centring pending, and the method needs no whole matrix (the
/// UAR diagonal and the distance kernels read every value of an animal at once).
bool g_from_panels(const genotype_state& g, i4 whichG);

/// Every value code c of marker j (1-based) stands for: value[4 (j-1) + c], code 0 (missing)
/// gives 0 (the values the centred matrix is built from, too).  The value of a called code is ((g - 2p) * scale) * weight as the centring leaves
/// it, times root(j) when root is given (the marker weights of method 4).
std::vector<r8> panel_code_values(const genotype_state& g, const std::vector<r8>* root);

/// G(lower) += sum over the markers of v v' with v the values of a marker's codes (table as
/// panel_code_values gives it), then the upper triangle mirrored.  G is n x n column-major,
/// packed holds one column of words per animal.  panel is taken down to a multiple of 16
/// (16 at least); tile is at least 1.
void panel_product(r8* G, const Mat<gpack::w32>& packed, i4 n, i4 m, const std::vector<r8>& value,
                   i4 panel = g_panel_markers, i4 tile = g_tile_rows);

/// Sum over the animals and markers of the squared values, from the counts of each code:
/// the trace of the product before it is formed.
r8 panel_square_sum(const Mat<gpack::w32>& packed, i4 n, i4 m, const std::vector<r8>& value);

}  // namespace kx::grm::detail
