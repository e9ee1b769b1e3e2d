// The genomic set-up as a program calls it, on the example files: the model of the parameter
// file, the genomic OPTION lines, the metafounder defaults, then SETUP_GENOMIC for the animal
// effect on its pedigree channel.  Afterwards the context holds the matrices the set-up made;
// the program prints a few of them.
//
//   example_genomic_setup [parameter file, default genomic.par]
//
// Run it in the folder of the parameter file (the set-up writes its files there).  Every
// fault of an input prints its message and ends the run with exit status 1.
#include <cstdio>
#include <string>
#include <vector>

#include "genomic/setup/grm_forms.hpp"
#include "genomic/setup/setup.hpp"
#include "params/params.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

using namespace kx;

int main(int argc, char** argv) {
    return run_main(argc, argv, [&]() -> int {
        // 1. The model.  The parameter file stays open on channel 40 (params::parfile_unit) for
        //    the OPTION look-ups, and the pedigree file of every random group that is not
        //    diagonal stays open on channel 50 + its first effect.
        params::parameter_data model;
        params::read_parameter_file(model, argc > 1 ? std::string(argv[1]) : std::string("genomic.par"));

        // 2. One context per run, on the model; the genomic OPTION lines into it.
        grm::genomic_context cx(model);
        grm::read_genomic_options(std::nullopt, cx);

        // 3. The metafounder and unknown-parent-group defaults of every effect (they fill the
        //    context's tables even when no effect has metafounders, as here).
        Vec<std::string> gamma_file(model.neff, std::string()), format(model.neff, std::string("list"));
        grm::DEFAULTS_AND_CHECKS_MF(model.neff, model.rand_type, model.ncorr, model.rand_file, gamma_file, format,
                                    &model.g_blocks, std::nullopt, std::nullopt, std::nullopt, std::nullopt, cx);

        // 4. The set-up of the animal effect: the first effect of the first random group
        //    with a pedigree file, on the channel that file is open on.
        i4 animal = 0;
        for (i4 e = 1; e <= model.neff && animal == 0; ++e)
            if (model.rand_type(e) > 2 && model.ncorr(e) > 0) animal = e;
        if (animal == 0) stop("No random group with a pedigree file in the parameter file.");
        grm::SETUP_GENOMIC(animal, params::group_file_unit_base + animal, cx);

        // 5. What the context holds now: the genotyped animals' pedigree codes and the dense
        //    matrices the options asked for (here G^-1 - A22^-1 of the genotyped animals,
        //    in XrefID order).
        const grm::pedigree_side& ped = cx.ped;
        const sparsem::densem& H = cx.mat.GimA22i;
        fio::print();
        fio::print(" Genotyped animals:", ped.ngen, "  markers:", cx.genotypes.nsnp);
        fio::print(" G-inverse minus A22-inverse: order", H.n);
        for (i4 i = 1; i <= std::min<i4>(H.n, 5); ++i)
            fio::write(io::STDOUT, "(A,I6,A,F12.6)", " animal ", ped.genid(i), "  diagonal ", H.x(i, i));
        std::fflush(stdout);
        return 0;
    });
}
