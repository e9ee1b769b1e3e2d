// The file of damped solutions of the right-hand-side update (xAoldxGold), read into vectors
// of 3 and 4 values with and without the second record.
#include <unistd.h>

#include <string>

#include "fuzz_common.hpp"
#include "genomic/grm/products.hpp"
#include "params/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    fuzz::quiet();
    // the file has a fixed name in the working directory: work in the input's folder
    const std::string path = fuzz::as_file(data, size, "xAoldxGold");
    static const bool moved = chdir(path.substr(0, path.rfind('/')).c_str()) == 0;
    if (!moved) return 0;
    params::parameter_data pd;
    grm::genomic_context cx(pd);
    for (i4 n : {3, 4})
        for (bool both : {true, false})
            fuzz::guarded([&] {
                Vec<r8> a(n), g(n);
                grm::read_aold_gold(a, both ? &g : nullptr, cx);
            });
    return 0;
}
