// The context forms of the genotype input and quality control (genoqc): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.
#pragma once

#include "genomic/grm/context.hpp"
#include "genomic/genoqc/genoqc.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/genoqc/g_panels.hpp"

namespace kx::grm {

// ---- genotype reading, map files, selection, diagonal checks, the QC driver ------------------




// ---- parent-progeny checks, later QC steps, exports, LD, G panels --------------------------------

inline void check_mendelian_conflicts(i4& verify_parentage, marker_status_t& marker_status) {
    check_mendelian_conflicts(verify_parentage, marker_status, default_context());
}
inline void seek_parent(i4 animal, const marker_status_t& marker_status, i4 role, Mat<i4>& newped,
                        genomic_context& cx) {
    seek_parent(animal, marker_status, role, newped, detail::matrix_view(cx), cx.msg, cx.opt.qc,
                cx.opt.files, cx.ped, cx.genotypes);
}
inline void seek_parent(i4 animal, const marker_status_t& marker_status, i4 role, Mat<i4>& newped) {
    seek_parent(animal, marker_status, role, newped, default_context());
}

inline void count_trio_conflicts(VecView<const std::int8_t> sire, VecView<const std::int8_t> dam,
                                 VecView<const std::int8_t> progeny, i4& count, VecView<i4>* per_marker,
                                 const VecView<const std::int8_t>* mask, genomic_context& cx) {
    count_trio_conflicts(sire, dam, progeny, count, per_marker, mask, cx.genotypes);
}
inline void count_trio_conflicts(VecView<const std::int8_t> sire, VecView<const std::int8_t> dam,
                                 VecView<const std::int8_t> progeny, i4& count, VecView<i4>* per_marker = nullptr,
                                 const VecView<const std::int8_t>* mask = nullptr) {
    count_trio_conflicts(sire, dam, progeny, count, per_marker, mask, default_context());
}
inline bool exceeds_exclusion_threshold(i4 count, i4 divisor, genomic_context& cx) {
    return exceeds_exclusion_threshold(count, divisor, cx.opt.qc);
}
inline bool exceeds_exclusion_threshold(i4 count, i4 divisor) {
    return exceeds_exclusion_threshold(count, divisor, default_context());
}
inline i4 trio_conflict_count(VecView<const std::int8_t> parent1, VecView<const std::int8_t> parent2,
                              VecView<const std::int8_t> progeny, genomic_context& cx) {
    return trio_conflict_count(parent1, parent2, progeny, cx.genotypes);
}
inline i4 trio_conflict_count(VecView<const std::int8_t> parent1, VecView<const std::int8_t> parent2,
                              VecView<const std::int8_t> progeny) {
    return trio_conflict_count(parent1, parent2, progeny, default_context());
}
inline bool conflict_exceeds_threshold(i4 count, i4 compared, std::string_view kind, genomic_context& cx) {
    return conflict_exceeds_threshold(count, compared, kind, cx.opt.qc);
}
inline bool conflict_exceeds_threshold(i4 count, i4 compared, std::string_view kind = {}) {
    return conflict_exceeds_threshold(count, compared, kind, default_context());
}

inline void write_clean_map(const marker_status_t& marker_status) { write_clean_map(marker_status, default_context()); }
inline void write_clean_chrinfo(const marker_status_t& marker_status) {
    write_clean_chrinfo(marker_status, default_context());
}
inline void write_clean_extra_info(const Vec<i4>& animal_status) {
    write_clean_extra_info(animal_status, default_context());
}
inline void find_same_position_snps(marker_status_t& marker_status) {
    find_same_position_snps(marker_status, default_context());
}
inline void H2GC(marker_status_t& marker_status) { H2GC(marker_status, default_context()); }
inline void export_plink(i4 mode, const marker_status_t& marker_status, std::optional<bool> clean = std::nullopt) {
    export_plink(mode, marker_status, clean, default_context());
}
inline void export_cervus(const marker_status_t& marker_status) { export_cervus(marker_status, default_context()); }
inline void export_snps_sp() { export_snps_sp(default_context()); }
inline void export_gensel(const marker_status_t& marker_status) { export_gensel(marker_status, default_context()); }
inline void export_hsphase(const marker_status_t& marker_status) { export_hsphase(marker_status, default_context()); }

inline i4 icar_verify(i4 c, i4 a, i4 b, i4 t, std::string_view type, i4 s, genomic_context& cx) {
    return icar_verify(c, a, b, t, type, s, cx.genotypes.icar);
}
inline i4 icar_verify_pair(i4 c, i4 a, i4 b, i4 t, i4 s, genomic_context& cx) {
    return icar_verify_pair(c, a, b, t, s, cx.genotypes.icar);
}
inline i4 icar_verify_trio(i4 c, i4 a, i4 b, i4 t, i4 s, genomic_context& cx) {
    return icar_verify_trio(c, a, b, t, s, cx.genotypes.icar);
}
inline i4 icar_verify(i4 c, i4 a, i4 b, i4 t, std::string_view type, i4 s) {
    return icar_verify(c, a, b, t, type, s, default_context());
}
inline i4 icar_verify_pair(i4 c, i4 a, i4 b, i4 t, i4 s) { return icar_verify_pair(c, a, b, t, s, default_context()); }
inline i4 icar_verify_trio(i4 c, i4 a, i4 b, i4 t, i4 s) { return icar_verify_trio(c, a, b, t, s, default_context()); }
inline void icar_setup(i4 nmarkers, r4& call_rate, genomic_context& cx) {
    icar_setup(nmarkers, call_rate, cx.genotypes.icar);
}
inline void icar_setup(i4 nmarkers, r4& call_rate) { icar_setup(nmarkers, call_rate, default_context()); }


}  // namespace kx::grm
