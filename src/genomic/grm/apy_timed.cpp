// The APY inverses with the module's side work: wall-time stamps, the copies of the core
// block and its inverse for the SNP computations (snpapy), and the P-matrix file.
#include <cmath>
#include <string>

#include "genomic/apy/apy.hpp"
#include "genomic/grm/relops.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace {

// Upper triangle := lower triangle.
void mirror_lower(densem& m) {
    // Walks the diagonal and everything below it and writes each value to its mirrored place: with
    // n = 3, k = 1 sends (2,1) to (1,2) and (3,1) to (1,3). The lower triangle must therefore be
    // final before the call.
    for (i4 k = 1; k <= m.n; ++k)
        for (i4 j = k; j <= m.n; ++j) m.x(k, j) = m.x(j, k);
}

}  // namespace

// The presence of block_size picks the kernel; method and value reach the blocked one only and are
// ignored without it.
void apy_inverse_timed(apy::apy& a, std::optional<i4> trace, std::optional<i4> block_size, std::optional<i4> method,
                       std::optional<r8> value, genomic_context& cx) {
    if (cx.msg > 0) print_wall_time();
    Mat<r8>* gpp_inverse = nullptr;
    // Copied before the kernel runs, so snpapy_gpp holds the core block as it stood on entry,
    // whatever the kernel does with a.Gpp.
    if (cx.opt.apy.snpapy) {
        sparsem::init_densem(cx.mat.snpapy_gpp, a.nCore);
        for (i4 j = 1; j <= a.nCore; ++j)
            for (i4 i = 1; i <= a.nCore; ++i) cx.mat.snpapy_gpp.x(i, j) = a.Gpp(i, j);
        sparsem::init_densem(cx.mat.snpapy_gppi, a.nCore);
        // Points into the context's own matrix, so no copy back is needed; it stays null when
        // snpapy is off.
        gpp_inverse = &cx.mat.snpapy_gppi.x;
    }
    if (block_size)
        apy::apy_inverse_kernel_blocked(a.nCore, a.nNoncore, a.Gpp, a.Gpy, a.gyy, *block_size, trace.value_or(0),
                                        apy::NegativeDiag{method.value_or(0), value.value_or(1.0)}, gpp_inverse,
                                        cx.stopwatch);
    else
        apy::apy_inverse_kernel(a.nCore, a.nNoncore, a.Gpp, a.Gpy, a.gyy, trace.value_or(0), gpp_inverse, cx.stopwatch);
    // Has to follow the kernel call, which receives snpapy_gppi through gpp_inverse.
    if (cx.opt.apy.snpapy) {
        mirror_lower(cx.mat.snpapy_gpp);
        mirror_lower(cx.mat.snpapy_gppi);
    }
    if (cx.opt.apy.savePmatrix) PRINTPMATRIX(a, cx);
    if (cx.msg > 0) print_wall_time();
}

void apy_dense_ginverse_timed(densem& Gi, const densem& G, const apy::apy& a, std::optional<i4> trace,
                              genomic_context& cx) {
    // Checked before Gi is set up, so a mismatch stops the run with Gi untouched.
    if (G.n != a.nGen)
        stop(fio::list_text("apy_dense_ginverse_timed: G has order", G.n, "and the APY set-up", a.nGen,
                            "genotyped animals"));
    sparsem::init_densem(Gi, G.n);
    if (cx.msg > 0) print_wall_time();
    apy::apy_dense_ginverse(Gi.x, G.x, a, trace.value_or(0), cx.stopwatch);
    if (cx.msg > 0) print_wall_time();
}

void apy_cholesky_timed(const apy::apy& a, std::optional<i4> trace, genomic_context& cx) {
    if (cx.msg > 0) print_wall_time();
    apy::apy_cholesky_kernel(a.nCore, a.nNoncore, a.Gpp, a.Gpy, a.gyy, trace.value_or(0));
}

}  // namespace kx::grm
