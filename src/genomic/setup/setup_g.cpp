// Stages 20 and 21 of the set-up driver: the gate on unqualified genotypes, then G made,
// read or (APY) made as blocks; a G made here is checked against A22, regressed, tuned,
// blended with A22, shifted, and written with its diagonals and the final A22.
#include <string>
#include <vector>

#include "dense/kernels.hpp"
#include "genomic/setup/apyg_forms.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "genomic/setup/detail/setup_stages.hpp"
#include "genomic/setup/gmatrix_forms.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "genomic/setup/relops_forms.hpp"
#include "storage/sparsem.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm::detail {

namespace {

using sparsem::densem;

// Copies into a vector of its own, so later changes to the matrix don't reach it. A matrix of
// order 0 gives an empty vector.
Vec<r8> diagonal_of(const densem& m) {
    Vec<r8> d(m.n, 0.0);
    for (i4 i = 1; i <= m.n; ++i) d(i) = m.x(i, i);
    return d;
}

/// The save of an intermediate G (SaveG all).
void save_intermediate(const densem& G, std::string_view name, std::string_view text, genomic_context& cx) {
    // Both switches are needed: a save of G alone writes just the final matrix, and save_all_g
    // adds the steps between.
    if (cx.desc.desc_G.save && cx.opt.files.save_all_g) save_named(G, name, text, cx);
}

/// The steps after each change of G: flagged animals back to identity rows, statistics,
/// the intermediate file and the dump.
void after_change(densem& G, std::string_view name, std::string_view title, genomic_context& cx) {
    // Must come first, so that the statistics and the file show the matrix the next step will work
    // on. A delta of 0.1, for instance, has just turned the zeros in the rows of flagged animals
    // into 0.1.
    RemoveFromGenotyped(G, cx);
    if (cx.msg >= 1) matrix_statistics(G, cx.desc.desc_G, cx);
    save_intermediate(G, name, " Saving G in file: ", cx);
    if (cx.msg >= 101) dense::print_matrix_r8(G.x, title, "(100(f7.2,x))");
}

// Does not restore the rows of flagged animals itself; both callers follow it with
// RemoveFromGenotyped.
void tune(densem& G, genomic_context& cx) { tune_g_to_a22(G, cx.mat.A22, cx.opt.g.tunedG, cx); }

/// A text file of one line per genotyped animal: line(i).
template <class Line>
void write_lines_file(const std::string& file, Line&& line, genomic_context& cx) {
    io::write_file_whole(file, text_out(), [&](int u) {
        for (i4 i = 1; i <= cx.ped.ngen; ++i) io::write_text(u, line(i));
    });
}

std::string original_id(const genomic_context& cx, i4 i) {
    return std::string(text::trim(origid25(cx, cx.ped.genid(i))));
}

/// Steps 1-17 after a G made here.
void after_g_made(genomic_context& cx) {
    densem& G = cx.mat.G;
    densem& A22 = cx.mat.A22;
    const g_options& o = cx.opt.g;
    const matrix_descriptors& d = cx.desc;
    // Guards each step that reads A22, so G can also be finished without a pedigree-based matrix;
    // only the gamma and delta shifts and the output then change or report it.
    const bool with_a22 = cx.opt.run.a22_available;

    // The principal components and eigenvalues are taken from G as computed, before the rows of
    // flagged animals are reset.
    if (cx.opt.snp.plotpca) pca_gmatrix(G, cx.opt.snp.pca_print, cx);
    if (cx.opt.snp.G_eigen) eigen_relationship_matrix(G, d.desc_G, cx);
    // G and A22 get the same treatment, so that flagged animals show the same pattern in both when
    // the two are compared.
    RemoveFromGenotyped(G, cx);
    if (with_a22) RemoveFromGenotyped(A22, cx);
    detect_duplicate_samples(G, cx);
    if (with_a22 && cx.msg >= 1) {
        if (d.desc_A22.make) cor_genomic_pedigree_inbreeding(diagonal_of(G), diagonal_of(A22), cx);
        // With false as the third argument the regression only reports; the call with true further
        // down is the one that adjusts G.
        RegGonA(G, A22, false, cx);
        COR_OFFDIAG(G, A22, cx);
    }
    if (o.RegGonA && with_a22) {
        fio::print();
        fio::print("Adjusting G on A");
        RegGonA(G, A22, true, cx);
        if (cx.msg >= 1) matrix_statistics(G, d.desc_G, cx);
        save_intermediate(G, "Gadj", " Saving G in file: ", cx);
        if (cx.msg >= 101) dense::print_matrix_r8(G.x, "G RegOn A", "(100(f8.3,x))");
    }
    // Tuning takes place at one of two points: here, before the blend, or after the delta shift
    // when tunedG_first is off. The conditions exclude each other, so G is not tuned twice.
    if (o.tunedG_first) {
        if (with_a22 && o.tuned) {
            fio::write(io::STDOUT, "(A)", " Tuning G prior to blending with A22");
            tune(G, cx);
            RemoveFromGenotyped(G, cx);
            save_intermediate(G, "G_sugest", " Saving G suggested in file: ", cx);
        } else {
            fio::write(io::STDOUT, "(A)", " No tuning before blending");
        }
    }
    // Weights of 1 and 0 would leave G as it is, so the blend is then skipped unless the blending
    // switch asks for it.
    if (with_a22 && (o.alpha != 1.0 || o.beta != 0.0 || cx.opt.run.blending)) {
        fio::print();
        fio::write(io::STDOUT, "(A,2F10.3)", " Blend G as alpha*G + beta*A22: (alpha,beta)", o.alpha, o.beta);
        // The element-wise blend needs equal orders: stop before any product.
        if (G.n != A22.n || G.x.size() != A22.x.size())
            stop(fio::list_text("Blend G and A22, Matrices with different dimesions", G.n, A22.n));
        r8* g = G.x.data();
        const r8* a = A22.x.data();
        const i8 nn = static_cast<i8>(G.x.size());
        // Works in place on the flat storage, which relies on the equal sizes checked above. With
        // alpha 0.95, beta 0.05, 1.10 in G and 1.00 in A22, the new value is 1.045 + 0.05 = 1.095.
        for (i8 k = 0; k < nn; ++k) g[k] = o.alpha * g[k] + o.beta * a[k];
        after_change(G, "G_Alpha_Beta", "Blend  alpha*G + beta*A22 ", cx);
    }
    if (o.gamma != 0.0) {
        fio::print();
        fio::write(io::STDOUT, "(A,2F10.3)", "Adjust G as G + I gamma ", o.gamma);
        // Touches the diagonal only: 1.095 with gamma 0.01 becomes 1.105, and the values between
        // animals stay.
        for (i4 i = 1; i <= G.n; ++i) G.x(i, i) += o.gamma;
        after_change(G, "G_gamma", "Adjust G as G + I gamma ", cx);
    }
    if (o.delta != 0.0) {
        fio::print();
        fio::write(io::STDOUT, "(A,2F10.3)", "Adjust G as G + delta ", o.delta);
        // Unlike gamma, delta is added to each element, diagonal and off-diagonal alike.
        for (r8& v : G.x.vec()) v += o.delta;
        after_change(G, "G_delta", "Adjust G as G + delta  ", cx);
    }
    // The late tuning sees G after the blend and both shifts, so their effect on its level is part
    // of what is tuned against A22.
    if (!o.tunedG_first && with_a22 && o.tuned) {
        tune(G, cx);
        RemoveFromGenotyped(G, cx);
        save_intermediate(G, "G_sugest", " Saving G suggested in file: ", cx);
    }
    if (with_a22) RemoveFromGenotyped(A22, cx);

    // 12. The diagonal of the qualified animals.
    std::vector<r8> kept;
    // Flagged animals are left out because their identity rows would put a false peak at 1 into
    // the histogram.
    for (i4 i = 1; i <= G.n; ++i)
        if (cx.genotypes.animal_status(i) == 0) kept.push_back(G.x(i, i));
    histogram_gnuplot(kept, "Diagonal of G", cx.opt.snp.graphics, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, cx);
    check_diag_g_thresholds(G, cx);

    // 13. The final A22.
    if (d.desc_A22.make) {
        // This block runs only for an A22 made in this run; one that came from elsewhere is not
        // written again.
        final_banner(A22, d.desc_A22, " ------------------------------", "  Final Pedigree-Based Matrix ", cx);
        if (d.desc_A22.save) save_step(A22, d.desc_A22, " Saving A22 in file: ", cx);
        if (cx.opt.files.saveDiagA22Orig) {
            fio::write(io::STDOUT, "(A)", "Diagonals of A22 printed in file " + quoted_name("DiagA22Orig.txt"));
            write_lines_file("DiagA22Orig.txt",
                             [&](i4 i) { return fio::format("(A,1X,G0.10)", original_id(cx, i), A22.x(i, i)); }, cx);
        }
        if (cx.opt.files.saveA22Orig)
            save_original_ids(A22, "A22_Orig.txt", " Saving A22 with OriginalID in file: ", cx);
    }

    // 14. The final G against A22.
    final_banner(G, d.desc_G, " ----------------------", "  Final Genomic Matrix ", cx);
    // Repeats the comparison made at the start, now on the final G and whatever the message level,
    // so the two sets of figures show what the adjustments did.
    if (with_a22) {
        if (d.desc_G.make && d.desc_A22.make) {
            cor_genomic_pedigree_inbreeding(diagonal_of(G), diagonal_of(A22), cx);
            RegGonADiag(G, A22, cx);
        }
        RegGonA(G, A22, false, cx);
        COR_OFFDIAG(G, A22, cx);
    }

    // 15-16. Diagonal files and G with original IDs.
    const file_options& f = cx.opt.files;
    if (f.saveDiagGOrig) {
        fio::write(io::STDOUT, "(A)", "Diagonals of G printed in file " + quoted_name("DiagGOrig.txt"));
        write_lines_file("DiagGOrig.txt",
                         [&](i4 i) { return fio::format("(A,1X,G0.10)", original_id(cx, i), G.x(i, i)); }, cx);
    }
    // The binary file identifies an animal by its position i among the genotyped, while
    // DiagGOrig.txt uses the original ID and DiagGRen.txt the number genid(i).
    if (f.saveDiagG) {
        fio::write(io::STDOUT, "(A)", "Diagonals of G printed in file (binary) " + quoted_name("DiagG"));
        io::OpenOpts b = text_out();
        b.form = io::Form::Unformatted;
        io::write_file_whole("DiagG", b, [&](int u) {
            for (i4 i = 1; i <= G.n; ++i) io::write_record(u, i, G.x(i, i));
        });
    }
    if (f.saveDiagGRen) {
        fio::write(io::STDOUT, "(A)", "Diagonals of G printed in file " + quoted_name("DiagGRen.txt"));
        write_lines_file("DiagGRen.txt",
                         [&](i4 i) { return fio::format("(I0,1X,F0.12)", cx.ped.genid(i), G.x(i, i)); }, cx);
    }
    if (f.saveGOrig) save_original_ids(G, "G_Orig.txt", " Saving G with OriginalID in file: ", cx);
    // Comes after all adjustments, so the file holds the finished G.
    if (d.desc_G.save) save_step(G, d.desc_G, " Saving G in file: ", cx);
}

}  // namespace

