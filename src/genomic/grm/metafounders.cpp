// Set-up of the random effects with metafounders or unknown parent groups before the
// genomic set-up: the per-effect tables, Gamma and its scale k, the (co)variance block
// divided by k, the options metafounders do not allow, and the Sigma set-up of A22star.
#include <cmath>

#include "dense/kernels.hpp"
#include "genomic/grm/grm.hpp"
#include "params/params.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/threads.hpp"

namespace kx::grm {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::strip(s)); }
bool blank(std::string_view s) { return text::strip(s).empty(); }

[[noreturn]] void fail(std::string_view message) { stop(fio::format("(1X,A)", message)); }

/// The (co)variance block of effect e divided by k (leading m x m part of the slot).
void scale_block(Mat<r8>& slot, i4 m, r8 k, i4 verbosity) {
    if (slot.empty()) slot = Mat<r8>(params::maxcorr, params::maxcorr, 0.0);
    const auto leading = [&] {
        Mat<r8> b(m, m);
        for (i4 j = 1; j <= m; ++j)
            for (i4 i = 1; i <= m; ++i) b(i, j) = slot(i, j);
        return b;
    };
    if (verbosity > 0) {
        fio::write(io::STDOUT, "(A,G12.4)", " * Matrix G (genetic covariances) is scaled with k=", k);
        dense::print_matrix_r8(leading(), " Original G", "(100G12.4)");
    }
    // Each column is divided by one thread; no two threads touch one element.
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(i8{m} * m))
    for (i4 j = 1; j <= m; ++j)
        for (i4 i = 1; i <= m; ++i) slot(i, j) /= k;
    if (verbosity > 0) dense::print_matrix_r8(leading(), " Scaled G", "(100G12.4)");
}

}  // namespace

void DEFAULTS_AND_CHECKS_MF(i4 neff, const Vec<i4>& random_type, const Vec<i4>& correlated,
                            const Vec<std::string>& ped_file, Vec<std::string>& gamma_file,
                            const Vec<std::string>& format, std::vector<Mat<r8>>* G, std::optional<i4> verbosity,
                            std::optional<i4> compute_k, std::optional<std::string> text_a,
                            std::optional<std::string> text_b, i4 ntrait, const a22i_options& a22i, g_options& g,
                            pedigree_side& ps) {
    // Our own lines print at level 1 when no level is given; the pedigree routines get the
    // level as given (their default is 0).
    const i4 level = verbosity.value_or(1);
    ps.inbreeding_out.clear();
    if (compute_k) ps.compute_k = *compute_k != 0;
    if (text_a && !blank(*text_a)) ps.inbreeding_out = trimmed(*text_a);
    if (text_b && !blank(*text_b)) ps.inbreeding_in = trimmed(*text_b);
    ps.mf.assign(static_cast<std::size_t>(std::max(neff, 0)), ped::MetafoundersInfo{});
    ps.subp.assign(static_cast<std::size_t>(std::max(neff, 0)), ped::Subp{});
    for (i4 i = 1; i <= neff; ++i) {
        ped::MetafoundersInfo& info = ps.mf[static_cast<std::size_t>(i - 1)];
        const i4 type = random_type(i);
        if (type == 14) {
            ps.metafounders = true;
            if (blank(gamma_file(i))) gamma_file(i) = trimmed(ped_file(i)) + "_gamma";
            if (level > 0)
                fio::write(io::STDOUT, "(/,A,I0,2(A,A))", " Metafounders: effect=", i, " gamma_file=",
                           trimmed(gamma_file(i)), " format=", trimmed(format(i)));
            g.whichfreq = g.whichfreqScale = 1;
            g.tunedG = 0;
            g.tuned = false;
            fio::write(io::STDOUT, "(/,A)", " Option changes for metafounders:");
            fio::write(io::STDOUT, "(A)", " * whichfreq      = 1 (allele frequency set to 0.5 for centering)");
            fio::write(io::STDOUT, "(A)", " * whichfreqScale = 1 (allele frequency set to 0.5 for scaling)");
            fio::write(io::STDOUT, "(A)", " * tunedG         = 0 (no tuning on G)");
            ped::MfOptions o;
            o.format_word = format(i);
            o.verbosity = verbosity.value_or(0);
            o.scale_k = ps.compute_k;
            o.save_file = ps.inbreeding_out;
            o.f_file = ps.inbreeding_in;
            i4 status = 0;
            ped::compute_inbreeding_mf(trimmed(ped_file(i)), trimmed(gamma_file(i)), info, status, o);
            switch (status) {
            case 0: break;
            case 1: fail("No metafounders in pedigree.");
            case 2: fail("Error in reading the gamma file.");
            case 3: fail("Failed in computing inbreeding coefficients.");
            case -2: fail("Gamma file is not found.");
            default: fail("Failed to setup metafounders.");
            }
            if (G) {
                const i4 m = ntrait * correlated(i);
                const r8 k = info.Scale_k;
                // A scale that is not a positive number would turn the block into nonsense.
                if (!(k > 0.0 && std::isfinite(k)))
                    stop(fio::list_text("The scale factor k of the metafounders is not positive: k=", k));
                if (m < 1 || m > params::maxcorr || static_cast<std::size_t>(i) > G->size())
                    stop(fio::list_text("The (co)variance block of effect", i, "is out of range: order", m));
                scale_block((*G)[static_cast<std::size_t>(i - 1)], m, k, level);
            }
        } else if ((type == 4 || type == 5) && a22i.A22star) {
            bool present = true;
            if (blank(gamma_file(i))) {
                if (!blank(ps.sigma_file)) {
                    gamma_file(i) = trimmed(ps.sigma_file);
                } else {
                    gamma_file(i) = trimmed(ped_file(i)) + "_sigma";
                    present = io::exists(gamma_file(i));
                }
            }
            if (level > 0) {
                if (present)
                    fio::write(io::STDOUT, "(A,I0,2(A,A))", " A22star: effect=", i, " sigma_file=",
                               trimmed(gamma_file(i)), " format=", trimmed(format(i)));
                else
                    fio::write(io::STDOUT, "(A,I0,2(A,A))", " A22star: effect=", i,
                               " no sigma_file - using the identity matrix for Sigma");
            }
            ped::MfOptions o;
            o.format_word = format(i);
            o.verbosity = verbosity.value_or(0);
            o.read_matrix = present;
            o.scale_k = false;
            if (a22i.external_inbreeding) o.f_file = a22i.inbreeding_file;
            i4 status = 0;
            ped::compute_inbreeding_upg(trimmed(ped_file(i)), trimmed(gamma_file(i)), info, status, o);
            // The run cannot go on with an unfilled record.
            if (status != 0) fail("Failed to setup a22star.");
        }
    }
}

}  // namespace kx::grm
