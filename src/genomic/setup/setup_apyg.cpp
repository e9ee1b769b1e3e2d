// Stage 21 of the set-up driver on the APY path: the blocks Gpp, Gpy and gyy of G tuned to
// A22, blended with A22 (its elements added at the block positions by the APY builders,
// never stored), shifted by gamma and delta, and written.  Nothing of order nGen x nGen is
// held.
#include <string>

#include "dense/kernels.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/setup/apyg_forms.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "genomic/setup/detail/setup_stages.hpp"
#include "genomic/setup/pedside_forms.hpp"
#include "genomic/setup/relops_forms.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm::detail {

namespace {

/// The mean diagonal and off-diagonal of G from the blocks and sumG.
void apy_g_means(apy::apy& a) {
    // The diagonal of G lies in two places: on the diagonal of Gpp for the core and in the vector
    // gyy for the others. The off-diagonal mean is what remains of sumG_all over n*n - n elements,
    // so sumG_all must match the blocks and nGen must exceed 1. With 3 animals, a diagonal sum of
    // 3.3 and sumG_all 4.5, dg is 1.1 and og is 1.2 / 6 = 0.2.
    r8 d = dense::trace_r8(a.Gpp);
    for (i8 k = 1; k <= a.gyy.size(); ++k) d += a.gyy(k);
    const r8 n = a.nGen;
    a.dg = d / n;
    a.og = (a.sumG_all - d) / (n * n - n);
}

// Leaves sumG_all alone; the caller has to bring it in line.
void scale_blocks(apy::apy& a, r8 s) {
    for (r8& v : a.Gpy.vec()) v *= s;
    for (r8& v : a.Gpp.vec()) v *= s;
    for (r8& v : a.gyy.vec()) v *= s;
}

// Both tuning points of the stage come through here, and their conditions exclude each other, so G
// is tuned at most once per call.
void tune_apy(apy::apy& a, genomic_context& cx) { tune_g_to_a22_apy(a, cx.opt.g.tunedG, cx); }

// Effects count from 1 and the records from 0: effect 3 reads entry 2.
const ped::MetafoundersInfo& mf_of(const setup_pass& p, const genomic_context& cx) {
    return cx.ped.mf.at(static_cast<std::size_t>(p.effect - 1));
}
// Uses the same offset as mf_of, so the two records passed to a builder belong to one effect.
const ped::Subp& subp_of(const setup_pass& p, const genomic_context& cx) {
    return cx.ped.subp.at(static_cast<std::size_t>(p.effect - 1));
}

/// The diagonal of the blocks for file line i.
r8 apy_diagonal(const apy::apy& a, i4 i) {
    // perm turns a file line into a position in the sorted order, core first. Positions after the
    // core index gyy from 1: with nCore 100, position 103 is gyy(3).
    const i4 q = a.perm(i);
    return a.is_core(i) ? a.Gpp(q, q) : a.gyy(q - a.nCore);
}

}  // namespace

