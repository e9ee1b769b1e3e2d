// The parameter-file reader: any text as the model's parameter file (the data and
// pedigree files it names exist, empty, in the fuzzer's folder).
#include <cstdlib>

#include "fuzz_common.hpp"
#include "params/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::fuzz::quiet();
    static const bool ready = [] {
        const std::string par = kx::fuzz::as_file(nullptr, 0, "data.txt");
        (void)kx::fuzz::as_file(nullptr, 0, "ped.txt");
        return chdir(par.substr(0, par.rfind('/')).c_str()) == 0;
    }();
    (void)ready;
    const std::string path = kx::fuzz::as_file(data, size, "fuzz.par");
    kx::fuzz::guarded([&] {
        kx::params::parameter_data pd;
        kx::params::read_parameter_file(pd, path, 0);
    });
    return 0;
}
