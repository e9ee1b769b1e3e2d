// The solver's matrix files: the input as a sparse matrix file (header, then pointers,
// indices, values and right-hand sides) and as a plain compressed-row text file.  The
// arrays are sized from the headers as a caller sizes them, within what the input could
// hold.
#include <vector>

#include "fuzz_common.hpp"
#include "sparse/solver/koltpak_util.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    fuzz::quiet();
    const std::string path = fuzz::as_file(data, size, "matrix.txt");
    const i8 most = static_cast<i8>(size) + 16;  // no header of a real file asks for more values than bytes
    fuzz::guarded([&] {
        i4 nrow = 0, ncol = 0, nrhs = 0, info = 0;
        i8 nnz = 0;
        kolt::kolt_read_matrix_header(path, nrow, ncol, nnz, nrhs, info);
        if (info != 0 || nrow < 0 || nnz < 0 || nrhs < 0 || nrow > most || nnz > most || i8{nrow} * nrhs > most) return;
        for (int wide = 0; wide < 2; ++wide) {
            std::vector<i4> ja(static_cast<std::size_t>(nnz));
            std::vector<r8> a(static_cast<std::size_t>(nnz));
            Mat<r8> rhs(nrow, nrhs);
            std::string title, key;
            if (wide) {
                std::vector<i8> ia(static_cast<std::size_t>(nrow) + 1);
                kolt::kolt_read_matrix_rhs<i8>(path, ia, ja, a, info, rhs, &title, &key);
            } else {
                std::vector<i4> ia(static_cast<std::size_t>(nrow) + 1);
                kolt::kolt_read_matrix<i4>(path, ia, ja, a, info, nullptr, &title, &key);
            }
        }
    });
    fuzz::guarded([&] {
        i4 n = 0, nnz = 0, info = 0;
        kolt::kolt_read_ija_text_header(path, n, nnz, info);
        if (info != 0 || n < 0 || nnz < 0 || n > most || nnz > most) return;
        std::vector<i4> ia(static_cast<std::size_t>(n) + 1), ja(static_cast<std::size_t>(nnz));
        std::vector<r8> a(static_cast<std::size_t>(nnz)), rhs(static_cast<std::size_t>(n));
        i4 complete = 0;
        kolt::kolt_read_ija_text(path, ia, ja, a, rhs, info, &complete);
    });
    return 0;
}
