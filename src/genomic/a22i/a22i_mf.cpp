// The A22-inverse components with metafounders or A22star: the A22 library builds them with
// the group equations in block 1; the module takes them over and, on request, their
// Monte-Carlo diagonal as the preconditioner's.
#include <algorithm>

#include "genomic/a22/a22.hpp"
#include "genomic/a22i/a22i.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::grm {

void a22i_diag_preconditioner(const ped::Subp& s, const ped::MetafoundersInfo& info, sparse_ija& Ai11,
                              Vec<r8>* A22iD, std::optional<bool> mf, i4 msg, const a22i_options& opt,
                              sparsem::storage_settings& storage, clk::Stopwatch& stopwatch, a22::a22ic& r) {
    a22::a22ic t;
    a22::a22ic_reset(t);
    const Mat<r8>* gammainv = info.gammainv.size() > 0 ? &info.gammainv : nullptr;
    a22::compute_a22_inverse_components(s, t, mf.value_or(true), gammainv, false, msg, storage);
    sparsem::copy_ija(Ai11, t.Ai11);
    // The builder's record replaces the module's: nothing of an earlier call remains but the
    // module's own diagonal vector (which the caller may pass as A22iD).
    t.Ai11 = sparse_ija();
    t.A22iD = std::move(r.A22iD);
    r = std::move(t);
    if (A22iD) {
        fio::write(io::STDOUT, "(/,A)", "    Computing exact/approximated diagonals of A22i for preconditioner");
        clk::stopwatch_start("start", stopwatch);
        std::array<i4, 4> seeds = opt.seeds;
        Vec<r8> kept = std::move(r.A22iD);
        a22::compute_a22inverse_diag(r, opt.nMCrounds, seeds.data(), opt.diag_threads, 1);
        const Vec<r8> est = std::move(r.A22iD);
        r.A22iD = std::move(kept);
        const i8 k = std::min(A22iD->size(), est.size());
        for (i8 i = 1; i <= k; ++i) (*A22iD)(i) = est(i);
        fio::write(io::STDOUT, "(A,F8.1)", "       elapsed time=", clk::stopwatch_read("stop", stopwatch));
    }
}

}  // namespace kx::grm
