// The A22icomponents file: the input as the binary form and as the text form, loaded into
// a record and read into components; a record that loads is then used: products with the
// A22-inverse on one vector and on a block of columns on two threads, and its scaling.
#include <vector>

#include "fuzz_common.hpp"
#include "genomic/a22/a22.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    fuzz::quiet();
    const std::string path = fuzz::as_file(data, size, "A22icomponents");
    for (bool binary : {true, false}) {
        fuzz::guarded([&] {
            a22::a22ic r;
            a22::load_a22ic(r, path, binary, 1);
            const i4 g = r.Ai22.n;
            if (g < 1 || g > 4096) return;
            std::vector<r8> x(static_cast<std::size_t>(g), 1.0), y(static_cast<std::size_t>(g), 0.0);
            a22::A22IC_TIMES_VECTOR(1.0, r, x.data(), 0.0, y.data());
            Mat<r8> X(g, 3, 0.5), Y(g, 3, 0.0);
            a22::A22IC_TIMES_MATRIX(1.0, r, X, 0.0, Y, 2);
            a22::a22ic_scale(2.0, r);
        });
        fuzz::guarded([&] {
            // Components of one genotyped animal and two others, as a caller holds them.
            sparsem::sparse_ija F, B21, B22;
            Vec<r8> d(1, 0.0);
            Vec<i4> ip(2, 0);
            r8 omega = 1.0;
            a22::read_a22ic(F, B21, B22, d, ip, path, binary, omega);
        });
    }
    return 0;
}
