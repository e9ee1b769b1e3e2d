// The older package's back end of the sparse operation interface, as its callers see it: how
// its ordering opens the file it leaves behind.
#pragma once

#include "sparse/sparseop.hpp"
#include "util/io.hpp"

namespace kx::sparseop {

/// How the ordering ("fac" through DORVIK) opens dorvik_ordering_file: the channel layer's
/// default open, to be read and written, so the file is written in place under its own name.
/// The back end opens it with these and nothing else; a program that checks the files of its
/// run before its first write learns from them how the file is written (io::write_of).
inline constexpr io::OpenOpts dorvik_ordering_open = {};

}  // namespace kx::sparseop
