// The context forms of the pedigree side (pedside): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.
#pragma once

#include "genomic/setup/context.hpp"
#include "genomic/pedside/pedrel.hpp"
#include "genomic/pedside/pedrel_kernels.hpp"

namespace kx::grm {

// ---- pedigree input -----------------------------------------------------------------------------
inline void GET_PED(std::optional<std::string> filename, std::optional<int> unit, bool keep_groups,
                    genomic_context& cx) {
    // filename is this call's own copy and is moved on. cx.ped is the record that the ancestor,
    // inbreeding and A22 forms below take as well, so the pedigree has to be read into the same
    // context that those calls name.
    GET_PED(std::move(filename), unit, keep_groups, cx.msg, cx.opt.files, cx.desc.desc_A22, cx.ped);
}
// Every argument can be left out, but a lone flag does not reach keep_groups: GET_PED(name, true)
// converts true to the optional int and gives unit 1 with keep_groups false. Write GET_PED(name,
// std::nullopt, true).
inline void GET_PED(std::optional<std::string> filename = std::nullopt, std::optional<int> unit = std::nullopt,
                    bool keep_groups = false) {
    GET_PED(std::move(filename), unit, keep_groups, default_context());
}

// ---- reduced pedigree ---------------------------------------------------------------------------
inline void get_ancestors_genid(redped& rp, genomic_context& cx) { get_ancestors_genid(rp, cx.msg, cx.ped); }
inline void get_ancestors_genid(redped& rp) { get_ancestors_genid(rp, default_context()); }
// Takes cx.opt.a22i in addition to the message level and pedigree, so its run can depend on the
// A22-inverse options, while get_ancestors_genid and extract_ancestors_loops do not receive them.
inline void check_ancestor_loops(redped& rp, genomic_context& cx) {
    check_ancestor_loops(rp, cx.msg, cx.opt.a22i, cx.ped);
}
inline void check_ancestor_loops(redped& rp) { check_ancestor_loops(rp, default_context()); }
// rp is a non-const reference and cx.ped goes along, so both the reduced pedigree and the full one
// have to belong to the same data.
inline void extract_ancestors_loops(redped& rp, genomic_context& cx) { extract_ancestors_loops(rp, cx.msg, cx.ped); }
inline void extract_ancestors_loops(redped& rp) { extract_ancestors_loops(rp, default_context()); }

// ---- inbreeding ---------------------------------------------------------------------------------
inline void inbreeding_ml(VecView<const i4> sire, VecView<const i4> dam, genomic_context& cx) {
    // sire and dam are read-only views and nothing is returned, so among the arguments cx.ped is
    // the place for results. The vectors behind the views have to stay alive during the call.
    inbreeding_ml(sire, dam, cx.msg, cx.ped);
}
inline void inbreeding_ml(VecView<const i4> sire, VecView<const i4> dam) { inbreeding_ml(sire, dam, default_context()); }
// Takes no cx.ped, unlike inbreeding_ml: input and result both have to be in rp, and the context
// supplies just the message level.
inline void inbreeding_ml_vector(redped& rp, genomic_context& cx) { inbreeding_ml_vector(rp, cx.msg); }
inline void inbreeding_ml_vector(redped& rp) { inbreeding_ml_vector(rp, default_context()); }
// Like inbreeding_ml_vector this works on rp alone, so a call does not hand the context's own
// pedigree record to the reader.
inline void read_inbreeding_file(redped& rp, std::string_view filename, genomic_context& cx) {
    read_inbreeding_file(rp, filename, cx.msg);
}
inline void read_inbreeding_file(redped& rp, std::string_view filename) {
    read_inbreeding_file(rp, filename, default_context());
}
// F is the caller's vector for the result, while the pedigree comes from cx.ped. RenumParenFirst
// follows the same pattern with perm.
inline void inbreeding_parents_first(Vec<r8>& F, genomic_context& cx) { inbreeding_parents_first(F, cx.msg, cx.ped); }
inline void inbreeding_parents_first(Vec<r8>& F) { inbreeding_parents_first(F, default_context()); }
inline void RenumParenFirst(Vec<i4>& perm, genomic_context& cx) { RenumParenFirst(perm, cx.msg, cx.ped); }
inline void RenumParenFirst(Vec<i4>& perm) { RenumParenFirst(perm, default_context()); }

// ---- recursive coefficients ---------------------------------------------------------------------
inline r8 CFFA(i4 a, i4 b, genomic_context& cx) { return CFFA(a, b, cx.ped); }
// Takes its pedigree from the default context, so two animal numbers mean something just in
// relation to the pedigree held there; code with its own context has to pass it as the third
// argument.
inline r8 CFFA(i4 a, i4 b) { return CFFA(a, b, default_context()); }
inline r8 inbreeding_recursive_one(i4 a, genomic_context& cx) { return inbreeding_recursive_one(a, cx.ped); }
inline r8 inbreeding_recursive_one(i4 a) { return inbreeding_recursive_one(a, default_context()); }
// Has no argument besides the context: cx.ped is input and result in one. The recursive forms in
// this group receive no message level.
inline void inbreeding_recursive(genomic_context& cx) { inbreeding_recursive(cx.ped); }
inline void inbreeding_recursive() { inbreeding_recursive(default_context()); }
// The pedigree record is the sole input, and the matrix is the caller's object, passed by
// reference.
inline void create_a22_recursive(sparsem::densem& A22, genomic_context& cx) { create_a22_recursive(A22, cx.ped); }
inline void create_a22_recursive(sparsem::densem& A22) { create_a22_recursive(A22, default_context()); }
// An empty value is handed on as empty, so the routine can tell reset_inb() from reset_inb(0.0);
// the choice for the empty case is not made here.
inline void reset_inb(std::optional<r8> value, genomic_context& cx) { reset_inb(value, cx.ped); }
inline void reset_inb(std::optional<r8> value = std::nullopt) { reset_inb(value, default_context()); }

// ---- products with A by Colleau's method --------------------------------------------------------
inline void NRM_times_w8(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets, i4 m, i4 nv,
                         std::optional<i4> msg, const redped* rp, genomic_context& cx) {
    // Two message levels go in: the optional msg of this call and cx.msg. Neither is resolved
    // here, in contrast to the solver products, which settle on one level before the call. rp may
    // be null, which is also its default, and cx.ped is passed in either case.
    NRM_times_w8(y, x, first, offsets, m, nv, msg, rp, cx.msg, cx.ped);
}
inline void NRM_times_w8(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets, i4 m, i4 nv,
                         std::optional<i4> msg = std::nullopt, const redped* rp = nullptr) {
    NRM_times_w8(y, x, first, offsets, m, nv, msg, rp, default_context());
}
// rp is a reference here, so a reduced pedigree is required, and cx.ped is not passed.
inline void NRM_times_w8_self(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets, i4 m, i4 nv,
                              std::optional<i4> msg, const redped& rp, genomic_context& cx) {
    NRM_times_w8_self(y, x, first, offsets, m, nv, msg, rp, cx.msg);
}
// msg can have no default because rp follows it and has none; a caller without a level of its own
// passes std::nullopt.
inline void NRM_times_w8_self(VecView<r8> y, VecView<const r8> x, i4 first, VecView<const i4> offsets, i4 m, i4 nv,
                              std::optional<i4> msg, const redped& rp) {
    NRM_times_w8_self(y, x, first, offsets, m, nv, msg, rp, default_context());
}

// ---- dense A22 ----------------------------------------------------------------------------------
inline void create_a22_by_method(sparsem::densem& A22, i4 method, genomic_context& cx) {
    // method is passed on unchecked at this level. cx.opt.a22i goes along, whereas
    // create_a22_colleau makes do with the message level and cx.ped.
    create_a22_by_method(A22, method, cx.msg, cx.opt.a22i, cx.ped);
}
inline void create_a22_by_method(sparsem::densem& A22, i4 method) { create_a22_by_method(A22, method, default_context()); }
inline void CREATEA22COLLEAU2(sparsem::densem& A22, genomic_context& cx) {
    // Also receives cx.desc.desc_A22, the descriptor that GET_PED is given, so both calls should
    // use one context.
    CREATEA22COLLEAU2(A22, cx.msg, cx.desc.desc_A22, cx.opt.a22i, cx.ped);
}
inline void CREATEA22COLLEAU2(sparsem::densem& A22) { CREATEA22COLLEAU2(A22, default_context()); }
inline void create_a22_colleau(sparsem::densem& A22, genomic_context& cx) { create_a22_colleau(A22, cx.msg, cx.ped); }
inline void create_a22_colleau(sparsem::densem& A22) { create_a22_colleau(A22, default_context()); }
inline void CREATEA22COLLEAU2_SELF(sparsem::densem& A22, int unit, genomic_context& cx) {
    // unit is the caller's and is passed on as a plain number; this form neither opens nor closes
    // it.
    CREATEA22COLLEAU2_SELF(A22, unit, cx.msg, cx.desc.desc_A22, cx.opt.a22i, cx.ped);
}
inline void CREATEA22COLLEAU2_SELF(sparsem::densem& A22, int unit) { CREATEA22COLLEAU2_SELF(A22, unit, default_context()); }
// The routine needs nothing from the context, hence the unnamed parameter; it lets callers treat
// this like the other forms. There is no form without a context, because read_d_self(rp, unit) is
// already the routine's own signature.
inline void read_d_self(redped& rp, int unit, genomic_context&) { read_d_self(rp, unit); }

// ---- the whole A --------------------------------------------------------------------------------
inline void create_a_colleau(sparsem::densem& A, genomic_context& cx) { create_a_colleau(A, cx.msg, cx.ped); }
inline void create_a_colleau(sparsem::densem& A) { create_a_colleau(A, default_context()); }
// Takes the same two records as create_a_colleau, so the two can be exchanged without preparing
// the context differently.
inline void create_a_densem(sparsem::densem& A, genomic_context& cx) { create_a_densem(A, cx.msg, cx.ped); }
inline void create_a_densem(sparsem::densem& A) { create_a_densem(A, default_context()); }
// The sparse result needs cx.storage as well, placed between the message level and the pedigree.
// kind has to be given here; its default "f" applies just without a context.
inline void NRM_SPARSE_HASHM(sparsem::sparse_hashm& A, std::string_view kind, genomic_context& cx) {
    NRM_SPARSE_HASHM(A, kind, cx.msg, cx.storage, cx.ped);
}
inline void NRM_SPARSE_HASHM(sparsem::sparse_hashm& A, std::string_view kind = "f") {
    NRM_SPARSE_HASHM(A, kind, default_context());
}

// ---- A22 statistics and the APY blocks ----------------------------------------------------------
inline void OBTAINVALUES_APY(apy::apy& a, redped& rp, genomic_context& cx) {
    // a and rp are both non-const, so the routine can change either. CREATEA22COLLEAU2_BLOCK_APY2
    // takes rp as const.
    OBTAINVALUES_APY(a, rp, cx.msg, cx.desc.desc_A22, cx.opt.a22i, cx.ped);
}
inline void OBTAINVALUES_APY(apy::apy& a, redped& rp) { OBTAINVALUES_APY(a, rp, default_context()); }
// This form and the APY, APY2 and BLOCK_APY forms below pass an identical argument list, differing
// just in the routine called. A change to the records one of them needs has to be checked against
// the others.
inline void CREATEA22COLLEAU2_APY1(apy::apy& a, r8 beta, genomic_context& cx) {
    CREATEA22COLLEAU2_APY1(a, beta, cx.msg, cx.desc.desc_A22, cx.opt.a22i, cx.ped);
}
inline void CREATEA22COLLEAU2_APY1(apy::apy& a, r8 beta) { CREATEA22COLLEAU2_APY1(a, beta, default_context()); }
inline void CREATEA22COLLEAU2_APY(apy::apy& a, r8 beta, genomic_context& cx) {
    CREATEA22COLLEAU2_APY(a, beta, cx.msg, cx.desc.desc_A22, cx.opt.a22i, cx.ped);
}
inline void CREATEA22COLLEAU2_APY(apy::apy& a, r8 beta) { CREATEA22COLLEAU2_APY(a, beta, default_context()); }
inline void CREATEA22COLLEAU2_APY2(apy::apy& a, r8 beta, genomic_context& cx) {
    CREATEA22COLLEAU2_APY2(a, beta, cx.msg, cx.desc.desc_A22, cx.opt.a22i, cx.ped);
}
inline void CREATEA22COLLEAU2_APY2(apy::apy& a, r8 beta) { CREATEA22COLLEAU2_APY2(a, beta, default_context()); }
inline void CREATEA22COLLEAU2_BLOCK_APY(apy::apy& a, r8 beta, genomic_context& cx) {
    CREATEA22COLLEAU2_BLOCK_APY(a, beta, cx.msg, cx.desc.desc_A22, cx.opt.a22i, cx.ped);
}
inline void CREATEA22COLLEAU2_BLOCK_APY(apy::apy& a, r8 beta) { CREATEA22COLLEAU2_BLOCK_APY(a, beta, default_context()); }
// Differs from CREATEA22COLLEAU2_BLOCK_APY in that the caller supplies the reduced pedigree, and
// cx.ped is the one record taken from the context; no message level or A22 options are passed.
inline void CREATEA22COLLEAU2_BLOCK_APY2(apy::apy& a, r8 beta, const redped& rp, genomic_context& cx) {
    CREATEA22COLLEAU2_BLOCK_APY2(a, beta, rp, cx.ped);
}
inline void CREATEA22COLLEAU2_BLOCK_APY2(apy::apy& a, r8 beta, const redped& rp) {
    CREATEA22COLLEAU2_BLOCK_APY2(a, beta, rp, default_context());
}
// mf and s take the place of cx.ped, and the context gives just the message level. The caller
// therefore has to make sure that both describe the same pedigree as a.
inline void CREATEA22COLLEAU2_APY1MF(const ped::MetafoundersInfo& mf, const ped::Subp& s, apy::apy& a, r8 beta,
                                     genomic_context& cx) {
    CREATEA22COLLEAU2_APY1MF(mf, s, a, beta, cx.msg);
}
inline void CREATEA22COLLEAU2_APY1MF(const ped::MetafoundersInfo& mf, const ped::Subp& s, apy::apy& a, r8 beta) {
    CREATEA22COLLEAU2_APY1MF(mf, s, a, beta, default_context());
}
// Same inputs as CREATEA22COLLEAU2_APY1MF, so one mf and s pair can serve both calls.
inline void CREATEA22COLLEAU2_BLOCK_APYMF(const ped::MetafoundersInfo& mf, const ped::Subp& s, apy::apy& a, r8 beta,
                                          genomic_context& cx) {
    CREATEA22COLLEAU2_BLOCK_APYMF(mf, s, a, beta, cx.msg);
}
inline void CREATEA22COLLEAU2_BLOCK_APYMF(const ped::MetafoundersInfo& mf, const ped::Subp& s, apy::apy& a,
                                          r8 beta) {
    CREATEA22COLLEAU2_BLOCK_APYMF(mf, s, a, beta, default_context());
}

}  // namespace kx::grm

namespace kx::grm::detail {

// Has no counterpart using default_context(), so a caller must always pass its context. method and
// skip_inbreeding go on unchanged, along with cx.opt.a22i.
inline void reduced_pedigree_with_inbreeding(redped& rp, i4 method, bool skip_inbreeding, genomic_context& cx) {
    reduced_pedigree_with_inbreeding(rp, method, skip_inbreeding, cx.msg, cx.opt.a22i, cx.ped);
}

}  // namespace kx::grm::detail
