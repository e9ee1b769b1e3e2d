// The set-up driver SETUP_GENOMIC_MAIN: the order of its stages, and stages 1-19 (start,
// threads, banner, pedigree, XrefID, index arrays, T forcing, APY set-up, metafounder
// sub-pedigree, A22, genotype file, stop or restart after the quality control).  The
// later stages are in setup_g.cpp, setup_apyg.cpp, setup_inverses.cpp, setup_apygi.cpp
// and setup_finish.cpp.
#include <omp.h>

#include <string>

#include "dense/kernels.hpp"
#include "genomic/setup/apyg_forms.hpp"
#include "genomic/setup/detail/setup_stages.hpp"
#include "genomic/setup/genoqc_forms.hpp"
#include "genomic/setup/gmatrix_forms.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "genomic/setup/pedside_forms.hpp"
#include "genomic/setup/setup.hpp"
#include "storage/sparsem.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/threads.hpp"

namespace kx::grm {

namespace {

using detail::quoted_name;

// Opens a parallel region just to learn its team size, since omp_get_num_threads outside a region
// returns 1. The master thread alone writes count, so there is no race, and the barrier that ends
// the region makes the value ready for the return.
i4 threads_of_a_region() {
    i4 count = 1;
#pragma omp parallel
    {
#pragma omp master
        count = omp_get_num_threads();
    }
    return count;
}

void driver_banner(i4 effect, i4 count) {
    fio::print();
    fio::write(io::STDOUT, "(A)", " *--------------------------------------------------------------*");
    fio::write(io::STDOUT, "(3A)", " *                 Genomic Library: Dist Version ", genomic_module_version,
               "          *");
    fio::write(io::STDOUT, "(A)", " *                                                              *");
    fio::write(io::STDOUT, "(A,I3,A)", " *             Optimized OpenMP Version - ", count, " threads            *");
    fio::write(io::STDOUT, "(A)", " *                                                              *");
    fio::write(io::STDOUT, "(A,I3,A)", " *  Modified relationship matrix (H) created for effect: ", effect, "    *");
    fio::write(io::STDOUT, "(A)", " *--------------------------------------------------------------*");
    fio::print();
}

io::Unit open_text_input(const std::string& file) {
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    return io::Unit::open_free(file, o);
}

/// Stage 7: the XrefID file; column 4 of the module pedigree and the count of genotyped
/// animals.  IDs outside 1..n (n the pedigree animals) are refused.
void read_xrefid(genomic_context& cx) {
    // Column 4 ends up holding the XrefID line number of a genotyped animal and 0 for the others;
    // stage 12 inverts this into genid.
    Mat<i4>& P = cx.ped.ped;
    const i8 n = P.rows();
    // Cleared first because a nonzero value in column 4 is what marks an ID as already seen below.
    for (i8 i = 1; i <= n; ++i) P(i, 4) = 0;
    i4 ngen = 0, duplicates = 0;
    const int u = cx.setup.xref_file;
    io::rewind(u);
    for (;;) {
        int id = 0;
        if (fio::read_list(u, id) != io::ReadStatus::Ok) break;
        ++ngen;
        // Both range checks have to come before P(id, 4) is touched, as id is used directly as a
        // 1-based row.
        if (id > n)
            stop_lines({fio::list_text(" ERROR: ID in XrefID is bigger than the number of animals in pedigree."),
                        fio::list_text("        Inconststent ID between pedigree and XrefID.")});
        if (id < 1)
            stop_lines({fio::list_text(" ERROR: ID in XrefID is smaller than 1:", id),
                        fio::list_text("        Inconststent ID between pedigree and XrefID.")});
        if (P(id, 4) == 0) {
            P(id, 4) = ngen;
        } else {
            fio::write(io::STDOUT, "(A,I0,A,2(I0,1X))", " Genotype repeated - level: ", id, " - # of genotypes: ", ngen,
                       P(id, 4));
            ++duplicates;
        }
    }
    // The APY stage reads the same unit again from its first line.
    io::rewind(u);
    cx.ped.ngen = ngen;
    fio::write(io::STDOUT, "(A,I0)", " Number of Genotyped Animals: ", ngen);
    // The stop waits until the whole file is read, so that each repeated ID is listed. Past this
    // point the IDs are distinct and within 1..n, hence ngen <= n.
    if (duplicates >= 1) stop(fio::list_text("duplicated genotypes", duplicates));
}

/// Stage 13: what the T factor allows and needs.
void force_for_t(genomic_context& cx) {
    g_options& g = cx.opt.g;
    // The two zero tests are equal when both factors are zero or both are nonzero, so exactly one
    // must be nonzero: beta 0.5 with gamma 0 passes, 0.5 with 0.5 stops.
    if ((g.beta == 0.0) == (g.gamma == 0.0))
        stop_lines({fio::list_text("Beta or gamma must be non-zero"), fio::list_text("Use the options AlphaBeta and GammaDelta")});
    // These switches are read by the stages after this one. With metafounders and A22star off,
    // stage 15 extracts no sub-pedigree, and with block off the genotype stage takes its
    // PRECREATEG branch.
    cx.opt.apy.apy = false;
    cx.ped.metafounders = false;
    cx.opt.a22i.A22star = false;
    cx.opt.apy.block = false;
    cx.opt.snp.snp_svd = cx.opt.snp.snp_eigen = false;
    cx.opt.input.transpose_markers = true;
    g.tunedG = 0;
    g.tuned = false;
    g.delta = 0.0;
    matrix_descriptors& d = cx.desc;
    // Clearing make and read together keeps the later stages from either building these matrices
    // or loading them from a file.
    for (matrix_id m : {matrix_id::G, matrix_id::Gi, matrix_id::ApyG, matrix_id::ApyGi, matrix_id::GmA22, matrix_id::GimA22i})
        d[m].make = d[m].read = false;
    // A nonzero beta needs the A22-inverse unless noA22directinv is set. An inverse that is read
    // needs nothing more; one to be made also needs A22, which is made here unless it is read.
    // With gamma nonzero instead, the A22 flags stay as they were.
    if (g.beta != 0.0) {
        if (cx.opt.a22i.noA22directinv != 0) {
            d.desc_A22.make = d.desc_A22.read = d.desc_A22i.make = d.desc_A22i.read = false;
        } else if (!d.desc_A22i.read) {
            d.desc_A22i.make = true;
            if (!d.desc_A22.read) d.desc_A22.make = true;
        }
    }
}

/// Stage 14: the APY record from the XrefID file.
void apy_stage(genomic_context& cx) {
    apy::apy& a = cx.apy;
    const i4 n = cx.ped.ngen;
    // Integer division gives 0 for message levels 0 to 100 and 1 from 101 to 201.
    const i4 detail = cx.msg / 101;
    a.nGen = n;
    a.is_proven = Vec<i4>(n, 0);
    a.perm = Vec<i4>(n, 0);
    a.iperm = Vec<i4>(n, 0);
    apy::apy_read_xrefid_status(cx.setup.xref_file, a, detail);
    io::rewind(cx.setup.xref_file);
    // The test for an empty subject comes first, since subject[0] is then not a character to
    // compare.
    const bool core = !a.subject.empty() && a.subject[0] == 'p';
    fio::write(io::STDOUT, "(A,A,I0,A,I0)", " Algorithm P&Y (APY) condition = ",
               std::string(core ? "core." : "non-core.") + a.op + ".", a.value, "; position=", a.pos);
    fio::write(io::STDOUT, "(A,I10)", "   core/proven animals    =", a.nCore);
    fio::write(io::STDOUT, "(A,I10)", "   non-core/young animals =", a.nNoncore);
    if (a.nCore < 1 || a.nNoncore < 1) stop(fio::list_text("ERROR: No core (or noncore) animals found."));
    apy::apy_make_permutation(a, detail);
    // Without the block form the permutation is the last thing set up here; the block arrays below
    // stay untouched.
    if (!cx.opt.apy.block) return;
    // Blocks from an earlier use are dropped first, so Gpy stays empty when it is not asked for in
    // memory.
    a.Gpp = Mat<r8>();
    a.Gpy = Mat<r8>();
    a.gyy = Vec<r8>();
    if (cx.opt.apy.gpy_in_memory) {
        a.Gpy = Mat<r8>(a.nCore, a.nNoncore, 0.0);
    } else if (cx.opt.apy.gpy_on_disk) {
        fio::write(io::STDOUT, "(A)", " NOTE: Gpy will not be loaded in memory.");
        if (cx.desc.desc_ApyGi.make) apy::create_mmap_gpy(a);
    }
    // With 3 core and 5 non-core animals, Gpp has 9 elements, an in-memory Gpy 15 and gyy 5,
    // against 64 for a full matrix of order 8.
    a.Gpp = Mat<r8>(a.nCore, a.nCore, 0.0);
    a.gyy = Vec<r8>(a.nNoncore, 0.0);
}

// Effects count from 1, so effect 1 is slot 0. Unlike subp_of, this does not grow the vector: the
// entry has to be there before the set-up runs.
ped::MetafoundersInfo& mf_of(i4 effect, genomic_context& cx) {
    if (effect < 1 || static_cast<std::size_t>(effect) > cx.ped.mf.size())
        stop(fio::list_text("For developers: the structure of metafounders must be initialized"));
    return cx.ped.mf[static_cast<std::size_t>(effect - 1)];
}
// Grows the vector on demand, so a reference obtained earlier can dangle after a call with a
// larger effect. The effect must be at least 1; mf_of checks that in stage 15, before the first
// use.
ped::Subp& subp_of(i4 effect, genomic_context& cx) {
    if (static_cast<std::size_t>(effect) > cx.ped.subp.size()) cx.ped.subp.resize(static_cast<std::size_t>(effect));
    return cx.ped.subp[static_cast<std::size_t>(effect - 1)];
}

/// Stage 16.
void a22_stage(const detail::setup_pass& p, genomic_context& cx) {
    const matrix_descriptor& d = cx.desc.desc_A22;
    sparsem::densem& A22 = cx.mat.A22;
    // Make takes precedence over read. Either one sets a22_available, which the GmA22 statistics
    // later test; with neither, the flag keeps its value.
    if (d.make) {
        fio::print();
        fio::print(" Creating A22 ");
        // The metafounder form is tested first and so wins when self-fertilisation is set as well.
        if (cx.ped.metafounders) {
            CREATEA22MF(mf_of(p.effect, cx), subp_of(p.effect, cx), A22);
        } else if (cx.ped.self_fertilisation) {
            CREATEA22COLLEAU2_SELF(A22, p.pedigree_unit, cx);
        } else {
            create_a22_by_method(A22, d.which, cx);
        }
        if (cx.msg >= 1) matrix_statistics(A22, d, cx);
        if (cx.msg >= 101) dense::print_matrix_r8(A22.x, "A22 matrix", "(100(f7.2,x))");
        cx.setup.a22_available = true;
    } else if (d.read) {
        fio::write(io::STDOUT, "(3A)", " Reading A22 from file: ", quoted_name(d.file), "");
        read_relationship_matrix(A22, d, cx.ped.ngen, cx);
        cx.setup.a22_available = true;
    }
}

/// Stage 17.
void genotype_stage(genomic_context& cx) {
    genotype_state& g = cx.genotypes;
    fio::print();
    fio::print(" Reading SNP file");
    const r4 t0 = genomic_cpu_seconds();
    read_genotypes(cx.setup.genotype_file, g.nsnp, g.first_col, g.real_width, g.formats, cx);
    fio::write(io::STDOUT, "(A,I0)", "    Number of Genotyped animals: ", cx.ped.ngen);
    fio::write(io::STDOUT, "(A,F0.2)", "    Reading SNP file elapsed time: ", genomic_cpu_seconds() - t0);
    if (cx.opt.apy.block) {
        if (cx.msg >= 100) {
            // The packed words are copied element by element into an i4 matrix of the same shape
            // because the print routine is given integers.
            Mat<i4> words(cx.apy.Mp.rows(), cx.apy.Mp.cols(), 0);
            for (i8 k = 0; k < static_cast<i8>(words.size()); ++k)
                words.data()[k] = static_cast<i4>(cx.apy.Mp.data()[k]);
            dense::print_int_matrix(words);
        }
        // The block form computes its parts of G from the packed genotypes and returns, so
        // PRECREATEG and the SVD and eigen steps are not reached.
        compute_gmatrix_apy_packed(cx.apy, cx.desc.desc_G.which, cx.opt.g.whichfreq, cx);
        if (cx.opt.apy.snpapy_read) {
            read_dense_matrix_seq(cx.mat.snpapy_gpp, "Gpp", cx.apy.nCore, "DUMMY     ", cx);
            read_dense_matrix_seq(cx.mat.snpapy_gppi, "Gppi", cx.apy.nCore, "DUMMY     ", cx);
        }
        return;
    }
    PRECREATEG(cx.desc.desc_G.which, cx.opt.g.whichfreq, cx);
    const bool tr = cx.opt.input.transpose_markers;
    // A .bed read leaves the genotypes packed until a step needs their values.
    if (cx.opt.snp.snp_svd || cx.opt.snp.snp_eigen) genotype_matrix(cx);
    // tr picks the layout to work on, Zt or Z; eigen_ztz also receives it, to know which of the
    // two it was given.
    if (cx.opt.snp.snp_svd) svd_z(tr ? g.Zt : g.Z, cx);
    if (cx.opt.snp.snp_eigen) eigen_ztz(tr ? g.Zt : g.Z, tr, cx);
}

}  // namespace

// Runs the stages in a fixed order, each leaving its results in cx for the next. restart comes
// back true only from the exit after quality control. That exit leaves ngen set, and a new call
// stops unless ngen is 0 again.
void SETUP_GENOMIC_MAIN(i4 effect, int pedigree_unit, bool& restart, genomic_context& cx) {
    detail::setup_pass p{effect, pedigree_unit};
    setup_state& s = cx.setup;
    // mark appends to the list and the peak is a running maximum, so both must start afresh for
    // each call.
    s.stage_seconds.clear();
    s.named_peak_bytes = 0.0;
    r8 t0 = clk::wall_seconds();
    // Closes a stage: records the array sizes, then the wall time since the previous mark. Marks
    // at 12.0 and 15.5 seconds give the second stage 3.5. The clock is read before the sizes are
    // taken, so that work counts towards the next stage.
    const auto mark = [&](std::string_view stage) {
        const r8 t = clk::wall_seconds();
        note_named_arrays(cx);
        s.stage_seconds.emplace_back(std::string(stage), t - t0);
        t0 = t;
    };
    // 1-3. Start, threads, banner.
    gtimer_b_start("start", cx);
    restart = false;
    // Measured before the cap below, so that it holds the caller's thread count.
    s.threads_at_start = threads_of_a_region();
    // OPTION num_threads_dalc caps every step of this call; the caller's count is back after.
    const ThreadCap cap(cx.threads.dalc);
    // A positive num_threads_dalc is shown as it is, otherwise the measured count: 4 shows 4, 0 on
    // a team of 16 shows 16.
    driver_banner(effect, cx.threads.dalc >= 1 ? cx.threads.dalc : s.threads_at_start);
    if (cx.ped.ngen != 0) stop(fio::list_text("SETUP_GENOMIC_MAIN: genotyped animals left from an earlier set-up"));

    // 4-6. Pedigree, options, files.
    io::rewind(pedigree_unit);
    GET_PED(std::nullopt, pedigree_unit, false, cx);
    if (cx.msg >= 1) print_genomic_options(cx);
    input_options& in = cx.opt.input;
    const std::string snp_file(text::trim(in.snp_file)), xref_file(text::trim(in.xref_file));
    file_exists_or_stop(snp_file);
    file_exists_or_stop(xref_file);
    s.genotype_file = open_text_input(snp_file);
    s.xref_file = open_text_input(xref_file);

    // 7-10. XrefID, index arrays, identity of H method 5.
    read_xrefid(cx);
    const i4 ngen = cx.ped.ngen;
    const i4 n = static_cast<i4>(cx.ped.ped.rows());
    cx.ped.genid = Vec<i4>(ngen, 0);
    // Not negative, because read_xrefid has refused repeated and out-of-range IDs: 10 pedigree
    // animals with 3 genotyped leave 7.
    s.nongenotyped = Vec<i4>(n - ngen, 0);
    cx.genotypes.animal_status = Vec<i4>(ngen, 0);
    if (cx.opt.run.whichH == 5) {
        fio::print("Creation of I matrix for H Method 5 ");
        sparsem::init_densem(cx.mat.Xeye, ngen);
        for (i4 i = 1; i <= ngen; ++i) cx.mat.Xeye.x(i, i) = 1.0;
    }

    // 11.
    if (!s.make_h) {
        fio::print("setting G-A22 = 0 for compatibility with naive approach");
        return;
    }
    // 12. Index lists.
    for (i4 i = 1, k = 0; i <= n; ++i) {
        const i4 g = cx.ped.ped(i, 4);
        if (g != 0) cx.ped.genid(g) = i;
        else s.nongenotyped(++k) = i;
    }
    // 13-15.
    if (cx.desc.desc_T.make) force_for_t(cx);
    else if (cx.opt.apy.apy) apy_stage(cx);
    if (cx.ped.metafounders || cx.opt.a22i.A22star) {
        // A22star alone also needs an initialised metafounder entry. An empty gamma is passed as a
        // null pointer, and the last argument is true when only A22star asked for the
        // sub-pedigree.
        ped::MetafoundersInfo& mf = mf_of(effect, cx);
        extract_a11_subpedigree(pedigree_unit, n, cx.ped.genid, mf.f, subp_of(effect, cx),
                                mf.gamma.size() > 0 ? &mf.gamma : nullptr, !cx.ped.metafounders);
    }
    mark("pedigree");
    // 16-17.
    a22_stage(p, cx);
    mark("A22");
    if (cx.opt.run.read_genotype_file) genotype_stage(cx);
    mark("genotypes");

    // 18-19.
    if (cx.opt.qc.stop_after_quality_control) {
        stop_ok("\nProgram stops due to the request by the user.\n");
    }
    if (cx.opt.qc.restart_after_quality_control) {
        // Both files are closed here because the next call opens them anew.
        s.genotype_file.close();
        s.xref_file.close();
        restart = true;
        return;
    }

    // 20-30.
    detail::setup_stage_g(p, cx);
    mark("G");
    detail::setup_stage_inverses(p, cx);
    mark("inverses");
    detail::setup_stage_finish(p, cx);
    mark("finish");
}

}  // namespace kx::grm
