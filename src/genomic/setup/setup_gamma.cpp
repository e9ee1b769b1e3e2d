// The genotype set-up for an estimation of metafounder relationships (Gamma): the module
// pedigree, the genotyped animals linked to it through the XrefID file, and the genotypes
// as read, with no quality control and no relationship matrix.  A set-up stage: it hands
// the pedigree reader, the option summary and the genotype reader what each takes.
//
// Line k of the XrefID file and line k of the marker file belong to the k-th genotyped
// animal; the IDs of the marker file are not compared.
#include <array>
#include <string>

#include "genomic/grm/grm.hpp"
#include "genomic/grm/relfile.hpp"
#include "genomic/pedside/pedrel.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/threads.hpp"

namespace kx::grm {

void SETUP_GENOMIC_GAMMA(int pedigree_channel, genomic_context& cx) {
    const ThreadCap cap(cx.threads.dalc);  // OPTION num_threads_dalc, for this call only
    fio::print("Setup of genotypes to estimate Gamma");
    io::rewind(pedigree_channel);
    GET_PED(std::nullopt, pedigree_channel, false, cx.msg, cx.opt.files, cx.desc.desc_A22, cx.ped);
    if (cx.msg > 0) print_genomic_options(cx.desc, cx.opt.g);

    const std::string snp(text::trim(cx.opt.input.snp_file));
    const std::string given(text::trim(cx.opt.input.xref_file));
    const std::string xref = given.empty() ? snp + "_XrefID" : given;
    file_exists_or_stop(snp);
    file_exists_or_stop(xref);
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    io::Unit snp_unit = io::Unit::open_free(snp, o);
    io::Unit xref_unit = io::Unit::open_free(xref, o);

    // The genotyped index of each pedigree animal from the XrefID lines.
    Mat<i4>& ped = cx.ped.ped;
    const i4 n = static_cast<i4>(ped.rows());
    for (i4 a = 1; a <= n; ++a) ped(a, 4) = 0;
    i4 nanim = 0, repeated = 0;
    for (;;) {
        i4 t = 0;
        if (fio::read_list(xref_unit, t) != io::ReadStatus::Ok) break;
        const i4 k = ++nanim;
        if (t > n)
            stop_lines({" ERROR: ID in XrefID is bigger than the number of animals in pedigree.",
                        "        Inconsistent ID between pedigree and XrefID."});
        if (t < 1)
            stop(fio::list_text("ERROR: ID in XrefID at or below 0:", t, "at line", k));
        if (const i4 p = ped(t, 4); p != 0) {
            fio::write(io::STDOUT, "(A,I0,A,2(I0,1X))", " Genotype repeated - level: ", t, " - # of genotypes: ", k, p);
            ++repeated;
        } else {
            ped(t, 4) = k;
        }
    }
    fio::write(io::STDOUT, "(A,I0)", " Number of Genotyped Animals: ", nanim);
    if (repeated > 0) stop(fio::list_text("duplicated genotypes", repeated));
    const i4 nnongen = n - nanim;
    fio::print("number of non genotyped animals", nnongen);

    cx.ped.ngen = nanim;
    cx.ped.genid = Vec<i4>(nanim, 0);
    cx.ped.nongenid = Vec<i4>(std::max(nnongen, 0), 0);
    cx.genotypes.animal_status = Vec<i4>(nanim, 0);
    for (i4 a = 1, m = 0; a <= n; ++a) {
        if (ped(a, 4) != 0)
            cx.ped.genid(ped(a, 4)) = a;
        else
            cx.ped.nongenid(++m) = a;
    }

    // The genotypes through the module's reader: layout scan, formats, recodings, code
    // check, exactly one marker line per XrefID line.
    fio::write(io::STDOUT, "(/,A)", " Reading SNP file");
    const r4 t0 = genomic_cpu_seconds();
    i4 nsnp = 0, first_col = 0, width = 0;
    std::array<std::string, 6> formats;
    read_genotypes(snp_unit, nsnp, first_col, width, formats, cx.opt.input, cx.opt.qc, cx.opt.apy, cx.apy,
                   cx.stopwatch, cx.ped.ngen, cx.genotypes);
    cx.genotypes.allele_freq = Vec<r8>(std::max(nsnp, 0), 0.0);
    fio::write(io::STDOUT, "(A,I0)", "    Number of Genotyped animals: ", nanim);
    fio::write(io::STDOUT, "(A,F0.2)", "    Reading SNP file elapsed time: ", genomic_cpu_seconds() - t0);
}

}  // namespace kx::grm
