// Driver of the G benchmark (bench/genomic/genoqc/run_gmatrix_bench.sh runs it next to the peer).
//   gen_gmatrix DIR   reads DIR/geno.bed (written by gen_qc_driver make) as packed codes,
//                     computes the frequencies and the centring without the marker and
//                     animal checks, builds G of method 2 (scaled by the markers called) panel
//                     by panel from the codes,
//                     and writes its lower triangle row by row as doubles to G.bin in the
//                     working directory; prints the wall seconds of each step on stderr
//   gen_gmatrix --difference A B
//                     prints the largest absolute difference of two files of doubles of the
//                     same length (G.bin against the peer's triangle bin) and the largest
//                     absolute value of A; exit 1 when they cannot be read or differ in length
// Any other command line prints these forms, a folder or file it cannot use the reason, on
// standard error, with exit status 1.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "genomic/setup/genoqc_forms.hpp"
#include "genomic/setup/gmatrix_forms.hpp"
#include "params/params.hpp"
#include "../../common/driver_main.hpp"
#include "../genoqc/plink_case.hpp"

using namespace kx;

namespace {

bool read_doubles(const char* name, std::vector<double>& x) {
    std::ifstream f(name, std::ios::binary | std::ios::ate);
    if (!f) return false;
    const std::streamoff bytes = f.tellg();
    if (bytes < 0 || bytes % static_cast<std::streamoff>(sizeof(double)) != 0) return false;
    x.resize(static_cast<std::size_t>(bytes) / sizeof(double));
    f.seekg(0);
    return static_cast<bool>(f.read(reinterpret_cast<char*>(x.data()), bytes));
}

int difference(const char* a, const char* b) {
    std::vector<double> x, y;
    if (!read_doubles(a, x) || !read_doubles(b, y) || x.size() != y.size()) {
        std::fprintf(stderr, "gen_gmatrix: %s and %s are not two files of doubles of one length\n", a, b);
        return 1;
    }
    double d = 0.0, top = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        d = std::max(d, std::fabs(x[k] - y[k]));
        top = std::max(top, std::fabs(x[k]));
    }
    std::printf("max |difference| %.3g over %zu values (max |value| %.3g)\n", d, x.size(), top);
    return 0;
}

int build(const std::string& dir) {
    params::parameter_data model;
    grm::genomic_context cx{model};
    bench::set_plink_case(cx, dir, false);
    const i4 n = cx.ped.ngen;
    // As OPTION no_quality_control leaves them: frequencies and centring only.
    grm::qc_options& q = cx.opt.qc;
    q.no_quality_control = true;
    q.monomorphic = q.use_callrate = q.use_callrateAnim = false;
    q.verify_parentage = 0;
    q.minfreq = 0.0;
    cx.opt.g.whichScale = grm::gscale_sum2pq;
    i4 whichG = grm::gmethod_zdz, whichfreq = 2;

    using clock = std::chrono::steady_clock;
    auto secs = [](clock::time_point a, clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    const auto t0 = clock::now();
    bench::read_case_genotypes(cx);
    const auto t1 = clock::now();
    grm::PRECREATEG(whichG, whichfreq, cx);
    const auto t2 = clock::now();
    sparsem::densem G;
    G.n = n;
    G.x = Mat<r8>(n, n, 0.0);
    grm::compute_gmatrix(G, whichG, cx);
    const auto t3 = clock::now();
    std::FILE* f = std::fopen("G.bin", "wb");
    bool ok = f != nullptr;
    for (i4 i = 1; ok && i <= n; ++i) {
        std::vector<r8> row(static_cast<std::size_t>(i));
        for (i4 j = 1; j <= i; ++j) row[static_cast<std::size_t>(j - 1)] = G.x(i, j);
        ok = std::fwrite(row.data(), sizeof(r8), row.size(), f) == row.size();
    }
    if (f && std::fclose(f) != 0) ok = false;
    const auto t4 = clock::now();
    std::fprintf(stderr, "read %.2f centre %.2f G %.2f write %.2f\n", secs(t0, t1), secs(t1, t2), secs(t2, t3),
                 secs(t3, t4));
    if (!ok) std::fprintf(stderr, "gen_gmatrix: G.bin: not written whole\n");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::driver_main(argc, argv, "gen_gmatrix", {"DIR", "--difference A B"}, [&]() -> int {
        if (argc == 4 && std::strcmp(argv[1], "--difference") == 0) return difference(argv[2], argv[3]);
        if (argc == 2 && argv[1][0] != '-') return build(argv[1]);
        throw bench::bad_command_line("");
    });
}