// Making G wins over reading it, and the APY blocks are built only when neither is asked for.
void setup_stage_g(setup_pass& p, genomic_context& cx) {
    // Stops before the expensive work on G starts.
    if (cx.opt.a22i.noA22directinv >= 1) stop_on_unqualified_genotypes(cx);
    const matrix_descriptors& d = cx.desc;
    densem& G = cx.mat.G;
    const i4 ngen = cx.ped.ngen;
    if (d.desc_G.make) {
        // G is given its order here, before compute_gmatrix fills it.
        sparsem::init_densem(G, ngen);
        if (cx.msg >= 1) {
            fio::print();
            fio::print(" Creating G Matrix");
        }
        compute_gmatrix(G, d.desc_G.which, cx);
        cx.setup.g_available = true;
        if (cx.msg >= 1) matrix_statistics(G, d.desc_G, cx);
        // This save and the raw one below must precede after_g_made, which changes G in place.
        save_intermediate(G, "Gini", " Saving G in file: ", cx);
        if (cx.opt.files.saveRawGOrig)
            save_original_ids(G, "G_Raw_Orig.txt", " Saving Raw G with OriginalID in file: ", cx);
        if (cx.msg >= 101) dense::print_matrix_r8(G.x, "Gmatrix", "(100(f7.2,x))");
        after_g_made(cx);
    } else if (d.desc_G.read) {
        fio::write(io::STDOUT, "(3A)", " Reading G from file: ", quoted_name(d.desc_G.file), "");
        // A G from a file is used as read: after_g_made is not called, so a matrix saved after
        // blending and shifting does not go through those steps again.
        read_relationship_matrix(G, d.desc_G, ngen, cx);
        cx.setup.g_available = true;
    } else if (d.desc_ApyGi.make) {
        // The result goes into the blocks of cx.apy. The dense G stays unset and g_available is
        // not raised here, although desc_G still names the kind of G to compute.
        compute_gmatrix_apy(cx.apy, d.desc_G.which, cx);
        if (cx.msg >= 101) {
            fio::write(io::STDOUT, "(A,100ES12.4)", "wjj   :", cx.apy.wjj.vec());
            fio::write(io::STDOUT, "(A,100ES12.4)", "denomY:", cx.apy.denomY.vec());
            apy::apy_print_structure(cx.apy);
        }
        // Runs last because it works on from the blocks just computed.
        setup_stage_apy_g(p, cx);
    }
}

}  // namespace kx::grm::detail
