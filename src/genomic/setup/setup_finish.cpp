// Stages 26-30 of the set-up driver: GimA22i = G-inverse - A22-inverse; with H method 7
// the A22-inverse as sparse components (read or made, scaled by omega, saved); the
// diagonal files of the A22-inverse and of GimA22i; the final Z; the M matrix of the second
// method of diag(H); the T factor; the release of the work storage, the memory report and
// the closing lines.
#include <omp.h>

#include <cmath>
#include <limits>
#include <string>

#include "genomic/setup/a22i_forms.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "genomic/setup/detail/setup_stages.hpp"
#include "genomic/setup/gmatrix_forms.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "genomic/setup/relops_forms.hpp"
#include "genomic/setup/setup.hpp"
#include "storage/sparsem.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm::detail {

namespace {

using sparsem::densem;

// The presence test used in this stage: the matrix must have order n and n rows. With n = 0 it is
// false, so a run without genotyped animals counts each matrix as absent.
bool allocated(const densem& m, i4 n) { return m.n == n && n > 0 && m.x.rows() == n; }

// Goes from position i among the genotyped animals to the pedigree number genid(i), and from there
// to the original ID.
std::string original_id(const genomic_context& cx, i4 i) {
    return std::string(text::trim(origid25(cx, cx.ped.genid(i))));
}

/// The represented A22-inverse times f: A22iD and Ai22 by f, Ai21 by sqrt(f), Ai11f as is.
void omega_step(r8 f, genomic_context& cx) {
    // Exactly 1.0 returns before the message, so a file already at the requested scale is neither
    // changed nor reported.
    if (f == 1.0) return;
    fio::write(io::STDOUT, "(/,A,F10.3)", " Adjusting A22-inverse : Omega * A22-inverse ", f);
    // Written as a negated comparison so that NaN fails it as well as negative values; both would
    // spoil the square root below. Zero passes.
    if (!(f >= 0.0) || !std::isfinite(f)) stop(fio::list_text("ERROR: omega for the A22-inverse components is", f));
    // Ai21 enters the product Ai21' * inverse(Ai11) * Ai21 twice, so each side takes the root.
    // With f = 0.25, Ai22 is scaled by 0.25 and Ai21 by 0.5, and 0.5 * 0.5 gives 0.25 again; the
    // factor of Ai11 can stay as it is.
    const r8 r = std::sqrt(f);
    for (r8& v : cx.a22.A22iD.vec()) v *= f;
    for (r8& v : cx.a22.Ai22.a.vec()) v *= f;
    for (r8& v : cx.a22.Ai21.a.vec()) v *= r;
}

// Making wins over reading when both are set. The make branch needs Gi and A22i ready from earlier
// stages.
void gima22i_stage(genomic_context& cx) {
    const matrix_descriptor& d = cx.desc.desc_GimA22i;
    genomic_matrices& m = cx.mat;
    const file_options& f = cx.opt.files;
    if (d.make) {
        check_diag_gi_a22i(m.Gi, m.A22i, cx);
        if (cx.msg >= 1) fio::write(io::STDOUT, "(/,A)", " Creating GimA22i ");
        create_gma22_densem(m.Gi, m.A22i, m.GimA22i, std::nullopt, std::nullopt, std::nullopt, cx);
        if (d.save) save_step(m.GimA22i, d, " Saving GimA22i in file: ", cx);
        if (f.saveGimA22iOrig) save_original_ids(m.GimA22i, d.orig, " Saving GimA22i with OriginalID in file: ", cx);
        if (f.saveGimA22iRen) {
            fio::write(io::STDOUT, "(3A)", " Saving GimA22i with renum ID in file: ", quoted_name("GimA22i_ren.txt"), "");
            if (f.lnewfmt) {
                matrix_save_args a;
                a.mode = "internal";
                a.binary = false;
                a.by_renumbered_id = true;
                printGmA22_densem(m.GimA22i, "GimA22i_ren.txt", a, cx);
            }
        }
    } else if (d.read) {
        // The choice here affects only the message; the same reader is called for both forms.
        if (f.read_orig_gima22i) fio::write(io::STDOUT, "(3A)", " Reading GimA22i OrigID from file: ", quoted_name(d.orig), "");
        else fio::write(io::STDOUT, "(3A)", " Reading GimA22i from file: ", quoted_name(d.file), "");
        read_relationship_matrix(m.GimA22i, d, cx.ped.ngen, cx);
    }
    // When GimA22i was neither made nor read there is nothing to describe, so the banner and
    // statistics are skipped.
    if (d.make || d.read) {
        final_banner(m.GimA22i, d, " ------------------------------", "  Final G Inv - A22 Inv Matrix ", cx);
    }
}

// Either reads the components or builds them. Both ways leave Ai11f, Ai21, Ai22 and A22iD in
// cx.a22, and omega_step is the one place in this stage where they are scaled.
void components_stage(setup_pass& p, genomic_context& cx) {
    // Called without looking at noA22directinv, so H method 7 stops on a flagged animal even when
    // setup_stage_g let it through.
    stop_on_unqualified_genotypes(cx);
    const i4 ngen = cx.ped.ngen;
    const a22i_options& o = cx.opt.a22i;
    const std::string file(text::trim(o.components_file));
    const r8 omega = cx.opt.g.omega;
    const bool bin = cx.opt.files.lbin;
    Vec<r8> diag(ngen, 0.0);
    if (o.read_components) {
        fio::write(io::STDOUT, "(/,3A)", " Reading components of A22-inverse from file: ", quoted_name(file), "");
        std::optional<r8> saved;
        read_a22i_components(cx.a22.Ai11f, cx.a22.Ai21, cx.a22.Ai22, diag, file, bin, omega, true, saved, cx);
        // The diagonal must be in cx.a22 before omega_step runs, because the step scales it there.
        cx.a22.A22iD = std::move(diag);
        // Only the missing part of omega is applied. A file saved with 0.7 and a request for 0.7
        // give 1.0 and no change; a request for 0.35 gives 0.5. If the file records no factor, the
        // values stay as read.
        omega_step(rescale_factor_for_read(saved, omega, "A22-inverse components (omega)"), cx);
        // Leaves before the save below, so components that were read are not written again.
        return;
    }
    // Only needed while the components are built, and gone when this stage returns; its factor
    // Ai11f is what stays in cx.a22.
    sparse_ija Ai11;
    if (cx.ped.metafounders || o.A22star) {
        // effect counts from 1. An effect of 0 would turn into a huge index, which at() rejects
        // with an exception.
        const std::size_t e = static_cast<std::size_t>(p.effect - 1);
        if (cx.ped.metafounders)
            fio::write(io::STDOUT, "(/,A)", " Creating Submatrices Ai22, Ai21, and the factor of Ai11 with metafounders");
        else
            fio::write(io::STDOUT, "(/,A)", " Creating Submatrices Ai22, Ai21, and the factor of Ai11 for A22star");
        // Metafounders take precedence when A22star is set too: the optional argument is then left
        // empty, while A22star alone passes false.
        a22i_diag_preconditioner(cx.ped.subp.at(e), cx.ped.mf.at(e), Ai11, &diag,
                                 cx.ped.metafounders ? std::nullopt : std::optional<bool>(false), cx);
    } else {
        fio::write(io::STDOUT, "(/,A)", " Creating Submatrices Ai22, Ai21, and the factor of Ai11 ");
        create_a22i_components(cx.desc.desc_A22.which, Ai11, &diag, cx);
    }
    cx.a22.A22iD = std::move(diag);
    omega_step(omega, cx);
    if (o.save_components) {
        fio::write(io::STDOUT, "(/,3A)", " Saving components of A22-inverse in file: ", quoted_name(file), "");
        // Saved after the scaling, with omega passed along, so the recorded factor matches the
        // values in the file and a later read can divide it out.
        save_a22i_components(cx.a22.Ai11f, cx.a22.Ai21, cx.a22.Ai22, cx.a22.A22iD, file, bin, omega, cx);
    }
}

void diagonal_files(genomic_context& cx) {
    const i4 ngen = cx.ped.ngen;
    const genomic_matrices& m = cx.mat;
    const Vec<r8>& D = cx.a22.A22iD;
    // The diagonal from the components counts only if it has one value for each genotyped animal,
    // which guards the D(i) reads below.
    const bool has_d = D.size() == ngen && ngen > 0;
    const file_options& f = cx.opt.files;
    if (f.saveDiagA22iRen) {
        fio::write(io::STDOUT, "(A)", "Diagonals of A22i printed in file " + quoted_name("DiagA22i_ren.txt"));
        if (allocated(m.A22i, ngen) || has_d) {
            // The dense inverse is preferred here; the diagonal from the components serves when no
            // dense one is held.
            const bool dense = allocated(m.A22i, ngen);
            io::write_file_whole("DiagA22i_ren.txt", text_out(), [&](int u) {
                for (i4 i = 1; i <= ngen; ++i)
                    io::write_text(u, fio::format("(A,1X,G0.10)", original_id(cx, i), dense ? m.A22i.x(i, i) : D(i)));
            });
        } else {
            fio::write(io::STDOUT, "(A)", "... No A22-inverse in this situation.");
        }
    }
    if (!f.saveDiagGimA22iRen) return;
    const apy::apy& a = cx.apy;
    // The source is chosen in this order: the dense GimA22i, then the dense Gi less a diagonal of
    // the A22-inverse, then the APY blocks less A22iD.
    io::write_file_whole("DiagGimA22i_ren.txt", text_out(), [&](int u) {
        if (allocated(m.GimA22i, ngen)) {
            fio::write(io::STDOUT, "(A)", "Diagonals of GimA22i printed in file " + quoted_name("DiagGimA22i_ren.txt"));
            for (i4 i = 1; i <= ngen; ++i)
                io::write_text(u, fio::format("(I0,1X,F0.12)", cx.ped.genid(i), m.GimA22i.x(i, i)));
        } else if (!cx.opt.apy.block) {
            if (!allocated(m.Gi, ngen)) {
                fio::write(io::STDOUT, "(A)", " ... saveDiagGimA22iRen: no Gi and A22i - skip.");
            } else if (has_d || allocated(m.A22i, ngen)) {
                // Only diagonals are wanted, so the difference is taken element by element and
                // GimA22i is never formed: 1.8 in Gi and 1.5 in the A22-inverse give 0.3.
                for (i4 i = 1; i <= ngen; ++i)
                    io::write_text(u, fio::format("(I0,1X,G0.10)", cx.ped.genid(i),
                                                  m.Gi.x(i, i) - (has_d ? D(i) : m.A22i.x(i, i))));
            } else {
                fio::write(io::STDOUT, "(A)", " ... saveDiagGimA22iRen (with dense Gi): no A22 is allocated - skip.");
            }
        } else if (has_d) {
            for (i4 i = 1; i <= ngen; ++i) {
                const r8 d = apy_block_diagonal(a, i);
                // With precise_output nonzero both terms follow the difference, so for 2.5 and 1.5
                // the line holds the ID, 1, 2.5 and 1.5.
                if (f.precise_output == 0)
                    io::write_text(u, fio::format("(I0,1X,G0.10)", cx.ped.genid(i), d - D(i)));
                else
                    io::write_text(u, fio::format("(I0,3(1X,G0.10))", cx.ped.genid(i), d - D(i), d, D(i)));
            }
        } else {
            fio::write(io::STDOUT, "(A)", " ... saveDiagGimA22iRen (with ApyGi): no A22 is allocated - skip.");
        }
    });
}

void final_z(genomic_context& cx) {
    // Called before Z is read, just as m_and_t calls it before handing Zt to CREATET.
    genotype_matrix(cx);
    const Mat<r8>& Z = cx.genotypes.Z;
    fio::print();
    fio::write(io::STDOUT, "(A)", " ----------------");
    fio::write(io::STDOUT, "(A)", "  Final Z Matrix ");
    fio::write(io::STDOUT, "(A)", " ----------------");
    fio::print();
    // The limits start at the wrong ends so that the first value replaces both. A NaN in Z changes
    // neither, since its comparisons are false.
    r8 hi = -std::numeric_limits<r8>::max(), lo = std::numeric_limits<r8>::max();
    for (r8 v : Z.vec()) {
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    fio::write(io::STDOUT, "(A,F8.4)", " maximum value: ", hi);
    fio::write(io::STDOUT, "(A,F8.4)", " minimum value: ", lo);
    fio::print();
    fio::write(io::STDOUT, "(/,A)", " The final Z-matrix printed in file " + quoted_name("finalZ.txt"));
    // Returns before the file is opened, so an empty Z writes no finalZ.txt.
    if (Z.size() == 0) {
        fio::write(io::STDOUT, "(A)", " ... but Z-matrix is not allocated - skip.");
        return;
    }
    io::write_file_whole("finalZ.txt", text_out(), [&](int u) {
        // One buffer is refilled for each row and written as one line. Each value takes six
        // characters with no separator of its own, so 1.5 and -0.25 come out as "  1.50 -0.25".
        std::vector<r8> row(static_cast<std::size_t>(Z.cols()));
        for (i8 i = 1; i <= Z.rows(); ++i) {
            for (i8 j = 1; j <= Z.cols(); ++j) row[static_cast<std::size_t>(j - 1)] = Z(i, j);
            io::write_text(u, fio::format("(*(F6.2))", row));
        }
    });
}

void m_and_t(genomic_context& cx) {
    const i4 ngen = cx.ped.ngen;
    if (cx.opt.files.methodDiagH == 2) {
        // The diagonal of H by its second method needs the dense G of the genotyped animals.
        if (cx.opt.apy.apy || !allocated(cx.mat.G, ngen))
            stop_lines({fio::list_text("ERROR: methodDiagH 2 needs the dense G of the genotyped animals,"),
                        fio::list_text("       which this set-up does not hold (APY, or G neither made nor read).")});
        create_m_matrix(cx);
        // The diagonal is copied now because setup_stage_finish frees G soon after this call.
        cx.setup.g_diagonal = Vec<r8>(ngen, 0.0);
        for (i4 i = 1; i <= ngen; ++i) cx.setup.g_diagonal(i) = cx.mat.G.x(i, i);
    }
    const matrix_descriptor& t = cx.desc.desc_T;
    // make governs reading too: T is read only when make and read are both set, and made from Zt
    // when make stands alone.
    if (!t.make) return;
    const file_options& f = cx.opt.files;
    if (!t.read) {
        genotype_matrix(cx);
        CREATET(cx.setup.T, cx.genotypes.Zt, cx);
    } else if (f.lnewfmt) {
        read_t_matrix_bin(cx.setup.T, text::trim(t.file), ngen, t.tag, cx);
    } else {
        read_t_matrix_ijv(cx.setup.T, text::trim(t.file), f.lbin, cx);
    }
    if (t.save) {
        matrix_save_args a;
        a.binary = f.lbin;
        // The old format always uses the mode "internal" and carries no tag.
        a.mode = f.lnewfmt ? f.matrix_file_mode : std::string("internal");
        if (f.lnewfmt) a.tag = t.tag;
        printGmA22_t(cx.setup.T, text::trim(t.file), a, cx);
    }
}

}  // namespace

// The order follows the data: diagonal_files needs GimA22i and the components, while final_z and
// m_and_t need the genotypes and G. The release therefore comes after all of them.
void setup_stage_finish(setup_pass& p, genomic_context& cx) {
    gima22i_stage(cx);
    if (cx.opt.run.whichH == 7) components_stage(p, cx);
    diagonal_files(cx);
    if (cx.opt.files.SaveFinalZ) final_z(cx);
    m_and_t(cx);

    // 29. Release.
    note_named_arrays(cx);
    // The last uses of Z and Zt in this function are behind us; from here on the genotype arrays
    // only take up memory.
    cx.genotypes.Z = Mat<r8>();
    cx.genotypes.Zt = Mat<r8>();
    cx.genotypes.packed = Mat<gpack::w32>();
    cx.genotypes.matrix_pending = cx.genotypes.centre_pending = false;
    const i4 wh = cx.opt.run.whichH;
    // For H methods 4, 5 and 6 G lives on as Gpcg. This has to happen before the next line frees
    // G; an empty G is passed over.
    if ((wh == 4 || wh == 5 || wh == 6) && cx.mat.G.x.size() > 0) sparsem::assign_densem(cx.mat.Gpcg, cx.mat.G);
    sparsem::free_densem(cx.mat.G);
    if (cx.msg >= 1) {
        fio::print();
        fio::write(io::STDOUT, "(A)", " ------------------------------");
        fio::write(io::STDOUT, "(A)", "  Current Memory Usage ");
        fio::write(io::STDOUT, "(A)", " ------------------------------");
        // Reported after the release, so the figures show what stays in memory and not the peak.
        genomic_memory_report(cx);
    }

    // 30. Closing.
    const r8 seconds = gtimer_b_elapsed("stop", nullptr, cx);
    fio::write(io::STDOUT, "(/,A)", "*--------------------------------------------------*");
    fio::write(io::STDOUT, "(A,F10.3,A)", "* Setup Genomic Done !!!, elapsed time: ", seconds, " *");
    fio::write(io::STDOUT, "(A,/)", "*--------------------------------------------------*");
}

}  // namespace kx::grm::detail
