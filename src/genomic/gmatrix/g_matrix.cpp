// G by method and scale: the product on the centred genotype matrix, the scalings, the
// UAR diagonal, and the scale of a beta fit of the allele frequencies.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dense/la_blas.hpp"
#include "dense/la_products.hpp"
#include "genomic/genoqc/g_panels.hpp"
#include "genomic/gmatrix/gmatrix.hpp"
#include "genomic/relops/relops.hpp"
#include "util/whole_file.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace {

// Builds G from genotypes and brings it to the requested scale. compute_gmatrix checks the method,
// sizes and scale first, then forms the product from packed panels or from a centred matrix,
// scales it, and for the UAR methods reworks the diagonal last. The products add to what G holds,
// except where G is cleared first or the distance routines take over. fit_beta supplies both the
// early check of the Gianola scale and, through gianola_scale, the value applied. The scale used
// ends up in gstate and in the file sum2pq.
struct gianola_fit {
    r8 mean, var, alpha, beta, p0, q0, H, x, scale, m;
};

// Fits a beta distribution to the frequencies by the method of moments. For 0.2, 0.5 and 0.8 the
// mean is 0.5 and var 0.09, so alpha and beta are 0.889, H is 0.19, x 0.8075 and scale 2.4225. A
// single marker gives 0/0 in var and a NaN scale, which usable rejects when that scale is asked
// for.
gianola_fit fit_beta(CVec p) {
    gianola_fit f{};
    f.m = static_cast<r8>(static_cast<i4>(p.size()));
    r8 s = 0.0;
    for (i8 j = p.lb(); j <= p.ub(); ++j) s += p(j);
    f.mean = s / f.m;
    r8 a = 0.0, V = 0.0;
    for (i8 j = p.lb(); j <= p.ub(); ++j) {
        a += p(j) * (1.0 - p(j));
        V += (p(j) - f.mean) * (p(j) - f.mean);
    }
    // Sample variance, with divisor m - 1.
    f.var = V / (f.m - 1.0);
    // t is alpha + beta; the mean then splits it into the two parameters.
    const r8 t = f.mean * (1.0 - f.mean) / f.var - 1.0;
    f.alpha = t * f.mean;
    f.beta = t * (1.0 - f.mean);
    f.p0 = f.alpha / (f.alpha + f.beta);
    f.q0 = f.beta / (f.alpha + f.beta);
    f.H = a / f.m;
    f.x = (f.p0 - f.q0) * (f.p0 - f.q0) + (2.0 + f.alpha + f.beta) * (2.0 * f.H) / (f.alpha + f.beta);
    f.scale = f.m * f.x;
    return f;
}

// Copies a view with any lower bound into contiguous, zero-based storage, as the raw-pointer
// routines and the j - 1 indexing below need.
std::vector<r8> dense_copy(CVec v) {
    std::vector<r8> out(static_cast<std::size_t>(v.size()));
    for (i8 k = 0; k < v.size(); ++k) out[static_cast<std::size_t>(k)] = v(v.lb() + k);
    return out;
}

/// Refuses a scale that would make G infinite or undefined.
void refuse_scale(i4 which_scale, r8 k, std::string_view what) {
    stop(fio::list_text("G scale (whichScale", which_scale, ") is zero or not finite:", what, k));
}

// Rejects zero, infinities and NaN, but lets a negative scale through.
bool usable(r8 k) { return std::isfinite(k) && k != 0.0; }

/// Lower triangle -> whole matrix.
void mirror_lower(r8* G, i4 n) {
    // The i8 indices keep i * n from overflowing 32 bits for large n. Whatever the upper triangle
    // held is overwritten.
    for (i8 j = 0; j < n; ++j)
        for (i8 i = j + 1; i < n; ++i) G[j + i * n] = G[i + j * n];
}

