// The run record of ZETQON: initialisation, detaching, ID texts.
#include "qc/qc_state.hpp"

#include "util/text.hpp"

namespace kx::qc {

void qc_state_init(qc_context& s) { s = qc_context{}; }

void qc_detach_state_arrays(qc_context& s) {
    s.genotypes_pack32.clear();
    s.genotypes_int8.clear();
    s.genotypes_real64.clear();
    s.xrefid_numbers.clear();
    s.allele_frequencies.clear();
    s.marker_chromosome.clear();
    s.sex_chromosomes.clear();
    s.exclude_chromosomes.clear();
    s.skip_chromosomes.clear();
    s.marker_flags.clear();
    s.animal_flags.clear();
    s.marker_keep_mask.clear();
    s.marker_removed.clear();
    s.id_slot.clear();
}

void qc_detach_state(qc_context& s) {
    qc_detach_state_arrays(s);
    s.log_channel = qc_free_unit();
    // Code 0 lies outside the cleanup lists, which cover codes from 1 on, so it is set here by
    // itself; the other codes keep their checked flags.
    s.marker_flag_checked[marker_ok] = qc_true;
    s.animal_flag_checked[animal_ok] = qc_true;
}

std::string qc_animal_id_text(i4 position, const qc_context& s) {
    const i4 words = s.id_table.keylen;
    // Four characters per key word: keylen 5 gives 20 blanks. The max keeps a negative keylen from
    // becoming a huge size.
    std::string id(static_cast<std::size_t>(4 * std::max(words, 0)), ' ');
    // The bounds are tested before id_slot is read below; a position outside them yields the blank
    // text.
    if (!table_ready(s.id_table) || position < s.id_slot.lb() || position > s.id_slot.ub()) return id;
    const i8 slot = s.id_slot(position);
    // Slots are columns counted from 1, so slot 0 also yields blanks.
    if (slot < 1 || slot > s.id_table.table.cols()) return id;
    key_to_text(4 * words, &s.id_table.table(1, slot), id);
    return id;
}

}  // namespace kx::qc
