// The levelled message writer and the free channel finder of the quality-control program,
// also used by the pedigree pre-reads that it shares with the H-inverse blocks.
//
// Vocabulary
//   screen level   a message reaches standard output when it is above 0.
//   log channel    a message reaches this channel when the channel is open; -1 means no
//                  log (channels of io::open_new are negative too, and count like any
//                  other).  The log copy is written before the screen copy.
//
// Thread safety: no shared state; a channel is used by one thread at a time.
#pragma once

#include <optional>
#include <string_view>

#include "util/array.hpp"

namespace kx::io {

/// Writes text without its trailing blanks as one line to the log channel (when not -1 and
/// open) and then to standard output (when screen_level > 0).  lines_before and lines_after
/// empty lines go to the same places, log first, before and after the text.
void qc_message(std::string_view text, i4 screen_level, i4 log_channel, i4 lines_before = 0, i4 lines_after = 0);

/// First channel from `first` (else `start`, else 10) up to 1000 that is not open; -1 when
/// all are open.  The channel is not reserved.
i4 qc_free_unit(std::optional<i4> start = std::nullopt, std::optional<i4> first = std::nullopt);

}  // namespace kx::io
