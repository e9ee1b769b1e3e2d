// Stages 22-25 of the set-up driver on dense matrices: the final A22 when no G was made,
// GmA22 with its statistics, the A22-inverse scaled by omega and the G-inverse scaled by
// tau (the APY G-inverse of APY type 1 in its place).  The inverse files record the factor
// they were saved with (slot 3 of the header's extra reals, marked by extra integer 5), so
// that a file read back is scaled only by the ratio of the factor asked for to that one.
#include <string>
#include <vector>

#include "dense/kernels.hpp"
#include "genomic/setup/detail/setup_stages.hpp"
#include "genomic/setup/gmatrix_forms.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "genomic/setup/relops_forms.hpp"
#include "genomic/setup/apyg_forms.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm::detail {

namespace {

using sparsem::densem;

/// The read step of an inverse, then its scale by the ratio to the factor the file holds.
void read_inverse(densem& M, const matrix_descriptor& d, bool orig, std::string_view text, std::string_view text_orig,
                  r8 requested, std::string_view what, std::string_view adjust_text, genomic_context& cx) {
    std::optional<r8> saved;
    if (orig) {
        fio::write(io::STDOUT, "(3A)", text_orig, quoted_name(d.orig), "");
    } else {
        fio::write(io::STDOUT, "(3A)", text, quoted_name(d.file), "");
        saved = recorded_scale(d, cx);
    }
    read_relationship_matrix(M, d, cx.ped.ngen, cx);
    if (cx.msg >= 1) matrix_statistics(M, d, cx);
    scale_step(M, rescale_factor_for_read(saved, requested, what), adjust_text, cx);
}

/// The texts of one inverse stage.
struct inverse_stage_texts {
    std::string_view adjust;            ///< the scale step's line
    std::string_view dashes, title;     ///< the final banner
    std::string_view save_orig;         ///< the save with original IDs
    std::string_view print_title;       ///< the print at message level 101 and above
    std::string_view read, read_orig;   ///< the read step, by ID kind
    std::string_view what;              ///< the name of the factor in the read step's check
};

/// One inverse stage: made by `make` (which prints its own opening lines), then its statistics,
/// its scale by `factor`, the final banner, the save by `save`, the copy with original IDs, the
/// print and the check against `M`; or read back and scaled by the ratio to the factor the file
/// holds.
template <class Make, class Save>
void inverse_stage(densem& Inv, const densem& M, const matrix_descriptor& d, r8 factor, bool save_orig, bool read_orig,
                   const inverse_stage_texts& t, Make make, Save save, genomic_context& cx) {
    if (d.make) {
        make();
        if (cx.msg >= 1) matrix_statistics(Inv, d, cx);
        if (scale_step(Inv, factor, t.adjust, cx) && cx.msg >= 1) matrix_statistics(Inv, d, cx);
        final_banner(Inv, d, t.dashes, t.title, cx);
        if (d.save) save();
        if (save_orig) save_original_ids(Inv, d.orig, t.save_orig, cx);
        if (cx.msg >= 101) dense::print_matrix_r8(Inv.x, t.print_title, "(100(f7.2,x))");
        if (d.test) check_inverse(M, Inv, d);
    } else if (d.read) {
        read_inverse(Inv, d, read_orig, t.read, t.read_orig, factor, t.what, t.adjust, cx);
        final_banner(Inv, d, t.dashes, t.title, cx);
    }
}

void save_gi(const densem& Gi, genomic_context& cx) {
    const matrix_descriptor& d = cx.desc.desc_Gi;
    const file_options& f = cx.opt.files;
    const std::string file(text::trim(d.file));
    fio::print();
    fio::write(io::STDOUT, "(3A)", " Saving G-inverse in file: ", quoted_name(file), "");
    if (!f.lnewfmt) {
        printGmA22_densem_old(Gi, file, "internal", f.lbin, false, cx);
        return;
    }
    matrix_save_args a;
    a.binary = f.lbin;
    a.mode = f.matrix_file_mode;
    a.extra_i = {0, 0, 0, 0, scale_recorded_mark};
    if (cx.opt.apy.full) {
        if (text::trim(f.matrix_file_mode) == "internal") {
            fio::write(io::STDOUT, "(3A)", " Skip nonzero elements for APY-G-inverse ", "", "");
            a.zeros_left_out = true;
            a.extra_i.clear();
        } else {
            fio::write(io::STDOUT, "(3A)", " All elements including zero for APY-G-inverse ", "", "");
            a.tag = d.tag;
            a.extra_r = {1.0, 1.0, cx.opt.g.tau};
        }
    } else {
        const r8 ta = cx.opt.g.tuned_a, tb = cx.opt.g.tuned_b;
        if (cx.msg >= 1) fio::print("saving Gi with extra_r", ta, tb);
        a.tag = d.tag;
        a.extra_r = {ta, tb, cx.opt.g.tau};
    }
    printGmA22_densem(Gi, file, a, cx);
}

/// G with rows and columns in APY order.
Mat<r8> apy_ordered(const densem& G, const apy::apy& a) {
    Mat<r8> R(G.n, G.n, 0.0);
    for (i4 j = 1; j <= G.n; ++j)
        for (i4 i = 1; i <= G.n; ++i) R(i, j) = G.x(a.iperm(i), a.iperm(j));
    return R;
}

}  // namespace