void setup_stage_apy_g(setup_pass& p, genomic_context& cx) {
    apy::apy& a = cx.apy;
    const g_options& o = cx.opt.g;
    const apy_options& ao = cx.opt.apy;
    redped& rp = cx.ped.module_redped;
    const bool first = o.tuned && o.tunedG_first;

    // The means of G come before the tuning, which compares G with A22. After this branch sumG_all
    // is no longer carried along, hence the tests of tunedG_first below.
    if (first) {
        fio::print();
        fio::write(io::STDOUT, "(A)", " Tuning first for APY");
        apy_g_means(a);
        OBTAINVALUES_APY(a, rp, cx);
        tune_apy(a, cx);
    }
    // The blending option forces this branch even with alpha 1 and beta 0.
    const bool blend = o.alpha != 1.0 || o.beta != 0.0 || cx.opt.run.blending;
    if (blend) {
        fio::print();
        fio::write(io::STDOUT, "(A,2F10.3)", " Blend G as alpha*G + beta*A22: (alpha,beta)", o.alpha, o.beta);
        // G is scaled before the builders add beta*A22 onto the same blocks; scaling afterwards
        // would multiply the A22 part by alpha too.
        scale_blocks(a, o.alpha);
        if (cx.ped.metafounders) {
            fio::write(io::STDOUT, "(/,A)", " Creating partial A22 for APY with metafounders");
            fio::write(io::STDOUT, "(A)", " and blending on-the-fly with already computed Gpp, Gpy, [diagonal of] Gyy ");
            if (ao.new_blending) CREATEA22COLLEAU2_BLOCK_APYMF(mf_of(p, cx), subp_of(p, cx), a, o.beta, cx);
            else CREATEA22COLLEAU2_APY1MF(mf_of(p, cx), subp_of(p, cx), a, o.beta, cx);
        } else {
            fio::write(io::STDOUT, "(/,A)", " Creating partial A22 for APY");
            if (!ao.new_blending) CREATEA22COLLEAU2_APY1(a, o.beta, cx);
            // The core-column builder reuses the reduced pedigree of the statistics pass;
            // without that pass (no tuning first) the column builder does the same sums.
            else if (o.tunedG_first && rp.n > 0) CREATEA22COLLEAU2_BLOCK_APY2(a, o.beta, rp, cx);
            else CREATEA22COLLEAU2_BLOCK_APY(a, o.beta, cx);
        }
        // The sum follows the blend without another pass over the elements, and reads sumA_all
        // after the builder has run. With alpha 0.95, beta 0.05 and sums 200 and 400 it becomes
        // 190 + 20 = 210.
        if (!o.tunedG_first) a.sumG_all = o.alpha * a.sumG_all + o.beta * a.sumA_all;
    } else if (o.tuned && !o.tunedG_first) {
        // Without a blend the later tuning still needs the figures of A22. The builders called
        // here get weight 0.0, so they leave G as it is.
        if (ao.tuning_coef_apy) {
            fio::write(io::STDOUT, "(/,A)", " Calculating stats(A22) for tuned G without blending with A22");
            OBTAINVALUES_APY(a, rp, cx);
        } else if (cx.ped.metafounders) {
            fio::write(io::STDOUT, "(/,A)", " Calculating sum(A22) for tuned G with metafounders");
            CREATEA22COLLEAU2_APY1MF(mf_of(p, cx), subp_of(p, cx), a, 0.0, cx);
        } else {
            fio::write(io::STDOUT, "(/,A)", " Calculating sum(A22) for tuned G");
            if (ao.new_blending) CREATEA22COLLEAU2_BLOCK_APY(a, 0.0, cx);
            else CREATEA22COLLEAU2_APY1(a, 0.0, cx);
        }
    }
    // Touches the diagonal only: the core part in Gpp and all of gyy. The sum grows by gamma once
    // per animal, so by 10 for gamma 0.01 and 1000 animals.
    if (o.gamma != 0.0) {
        fio::print();
        fio::write(io::STDOUT, "(A,2F10.3)", "Adjust G as G + I gamma ", o.gamma);
        for (i4 i = 1; i <= a.nCore; ++i) a.Gpp(i, i) += o.gamma;
        for (r8& v : a.gyy.vec()) v += o.gamma;
        if (!o.tunedG_first) a.sumG_all += o.gamma * a.nGen;
    }
    if (o.delta != 0.0) {
        fio::print();
        fio::write(io::STDOUT, "(A,2F10.3)", "Adjust G as G + delta ", o.delta);
        for (r8& v : a.Gpy.vec()) v += o.delta;
        for (r8& v : a.Gpp.vec()) v += o.delta;
        for (r8& v : a.gyy.vec()) v += o.delta;
        // Every one of the nGen x nGen elements grows by delta. The count is formed in reals,
        // since 50000 squared is 2.5e9 and exceeds a 4-byte integer.
        if (!o.tunedG_first) a.sumG_all += o.delta * static_cast<r8>(a.nGen) * static_cast<r8>(a.nGen);
    }
    // Taken after the blend and both shifts, so that the tuning below sees the means of the blocks
    // as they now are.
    if (!o.tunedG_first) apy_g_means(a);
    if (cx.msg >= 101) apy::apy_print_structure(a, "before tuning");
    if (o.tuned && !o.tunedG_first) tune_apy(a, cx);
    if (cx.msg >= 101) apy::apy_print_structure(a, "after tuning");

    // Saves.
    const matrix_descriptor& g = cx.desc.desc_G;
    const bool bin = cx.opt.files.lbin;
    if (g.save) {
        fio::write(io::STDOUT, "(3A)", " Saving dense APY-G (sorted) in file: ", quoted_name(g.file), "");
        apy::apy_save_elements(a, std::string(text::trim(g.file)), bin, "(2(i0,x),f0.12)");
    }
    if (ao.save_apy_g) {
        fio::write(io::STDOUT, "(3A)", " Saving block APY G in file: ", quoted_name("ApyG"), "");
        print_wall_time();
        // The last argument is the place where the G-inverse stage records its tau; G itself
        // carries none, so 1.0 is written.
        apy::apy_save_apygi(a, "ApyG", bin, cx.setup.apygi_format, 1.0);
        print_wall_time();
    }
    if (cx.opt.files.saveDiagApyG) {
        fio::write(io::STDOUT, "(A)", "Diagonals of ApyG printed in (binary) file " + quoted_name("DiagApyG"));
        // Starts from the text options and changes just the form, which makes the records binary.
        io::OpenOpts b = text_out();
        b.form = io::Form::Unformatted;
        io::write_file_whole("DiagApyG", b, [&](int u) {
            for (i4 i = 1; i <= a.nGen; ++i) io::write_record(u, i, apy_diagonal(a, i));
        });
    }
    // The text file names each animal by its genid code, whereas the binary one writes the file
    // line number.
    if (cx.opt.files.saveDiagApyGRen) {
        fio::write(io::STDOUT, "(A)", "Diagonals of ApyG printed in file " + quoted_name("DiagApyGRen.txt"));
        io::write_file_whole("DiagApyGRen.txt", text_out(), [&](int u) {
            for (i4 i = 1; i <= a.nGen; ++i)
                io::write_text(u, fio::format("(I0,1X,F0.12)", cx.ped.genid(i), apy_diagonal(a, i)));
        });
    }
    // Comes after the saves, so a requested stop still leaves the files written.
    if (cx.opt.run.stop_after_apy_g) stop_ok(" This program stops by request.");
}

// Gives the other stages access to the local helper. It reads what the blocks hold at the time:
// the G-inverse stage calls it once the inverse has replaced G.
r8 apy_block_diagonal(const apy::apy& a, i4 i) { return apy_diagonal(a, i); }

}  // namespace kx::grm::detail
