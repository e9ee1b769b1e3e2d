// The APY files: the input as an ApyGi file (its version found from the file, and read as
// each version and form), for a record of the sizes the file names; then as the three block
// files (nCore 3, nNoncore 6: Gpp takes the first 72 bytes, Gpy the next 144, Gyy the rest),
// listed, scaled and inverted in place.
#include <algorithm>
#include <cstring>

#include "fuzz_common.hpp"
#include "genomic/apy/apy.hpp"

namespace {
using namespace kx;

apy::apy record_of(i4 nc, i4 nn) {
    apy::apy a;
    a.nCore = nc;
    a.nNoncore = nn;
    a.nGen = nc + nn;
    a.Gpp = Mat<r8>(nc, nc, 0.0);
    a.Gpy = Mat<r8>(nc, nn, 0.0);
    a.gyy = Vec<r8>(nn, 0.0);
    return a;
}

/// The sizes an ApyGi file names (binary first version: its second record; second version:
/// bytes 7..14), within what a test record holds.
std::pair<i4, i4> sizes_in(const std::uint8_t* data, std::size_t size) {
    i4 nc = 2, nn = 3;
    if (size >= 14 && std::memcmp(data, "APYGI2", 6) == 0) {
        std::memcpy(&nc, data + 6, 4);
        std::memcpy(&nn, data + 10, 4);
    } else if (size >= 34) {
        std::memcpy(&nc, data + 18, 4);
        std::memcpy(&nn, data + 22, 4);
    }
    if (nc < 0 || nn < 0 || nc > 64 || nn > 64) return {2, 3};
    return {nc, nn};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet();
    const std::string path = fuzz::as_file(data, size, "ApyGi");
    const std::pair<i4, i4> sz = sizes_in(data, size);
    const i4 nc = sz.first, nn = sz.second;
    fuzz::guarded([&] { (void)apy::apy_detect_apygi_version(path); });
    struct Read {
        i4 version;
        bool binary, in_memory;
    };
    for (const Read r : {Read{0, true, true}, Read{1, true, false}, Read{1, false, true}, Read{2, true, false}})
        fuzz::guarded([&] {
            apy::apy a = record_of(nc, nn);
            r8 tau = 0;
            apy::readApyGBlocks(a, path, r.binary, 1.0, r.version, r.in_memory, &tau);
        });
    // The block files.
    const std::size_t pp = std::min<std::size_t>(size, 72), py = std::min<std::size_t>(size - pp, 144);
    const std::string gpp = fuzz::as_file(data, pp, "Gpp.bin"), gpy = fuzz::as_file(data + pp, py, "Gpy.bin"),
                      gyy = fuzz::as_file(data + pp + py, size - pp - py, "Gyy.bin");
    for (int what = 0; what < 3; ++what)
        fuzz::guarded([&, what] {
            const io::OpenOpts stream{.status = io::Status::Old, .form = io::Form::Unformatted,
                                      .access = io::Access::Stream};
            io::open(71, gpp, stream);
            io::open(72, gpy, stream);
            io::open(73, gyy, stream);
            if (what == 0) apy::apy_print_block_files(3, 6, 71, 72, 73, 4, 0);
            if (what == 1) apy::apy_scale_block_files(3, 6, 71, 72, 73, 4, 0.5, 0.25, 0);
            if (what == 2) apy::apy_inverse_kernel_files(3, 6, 71, 72, 73, 4, 0);
        });
    return 0;
}