/// G += Z Z' (animal-major Z, n x m) or Zt' Zt (marker-major, m x n), on the lower triangle
/// by a rank-k update, then mirrored.  With w, marker j counts with weight w_j (scaled copies
/// of column strips, never of the whole Z).
void syrk_product(r8* G, const r8* Z, bool marker_major, i4 n, i4 m, const std::vector<r8>* w) {
    if (n == 0) return;
    if (!w) {
        // BLAS demands a leading dimension of at least 1, even with no markers. The second 1.0 is
        // beta, which makes the update add to G.
        if (marker_major) la::dsyrk('L', 'T', n, m, 1.0, Z, std::max(m, 1), 1.0, G, n);
        else la::dsyrk('L', 'N', n, m, 1.0, Z, n, 1.0, G, n);
    } else {
        // The buffer holds 256 markers at a time, so extra memory grows with n and not with m; 600
        // markers go through as strips of 256, 256 and 88.
        constexpr i4 strip = 256;
        std::vector<r8> buf(static_cast<std::size_t>(n) * strip);
        for (i4 j0 = 0; j0 < m; j0 += strip) {
            const i4 b = std::min(strip, m - j0);
            for (i4 jj = 0; jj < b; ++jj) {
                // Each product of two animals contains the factor twice, so the square root of the
                // weight gives the weight itself. Weights must therefore not be negative.
                const r8 s = std::sqrt((*w)[static_cast<std::size_t>(j0 + jj)]);
                for (i4 i = 0; i < n; ++i) {
                    const r8 z = marker_major ? Z[(j0 + jj) + static_cast<i8>(i) * m] : Z[i + static_cast<i8>(j0 + jj) * n];
                    // The strip is packed with b rows, not 256, so that the leading dimension
                    // passed to dsyrk also fits the shorter last strip.
                    if (marker_major) buf[jj + static_cast<std::size_t>(i) * b] = z * s;
                    else buf[i + static_cast<std::size_t>(jj) * n] = z * s;
                }
            }
            if (marker_major) la::dsyrk('L', 'T', n, b, 1.0, buf.data(), b, 1.0, G, n);
            else la::dsyrk('L', 'N', n, b, 1.0, buf.data(), n, 1.0, G, n);
        }
    }
    // Mirroring waits until the last strip, because the updates touch the lower triangle only.
    mirror_lower(G, n);
}

}  // namespace

// Returns the scale of fit_beta and prints the fit when msg is above 10. The second figure on the
// H line, 2 m H, is the sum of 2pq over the markers.
r8 gianola_scale(CVec p, i4 msg) {
    const gianola_fit f = fit_beta(p);
    if (msg > 10) {
        fio::write(io::STDOUT, "(A)", "   Computing scale (not necessarily applied) using correction by Gianola et al 2009");
        fio::write(io::STDOUT, "(A,10F12.4)", "      Mean Freq:         ", f.mean);
        fio::write(io::STDOUT, "(A,10F12.4)", "      Var Freq:          ", f.var);
        fio::write(io::STDOUT, "(A,10F12.4)", "      Alpha & Beta:      ", f.alpha, f.beta);
        fio::write(io::STDOUT, "(A,10F12.4)", "      p0 & q0;           ", f.p0, f.q0);
        fio::write(io::STDOUT, "(A,10F12.4)", "      H: (sum(p*(1-p)/k):", f.H, 2.0 * f.m * f.H);
        fio::write(io::STDOUT, "(A,10F12.4)", "      Scale x & x*k:     ", f.x, f.scale);
    }
    return f.scale;
}

