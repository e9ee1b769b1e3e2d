// The SNP map with chip columns: the input as the map file, read as a chip map and as a
// plain map, with the chromosome X and Y sets and a list of included chromosomes.
#include <unistd.h>

#include <filesystem>

#include "fuzz_common.hpp"
#include "genomic/gfile/chipmap.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    fuzz::quiet();
    const std::string path = fuzz::as_file(data, size, "snp_map");
    // The reader writes its duplicate lists in the working folder: the fuzzer's own.
    static const bool moved = [&] {
        std::error_code ec;
        std::filesystem::current_path(std::filesystem::path(path).parent_path(), ec);
        return !ec;
    }();
    (void)moved;
    for (int mode = 0; mode < 3; ++mode)
        fuzz::guarded([&] {
            gfile::SnpChipMap m;
            m.mapfile_mode = mode == 1;
            if (mode == 2) {
                m.sex_chr_x = m.sex_chr_y = true;
                m.chrx_number = 30;
                m.chry_number = 31;
                m.use_include_chr = true;
                m.include_chr = Vec<i4>{1, 2, 30};
                m.common_only = true;
            }
            gfile::read_snp_chip_map(m, path, 5000);
        });
    return 0;
}
