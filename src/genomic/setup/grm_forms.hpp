// The context forms of the options, the relationship files and the ID cross-reference (grm): each unpacks the genomic
// context into the sub-records the routine takes and calls it; the forms without a context
// use default_context().  The routines themselves, with their documentation, are in the
// section's headers.
#pragma once

#include "genomic/setup/context.hpp"
#include "genomic/grm/grm.hpp"
#include "genomic/grm/relfile.hpp"
#include "genomic/grm/xref_lookup.hpp"

namespace kx::grm {

// ---- options, threads, stopwatches, metafounders -----------------------------------------------
inline option_targets option_targets_of(genomic_context& cx) {
    // The six entries are matched by position, so their order has to follow the order in which
    // option_targets takes them. A further target for the option reader needs an entry both in
    // that type and here.
    return {cx.opt, cx.desc, cx.apy, cx.sparse, cx.threads, cx.msg};
}
// With cx last and without a default, C++ allows no default on program either, so a caller with
// its own context writes the first argument out; std::nullopt stands for no program name.
inline void read_genomic_options(std::optional<std::string_view> program, genomic_context& cx) {
    read_genomic_options(program, option_targets_of(cx));
}
// The default sits on this form, which makes read_genomic_options() a complete call.
inline void read_genomic_options(std::optional<std::string_view> program = std::nullopt) {
    read_genomic_options(program, default_context());
}
// Prints from cx.desc and cx.opt.g. Both lie within the records that option_targets_of hands to
// the option reader, so reading and printing have to name the same context if the printout is to
// show what was read.
inline void print_genomic_options(genomic_context& cx) { print_genomic_options(cx.desc, cx.opt.g); }
inline void print_genomic_options() { print_genomic_options(default_context()); }
// The type of the second argument selects the overload: a genomic_context selects this form,
// cx.threads the routine behind it. The same record is a target of read_genomic_options, so
// reading options after this call can set it again.
inline void set_num_threads_dalc(i4 n, genomic_context& cx) { set_num_threads_dalc(n, cx.threads); }
inline void set_num_threads_dalc(i4 n) { set_num_threads_dalc(n, default_context()); }
// Takes the same cx.threads record as set_num_threads_dalc, so both settings belong to one
// context. A count given for one context object is not passed to another.
inline void set_num_threads_iod(i4 n, genomic_context& cx) { set_num_threads_iod(n, cx.threads); }
inline void set_num_threads_iod(i4 n) { set_num_threads_iod(n, default_context()); }
/// Timer A (cx.stopwatch).
inline void gtimer_start(std::string_view key, genomic_context& cx) { gtimer_start(key, cx.stopwatch); }
// A key started here has to be read with gtimer_elapsed, because gtimer2_elapsed looks in
// cx.setup_stopwatch, which this call does not touch.
inline void gtimer_start(std::string_view key) { gtimer_start(key, default_context()); }
// The time comes back as the return value, and seconds is handed on next to it as a pointer. This
// form has no default for it, so a caller with its own context who wants just the return value
// writes nullptr.
inline r8 gtimer_elapsed(std::string_view key, r8* seconds, genomic_context& cx) {
    return gtimer_elapsed(key, seconds, cx.stopwatch);
}
inline r8 gtimer_elapsed(std::string_view key, r8* seconds = nullptr) {
    return gtimer_elapsed(key, seconds, default_context());
}
/// Timer B (cx.setup_stopwatch), also under the set-up driver's names gtimer_b_*.
inline void gtimer2_start(std::string_view key, genomic_context& cx) { gtimer_start(key, cx.setup_stopwatch); }
inline void gtimer2_start(std::string_view key) { gtimer2_start(key, default_context()); }
// Runs the same gtimer_elapsed routine as timer A on another stopwatch, which keeps two separate
// sets of keys. After gtimer_start("x") and gtimer2_start("x") the key "x" is started once in
// cx.stopwatch and once in cx.setup_stopwatch, and this function reads the second.
inline r8 gtimer2_elapsed(std::string_view key, r8* seconds, genomic_context& cx) {
    return gtimer_elapsed(key, seconds, cx.setup_stopwatch);
}
inline r8 gtimer2_elapsed(std::string_view key, r8* seconds = nullptr) {
    return gtimer2_elapsed(key, seconds, default_context());
}
// Goes through gtimer2_start, so both names share their keys: a key started here can be read with
// gtimer2_elapsed, and one started with gtimer2_start can be read with gtimer_b_elapsed.
inline void gtimer_b_start(std::string_view key, genomic_context& cx) { gtimer2_start(key, cx); }
inline void gtimer_b_start(std::string_view key) { gtimer2_start(key); }
inline r8 gtimer_b_elapsed(std::string_view key, r8* seconds, genomic_context& cx) {
    return gtimer2_elapsed(key, seconds, cx);
}
inline r8 gtimer_b_elapsed(std::string_view key, r8* seconds = nullptr) { return gtimer2_elapsed(key, seconds); }
// gamma_file is a non-const reference, so the routine can change the caller's file names, while
// ped_file and format are read-only. G is a plain pointer, for which the form without a context
// supplies null.
inline void DEFAULTS_AND_CHECKS_MF(i4 neff, const Vec<i4>& random_type, const Vec<i4>& correlated,
                                   const Vec<std::string>& ped_file, Vec<std::string>& gamma_file,
                                   const Vec<std::string>& format, std::vector<Mat<r8>>* G, std::optional<i4> verbosity,
                                   std::optional<i4> compute_k, std::optional<std::string> text_a,
                                   std::optional<std::string> text_b, genomic_context& cx) {
    // text_a and text_b are this call's own copies and are not used again, so they can be moved
    // on. From the context come the single number cx.params.ntrait, two option records and cx.ped,
    // in this order after the eleven arguments of the caller.
    DEFAULTS_AND_CHECKS_MF(neff, random_type, correlated, ped_file, gamma_file, format, G, verbosity, compute_k,
                           std::move(text_a), std::move(text_b), cx.params.ntrait, cx.opt.a22i, cx.opt.g, cx.ped);
}
inline void DEFAULTS_AND_CHECKS_MF(i4 neff, const Vec<i4>& random_type, const Vec<i4>& correlated,
                                   const Vec<std::string>& ped_file, Vec<std::string>& gamma_file,
                                   const Vec<std::string>& format, std::vector<Mat<r8>>* G = nullptr,
                                   std::optional<i4> verbosity = std::nullopt, std::optional<i4> compute_k = std::nullopt,
                                   std::optional<std::string> text_a = std::nullopt,
                                   std::optional<std::string> text_b = std::nullopt) {
    // Optional values travel on unresolved: an omitted verbosity reaches the routine as
    // std::nullopt and is not replaced by cx.msg. The two texts are moved once per layer, so they
    // are not copied on the way.
    DEFAULTS_AND_CHECKS_MF(neff, random_type, correlated, ped_file, gamma_file, format, G, verbosity, compute_k,
                           std::move(text_a), std::move(text_b), default_context());
}

// ---- the ID cross-reference ---------------------------------------------------------------------
inline void xrefid_lookup_switch(std::string_view mode, genomic_context& cx) {
    // The routine gets the row count of cx.ped.ped as it stands at this call, so the pedigree has
    // to be in place first; rows added later are not in the number. The cast narrows the count to
    // i4, which requires a pedigree whose row count fits that type.
    xrefid_lookup_switch(mode, cx.opt.input.xref_file, static_cast<i4>(cx.ped.ped.rows()), cx.storage, cx.xref);
}
inline void xrefid_lookup_switch(std::string_view mode) { xrefid_lookup_switch(mode, default_context()); }
// Uses the same cx.storage and cx.xref as xrefid_lookup_switch. A switch and the look-ups that
// rely on it therefore have to be given the same context.
inline i4 xrefid_lookup(i4 id, genomic_context& cx) { return xrefid_lookup(id, cx.storage, cx.xref); }
inline i4 xrefid_lookup(i4 id) { return xrefid_lookup(id, default_context()); }

// ---- the relationship-matrix files --------------------------------------------------------------
inline relfile::codec codec_of(genomic_context& cx) {
    // Gathers what the relfile routines need besides the matrix and file: file options, maxsnp,
    // pedigree, message level and timer A. The forms below call this anew for each operation, so
    // option changes made between two calls are picked up. The codec is a temporary that lives
    // until the routine returns, so a routine must not keep a reference to it.
    return codec_of(cx.opt.files, cx.opt.input.maxsnp, cx.ped, cx.msg, cx.stopwatch);
}
// A caller with a context has to give the save arguments explicitly; an empty matrix_save_args{}
// equals the default of the form below.
inline void printGmA22_densem(const densem& m, std::optional<std::string_view> file, const matrix_save_args& a,
                              genomic_context& cx) {
    relfile::printGmA22_densem(m, file, a, codec_of(cx));
}
// file has no default although it is optional, so a call without a file name has to say
// std::nullopt.
inline void printGmA22_densem(const densem& m, std::optional<std::string_view> file, const matrix_save_args& a = {}) {
    printGmA22_densem(m, file, a, default_context());
}
// Takes mode, binary and with_original_ids one by one where printGmA22_densem takes a
// matrix_save_args. The two flags are neighbouring bools, so swapping them still compiles.
inline void printGmA22_densem_old(const densem& m, std::optional<std::string_view> file,
                                  std::optional<std::string_view> mode, bool binary, bool with_original_ids,
                                  genomic_context& cx) {
    relfile::printGmA22_densem_old(m, file, mode, binary, with_original_ids, codec_of(cx));
}
// Defaults fill from the right: printGmA22_densem_old(m, file, mode, true) sets binary and leaves
// with_original_ids false. To set just the last flag, the two before it must be written out.
inline void printGmA22_densem_old(const densem& m, std::optional<std::string_view> file,
                                  std::optional<std::string_view> mode = std::nullopt, bool binary = false,
                                  bool with_original_ids = false) {
    printGmA22_densem_old(m, file, mode, binary, with_original_ids, default_context());
}
// The counterpart of printGmA22_densem for a plain Mat<r8>, with the same save arguments and the
// same codec.
inline void printGmA22_t(const Mat<r8>& t, std::optional<std::string_view> file, const matrix_save_args& a,
                         genomic_context& cx) {
    relfile::printGmA22_t(t, file, a, codec_of(cx));
}
inline void printGmA22_t(const Mat<r8>& t, std::optional<std::string_view> file, const matrix_save_args& a = {}) {
    printGmA22_t(t, file, a, default_context());
}
inline void read_relationship_matrix(densem& m, const matrix_descriptor& d, i4 expected_order, genomic_context& cx) {
    // Three members of the descriptor, file, tag and orig, are passed on, in the order
    // matrix_files expects. Whatever else d holds does not reach the reader, so the order to
    // expect has to come in as its own argument.
    relfile::read_relationship_matrix(m, relfile::matrix_files{d.file, d.tag, d.orig}, expected_order, codec_of(cx));
}
inline void read_relationship_matrix(densem& m, const matrix_descriptor& d, i4 expected_order) {
    read_relationship_matrix(m, d, expected_order, default_context());
}
// Needs the context although it just answers a question about a file, because the relfile routine
// takes a codec.
inline bool is_grm_stream(std::string_view file, genomic_context& cx) {
    return relfile::is_grm_stream(file, codec_of(cx));
}
inline bool is_grm_stream(std::string_view file) { return is_grm_stream(file, default_context()); }
// binary has no default in either form, so the caller always states the file's format;
// READGmA22_DENSE_SYMM and READGmA22_SPARSE_HASHM instead assume false when called without a
// context.
inline void read_matrix_ijv(densem& m, std::string_view file, bool binary, genomic_context& cx) {
    relfile::read_matrix_ijv(m, file, binary, codec_of(cx));
}
inline void read_matrix_ijv(densem& m, std::string_view file, bool binary) {
    read_matrix_ijv(m, file, binary, default_context());
}
inline void READGmA22_DENSEM(densem& m, std::string_view file, bool binary, genomic_context& cx) {
    relfile::READGmA22_DENSEM(m, file, binary, codec_of(cx));
}
inline void READGmA22_DENSEM(densem& m, std::string_view file, bool binary) {
    READGmA22_DENSEM(m, file, binary, default_context());
}
// binary and with_ids are two neighbouring bools without defaults; a swapped pair compiles and
// asks for another file layout.
inline void read_matrix_ijv_origid_bin(densem& m, std::string_view file, bool binary, bool with_ids,
                                       genomic_context& cx) {
    relfile::read_matrix_ijv_origid_bin(m, file, binary, with_ids, codec_of(cx));
}
inline void read_matrix_ijv_origid_bin(densem& m, std::string_view file, bool binary, bool with_ids) {
    read_matrix_ijv_origid_bin(m, file, binary, with_ids, default_context());
}
// Has no binary flag, unlike read_matrix_ijv_origid_bin.
inline void read_matrix_ijv_origid_txt(densem& m, std::string_view file, genomic_context& cx) {
    relfile::read_matrix_ijv_origid_txt(m, file, codec_of(cx));
}
inline void read_matrix_ijv_origid_txt(densem& m, std::string_view file) {
    read_matrix_ijv_origid_txt(m, file, default_context());
}
// The expected order and tag are passed through unchanged, and nothing is compared at this level.
// read_dense_matrix_seq has the same parameter list, so the compiler cannot notice when one is
// called in place of the other.
inline void read_dense_matrix_stream(densem& m, std::string_view file, i4 expected_order,
                                     std::string_view expected_tag, genomic_context& cx) {
    relfile::read_dense_matrix_stream(m, file, expected_order, expected_tag, codec_of(cx));
}
inline void read_dense_matrix_stream(densem& m, std::string_view file, i4 expected_order,
                                     std::string_view expected_tag) {
    read_dense_matrix_stream(m, file, expected_order, expected_tag, default_context());
}
inline void read_dense_matrix_seq(densem& m, std::string_view file, i4 expected_order, std::string_view expected_tag,
                                  genomic_context& cx) {
    relfile::read_dense_matrix_seq(m, file, expected_order, expected_tag, codec_of(cx));
}
inline void read_dense_matrix_seq(densem& m, std::string_view file, i4 expected_order, std::string_view expected_tag) {
    read_dense_matrix_seq(m, file, expected_order, expected_tag, default_context());
}
// T is a Mat, and the caller states the expected number of columns where the densem readers take
// one order.
inline void read_t_matrix_bin(Mat<r8>& T, std::string_view file, i4 expected_columns, std::string_view expected_tag,
                              genomic_context& cx) {
    relfile::read_t_matrix_bin(T, file, expected_columns, expected_tag, codec_of(cx));
}
inline void read_t_matrix_bin(Mat<r8>& T, std::string_view file, i4 expected_columns, std::string_view expected_tag) {
    read_t_matrix_bin(T, file, expected_columns, expected_tag, default_context());
}
inline void read_t_matrix_ijv(Mat<r8>& T, std::string_view file, bool binary, genomic_context& cx) {
    relfile::read_t_matrix_ijv(T, file, binary, codec_of(cx));
}
inline void read_t_matrix_ijv(Mat<r8>& T, std::string_view file, bool binary) {
    read_t_matrix_ijv(T, file, binary, default_context());
}
inline void printGmA22_dense_symm(const dense_symm& m, std::optional<std::string_view> file,
                                  std::optional<std::string_view> mode, bool binary, genomic_context& cx) {
    relfile::printGmA22_dense_symm(m, file, mode, binary, codec_of(cx));
}
inline void printGmA22_dense_symm(const dense_symm& m, std::optional<std::string_view> file,
                                  std::optional<std::string_view> mode = std::nullopt, bool binary = false) {
    printGmA22_dense_symm(m, file, mode, binary, default_context());
}
// Same parameters as printGmA22_dense_symm; the storage type of the matrix is part of the function
// name, so changing a matrix's type means changing the call too.
inline void printGmA22_sparse_hashm(const sparse_hashm& m, std::optional<std::string_view> file,
                                    std::optional<std::string_view> mode, bool binary, genomic_context& cx) {
    relfile::printGmA22_sparse_hashm(m, file, mode, binary, codec_of(cx));
}
inline void printGmA22_sparse_hashm(const sparse_hashm& m, std::optional<std::string_view> file,
                                    std::optional<std::string_view> mode = std::nullopt, bool binary = false) {
    printGmA22_sparse_hashm(m, file, mode, binary, default_context());
}
// No file is involved, yet the codec goes along, since it also carries cx.ped, the message level
// and the stopwatch. h is read-only and the result goes to out.
inline void GmA22_hashm_to_densem(const sparse_hashm& h, densem& out, genomic_context& cx) {
    relfile::GmA22_hashm_to_densem(h, out, codec_of(cx));
}
inline void GmA22_hashm_to_densem(const sparse_hashm& h, densem& out) {
    GmA22_hashm_to_densem(h, out, default_context());
}
inline void READGmA22_DENSE_SYMM(dense_symm& m, std::string_view file, bool binary, genomic_context& cx) {
    relfile::READGmA22_DENSE_SYMM(m, file, binary, codec_of(cx));
}
inline void READGmA22_DENSE_SYMM(dense_symm& m, std::string_view file, bool binary = false) {
    READGmA22_DENSE_SYMM(m, file, binary, default_context());
}
// Besides the codec this reader takes cx.storage, which codec_of does not include; it is passed
// separately, ahead of the codec.
inline void READGmA22_SPARSE_HASHM(sparse_hashm& m, std::string_view file, bool binary, genomic_context& cx) {
    relfile::READGmA22_SPARSE_HASHM(m, file, binary, cx.storage, codec_of(cx));
}
inline void READGmA22_SPARSE_HASHM(sparse_hashm& m, std::string_view file, bool binary = false) {
    READGmA22_SPARSE_HASHM(m, file, binary, default_context());
}
inline void read_t_matrix_ijv_orig(Mat<r8>& T, std::string_view file, bool binary, bool orig, genomic_context& cx) {
    relfile::read_t_matrix_ijv_orig(T, file, binary, orig, codec_of(cx));
}
// A single flag after the file name sets binary: read_t_matrix_ijv_orig(T, file, true) leaves orig
// false. To set orig alone, write false, true.
inline void read_t_matrix_ijv_orig(Mat<r8>& T, std::string_view file, bool binary = false, bool orig = false) {
    read_t_matrix_ijv_orig(T, file, binary, orig, default_context());
}
// Results come back through five pointers next to the bool, and this form asks for all of them
// explicitly. The two extra arrays have a fixed length of five, which the pointer types enforce.
inline bool read_dense_matrix_header(std::string_view file, i4* order, std::string* tag, std::array<r8, 5>* extra_r,
                                     std::array<i4, 5>* extra_i, std::string* access, i4 verbosity,
                                     genomic_context& cx) {
    return relfile::read_dense_matrix_header(file, order, tag, extra_r, extra_i, access, verbosity, codec_of(cx));
}
// Callers name just the items they want: read_dense_matrix_header(file, &n) passes the address for
// the order and null for the other four. verbosity defaults to 0 here and does not follow cx.msg.
inline bool read_dense_matrix_header(std::string_view file, i4* order = nullptr, std::string* tag = nullptr,
                                     std::array<r8, 5>* extra_r = nullptr, std::array<i4, 5>* extra_i = nullptr,
                                     std::string* access = nullptr, i4 verbosity = 0) {
    return read_dense_matrix_header(file, order, tag, extra_r, extra_i, access, verbosity, default_context());
}
/// Starts cx.ped.origid_db: fields "OrigID" (25 characters, the index) and "ren" (integer).
inline void origid_hash_init(genomic_context& cx) { relfile::origid_hash_init(cx.ped.origid_db); }
// Acts on the pedigree record of the default context. codec_of hands over cx.ped of whichever
// context it is given, so a database started here belongs to file operations on that same context.
inline void origid_hash_init() { origid_hash_init(default_context()); }

}  // namespace kx::grm
