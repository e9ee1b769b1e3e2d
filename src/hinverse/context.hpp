// State of the H-inverse blocks module (namespace kx::hinverse).
//
// Everything the module keeps between calls lives in one hinverse_context, passed last by
// reference; the forms without it use the process default instance.  Nothing here is
// locked: calls that share one context must not overlap.
#pragma once

#include "storage/types.hpp"
#include "util/array.hpp"
#include "util/clock.hpp"
#include "util/threads.hpp"

namespace kx::hinverse {

struct hinverse_context {
    /// The weight of the first parent of the honey-bee types: the single-precision 0.367.
    r8 bees_P = static_cast<r8>(0.367f);
    /// The module's keyed timer (hinv_timer).
    clk::Stopwatch timer;
    /// Team rule of the A22 column loops; work = columns x (animals + metafounders).  The
    /// caller's `threads` becomes the cap; smaller work runs on the calling thread.
    ThreadRule column_rule{.serial_below = 1 << 20};
    /// Team rule of the conditional-variance loop of the APY G factor; work = nCore x nNoncore.
    ThreadRule variance_rule{.serial_below = 1 << 18};
    /// Line of the pedigree file at which the last A-inverse read failed (0: none).
    i4 error_line = 0;
    /// Storage settings of the module's hash tables (the A-inverse): the row/column probe,
    /// power-of-two slot counts, doubled past 80 % full, as every hash table is made under.
    sparsem::storage_settings storage{.hash_growth = 2.0f, .hash_fill_limit = 0.8f, .hash_pow2 = sparsem::kTrue};
};

/// The process default instance.
hinverse_context& default_context();

}  // namespace kx::hinverse
