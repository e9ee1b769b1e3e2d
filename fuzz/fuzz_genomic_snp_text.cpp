// The layout scan of the genotype text file on any text, checked and unchecked, with and
// without tolerance and with a small buffer, then the read formats of what it found.
#include "fuzz_common.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "params/params.hpp"
#include "util/units.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::fuzz::quiet();
    const std::string path = kx::fuzz::as_file(data, size, "genotypes.txt");
    for (int mode = 0; mode < 4; ++mode) {
        kx::fuzz::guarded([&] {
            kx::params::parameter_data pd;
            kx::grm::genomic_context cx(pd);
            if (mode == 3) cx.opt.input.maxsnp = 16;
            kx::io::OpenOpts o;
            o.action = kx::io::Action::Read;
            kx::io::Unit u = kx::io::Unit::open_free(path, o);
            kx::i4 n = 0, col = 0, width = 0;
            const std::optional<bool> tol = mode == 2 ? std::optional<bool>(true) : std::nullopt;
            if (mode == 1)
                kx::grm::detect_snp_layout_unchecked(u.get(), n, col, width, std::nullopt, std::nullopt, cx);
            else
                kx::grm::detect_snp_layout(u.get(), n, col, width, std::nullopt, tol, cx);
            std::string f1, f2, f3, f4;
            kx::grm::build_snp_formats(col, f1, f2, f3, width, &f4, nullptr, nullptr, cx);
        });
    }
    return 0;
}
