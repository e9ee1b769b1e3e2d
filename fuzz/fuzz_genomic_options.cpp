// The genomic option reader: any text as the parameter file whose OPTION lines it reads,
// under an unnamed program and under one that allows noA22directinv.
#include "fuzz_common.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "params/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::fuzz::quiet();
    const std::string path = kx::fuzz::as_file(data, size, "genomic.par");
    for (const char* program : {"", "vendaliod"}) {
        kx::fuzz::guarded([&] {
            kx::io::OpenOpts o;
            o.status = kx::io::Status::Old;
            o.action = kx::io::Action::Read;
            kx::io::open(kx::params::parfile_unit, path, o);
            kx::params::parameter_data pd;
            kx::grm::genomic_context cx(pd);
            kx::grm::read_genomic_options(program, cx);
            kx::grm::print_genomic_options(cx);
        });
    }
    return 0;
}
