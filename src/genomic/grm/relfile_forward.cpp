// The relationship-matrix files on the module's state: each form hands the codec the
// state it reads.
#include "genomic/grm/relfile.hpp"

namespace kx::grm {

relfile::codec codec_of(genomic_context& cx) {
    const file_options& fo = cx.opt.files;
    relfile::file_form form;
    form.lbin = fo.lbin;
    form.ldense_bin = fo.ldense_bin;
    form.lnewfmt = fo.lnewfmt;
    form.lsave_stream = fo.lsave_stream;
    form.lorigID = fo.lorigID;
    form.lorigid_db = fo.lorigid_db;
    form.maxsnp = cx.opt.input.maxsnp;
    return relfile::codec{form, relfile::id_map{cx.ped.ngen, cx.ped.genid, cx.ped.ped, cx.ped.origid, cx.ped.origid_db},
                          cx.msg, cx.stopwatch};
}

void printGmA22_densem(const densem& m, std::optional<std::string_view> file, const matrix_save_args& a,
                       genomic_context& cx) {
    relfile::printGmA22_densem(m, file, a, codec_of(cx));
}
void printGmA22_densem_old(const densem& m, std::optional<std::string_view> file, std::optional<std::string_view> mode,
                           bool binary, bool with_original_ids, genomic_context& cx) {
    relfile::printGmA22_densem_old(m, file, mode, binary, with_original_ids, codec_of(cx));
}
void printGmA22_t(const Mat<r8>& t, std::optional<std::string_view> file, const matrix_save_args& a,
                  genomic_context& cx) {
    relfile::printGmA22_t(t, file, a, codec_of(cx));
}
void read_relationship_matrix(densem& m, const matrix_descriptor& d, i4 expected_order, genomic_context& cx) {
    relfile::read_relationship_matrix(m, relfile::matrix_files{d.file, d.tag, d.orig}, expected_order, codec_of(cx));
}
bool is_grm_stream(std::string_view file, genomic_context& cx) { return relfile::is_grm_stream(file, codec_of(cx)); }
void read_matrix_ijv(densem& m, std::string_view file, bool binary, genomic_context& cx) {
    relfile::read_matrix_ijv(m, file, binary, codec_of(cx));
}
void READGmA22_DENSEM(densem& m, std::string_view file, bool binary, genomic_context& cx) {
    relfile::READGmA22_DENSEM(m, file, binary, codec_of(cx));
}
void read_matrix_ijv_origid_bin(densem& m, std::string_view file, bool binary, bool with_ids, genomic_context& cx) {
    relfile::read_matrix_ijv_origid_bin(m, file, binary, with_ids, codec_of(cx));
}
void read_matrix_ijv_origid_txt(densem& m, std::string_view file, genomic_context& cx) {
    relfile::read_matrix_ijv_origid_txt(m, file, codec_of(cx));
}
void read_dense_matrix_stream(densem& m, std::string_view file, i4 expected_order, std::string_view expected_tag,
                              genomic_context& cx) {
    relfile::read_dense_matrix_stream(m, file, expected_order, expected_tag, codec_of(cx));
}
void read_dense_matrix_seq(densem& m, std::string_view file, i4 expected_order, std::string_view expected_tag,
                           genomic_context& cx) {
    relfile::read_dense_matrix_seq(m, file, expected_order, expected_tag, codec_of(cx));
}
void read_t_matrix_bin(Mat<r8>& T, std::string_view file, i4 expected_columns, std::string_view expected_tag,
                       genomic_context& cx) {
    relfile::read_t_matrix_bin(T, file, expected_columns, expected_tag, codec_of(cx));
}
void read_t_matrix_ijv(Mat<r8>& T, std::string_view file, bool binary, genomic_context& cx) {
    relfile::read_t_matrix_ijv(T, file, binary, codec_of(cx));
}
void printGmA22_dense_symm(const dense_symm& m, std::optional<std::string_view> file,
                           std::optional<std::string_view> mode, bool binary, genomic_context& cx) {
    relfile::printGmA22_dense_symm(m, file, mode, binary, codec_of(cx));
}
void printGmA22_sparse_hashm(const sparse_hashm& m, std::optional<std::string_view> file,
                             std::optional<std::string_view> mode, bool binary, genomic_context& cx) {
    relfile::printGmA22_sparse_hashm(m, file, mode, binary, codec_of(cx));
}
void GmA22_hashm_to_densem(const sparse_hashm& h, densem& out, genomic_context& cx) {
    relfile::GmA22_hashm_to_densem(h, out, codec_of(cx));
}
void READGmA22_DENSE_SYMM(dense_symm& m, std::string_view file, bool binary, genomic_context& cx) {
    relfile::READGmA22_DENSE_SYMM(m, file, binary, codec_of(cx));
}
void READGmA22_SPARSE_HASHM(sparse_hashm& m, std::string_view file, bool binary, genomic_context& cx) {
    relfile::READGmA22_SPARSE_HASHM(m, file, binary, codec_of(cx));
}
void read_t_matrix_ijv_orig(Mat<r8>& T, std::string_view file, bool binary, bool orig, genomic_context& cx) {
    relfile::read_t_matrix_ijv_orig(T, file, binary, orig, codec_of(cx));
}
bool read_dense_matrix_header(std::string_view file, i4* order, std::string* tag, std::array<r8, 5>* extra_r,
                              std::array<i4, 5>* extra_i, std::string* access, i4 verbosity, genomic_context& cx) {
    return relfile::read_dense_matrix_header(file, order, tag, extra_r, extra_i, access, verbosity, codec_of(cx));
}
void origid_hash_init(genomic_context& cx) { relfile::origid_hash_init(cx.ped.origid_db); }

}  // namespace kx::grm
