// Driver of the .bed reading benchmark (bench/genomic/gfile/run_bed_read_bench.sh runs it
// next to the peer).
//   gen_bed_read BED NSNP NANIM   reads the SNP-major .bed into 32-bit packed words
//                                 (bed_read_matrix, orientation T, layout N); prints the
//                                 wall seconds of the read on stderr
#include <chrono>
#include <cstdio>
#include <string>

#include "genomic/gfile/gfile_plink.hpp"

using namespace kx;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: gen_bed_read BED NSNP NANIM\n");
        return 2;
    }
    const i4 nsnp = std::stoi(argv[2]), nanim = std::stoi(argv[3]);
    const auto t0 = std::chrono::steady_clock::now();
    Mat<gfile::u4> m((nsnp - 1) / 16 + 1, nanim);
    i4 status = 0;
    gfile::bed_read_matrix(argv[1], nsnp, nanim, "T", "N", m, status);
    const auto t1 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "read %.3f status %d\n", std::chrono::duration<double>(t1 - t0).count(), status);
    return status == 0 ? 0 : 1;
}
