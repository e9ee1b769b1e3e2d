// Stage 25 of the set-up driver with the G-inverse held as APY blocks (APY type 2): the
// inverse computed in place from the APY G blocks, or read from an ApyGi file, scaled by
// tau, its full diagonal and micro-scaling, and its files.  An ApyGi file records the tau
// it was saved with; blocks read from one are scaled by the ratio of the tau asked for to
// that one.
#include <string>

#include "genomic/apy/apy.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "genomic/setup/detail/setup_stages.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "genomic/setup/relops_forms.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm::detail {

namespace {

void scale_blocks(apy::apy& a, r8 s) {
    for (r8& v : a.Gpy.vec()) v *= s;
    for (r8& v : a.Gpp.vec()) v *= s;
    for (r8& v : a.gyy.vec()) v *= s;
}

void tau_step(apy::apy& a, r8 s, genomic_context& cx) {
    if (s == 1.0) return;
    fio::print();
    fio::write(io::STDOUT, "(A,F10.3)", " Adjusting APY G-inverse : Tau * G-inverse ", s);
    scale_blocks(a, s);
    (void)cx;
}

}  // namespace

std::string apy_location(std::string_view name, bool& is_path) {
    const std::string n(text::trim(name));
    const std::string head = n.substr(0, 5);
    is_path = head == "path:" || head == "PATH:";
    return is_path ? std::string(text::trim(n.substr(5))) : n;
}

void setup_stage_apy_ginverse(setup_pass&, genomic_context& cx) {
    apy::apy& a = cx.apy;
    const matrix_descriptors& d = cx.desc;
    const apy_options& ao = cx.opt.apy;
    const bool bin = cx.opt.files.lbin;
    const r8 tau = cx.opt.g.tau;
    const i4 trace = cx.msg / 101;
    if (d.desc_ApyGi.make) {
        if (ao.apy_chol) {
            // Ends the run after the factor is made (and saved on request).
            if (d.desc_ApyGi.save) {
                fio::write(io::STDOUT, "(3A)", " Saving block APY G-inverse in file: ", quoted_name("ApyGchol"), "");
                kx::not_yet_implemented("apy_cholesky_timed with a saved factor");
            }
            apy_cholesky_timed(a, trace, cx);
        }
        apy_inverse_timed(a, trace, a.blksize, ao.negative_diag_method, ao.negative_diag_value, cx);
        if (ao.snpapy_save) {
            matrix_save_args s;
            s.binary = bin;
            s.mode = cx.opt.files.lnewfmt ? cx.opt.files.matrix_file_mode : std::string("internal");
            printGmA22_densem(cx.mat.snpapy_gpp, "Gpp", s, cx);
            s.extra_r = {cx.opt.g.tuned_a, cx.opt.g.tuned_b};
            printGmA22_densem(cx.mat.snpapy_gppi, "Gppi", s, cx);
        }
        if (cx.msg >= 101) apy::apy_print_structure(a, "before tau");
        tau_step(a, tau, cx);
        if (cx.msg >= 101) apy::apy_print_structure(a, "after tau");
        apy::apy_full_diagonal(a);
        if (d.desc_Gi.save) {
            fio::write(io::STDOUT, "(3A)", " Saving dense APY G-inverse (sorted) in file: ", quoted_name(d.desc_Gi.file), "");
            apy::apy_save_elements(a, std::string(text::trim(d.desc_Gi.file)), bin, "(2(i0,x),f0.12)");
        }
        if (d.desc_ApyGi.save) {
            fio::write(io::STDOUT, "(3A)", " Saving block APY G-inverse in file: ", quoted_name(d.desc_ApyGi.file), "");
            print_wall_time();
            if (ao.gpy_memory_mapped) apy::apy_save_apygi_v3(a, std::string(text::trim(d.desc_ApyGi.file)));
            apy::apy_save_apygi(a, std::string(text::trim(d.desc_ApyGi.file)), bin, cx.setup.apygi_format, tau);
            print_wall_time();
        }
        apy::apy_special_scaling(a);
        if (cx.opt.files.saveDiagApyGiRen) {
            fio::write(io::STDOUT, "(A)", "Diagonals of ApyGi printed in file " + quoted_name("DiagApyGi_ren.txt"));
            io::write_file_whole("DiagApyGi_ren.txt", text_out(), [&](int u) {
                for (i4 i = 1; i <= a.nGen; ++i)
                    io::write_text(u, fio::format("(A,1X,G0.10)", std::string(text::trim(origid25(cx, cx.ped.genid(i)))),
                                                  apy_block_diagonal(a, i)));
            });
        }
        return;
    }
    // Read from a file: "path:" (all lower or all upper case) names a location; the same
    // name, without the prefix, is checked and read.
    bool is_path = false;
    const std::string name = apy_location(d.desc_ApyGi.file, is_path);
    fio::write(io::STDOUT, "(3A)", is_path ? " Reading block ApyGi from path: " : " Reading block ApyGi from file: ",
               quoted_name(name), "");
    file_exists_or_stop(name);
    r8 saved = 1.0;
    apy::readApyGBlocks(a, name, bin, tau, ao.gpy_in_memory ? 0 : 3, ao.gpy_in_memory, &saved);
    tau_step(a, rescale_factor_for_read(saved, tau, "APY G-inverse (tau)"), cx);
    if (cx.msg >= 101) apy::apy_print_structure(a, "after tau");
    apy::apy_full_diagonal(a);
    apy::apy_special_scaling(a);
}

}  // namespace kx::grm::detail