void setup_stage_inverses(setup_pass& p, genomic_context& cx) {
    matrix_descriptors& d = cx.desc;
    genomic_matrices& m = cx.mat;
    const bool with_a22 = cx.opt.run.a22_available;

    // 22. The final A22 when no G was made.
    if (!d.desc_G.make && !d.desc_ApyGi.make && d.desc_A22.make) {
        fio::write(io::STDOUT, "(/,A)", " ------------------------------");
        fio::write(io::STDOUT, "(A)", "  Final Pedigree-Based Matrix ");
        fio::write(io::STDOUT, "(A)", " ------------------------------");
        if (with_a22) RemoveFromGenotyped(m.A22, cx);
        matrix_statistics(m.A22, d.desc_A22, cx);
        if (d.desc_A22.save) save_step(m.A22, d.desc_A22, " Saving A22 in file: ", cx);
    }

    // 23. GmA22.
    if (d.desc_GmA22.make) {
        fio::write(io::STDOUT, "(A)", " Creating GmA22");
        create_gma22_densem(m.G, m.A22, m.GmA22, 1.0, std::nullopt, std::nullopt, cx);
        if (d.desc_GmA22.save) save_step(m.GmA22, d.desc_GmA22, " Saving GmA22 in file: ", cx);
    } else if (d.desc_GmA22.read) {
        fio::write(io::STDOUT, "(3A)", " Reading GmA22 from file: ", quoted_name(d.desc_GmA22.file), "");
        read_relationship_matrix(m.GmA22, d.desc_GmA22, cx.ped.ngen, cx);
    }
    if (cx.opt.files.SaveGmA22stat) {
        if (cx.setup.g_available && cx.setup.a22_available) {
            fio::write(io::STDOUT, "(/,A)", " * Calculating AvgOffdiag(G-A22)");
            save_gma22_stat("GmA22stat", m.G, m.A22, cx);
        } else {
            fio::write(io::STDOUT, "(A)", "* No support to calculate AvgOffdiag(G-A22), just skip.");
        }
    }
    if (cx.opt.snp.GmA22_eigen) {
        eigen_relationship_matrix(m.G, d.desc_G, cx);
        eigen_relationship_matrix(m.A22, d.desc_A22, cx);
        eigen_relationship_matrix(m.GmA22, d.desc_GmA22, cx);
    }

    // 24. The A22-inverse.
    const matrix_descriptor& ai = d.desc_A22i;
    const r8 omega = cx.opt.g.omega;
    const inverse_stage_texts ai_texts{" Adjusting A22-inverse : Omega * A22-inverse ", " ----------------------", "  Final A22 Inv Matrix ",
                                       " Saving A22-inverse with OriginalID in file: ", "A22 Inverse",
                                       " Reading A22-inverse from file: ", " Reading A22-inverse with OrigID from file: ",
                                       "A22-inverse (omega)"};
    inverse_stage(
        m.A22i, m.A22, ai, omega, cx.opt.files.saveA22InverseOrig, cx.opt.files.read_orig_a22i, ai_texts,
        [&] {
            fio::write(io::STDOUT, "(/,A)", " Creating A22-inverse ");
            create_inverse(m.A22i, m.A22, ai.which, cx);
        },
        [&] {
            save_step_with(m.A22i, ai, " Saving A22-inverse in file: ", {1.0, 1.0, omega}, {0, 0, 0, 0, scale_recorded_mark},
                           cx);
        },
        cx);

    // 25. The G-inverse.
    const matrix_descriptor& gi = d.desc_Gi;
    const r8 tau = cx.opt.g.tau;
    const inverse_stage_texts gi_texts{" Adjusting G-inverse : Tau * G-inverse ", " --------------------------", "  Final Genomic Inv Matrix ",
                                       " Saving G-inverse with OriginalID in file: ", "G Inverse",
                                       " Reading G-inverse from file: ", " Reading G-inverse with OrigID from file: ",
                                       "G-inverse (tau)"};
    const auto make_gi = [&] {
        fio::print();
        if (cx.opt.apy.full) {
            fio::write(io::STDOUT, "(3A)", " Creating APY G-inverse ", "", "");
            fio::write(io::STDOUT, "(3A)", " The G-inverse will be completely replaced with an \"APY\" G-inverse.", "", "");
            if (cx.msg >= 101) {
                dense::print_matrix_r8(m.G.x, "ORIGINAL G", "(100F10.5)");
                dense::print_matrix_r8(apy_ordered(m.G, cx.apy), "ORIGINAL G (reordered)", "(100F10.5)");
            }
            apy_dense_ginverse_timed(m.Gi, m.G, cx.apy, cx.msg / 101, cx);
            if (cx.msg >= 101) dense::print_matrix_r8(m.Gi.x, "APY G-INVERSE", "(100F10.5)");
        } else {
            fio::write(io::STDOUT, "(3A)", " Creating G-inverse ", "", "");
            create_inverse(m.Gi, m.G, gi.which, cx);
        }
    };
    if (gi.make || gi.read) {
        inverse_stage(m.Gi, m.G, gi, tau, cx.opt.files.saveGInverseOrig, cx.opt.files.read_orig_gi, gi_texts, make_gi,
                      [&] { save_gi(m.Gi, cx); }, cx);
    } else if (d.desc_ApyGi.make || d.desc_ApyGi.read) {
        setup_stage_apy_ginverse(p, cx);
    }
}

}  // namespace kx::grm::detail
