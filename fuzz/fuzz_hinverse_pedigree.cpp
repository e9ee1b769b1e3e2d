// The A-inverse reader: any text as a renumbered pedigree file, for every supported type.
// The matrix has one row per code, so inputs whose largest code asks for more than a
// modest order are passed over (that size is what the file asks for, not a misread).
#include <string>

#include "fuzz_common.hpp"
#include "hinverse/ainverse.hpp"
#include "pedigree/ped_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    fuzz::quiet();
    const std::string path = fuzz::as_file(data, size, "ped.txt");
    i4 largest = 0, lines = 0, status = 0;
    const i4 columns[] = {1, 2, 3};
    fuzz::guarded([&] { ped::qc_pedigree_parse_text_quick_integer(path, columns, largest, lines, 0, status); });
    if (largest > 100000) return 0;
    hinverse::metafounders_info mf;
    mf.nmf = 1;
    mf.Gammainv = Mat<r8>(1, 1, 2.0);
    mf.D = Vec<r8>(64, 0.5);
    for (i4 type : {3, 4, 5, 6, 11, 12, 14}) {
        fuzz::guarded([&] {
            sparsem::sparse_ija A;
            i4 st = 0;
            hinverse::ainverse_from_pedigree(path, type, A, st, &mf, nullptr, 0);
        });
    }
    return 0;
}
