// The right-hand-side update of single-step equations by solving with G and A22, and the
// file xAoldxGold of the damped solutions it keeps between iterations.
//
// The file holds two records in the module's binary record form: every combination's Aold,
// then every combination's Gold (ngen values per combination, combination after
// combination).  For one combination these are the two vectors of ngen values.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/products/detail/products_common.hpp"
#include "genomic/products/products.hpp"
#include "sparse/iter.hpp"
#include "storage/sparsem.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace {

constexpr std::string_view kWho = "update_rhs_solving_g_a";
constexpr const char* kFile = "xAoldxGold";

io::OpenOpts binary_sequential() {
    io::OpenOpts o;
    o.form = io::Form::Unformatted;
    o.access = io::Access::Sequential;
    return o;
}

void write_aold_gold(const Vec<r8>& Aold, const Vec<r8>* Gold) {
    io::write_file_whole(kFile, binary_sequential(), [&](int u) {
        io::write_record(u, Aold);
        if (Gold) io::write_record(u, *Gold);
    });
}

// One record of exactly v.size() values into v; anything else stops naming the vector.
void read_exact(int u, Vec<r8>& v, const char* name) {
    std::int64_t length = 0;
    const std::size_t want = static_cast<std::size_t>(v.size()) * sizeof(r8);
    const io::MutBytes part{v.data(), want};
    const io::ReadStatus st = io::read_record_parts(u, std::span<const io::MutBytes>(&part, 1), length);
    if (st != io::ReadStatus::Ok || static_cast<std::size_t>(length) != want)
        stop(std::string(kFile) + ": no record of " + std::to_string(v.size()) + " values for " + name +
             (st == io::ReadStatus::Ok ? " (the record holds " + std::to_string(length / 8) + ")" : ""));
}

}  // namespace

void read_aold_gold(Vec<r8>& Aold, Vec<r8>* Gold) {
    std::fill(Aold.begin(), Aold.end(), 0.0);
    if (Gold) std::fill(Gold->begin(), Gold->end(), 0.0);
    fio::print("Reading Aold, Gold");
    if (!io::exists(kFile)) {
        fio::print("Reading Aold, Gold NOT EXIST quick return");
        return;
    }
    // read whole and checked before the caller's vectors change
    io::OpenOpts o = binary_sequential();
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    io::Unit u = io::Unit::adopt(io::open_new(kFile, o));
    Vec<r8> a(Aold.size(), 0.0), g(Gold ? Gold->size() : 0, 0.0);
    read_exact(u, a, "Aold");
    if (Gold) read_exact(u, g, "Gold");
    u.close();
    Aold = std::move(a);
    if (Gold) *Gold = std::move(g);
}

void save_aold_gold(const Vec<r8>& Aold, const Vec<r8>* Gold) {
    fio::print("Saving Aold, Gold");
    write_aold_gold(Aold, Gold);
}

void update_rhs_solving_g_a(Vec<r8>& rhs, const Vec<r8>& sol, const Vec<r8>& Gold, const Vec<r8>& Aold, i4 first,
                            const Vec<i4>& addr, i4 ne, i4 nt, const densem& G, const densem& A22, Vec<r8>& d,
                            const densem* GimA22i, const params::parameter_data& model, const pedigree_side& ped,
                            const g_options& g_opt, const sparsem::storage_settings& storage) {
    if (d.size() != rhs.size()) d = Vec<r8>(rhs.size(), 0.0);
    std::fill(d.begin(), d.end(), 0.0);
    if (std::all_of(sol.begin(), sol.end(), [](r8 v) { return v == 0.0; })) {
        fio::print("all solutions zero, quick return");
        return;
    }
    detail::check_group(kWho, first, addr, ne, nt);
    const Vec<i4>& genid = detail::genotyped_levels(kWho, ped);
    const i4 ngen = ped.ngen, nq = ne * nt;
    const i8 need = static_cast<i8>(ngen) * nq;
    if (G.n != ngen || A22.n != ngen || Gold.size() < need || Aold.size() < need)
        stop(fio::list_text(kWho, ": G of order", G.n, "A22 of order", A22.n, "Gold of", Gold.size(), "Aold of",
                            Aold.size(), "values for", ngen, "genotyped animals and", nq, "combinations"));
    std::vector<Vec<i4>> pos(static_cast<std::size_t>(nq) + 1);
    const i8 nvec = std::min({rhs.size(), sol.size(), d.size()});
    for (i4 q = 1; q <= nq; ++q)
        detail::positions(kWho, addr, first + (q - 1) / nt, (q - 1) % nt + 1, nt, genid, nvec,
                          pos[static_cast<std::size_t>(q)]);
    // The solves of this update converge to 1e-20 (held in single precision); the rest of
    // the solver settings are the module's, read and never changed.
    const sparsem::storage_settings& ps = storage;
    iter::iter_settings s;
    s.conv_crit = 1e-20f;
    s.max_rounds = ps.max_rounds;
    s.zero_start = ps.zero_start != 0;
    s.resid_every = ps.resid_every;
    const r8 wld = g_opt.wld;
    // the damped solutions of every combination, as the file keeps them
    Vec<r8> newA(Aold.size()), newG(Gold.size());
    std::copy(Aold.begin(), Aold.end(), newA.begin());
    std::copy(Gold.begin(), Gold.end(), newG.begin());
    std::vector<r8> b(static_cast<std::size_t>(ngen)), yG(b.size()), yA(b.size());
    for (i4 q = 1; q <= nq; ++q) {
        const r8 g = detail::block_value(model, first, q, q);
        if (g == 0.0) continue;
        const Vec<i4>& p = pos[static_cast<std::size_t>(q)];
        for (i4 k = 1; k <= ngen; ++k) b[static_cast<std::size_t>(k - 1)] = sol(p(k));
        if (GimA22i) stop("doing update rhs by GimA22i not implemented");
        const i8 o = static_cast<i8>(q - 1) * ngen;  // this combination's slice of the old vectors
        fio::print("solving for G");
        iter::SOLVE_DENSEM_PCG(G, iter::In(b.data(), ngen), iter::Out(yG.data(), ngen), std::nullopt, 0, false, s);
        for (i4 k = 1; k <= ngen; ++k) newG(o + k) = wld * yG[k - 1] + (1.0 - wld) * Gold(o + k);
        fio::print("solving for G done");
        fio::print("solving for A");
        iter::SOLVE_DENSEM_PCG(A22, iter::In(b.data(), ngen), iter::Out(yA.data(), ngen), std::nullopt, 0, false, s);
        fio::print("solving for A done");
        for (i4 k = 1; k <= ngen; ++k) newA(o + k) = wld * yA[k - 1] + (1.0 - wld) * Aold(o + k);
        fio::print("Saving Aold, Gold");
        write_aold_gold(newA, &newG);
        for (i4 k = 1; k <= ngen; ++k) d(p(k)) = (newA(o + k) - newG(o + k)) * g;
    }
    for (i8 k = 1; k <= rhs.size(); ++k) rhs(k) += d(k);
}

}  // namespace kx::grm
