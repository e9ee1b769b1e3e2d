// The matrix-file readers: any bytes classified as a binary and as a text matrix file, read
// for their dimensions, as triplets into a fixed matrix and as the headed dense form.
#include <array>
#include <string>

#include "fuzz_common.hpp"
#include "hinverse/matrix_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    fuzz::quiet();
    const std::string path = fuzz::as_file(data, size, "matrix.bin");
    fuzz::guarded([&] { (void)hinverse::matrix_file_kind(path); });
    fuzz::guarded([&] {
        i4 nrow = 0, ncol = 0, zero = 0;
        std::string header;
        r8 extra = 0;
        hinverse::read_binary_matrix_file(path, nrow, ncol, zero, &header, &extra);
    });
    fuzz::guarded([&] {
        Mat<r8> x(6, 5, 0.0);
        i4 status = 0;
        hinverse::read_triplet_matrix_file(path, true, x, status);
        hinverse::read_triplet_matrix_file(path, false, x, status);
    });
    fuzz::guarded([&] {
        Mat<r8> x(3, 3, 0.0);
        std::string header;
        std::array<r8, 5> er{};
        std::array<i4, 5> ei{};
        i4 status = 0;
        hinverse::read_newdense_matrix_file(path, x, status, &header, &er, &ei);
    });
    fuzz::guarded([&] {
        std::string kind;
        i4 nrow = 0, ncol = 0, flag = 0;
        hinverse::text_matrix_file_kind(path, 0, kind, nrow, ncol, flag);
    });
    return 0;
}
