// XrefID look-up: the file's first items loaded into a hash table, one diagonal element each.
#include "genomic/grm/xref_lookup.hpp"

#include <algorithm>
#include <string>

#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::grm {

// Loads the animal IDs of an XrefID file into a hash table and answers look-ups from it. Mode "ON"
// must run before xrefid_lookup can find an animal; a second "ON" frees the old table before
// filling a new one. The first item of each line is the key, and the line's number is the value.
void xrefid_lookup_switch(std::string_view mode, std::string_view xref_file, i4 animals,
                          sparsem::storage_settings& storage, xrefid_lookup_state& st) {
    sparsem::sparse_hashm& h = st.xrefid_hash;
    if (mode != "ON") {
        sparsem::free_hashm(h);
        return;
    }
    const std::string file(text::trim(xref_file));
    const int open_before = io::unit_of(file);
    io::Unit owned;
    int unit = open_before;
    // A file that is already open is read through its existing unit, which is left rewound at the
    // end; its former read position is lost.
    if (open_before != io::NO_UNIT) {
        io::rewind(unit);
    } else {
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.action = io::Action::Read;
        owned = io::Unit::open_free(file, o, 25, 100);
        unit = owned.get();
    }
    sparsem::free_hashm(h);
    // At least 1, so that a pedigree without animals still gives a table of valid order.
    sparsem::init_hashm(h, std::max<i4>(animals, 1), std::nullopt, {}, storage);
    for (i4 n = 1;; ++n) {
        i4 id = 0;
        if (fio::read_list(unit, id) != io::ReadStatus::Ok) break;
        if (id <= 0)
            stop(fio::list_text("Error: animal ID", id, "at or below 0 at line", n, "of file ", file));
        sparsem::add_hashm(static_cast<r8>(n), id, id, h, storage);
    }
    if (open_before != io::NO_UNIT) io::rewind(unit);
}

i4 xrefid_lookup(i4 id, const sparsem::storage_settings& storage, const xrefid_lookup_state& st) {
    const sparsem::sparse_hashm& h = st.xrefid_hash;
    // An ID outside the table's order is not listed (the table's own check would stop).
    if (h.status == 1 && (id < 1 || id > h.n)) return 0;
    return static_cast<i4>(sparsem::get_hashm(id, id, h, storage));
}

}  // namespace kx::grm
