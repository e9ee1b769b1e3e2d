// The set-up steps of the A22-inverse components on the genomic context: the components by
// A22 method (the reduced pedigree with its inbreeding, the components, the module
// pedigree's inbreeding reset) and the T factor whose beta form may build and save them.
#include "genomic/setup/a22i_forms.hpp"

#include <string>

#include "genomic/pedside/pedrel_kernels.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

void create_a22i_components(i4 whichA22, sparse_ija& Ai11, Vec<r8>* A22iD, genomic_context& cx) {
    if (whichA22 < 1 || whichA22 > 4)
        kx::stop("ERROR: create_a22i_components: unknown A22 method " + std::to_string(whichA22) +
                 " (whichA22 takes 1 to 4)");
    fio::write(io::STDOUT, "(A)", "    Extracting pedigree and computing inbreeding coefficients");
    clk::stopwatch_start("start", cx.stopwatch);
    redped rp;
    if (whichA22 <= 2)
        whole_pedigree_with_inbreeding(rp, cx.msg, cx.opt.a22i, cx.ped);
    else
        detail::reduced_pedigree_with_inbreeding(rp, whichA22, false, cx.msg, cx.opt.a22i, cx.ped);
    create_a22i_components(rp, Ai11, A22iD, cx.msg, cx.opt.a22i, cx.sparse, cx.storage, cx.mat.A22i, cx.stopwatch,
                           cx.a22);
    reset_inbreeding_vector(0.0, cx.ped);
}

void CREATET(Mat<r8>& T, const Mat<r8>& Z, genomic_context& cx) {
    CREATET(T, Z, cx.opt.g, cx.opt.a22i.noA22directinv, cx.mat.A22i, cx.a22, [&cx] {
        sparse_ija scratch;
        Vec<r8>* d = cx.a22.A22iD.size() > 0 ? &cx.a22.A22iD : nullptr;
        create_a22i_components(cx.desc.desc_A22.which, scratch, d, cx);
        if (!cx.opt.a22i.save_components) return;
        const std::string f(text::trim(cx.opt.a22i.components_file));
        fio::write(io::STDOUT, "(/,3A)", " Saving components of A22-inverse in file: ", "\"" + f, "\"");
        save_a22i_components(cx.a22.Ai11f, cx.a22.Ai21, cx.a22.Ai22, cx.a22.A22iD, f, cx.opt.files.lbin,
                             cx.opt.g.omega, cx.a22);
    });
}

}  // namespace kx::grm
