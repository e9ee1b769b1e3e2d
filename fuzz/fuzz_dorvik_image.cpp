// The older sparse package's file image (option 75): the input as the file, read for the
// order its size record names (a caller passes the order of its matrix); an image that
// loads is then used: solves, determinant, products with the factor, a new numeric
// factorization of a diagonal matrix of that order, the statistics report.
#include <cstring>
#include <vector>

#include "fuzz_common.hpp"
#include "sparse/dorvik.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    fuzz::quiet();
    const std::string path = fuzz::as_file(data, size, "image.bin");
    // The order: the first value of the size record when there is one, else 8.
    i4 n = 8;
    if (size >= 12) {
        i8 first = 0;
        std::memcpy(&first, data + 4, 8);
        if (first >= 1 && first <= 512) n = static_cast<i4>(first);
    }
    fuzz::guarded([&] {
        std::vector<i4> ia, ja;
        std::vector<r8> a;
        for (i4 i = 1; i <= n; ++i) {
            ia.push_back(i);
            ja.push_back(i);
            a.push_back(1.0 + i);
        }
        ia.push_back(n + 1);
        // Work of at most 1 << 20 words, as the file's sizes ask (the option checks the rest).
        std::vector<double> store(1 << 19);
        const i4 work_size = static_cast<i4>(2 * store.size());
        dorvik::dorvik_state st;
        i4 flag = 0, need = 0, rank = 0;
        std::vector<r8> x(static_cast<std::size_t>(n), 1.0);
        auto call = [&](i4 option, int unit) {
            dorvik::dorvik_main(option, n, ia.data(), ja, a, x.data(), flag, unit, unit, work_size, need,
                                reinterpret_cast<i4*>(store.data()), nullptr, nullptr, 0, 0, nullptr, 0, rank, st);
            return flag;
        };
        const int u = io::new_unit();
        io::open(u, path, {.status = io::Status::Old, .form = io::Form::Unformatted, .action = io::Action::Read});
        const i4 loaded = call(75, u);
        io::close(u);
        if (loaded != 0) return;
        for (i4 option : {50, 54, 55, 90, 95, 100, 80}) call(option, io::STDOUT);
        call(40, io::STDOUT);
        call(50, io::STDOUT);
    });
    return 0;
}
