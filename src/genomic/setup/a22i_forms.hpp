// The context forms of the A22-inverse components (a22i): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.  Two are set-up steps of their own (a22i_forms.cpp): the components by
// A22 method, which extract the reduced pedigree through the pedigree side's routines on the
// context, and T, whose beta form may build them.
#pragma once

#include <optional>
#include <string>

#include "genomic/a22i/a22i.hpp"
#include "genomic/setup/context.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "genomic/grm/relfile.hpp"

namespace kx::grm {

// ---- numbering ----------------------------------------------------------------------------------
inline void reset_inbreeding_vector(r8 value, genomic_context& cx) { reset_inbreeding_vector(value, cx.ped); }
inline void reset_inbreeding_vector(r8 value) { reset_inbreeding_vector(value, default_context()); }

// ---- diagonals of the A22-inverse ---------------------------------------------------------------
inline void calc_a22i_diagonals(Vec<r8>& diag, sparse_ija& Ai11, const sparse_ija& Ai21, const sparse_ija& Ai22,
                                const sparse_ija& Ai11f, const Vec<i4>& iperm, i4 nthreads, i4 nMCrounds, i4 nmRHS,
                                genomic_context& cx) {
    calc_a22i_diagonals(diag, Ai11, Ai21, Ai22, Ai11f, iperm, nthreads, nMCrounds, nmRHS, cx.msg, cx.opt.a22i,
                        cx.sparse);
}
inline void CALCULATEA22IDIAGONALSEXACT1(Vec<r8>& diag, sparse_ija& Ai11, const sparse_ija& Ai21,
                                         const sparse_ija& Ai22, const Vec<i4>& iperm, i4 nthreads,
                                         genomic_context& cx) {
    CALCULATEA22IDIAGONALSEXACT1(diag, Ai11, Ai21, Ai22, iperm, nthreads, cx.sparse);
}
inline void CALCULATEA22IDIAGONALSMONTECARLO1A(Vec<r8>& diag, const sparse_ija& Ai11f, const sparse_ija& Ai21,
                                               const sparse_ija& Ai22, const Vec<i4>& iperm, i4 R, i4 nthreads,
                                               genomic_context& cx) {
    CALCULATEA22IDIAGONALSMONTECARLO1A(diag, Ai11f, Ai21, Ai22, iperm, R, nthreads, cx.opt.a22i.seeds, cx.msg);
}
inline void CALCULATEA22IDIAGONALSMONTECARLO2(Vec<r8>& diag, const sparse_ija& Ai11f, const sparse_ija& Ai21,
                                              const sparse_ija& Ai22, const Vec<i4>& iperm, i4 R, i4 nmRHS,
                                              i4 nthreads, genomic_context& cx) {
    CALCULATEA22IDIAGONALSMONTECARLO2(diag, Ai11f, Ai21, Ai22, iperm, R, nmRHS, nthreads, cx.opt.a22i.seeds, cx.msg);
}

// ---- the components -----------------------------------------------------------------------------
/// The set-up step of the components (a22i_forms.cpp): the reduced pedigree of method
/// whichA22 with its inbreeding (1-2 the whole pedigree, 3-4 the genotyped animals and their
/// ancestors, by the pedigree side's routines on the context; other codes stop), then the
/// components built into cx.a22 from it, and cx.ped.inb reset to 0.
void create_a22i_components(i4 whichA22, sparse_ija& Ai11, Vec<r8>* A22iD, genomic_context& cx);
inline void create_a22i_components(i4 whichA22, sparse_ija& Ai11, Vec<r8>* A22iD = nullptr) {
    create_a22i_components(whichA22, Ai11, A22iD, default_context());
}

// ---- the component file -------------------------------------------------------------------------
inline void save_a22i_components(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                                 const Vec<r8>& A22iD, const std::string& filename, bool binary, r8 omega,
                                 genomic_context& cx) {
    save_a22i_components(Ai11f, Ai21, Ai22, A22iD, filename, binary, omega, cx.a22);
}
inline void save_a22i_components(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                                 const Vec<r8>& A22iD, const std::string& filename, bool binary, r8 omega) {
    save_a22i_components(Ai11f, Ai21, Ai22, A22iD, filename, binary, omega, default_context());
}
inline void read_a22i_components(sparse_ija& Ai11f, sparse_ija& Ai21, sparse_ija& Ai22, Vec<r8>& A22iD,
                                 const std::string& filename, bool binary, r8 omega, bool check,
                                 std::optional<r8>& saved_omega, genomic_context& cx) {
    read_a22i_components(Ai11f, Ai21, Ai22, A22iD, filename, binary, omega, check, saved_omega, cx.ped, cx.a22);
}
inline void read_a22i_components(sparse_ija& Ai11f, sparse_ija& Ai21, sparse_ija& Ai22, Vec<r8>& A22iD,
                                 const std::string& filename, bool binary, r8 omega, bool check, genomic_context& cx) {
    std::optional<r8> saved;
    read_a22i_components(Ai11f, Ai21, Ai22, A22iD, filename, binary, omega, check, saved, cx);
}
inline void read_a22i_components(sparse_ija& Ai11f, sparse_ija& Ai21, sparse_ija& Ai22, Vec<r8>& A22iD,
                                 const std::string& filename, bool binary, r8 omega, bool check = true) {
    read_a22i_components(Ai11f, Ai21, Ai22, A22iD, filename, binary, omega, check, default_context());
}

// ---- components with metafounders or A22star ----------------------------------------------------
inline void a22i_diag_preconditioner(const ped::Subp& s, const ped::MetafoundersInfo& info, sparse_ija& Ai11,
                                     Vec<r8>* A22iD, std::optional<bool> mf, genomic_context& cx) {
    a22i_diag_preconditioner(s, info, Ai11, A22iD, mf, cx.msg, cx.opt.a22i, cx.storage, cx.stopwatch, cx.a22);
}
inline void a22i_diag_preconditioner(const ped::Subp& s, const ped::MetafoundersInfo& info, sparse_ija& Ai11,
                                     Vec<r8>* A22iD = nullptr, std::optional<bool> mf = std::nullopt) {
    a22i_diag_preconditioner(s, info, Ai11, A22iD, mf, default_context());
}

// ---- the T factor and the M matrix --------------------------------------------------------------
/// T on the context (a22i_forms.cpp): the beta form with noA22directinv builds the
/// components by the set-up step above (whichA22 of desc_A22, the diagonal when cx.a22.A22iD
/// is allocated) and saves them under OPTION save_components.
void CREATET(Mat<r8>& T, const Mat<r8>& Z, genomic_context& cx);
inline void CREATET(Mat<r8>& T, const Mat<r8>& Z) { CREATET(T, Z, default_context()); }
inline void create_m_matrix(genomic_context& cx) {
    create_m_matrix(cx.desc.desc_M_mat, cx.opt.files, codec_of(cx), cx.mat);
}
inline void create_m_matrix() { create_m_matrix(default_context()); }

// ---- genetic groups -----------------------------------------------------------------------------
inline r8 A22i_element(i4 i, i4 j, genomic_context& cx) { return A22i_element(i, j, cx.a22); }
inline r8 A22i_element(i4 i, i4 j) { return A22i_element(i, j, default_context()); }

}  // namespace kx::grm
