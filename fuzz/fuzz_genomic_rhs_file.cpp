// The file of damped solutions of the right-hand-side update (xAoldxGold), read into vectors
// of 3 and 4 values with and without the second record.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz_common.hpp"
#include "genomic/setup/products_forms.hpp"
#include "params/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    fuzz::quiet();
    // the file has a fixed name in the working directory: work in the input's folder for
    // this input, and come back (the fuzzer's own paths may be relative)
    const std::string path = fuzz::as_file(data, size, "xAoldxGold");
    static const std::string home = [] {
        char buf[4096];
        return std::string(getcwd(buf, sizeof buf) ? buf : ".");
    }();
    if (chdir(path.substr(0, path.rfind('/')).c_str()) != 0) return 0;
    params::parameter_data pd;
    grm::genomic_context cx(pd);
    for (i4 n : {3, 4})
        for (bool both : {true, false})
            fuzz::guarded([&] {
                Vec<r8> a(n), g(n);
                grm::read_aold_gold(a, both ? &g : nullptr, cx);
            });
    if (chdir(home.c_str()) != 0) std::abort();
    return 0;
}
