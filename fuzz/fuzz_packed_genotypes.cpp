// Packed genotype files: the input read for several marker counts, into a matrix of the
// size the file's length gives (as a caller sizes it), with 32- and 64-bit words.
#include "fuzz_common.hpp"
#include "genomic/gfile/gfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    using gfile::u4;
    using gfile::u8;
    fuzz::quiet();
    const std::string path = fuzz::as_file(data, size, "genotypes.bin");
    for (i4 n : {1, 4, 5, 16, 17, 33, 64, 100}) {
        fuzz::guarded([&] {
            const i8 animals = static_cast<i8>(size) / ((n - 1) / 4 + 1);
            Mat<u4> m((n - 1) / 16 + 1, animals + 1, 0u);
            i4 st = 0;
            gfile::read_packed_genotype_file32(path, n, m, st);
            Mat<u8> w((n - 1) / 32 + 1, animals, 0u);
            gfile::read_packed_genotype_file64(path, n, w, st);
        });
    }
    return 0;
}
