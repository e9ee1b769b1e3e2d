// Look-up of an animal's line in the XrefID file (its genotyped index) by its renumbered
// pedigree ID.
#pragma once

#include <string_view>

#include "storage/types.hpp"
#include "util/array.hpp"

namespace kx::grm {

struct genomic_context;

/// The table of the look-up: element (id, id) holds the XrefID line of animal id.
struct xrefid_lookup_state {
    sparsem::sparse_hashm xrefid_hash;
};

/// "ON" loads the XrefID file into the table (an ID at or below 0 is refused); any other
/// mode frees the table.
void xrefid_lookup_switch(std::string_view mode, genomic_context& cx);
void xrefid_lookup_switch(std::string_view mode);
/// The XrefID line of animal id, 0 when it is not listed.
i4 xrefid_lookup(i4 id, genomic_context& cx);
i4 xrefid_lookup(i4 id);

}  // namespace kx::grm
