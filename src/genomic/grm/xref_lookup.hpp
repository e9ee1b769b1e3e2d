// Look-up of an animal's line in the XrefID file (its genotyped index) by its renumbered
// pedigree ID.
#pragma once

#include <string_view>

#include "storage/types.hpp"
#include "util/array.hpp"

namespace kx::grm {

/// The table of the look-up: element (id, id) holds the XrefID line of animal id.
struct xrefid_lookup_state {
    sparsem::sparse_hashm xrefid_hash;
};

/// "ON" loads the XrefID file xref_file (trailing blanks not counted) into the table of st,
/// sized for the module pedigree's animal count (an ID at or below 0 is refused); any other
/// mode frees the table.  storage: the hash settings of the module's own tables.
void xrefid_lookup_switch(std::string_view mode, std::string_view xref_file, i4 animals,
                          sparsem::storage_settings& storage, xrefid_lookup_state& st);
/// The XrefID line of animal id, 0 when it is not listed.
i4 xrefid_lookup(i4 id, const sparsem::storage_settings& storage, const xrefid_lookup_state& st);

}  // namespace kx::grm
