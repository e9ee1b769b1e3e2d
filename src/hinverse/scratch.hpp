// Scratch channels for the APY blocks held as plain streams of doubles (the core block pp,
// the core-by-non-core block py, the non-core vector yy), their block plan, and the tagged
// block file that gathers them.  Namespace kx::hinverse.
//
// Scratch channels are unformatted streams on files of their own: each is created under a
// unique name in the temporary folder, exclusively (never an existing file, never a
// "fort.<n>" name that another file could hold), and is removed when its channel is closed,
// whatever the delete flag says, since no other name reaches it.
//
// The tagged block file, in sequential records:
//   tag_file | (ncore, nnoncore, scale) | tag_py | nnoncore records of ncore doubles |
//   tag_pp | ncore records, record j the values j..ncore of column j of pp |
//   tag_yy | one record of nnoncore doubles
// Every value is multiplied by scale unless scale is exactly 1; the size record holds scale
// as given.  With the ApyGi tags this is the version-1 ApyGi layout without its closing
// scale section.  The file is written under a temporary name and appears only complete.
#pragma once

#include <string>

#include "util/array.hpp"

namespace kx::hinverse {

/// The caller's description of a tagged block file (tags of 6 characters).
struct tagged_block_header {
    std::string tag_file = "APYGI ";
    i4 ncore = 0;     ///< order of the square block; length of each column of py
    i4 nnoncore = 0;  ///< columns of py; length of yy
    r8 scale = 1.0;
    std::string tag_pp = "Gpp   ";
    std::string tag_yy = "Gyy   ";
    std::string tag_py = "Gpy   ";
};

/// Opens ch1, ch2 and every element of chs as scratch streams, in that order; with fresh
/// (the default) each number comes from the free-unit finder and is stored back, else the
/// given numbers are used.  restart: each channel starts empty (a scratch file always does).
void open_block_channels(int& ch1, int& ch2, Vec<i4>& chs, bool fresh = true, bool restart = false);
/// Rewinds those of ch1, ch2 and chs that are open.
void rewind_block_channels(int ch1, int ch2, const Vec<i4>& chs);
/// Closes those of ch1, ch2 and chs that are open (a scratch file is removed; another file
/// only when del is true).
void close_block_channels(int ch1, int ch2, const Vec<i4>& chs, bool del);

/// Columns of ncore doubles that fit in mem megabytes (block_size = trunc((mem 2^20 - 1) /
/// (8 ncore)) + 1, at least 1) and the blocks of nnoncore columns that makes
/// ((nnoncore - 1) div block_size + 1).  ncore <= 0: one block of every column.
void apy_block_plan(i4 mem, i4 ncore, i4 nnoncore, i4& nblocks, i4* block_size = nullptr);

/// Copies pp, py and yy from their channels (streams: 8 k bytes per read of k doubles;
/// sequential: one record per read) into the tagged block file.  status: 0 written;
/// 1 a block size not positive, or a channel ran short (the inputs stay open, nothing is
/// left of the output); 2 the file is open already or cannot be created; 3 a write failed
/// (nothing is left of the output).  del: close the three inputs with deletion after success.
void write_tagged_block_file(const tagged_block_header& h, int ch_pp, int ch_py, int ch_yy, const std::string& file,
                             i4& status, bool del = false);

}  // namespace kx::hinverse
