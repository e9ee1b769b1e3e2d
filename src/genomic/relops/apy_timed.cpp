// The APY inverses with the module's side work: wall-time stamps, the copies of the core
// block and its inverse for the SNP computations (snpapy), and the P-matrix file.
#include <cmath>
#include <string>
#include <vector>

#include "genomic/apy/apy.hpp"
#include "genomic/relops/relops.hpp"
#include "storage/sparsem.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::grm {

namespace {

// Upper triangle := lower triangle.
void mirror_lower(densem& m) {
    // Entry (j,k) with j >= k is the source, so only the lower triangle has to be valid
    // beforehand; with k = 1 and j = 3 the value at (3,1) is copied to (1,3).
    for (i4 k = 1; k <= m.n; ++k)
        for (i4 j = k; j <= m.n; ++j) m.x(k, j) = m.x(j, k);
}

}  // namespace

// The order of the steps matters. The core block is copied before the kernel is handed a.Gpp, the
// copies are mirrored once the kernel has run, and the P-matrix is written last because
// PRINTPMATRIX derives P from a.Gpy and a.gyy as the kernel leaves them.
void apy_inverse_timed(apy::apy& a, std::optional<i4> trace, std::optional<i4> block_size, std::optional<i4> method,
                       std::optional<r8> value, i4 msg, const apy_options& opt, genomic_matrices& mat,
                       const pedigree_side& ped, clk::Stopwatch& stopwatch) {
    if (msg > 0) print_wall_time();
    // Stays null unless snpapy is set; the kernels receive this pointer either way.
    Mat<r8>* gpp_inverse = nullptr;
    if (opt.snpapy) {
        sparsem::init_densem(mat.snpapy_gpp, a.nCore);
        for (i4 j = 1; j <= a.nCore; ++j)
            for (i4 i = 1; i <= a.nCore; ++i) mat.snpapy_gpp.x(i, j) = a.Gpp(i, j);
        sparsem::init_densem(mat.snpapy_gppi, a.nCore);
        gpp_inverse = &mat.snpapy_gppi.x;
    }
    // The presence of block_size, not its value, picks the blocked kernel. method and value reach
    // only that kernel, with 0 and 1.0 standing in when absent; the other branch ignores both.
    if (block_size)
        apy::apy_inverse_kernel_blocked(a.nCore, a.nNoncore, a.Gpp, a.Gpy, a.gyy, *block_size, trace.value_or(0),
                                        apy::NegativeDiag{method.value_or(0), value.value_or(1.0)}, gpp_inverse,
                                        stopwatch);
    else
        apy::apy_inverse_kernel(a.nCore, a.nNoncore, a.Gpp, a.Gpy, a.gyy, trace.value_or(0), gpp_inverse, stopwatch);
    if (opt.snpapy) {
        mirror_lower(mat.snpapy_gpp);
        mirror_lower(mat.snpapy_gppi);
    }
    if (opt.savePmatrix) PRINTPMATRIX(a, ped);
    if (msg > 0) print_wall_time();
}

void apy_dense_ginverse_timed(densem& Gi, const densem& G, const apy::apy& a, i4 trace, i4 msg,
                              clk::Stopwatch& stopwatch) {
    if (G.n != a.nGen)
        stop(fio::list_text("apy_dense_ginverse_timed: G has order", G.n, "and the APY set-up", a.nGen,
                            "genotyped animals"));
    // Gi is set up before G.x is read, so the two must be different objects.
    sparsem::init_densem(Gi, G.n);
    if (msg > 0) print_wall_time();
    apy::apy_dense_ginverse(Gi.x, G.x, a, trace, stopwatch);
    if (msg > 0) print_wall_time();
}

void apy_cholesky_timed(const apy::apy& a, i4 trace, i4 msg) {
    if (msg > 0) print_wall_time();
    apy::apy_cholesky_kernel(a.nCore, a.nNoncore, a.Gpp, a.Gpy, a.gyy, trace);
}

// Writes one line per core and noncore pair, nc * nn in all, with the core animal varying slowest.
// Every check comes before the file is opened, so a stop on bad input happens before any output is
// begun.
void PRINTPMATRIX(const apy::apy& a, const pedigree_side& ped) {
    const i4 nc = a.nCore, nn = a.nNoncore;
    // nc is widened to i8 before the addition, so the sum cannot overflow in this test.
    if (a.iperm.size() < static_cast<i8>(nc) + nn || a.gyy.size() < nn || a.Gpy.rows() < nc || a.Gpy.cols() < nn)
        stop(fio::list_text("PRINTPMATRIX: the APY blocks are not set up for", nc, "core and", nn, "noncore animals"));
    const Vec<i4>& id = ped.genid;
    for (i4 k = 1; k <= nc + nn; ++k)
        if (a.iperm(k) < 1 || a.iperm(k) > id.size())
            stop(fio::list_text("PRINTPMATRIX: APY position", k, "has no genotyped animal"));
    // P(k,j) = -Gpy(k,j) / gyy(j) undoes the scaling of the inverse blocks (gyy(j) = 1/m_j);
    // a gyy of zero or one that is not finite leaves nothing to undo.
    for (i4 j = 1; j <= nn; ++j)
        if (!(std::isfinite(a.gyy(j)) && a.gyy(j) != 0.0))
            stop(fio::list_text("PRINTPMATRIX: gyy of noncore animal", j, "is", a.gyy(j), "; P cannot be recovered"));
    // With Gpy(k,j) = -0.5 and gyy(j) = 2.0, r is 0.5 and P(k,j) becomes 0.25.
    Mat<r8> P(nc, nn);
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(static_cast<i8>(nc) * nn))
    // Each column j belongs to one thread, so the writes to P need no locking.
    for (i4 j = 1; j <= nn; ++j) {
        const r8 r = 1.0 / a.gyy(j);
        for (i4 k = 1; k <= nc; ++k) P(k, j) = -a.Gpy(k, j) * r;
    }
    io::OpenOpts o;
    o.action = io::Action::Write;
    io::write_file_whole("Pmatrix", o, [&](int u) {
        io::write_text(u, "ii    jj  ID_ii   ID_jj   val");
        // "(4I12,F20.8)", composed field by field.
        constexpr std::size_t width = 4 * 12 + 20;
        std::string block;
        // Each line takes 69 bytes: 68 of fields and the newline, which is set once because the
        // edits below stay within their own fields (the last one covers bytes 48 to 67).
        char line[width + 1];
        line[width] = '\n';
        for (i4 ii = 1; ii <= nc; ++ii) {
            const i4 id_ii = id(a.iperm(ii));
            for (i4 jj = 1; jj <= nn; ++jj) {
                fio::edit_i(line, ii, 12);
                fio::edit_i(line + 12, jj, 12);
                fio::edit_i(line + 24, id_ii, 12);
                // The noncore animals follow the core ones in iperm: with nc = 3, jj = 2 reads
                // iperm(5).
                fio::edit_i(line + 36, id(a.iperm(nc + jj)), 12);
                fio::edit_f(line + 48, P(ii, jj), 20, 8);
                block.append(line, width + 1);
                // Lines are gathered to about 1 MiB per write, which at 69 bytes is 15197 lines,
                // so that large files do not cost one write call per line.
                if (block.size() >= (1u << 20)) {
                    io::write_lines(u, block);
                    block.clear();
                }
            }
        }
        // The lines left since the last full block; without this the tail of the file would be
        // lost.
        io::write_lines(u, block);
    });
}

}  // namespace kx::grm
