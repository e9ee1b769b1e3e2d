// The readers of the APY block files of A22: any bytes as a file of sequential records (or
// a stream) cut into block files, merged, turned into a square matrix, and copied into a
// tagged block file.  Two leading bytes choose the record shape.
#include <string>

#include "fuzz_common.hpp"
#include "hinverse/a22_blocks.hpp"
#include "hinverse/scratch.hpp"
#include "util/io.hpp"

namespace {
int open_input(const std::string& path, kx::io::Access access) {
    return kx::io::open_new(path, {.status = kx::io::Status::Old, .form = kx::io::Form::Unformatted,
                                   .access = access, .action = kx::io::Action::Read});
}
int open_output() {
    return kx::io::open_new("", {.status = kx::io::Status::Scratch, .form = kx::io::Form::Unformatted});
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    fuzz::quiet();
    if (size < 2) return 0;
    const i4 nrec = 1 + data[0] % 16, nval = data[1] % 16;
    const std::string path = fuzz::as_file(data + 2, size - 2, "blocks.bin");
    fuzz::guarded([&] {
        const int in = open_input(path, io::Access::Sequential);
        Vec<i4> outs{open_output(), open_output(), open_output()};
        (void)hinverse::make_block_files(nrec, nval, in, outs);
        (void)hinverse::merge_block_files(nval, nrec, Vec<i4>{in}, open_output(), false);
        (void)hinverse::convert_block_file(nrec, in, open_output(), false);
    });
    for (io::Access access : {io::Access::Sequential, io::Access::Stream}) {
        fuzz::guarded([&] {
            const int in = open_input(path, access);
            hinverse::tagged_block_header h;
            h.ncore = nrec;
            h.nnoncore = 1 + nval;
            i4 status = 0;
            hinverse::write_tagged_block_file(h, in, in, in, fuzz::as_file(nullptr, 0, "tagged.out"), status);
        });
    }
    return 0;
}