// G must already be n by n, and for the unweighted products its starting content counts. centred
// may be null only if the genotypes can be taken from the packed panels. ngen, when positive,
// replaces n as divisor of the trace.
void compute_gmatrix(densem& G, i4 whichG, const Mat<r8>* centred, bool transposed, i4 ngen, i4 msg,
                     const g_options& o, const genotype_state& in, g_state& gstate) {
    // The code is checked here, before any step that switches over the method.
    const g_method_rules* rules = g_method_rules_of(whichG);
    if (!rules) stop(fio::list_text("G method not implemented", whichG));
    const g_method method = rules->method;
    const bool tr = transposed;
    // Genotypes held as codes with the centring pending give G panel by panel; the other
    // cases read the centred matrix (Zt with transpose_markers) the caller built.
    const bool panels = detail::g_from_panels(in, whichG);
    if (!panels && !centred)
        stop(fio::list_text("compute_gmatrix: method", whichG, "needs the centred genotype matrix"));
    const Mat<r8> no_matrix;
    // The empty matrix only gives the reference something to bind to, so that a null centred is
    // not dereferenced on the panel path.
    const Mat<r8>& Z = panels ? no_matrix : *centred;
    const i4 n = static_cast<i4>(panels ? in.packed.cols() : tr ? Z.cols() : Z.rows());
    const i4 m = static_cast<i4>(panels ? in.nsnp : tr ? Z.rows() : Z.cols());
    const i4 nanim = ngen > 0 ? ngen : n;
    // Used only to print the scale per marker.
    const i4 nsnp = in.nsnp > 0 ? in.nsnp : m;
    const i4 ws = o.whichScale;
    if (G.n != n || G.x.rows() != n || G.x.cols() != n)
        stop(fio::list_text("compute_gmatrix: G of order", G.n, "for", n, "genotyped animals"));
    // The vectors a method and scale read must cover every marker and animal.
    const bool uar = rules->uar;
    // The raw-pointer routines get no vector lengths, so a short vector has to be caught here.
    // Vectors that the chosen method and scale don't read may have other lengths.
    if (((uar || method == g_method::weighted) && in.snp_denom.size() != m) || (uar && in.freq_centre.size() != m) ||
        ((uar || o.whichScale == gscale_sum2pq) && in.animal_denom.size() != n) ||
        (o.whichfreqScale != 1 && in.freq_scale.size() != m))
        stop(fio::list_text("compute_gmatrix: frequencies, D or k of other lengths than", m, "markers and", n,
                            "animals"));
    const std::vector<r8> D = dense_copy(CVec(in.snp_denom)), k_animal = dense_copy(CVec(in.animal_denom));
    std::vector<r8> root_d;  // method 4 counts marker j with weight D_j
    // The root goes into the code values because each value meets another one in the product,
    // which brings in D once.
    if (panels && method == g_method::weighted)
        for (r8 d : D) root_d.push_back(std::sqrt(d));
    const std::vector<r8> code_value =
        panels ? detail::panel_code_values(in, method == g_method::weighted ? &root_d : nullptr) : std::vector<r8>();

    // Scales that cannot be applied are refused before the product.
    if (ws == gscale_sum2pq) {
        r8 s = 0.0;
        for (r8 k : k_animal) {
            // Every animal's own value goes into the scaling, so a usable average is not enough.
            if (!(std::isfinite(k) && k > 0.0)) refuse_scale(ws, k, "sum of 2pq of an animal");
            s += k;
        }
        if (!usable(s / n)) refuse_scale(ws, s / n, "average sum of 2pq");
    } else if (ws == gscale_trace && method != g_method::edm) {
        r8 t = 0.0;  // trace of the product: the squares of Z, weighted by D for method 4
        if (panels) t = detail::panel_square_sum(in.packed, n, m, code_value);
        for (i4 j = 1; !panels && j <= m; ++j)
            for (i4 i = 1; i <= n; ++i) {
                const r8 z = tr ? Z(j, i) : Z(i, j);
                t += z * z * (method == g_method::weighted ? D[static_cast<std::size_t>(j - 1)] : 1.0);
            }
        if (!usable(t / nanim)) refuse_scale(ws, t / nanim, "trace / animals");
    } else if (ws == gscale_gianola) {
        // With whichfreqScale 1 there are no frequencies to fit, so g is 0 and this scale is
        // refused.
        const r8 g = o.whichfreqScale == 1 ? 0.0 : fit_beta(CVec(in.freq_scale)).scale;
        if (!usable(g)) refuse_scale(ws, g, "scale after Gianola et al. 2009");
    }

    fio::write(io::STDOUT, "(/,A)", " Calculating G Matrix ");
    if (msg >= 1) print_wall_time();
    r8* g = G.x.data();
    if (panels) {
        const dense::ThreadCounts c = dense::thread_count_query();
        const r8 t0 = clk::wall_seconds();
        // Clearing is needed because the panel product adds to G.
        if (method == g_method::weighted)
            for (i4 j = 1; j <= n; ++j)
                for (i4 i = 1; i <= n; ++i) G.x(i, j) = 0.0;  // this method overwrites G
        detail::panel_product(g, in.packed, n, m, code_value);
        if (!tr && method != g_method::weighted)
            dense::timing_line("    Dgemm MKL #threads= ", c, clk::wall_seconds() - t0);
    } else switch (method) {  // every method its case, no default (-Wswitch names a new one)
        // These three share one product without D; the UAR methods get their different diagonal
        // after scaling.
        case g_method::zz:
        case g_method::zdz:
        case g_method::zdz_uar:
            if (tr) {
                syrk_product(g, Z.data(), true, n, m, nullptr);
            } else {
                const dense::ThreadCounts c = dense::thread_count_query();
                const r8 t0 = clk::wall_seconds();
                syrk_product(g, Z.data(), false, n, m, nullptr);
                dense::timing_line("    Dgemm MKL #threads= ", c, clk::wall_seconds() - t0);
            }
            break;
        case g_method::weighted:
            for (i4 j = 1; j <= n; ++j)
                for (i4 i = 1; i <= n; ++i) G.x(i, j) = 0.0;  // this method overwrites G
            syrk_product(g, Z.data(), tr, n, m, &D);
            break;
        case g_method::edm:
            if (tr) dense::EDM_MP(g, Z.data(), n, m, o.bandwidth, o.whichEDM);
            else dense::EDM(g, Z.data(), n, m, o.bandwidth, o.whichEDM);
            break;
    }
    if (msg >= 1) print_wall_time();

    r8 t = 0.0;
    for (i4 i = 1; i <= n; ++i) t += G.x(i, i);
    // Taken from the finished G, so it also covers the distance method and any starting content.
    t /= nanim;
    // Fitted and possibly printed even when another scale is applied.
    const r8 gs = o.whichfreqScale != 1 ? gianola_scale(CVec(in.freq_scale), msg) : 0.0;

    r8 k = 1.0;
    switch (ws) {
        case gscale_sum2pq: {
            r8 s = 0.0;
            for (r8 v : k_animal) s += v;
            // Only the average is printed and stored; the matrix is scaled with the separate
            // animal values. Sums of 300 and 500 give k 400.
            k = s / n;
            fio::print();
            fio::print("Scale by Sum(2pq). Average:", k);
            dense::scale_to_correlation(g, n, k_animal.data());
            break;
        }
        case gscale_trace:
        case gscale_gianola:
            k = ws == gscale_trace ? t : gs;
            // Checked again, since t now comes from the actual G and not from the squares of Z.
            if (!usable(k)) refuse_scale(ws, k, ws == gscale_trace ? "trace / animals" : "scale after Gianola et al. 2009");
            fio::print();
            if (ws == gscale_trace) fio::print("Scale by Trace: ", k, k / nsnp);
            else fio::print("Scale by Gianola et al. 2009", k, k / nsnp);
            // With the trace scale and nanim equal to n the average diagonal becomes 1: diagonals
            // 380 and 420 give k 400 and end as 0.95 and 1.05.
            for (i4 j = 1; j <= n; ++j)
                for (i4 i = 1; i <= n; ++i) G.x(i, j) /= k;
            break;
        case gscale_none:
            k = 1.0;
            break;
        default:
            stop(fio::list_text("wrong whichscale", ws));
    }
    gstate.gmatrix_scale = k;

    // Comes after the scaling, so what these routines write is not divided by k.
    if (uar) {
        const std::vector<r8> p = dense_copy(CVec(in.freq_centre));
        if (tr) dense::uar_diagonal2(g, Z.data(), n, m, D.data(), p.data(), k_animal.data());
        else dense::uar_diagonal(g, Z.data(), n, m, D.data(), p.data(), k_animal.data());
    }

    // The file gets k under every scale: the average sum of 2pq, the trace or Gianola value, or 1
    // without scaling.
    io::write_file_whole("sum2pq", io::OpenOpts{}, [&](int unit) { fio::write_list(unit, k); });
}

}  // namespace kx::grm
