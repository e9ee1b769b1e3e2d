// The component file of the A22-inverse as the genomic module reads it, in both forms, into
// a context whose pedigree has 12 genotyped animals among 60 (checked and unchecked); a file
// that reads is then used for products and one element.
#include <vector>

#include "fuzz_common.hpp"
#include "genomic/a22/a22.hpp"
#include "genomic/setup/a22i_forms.hpp"
#include "params/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    fuzz::quiet();
    const std::string path = fuzz::as_file(data, size, "A22icomponents");
    for (int form = 0; form < 4; ++form) {
        fuzz::guarded([&] {
            params::parameter_data pd;
            grm::genomic_context cx(pd);
            cx.ped.ped = Mat<i4>(60, 4, 0);
            cx.ped.ngen = 12;
            cx.ped.genid = Vec<i4>(12, 0);
            for (i4 j = 1; j <= 12; ++j) cx.ped.genid(j) = j;
            Vec<r8> d(12, 0.0);
            auto& r = cx.a22;
            grm::read_a22i_components(r.Ai11f, r.Ai21, r.Ai22, d, path, form % 2 == 0, 1.0, form < 2, cx);
            const i4 g = r.Ai22.n;
            if (g < 1 || g > 4096) return;
            std::vector<r8> x(static_cast<std::size_t>(g), 1.0), y(x.size(), 0.0);
            a22::A22IC_TIMES_VECTOR(1.0, r, x.data(), 0.0, y.data());
            (void)grm::A22i_element(1, g, cx);
        });
    }
    return 0;
}
