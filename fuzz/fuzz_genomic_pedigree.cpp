// The pedigree readers of the genomic module on any text: GET_PED (with and without
// original IDs and their table), then on the same file as the inbreeding file, as the file of
// Mendelian-sampling variances, and as the pedigree of the sub-pedigree with metafounders,
// and the reduced pedigree and A22 of its first animals by methods 3 and 4.
#include "fuzz_common.hpp"
#include "genomic/setup/pedside_forms.hpp"
#include "params/params.hpp"

namespace {

void genotype_first(kx::grm::genomic_context& cx, kx::i4 count) {
    auto& ps = cx.ped;
    ps.ngen = std::min<kx::i4>(count, static_cast<kx::i4>(ps.ped.rows()));
    ps.genid = kx::Vec<kx::i4>(ps.ngen, 0);
    for (kx::i4 j = 1; j <= ps.ngen; ++j) {
        ps.genid(j) = j;
        ps.ped(j, 4) = j;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::fuzz::quiet();
    const std::string path = kx::fuzz::as_file(data, size, "pedigree.txt");
    for (int ids = 0; ids < 3; ++ids) {
        kx::fuzz::guarded([&] {
            kx::params::parameter_data pd;
            kx::grm::genomic_context cx(pd);
            cx.opt.files.lorigID = ids >= 1;
            cx.opt.files.lorigid_db = ids == 2;
            kx::grm::GET_PED(path, std::nullopt, false, cx);
            genotype_first(cx, 4);
            for (int method : {3, 4}) {
                kx::fuzz::guarded([&] {
                    kx::grm::redped rp;
                    if (method == 3)
                        kx::grm::get_ancestors_genid(rp, cx);
                    else
                        kx::grm::check_ancestor_loops(rp, cx);
                    kx::grm::read_inbreeding_file(rp, path, cx);
                    kx::io::OpenOpts o;
                    o.action = kx::io::Action::Read;
                    kx::io::Unit u = kx::io::Unit::open_free(path, o);
                    kx::grm::read_d_self(rp, u, cx);
                });
                kx::fuzz::guarded([&] {
                    kx::sparsem::densem A22;
                    kx::grm::create_a22_by_method(A22, method, cx);
                });
            }
            kx::fuzz::guarded([&] {
                kx::io::OpenOpts o;
                o.action = kx::io::Action::Read;
                kx::io::Unit u = kx::io::Unit::open_free(path, o);
                const kx::i4 n = static_cast<kx::i4>(cx.ped.ped.rows());
                const kx::Mat<kx::r8> gamma(2, 2, 0.5);
                const kx::Vec<kx::r8> F = kx::Vec<kx::r8>::bounds(0, n + 2, 0.0);
                kx::ped::Subp s;
                kx::grm::extract_a11_subpedigree(u, n, cx.ped.genid, F, s, &gamma, false);
            });
        });
    }
    return 0;
}
