// The T factor of the blended genomic inverse and the M matrix A22^-1 (G - A22) A22^-1.
#include <cmath>
#include <string>

#include "genomic/a22/a22.hpp"
#include "genomic/a22i/a22i.hpp"
#include "genomic/grm/grm.hpp"
#include "genomic/grm/relfile.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::grm {

namespace {

constexpr const char* kCholesky = "Cholesky factorization in T-factor for ssGTBLUP was unsuccessful";

// Cuts trailing blanks only; leading ones stay, and an all-blank name becomes empty.
std::string trimmed(const std::string& s) {
    const auto e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

/// X := L^-1 of the Cholesky factor of X (order n, lower triangle; the upper one cleared).
void inverse_cholesky_factor(Mat<r8>& X, i4 n) {
    if (n < 1) return;
    // Factorization and inversion both work in place on the lower triangle, so X holds L and then
    // L^-1. A non-zero return means X was not positive definite, and the run stops.
    if (la::dpotrf('L', n, X.data(), n) != 0) kx::stop(kCholesky);
    if (la::dtrtri('L', 'N', n, X.data(), n) != 0)
        kx::stop("Inversion of the Cholesky factor in T-factor for ssGTBLUP was unsuccessful");
#pragma omp parallel for schedule(static) num_threads(threads_for(static_cast<i8>(n) * n))
    // The LAPACK calls leave the old upper triangle of X in place. t_factor multiplies by X as a
    // full matrix, so these values would otherwise enter T.
    for (i4 j = 2; j <= n; ++j)
        for (i4 i = 1; i < j; ++i) X(i, j) = 0.0;
}

Mat<r8> identity(i4 n) {
    Mat<r8> X(n, n, 0.0);
    for (i4 i = 1; i <= n; ++i) X(i, i) = 1.0;
    return X;
}

/// X = I + (alpha/c) Z B and T = (sqrt(alpha)/c) L^-1 B', with L L' = X and B = Z' (given as Z
/// itself, n x m) or B = Y (m x n).
void t_factor(Mat<r8>& T, const Mat<r8>& Z, const r8* B, bool b_is_z, r8 alpha, r8 c) {
    const i4 n = static_cast<i4>(Z.rows()), m = static_cast<i4>(Z.cols()), ldb = b_is_z ? n : m;
    Mat<r8> X = identity(n);
    if (n > 0 && m > 0) la::dgemm('N', b_is_z ? 'T' : 'N', n, n, m, alpha / c, Z.data(), n, B, ldb, 1.0, X.data(), n);
    inverse_cholesky_factor(X, n);
    T = Mat<r8>(n, m, 0.0);
    if (n > 0 && m > 0)
        la::dgemm('N', b_is_z ? 'N' : 'T', n, m, n, std::sqrt(alpha) / c, X.data(), n, B, ldb, 0.0, T.data(), n);
}

}  // namespace

void CREATET(Mat<r8>& T, const Mat<r8>& Z, genomic_context& cx) {
    // T is emptied first, so it comes back empty when gamma and beta are both zero.
    T = Mat<r8>();
    const i4 n = static_cast<i4>(Z.rows()), m = static_cast<i4>(Z.cols());
    const r8 alpha = cx.opt.g.alpha, beta = cx.opt.g.beta, gamma = cx.opt.g.gamma;
    if (gamma != 0.0) {  // NaN counts as non-zero
        fio::print("Calculating T assuming G = alpha * G + gamma * I");
        // Gamma takes precedence: once it is non-zero, beta and A22 play no part in T.
        t_factor(T, Z, Z.data(), true, alpha, gamma);
        return;
    }
    if (beta == 0.0) return;
    fio::print("Calculating T assuming G = alpha * G + beta * A22");
    Mat<r8> Y(m, n, 0.0);
    if (cx.opt.a22i.noA22directinv == 0) {
        // The columns of Z are the genotyped animals, so A22i must have order m. The product below
        // reads A22i as a full matrix, so both of its triangles must be filled.
        if (cx.mat.A22i.n != m) kx::stop("A22i not allocated. Review your options to make it.");
        if (n > 0 && m > 0)
            la::dgemm('N', 'T', m, n, m, 1.0, cx.mat.A22i.x.data(), m, Z.data(), n, 0.0, Y.data(), m);
    } else {
        sparse_ija scratch;
        Vec<r8>* d = cx.a22.A22iD.size() > 0 ? &cx.a22.A22iD : nullptr;
        create_a22i_components(cx.desc.desc_A22.which, scratch, d, cx);
        if (cx.opt.a22i.save_components) {
            const std::string f = trimmed(cx.opt.a22i.components_file);
            fio::write(io::STDOUT, "(/,3A)", " Saving components of A22-inverse in file: ", "\"" + f, "\"");
            save_a22i_components(cx.a22.Ai11f, cx.a22.Ai21, cx.a22.Ai22, cx.a22.A22iD, f, cx.opt.files.lbin,
                                 cx.opt.g.omega, cx);
        }
        // Y = A22^-1 Z' through the components.
        Mat<r8> Zt(m, n, 0.0);
        // The component product expects one row per animal, hence the explicit transpose of Z.
        for (i4 j = 1; j <= m; ++j)
            for (i4 i = 1; i <= n; ++i) Zt(j, i) = Z(i, j);
        a22::A22IC_TIMES_MATRIX(1.0, cx.a22, Zt, 0.0, Y, threads_for(static_cast<i8>(m) * n));
    }
    t_factor(T, Z, Y.data(), false, alpha, beta);
}

// C is reallocated only when its shape differs and is overwritten in any case. It must not be the
// same matrix as A or B, which are still being read while C is written.
void dense_matmul(Mat<r8>& C, const Mat<r8>& A, const Mat<r8>& B) {
    const i4 m = static_cast<i4>(A.rows()), n = static_cast<i4>(B.cols()), k = static_cast<i4>(A.cols());
    if (C.rows() != m || C.cols() != n) C = Mat<r8>(m, n, 0.0);
    if (m < 1 || n < 1) return;
    // An empty inner dimension makes every sum zero; it is handled here because dgemm does not
    // accept a leading dimension of 0 for B.
    if (k < 1) {
        for (r8& v : C.vec()) v = 0.0;
        return;
    }
    la::dgemm('N', 'N', m, n, k, 1.0, A.data(), m, B.data(), k, 0.0, C.data(), m);
}

void create_m_matrix(genomic_context& cx) {
    // Builds the file codec from the context and hands over to the overload below, which does the
    // work.
    create_m_matrix(cx.desc.desc_M_mat, cx.opt.files, codec_of(cx.opt.files, cx.opt.input.maxsnp, cx.ped, cx.msg, cx.stopwatch), cx.mat);
}

// Creating, saving and reading are separate requests handled in that order. With both make and
// read set, the matrix read from d.file takes the place of the one just computed.
void create_m_matrix(const matrix_descriptor& d, const file_options& files, const relfile::codec& rc,
                     genomic_matrices& mat) {
    fio::print("M_mat");
    fio::print("create", d.make);
    fio::print("read", d.read);
    if (d.make) {
        fio::print("Create M = A22i * (G-A22) * A22i");
        const i4 m = mat.A22i.n;
        // Both factors must be present and of the same order, since dense_matmul takes its inner
        // dimension from the first factor alone and does not compare it with the second.
        if (mat.GmA22.x.size() == 0 || mat.A22i.x.size() == 0 || mat.GmA22.n != m)
            kx::stop("GmA22 and/or A22i not allocated. Review your options to make it.");
        clk::stopwatch_start("start", rc.timer);
        sparsem::densem W;
        sparsem::init_densem(mat.M, m);
        {
            Mat<r8> P;
            // The product is formed right to left: W = (G - A22) A22^-1 first, then M = A22^-1 W.
            // Moving P into W avoids holding a second copy of an m by m matrix.
            dense_matmul(P, mat.GmA22.x, mat.A22i.x);
            W.n = m;
            W.x = std::move(P);
        }
        dense_matmul(mat.M.x, mat.A22i.x, W.x);
        sparsem::free_densem(W);
        // GmA22 is given up once M exists, so anything that needs G - A22 must run earlier, and
        // creating M again requires it to be rebuilt. A22i is kept.
        sparsem::free_densem(mat.GmA22);
        fio::write(io::STDOUT, "(A,F8.1)", "       elapsed time=", clk::stopwatch_read("stop", rc.timer));
        if (d.save) {
            const std::string f = trimmed(d.file);
            fio::write(io::STDOUT, "(3A)", " M = A22i * (G-A22) * A22i: ", "\"" + f, "\"");
            if (files.lnewfmt) {
                matrix_save_args a;
                a.mode = files.matrix_file_mode;
                a.binary = files.lbin;
                a.tag = "MMATMatrix";
                relfile::printGmA22_densem(mat.M, f, a, rc);
            } else {
                relfile::printGmA22_densem_old(mat.M, f, "internal", files.lbin, false, rc);
            }
        }
    }
    if (d.read) {
        const std::string f = trimmed(d.file);
        fio::write(io::STDOUT, "(3A)", " Reading  M = A22i * (G-A22) * A22i from file: ", "\"" + f, "\"");
        // The expected order comes from the codec's count of genotyped animals, not from A22i, so
        // reading does not need A22i in memory.
        relfile::read_relationship_matrix(mat.M, relfile::matrix_files{d.file, d.tag, d.orig}, rc.ids.ngen, rc);
    }
    fio::print("m_mat done.");
}

}  // namespace kx::grm
