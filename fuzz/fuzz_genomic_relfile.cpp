// The relationship-matrix files: the input as every form each reader takes (dense headed
// form sequential and stream, T factor, triplets binary and text, old five-field records
// into dense, packed and hashed storage, original-ID records and lines, the dense header),
// and through the dispatching reader under the sets of file-form flags that lead to each
// reader, for five genotyped animals among twelve pedigree codes.
#include <array>
#include <string>

#include "fuzz_common.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "params/params.hpp"
#include "util/db_hash.hpp"
#include "util/text.hpp"

namespace {

void genotyped(kx::grm::genomic_context& cx) {
    using namespace kx;
    auto& ps = cx.ped;
    ps.ngen = 5;
    ps.genid = Vec<i4>(5);
    ps.ped = Mat<i4>(12, 4, 0);
    ps.origid = Vec<std::string>::bounds(0, 12, std::string(25, ' '));
    db_hash& t = ps.origid_db;
    dbh::init_db(t);
    dbh::add_fields(t, "OrigID", "cha", 25);
    dbh::add_fields(t, "ren", "int");
    dbh::set_index(t, "OrigID");
    dbh::align_db(t, 24);
    for (i4 c = 1; c <= 12; ++c) {
        ps.ped(c, 1) = c;
        ps.origid(c) = text::assign_padded(25, "A" + std::to_string(c));
        dbh::insert_el_char(t, "OrigID", "A" + std::to_string(c));
        dbh::insert_el_int(t, "ren", c);
    }
    for (i4 k = 1; k <= 5; ++k) {
        ps.genid(k) = 2 * k;
        ps.ped(2 * k, 4) = k;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    using namespace kx::grm;
    fuzz::quiet();
    const std::string path = fuzz::as_file(data, size, "G");
    params::parameter_data pd;
    genomic_context cx(pd);
    genotyped(cx);
    cx.msg = 1;
    densem m;
    Mat<r8> T;
    fuzz::guarded([&] { (void)is_grm_stream(path, cx); });
    fuzz::guarded([&] { read_dense_matrix_seq(m, path, 5, "GMATRIX", cx); });
    fuzz::guarded([&] { read_dense_matrix_stream(m, path, 5, "GMATRIX", cx); });
    fuzz::guarded([&] { read_t_matrix_bin(T, path, 5, "TMATRIX", cx); });
    for (bool binary : {true, false}) {
        fuzz::guarded([&] { read_matrix_ijv(m, path, binary, cx); });
        fuzz::guarded([&] { READGmA22_DENSEM(m, path, binary, cx); });
        fuzz::guarded([&] { read_matrix_ijv_origid_bin(m, path, binary, binary, cx); });
        fuzz::guarded([&] { read_t_matrix_ijv(T, path, binary, cx); });
        fuzz::guarded([&] { read_t_matrix_ijv_orig(T, path, binary, true, cx); });
        fuzz::guarded([&] {
            dense_symm s;
            READGmA22_DENSE_SYMM(s, path, binary, cx);
        });
        fuzz::guarded([&] {
            sparse_hashm h;
            READGmA22_SPARSE_HASHM(h, path, binary, cx);
            densem back;
            GmA22_hashm_to_densem(h, back, cx);
        });
    }
    fuzz::guarded([&] {
        i4 n = 0;
        std::string tag, access;
        std::array<r8, 5> er{};
        std::array<i4, 5> ei{};
        (void)read_dense_matrix_header(path, &n, &tag, &er, &ei, &access, 1, cx);
    });
    fuzz::guarded([&] { read_matrix_ijv_origid_bin(m, path, true, false, cx); });
    fuzz::guarded([&] { read_matrix_ijv_origid_txt(m, path, cx); });
    // The dispatching reader: binary dense, binary triplets or old records, text, original IDs.
    matrix_descriptor d = initial_descriptor(matrix_id::G);
    d.file = path;
    d.orig = path;
    struct Flags {
        bool lbin, ldense_bin, lnewfmt, lorigid_db;
    };
    for (const Flags f : {Flags{true, true, true, false}, Flags{true, false, true, false}, Flags{true, false, false, false},
                          Flags{true, false, true, true}, Flags{false, false, true, true}}) {
        file_options& fo = cx.opt.files;
        fo.lbin = f.lbin;
        fo.ldense_bin = f.ldense_bin;
        fo.lnewfmt = f.lnewfmt;
        fo.lorigid_db = f.lorigid_db;
        fo.lorigID = f.lorigid_db;
        fuzz::guarded([&] { read_relationship_matrix(m, d, 5, cx); });
    }
    return 0;
}
