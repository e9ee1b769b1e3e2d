// Deregression of one animal's proof with the reliabilities of the animal and its parents
// (Garrick et al. 2009): the deregressed proof, its reliability and its weight.
#include <algorithm>
#include <cmath>

#include "genomic/gmatrix/gmatrix.hpp"
#include "util/fio.hpp"

namespace kx::grm {

// Turns one animal's proof into a deregressed one by removing the parent average, then derives its
// reliability and weight. Position 1 of proofs and rel is the animal and positions 2 and 3 its
// parents, counted from each view's lower bound. The formulas need h2 strictly between 0 and 1,
// relpa below 0.5 and the animal's reliability below 1. Two effects outlast the call: rel may be
// raised in place, and a given c stays in gstate.
void deregress_proofs(VecView<const r8> proofs, VecView<r8> rel, r8 h2, r8& drp, r8* rel_drp, r8* weight,
                      std::optional<r8> c, bool verbose, g_state& gstate) {
    // Without c the value left in gstate by an earlier call is used again.
    if (c) gstate.deregress_c = *c;
    const r8 ebv_i = proofs(proofs.lb()), ebv_s = proofs(proofs.lb() + 1), ebv_d = proofs(proofs.lb() + 2);
    const i8 r1 = rel.lb();
    const r8 relpa = (rel(r1 + 1) + rel(r1 + 2)) / 4.0;
    if (verbose) fio::print(relpa, rel(r1), rel(r1 + 1), rel(r1 + 2));
    // An animal is at least as reliable as its parent average. At equality zi works out to zero:
    // with relpa 0.3, delta is 0.2/0.7, alpha 5 and zpa 3 lambda, so the two terms of zi cancel.
    rel(r1) = std::max(rel(r1), relpa);
    const r8 rel_i = rel(r1);
    const r8 lambda = (1.0 - h2) / h2;
    const r8 delta = (0.5 - relpa) / (1.0 - rel_i);
    const r8 alpha = 1.0 / (0.5 - relpa);
    const r8 zpa = lambda * (0.5 * (alpha + std::sqrt(alpha * alpha + 16.0 / delta)) - 4.0);
    // With h2 0.25 and reliabilities 0.5, 0.8 and 0.4: lambda 3, relpa 0.3, delta 0.4, alpha 5,
    // zpa 7.593, zi 1.837 and rd 0.380.
    r8 zi = delta * zpa + 2.0 * lambda * (2.0 * delta - 1.0);
    // Rounding residue is cleared so that an animal without own information takes the zero branch
    // of drp; rd is then 0 and w becomes 0 through an infinite denominator.
    if (std::fabs(zi) < 1e-10) zi = 0.0;
    const r8 pa = (ebv_s + ebv_d) / 2.0;
    const r8 ystar = (zi + 2.0 * lambda) * ebv_i - 2.0 * lambda * pa;
    drp = zi == 0.0 ? 0.0 : ystar / zi;
    const r8 rd = 1.0 - lambda / (zi + lambda);
    if (rel_drp) *rel_drp = rd;
    const r8 w = (1.0 - h2) / (((1.0 - rd) / rd + gstate.deregress_c) * h2);
    if (weight) *weight = w;
    if (!verbose) return;
    fio::write(io::STDOUT, "(A)", "Deregression Garrick et al 2009 GSE");
    const std::pair<const char*, r8> lines[] = {{"lambda (1-h2)/h2", lambda}, {"pa", pa},      {"relpa", relpa},
                                                {"alpha", alpha},              {"delta", delta}, {"Z'paZpa", zpa},
                                                {"Zi'Zi", zi},                 {"ystar", ystar}, {"Deregress proof", drp}};
    for (const auto& [label, v] : lines) fio::write(io::STDOUT, "(A,G10.3)", label, v);
    if (rel_drp) fio::write(io::STDOUT, "(A,F10.3)", "Rel Deregress proof", rd);
    if (weight) fio::write(io::STDOUT, "(A,2F10.3)", "Weight", w);
}

}  // namespace kx::grm
