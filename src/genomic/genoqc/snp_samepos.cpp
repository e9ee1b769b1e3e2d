// Markers at the same position: every marker whose chromosome and position the map gives
// to another marker too is removed (status 8), all of the group, not all but one.
//
// The positions are counted in a keyed record table whose key is the text "chr_pos"
// (both numbers in the fewest digits).  Every map row counts, removed markers included, so
// a group keeps its size whatever an earlier step removed; a marker that an earlier step
// removed keeps its own code.  The key field is 24 characters wide: a chromosome and a
// position of ten digits each with a sign take 22, so two positions never share a key.
#include <string>

#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/genoqc.hpp"
#include "util/db_hash.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace {

constexpr i4 key_length = 24;

std::string position_key(i4 chr, i4 pos) { return text::itoa(chr) + "_" + text::itoa(pos); }

}  // namespace

void find_same_position_snps(marker_status_t& marker_status, i4 msg, const genotype_state& genotypes,
                             const input_options& input) {
    const Mat<i4>& map = genotypes.snp_map;
    if (!input.map_given || map.rows() == 0)
        stop(fio::list_text("Map file not given, no information to check same position of SNPS"));
    const i8 n = std::min<i8>(map.rows(), marker_status.size());

    db_hash t;
    dbh::init_db(t);
    dbh::add_fields(t, "key", "char", key_length);
    dbh::add_fields(t, "count", "int");
    dbh::set_index(t, "key");
    dbh::align_db(t, 100);

    // First pass: the number of map rows at each position.
    for (i8 k = 1; k <= n; ++k) {
        dbh::insert_el_char(t, "key", position_key(map(k, 2), map(k, 3)));
        i4 c = 0;
        dbh::get_el_int(t, "count", c);
        dbh::insert_el_int(t, "count", c + 1);
    }
    // Second pass: every marker still in use at a shared position.
    i4 removed = 0;
    for (i8 k = 1; k <= n; ++k) {
        const std::string key = position_key(map(k, 2), map(k, 3));
        if (!dbh::find_key_char(t, key)) stop(fio::list_text("chr_pos", key, "not found"));
        i4 c = 0;
        dbh::get_el_int(t, "count", c);
        if (c <= 1 || marker_status(k) != 0) continue;
        marker_status(k) = status_code::same_position;
        ++removed;
        if (msg > 5) fio::write_list(io::STDOUT, "SNP at same position", c, map(k, 1), map(k, 2), map(k, 3));
    }
    if (removed >= 1) fio::write(io::STDOUT, "(A,I0)", " Removed SNP at same position: ", removed);
}

}  // namespace kx::grm
