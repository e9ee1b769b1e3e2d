// Standalone metafounder unit: pedigree reading and checks, positions, parents-first
// numbering with a call budget, Gamma file, factor k, inbreeding and Mendelian sampling.
#include <algorithm>
#include <vector>

#include "dense/kernels.hpp"
#include "pedigree/mf_unit.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

namespace kx::ped {

// Computes inbreeding and Mendelian sampling coefficients for a pedigree whose metafounders are
// rows with both parents 0, with the results kept in one MfUnit record. The order is fixed: the
// pedigree pass sets counts and table, the inbreeding pass makes the numbering, reads Gamma and
// derives k, and the Mendelian pass needs finished coefficients. File ids index mf_ped and the
// final mf_f and mf_d, while Gamma and the recursion use parents-first numbers, where metafounders
// hold 1..m. Input that breaks a rule ends the run through kx::stop.
MfUnit& default_mf_unit() {
    static MfUnit u;
    return u;
}

namespace {

bool read_line3(int channel, i4& a, i4& b, i4& c) {
    fio::ListReader r(channel);
    return r.get(a) == io::ReadStatus::Ok && r.get(b) == io::ReadStatus::Ok && r.get(c) == io::ReadStatus::Ok;
}

}  // namespace

// Compares the number of records with the largest code seen as id or parent: ids 1, 2, 4 give 3
// against 4 and stop the run. Equality does not rule out a repeated id (1, 3, 3 passes), so
// read_mf_pedigree tests for that.
i4 count_pedigree_codes(int channel) {
    io::rewind(channel);
    i4 lines = 0, top = 0, id, s, d;
    while (read_line3(channel, id, s, d)) {
        ++lines;
        top = std::max({top, id, s, d});
    }
    io::rewind(channel);
    if (lines != top)
        kx::stop(fio::list_text(lines, "lines read", top, "max id do not match, there is a hole in the pedigree"));
    return lines;
}

void read_mf_pedigree(MfUnit& u) {
    const i4 c = count_pedigree_codes(u.mf_ped_channel);
    u.n_codes = c;
    // Zero in column 1 means that the id has not been read yet; the repeat test below relies on
    // it. With c records, ids within 1..c and no repeats, every row is filled and row i holds id
    // i.
    u.mf_ped = Mat<i4>(c, 4, 0);
    i4 id, s, d;
    while (read_line3(u.mf_ped_channel, id, s, d)) {
        // Ids and parents index the unit's tables: check them first.
        if (id < 1 || id > c || s < 0 || s > c || d < 0 || d > c)
            kx::stop(fio::list_text("pedigree line", id, s, d, "has a code outside 1 ..", c));
        if (u.mf_ped(id, 1) != 0) kx::stop(fio::list_text("pedigree id", id, "is given twice"));
        u.mf_ped(id, 1) = id;
        u.mf_ped(id, 2) = s;
        u.mf_ped(id, 3) = d;
        if (s == 0 && d == 0) {
            u.mf_ped(id, 4) = 1;
        } else if (s == 0 || d == 0) {
            kx::stop(fio::list_text("individual in ped line", id, u.mf_ped(id, 1), u.mf_ped(id, 2), u.mf_ped(id, 3),
                                    "is neither a metafounder nor an individual"));
        } else {
            u.mf_ped(id, 4) = 0;
        }
    }
    i4 m = 0;
    for (i4 i = 1; i <= c; ++i) m += u.mf_ped(i, 4) == 1;
    u.n_mf = m;
    u.n_real = c - m;
    fio::print("number of metafounders: ", m, " real individuals ", c - m);
    io::rewind(u.mf_ped_channel);
}

// The id serves as row number without a range check: the pedigree must have been read and id must
// lie in 1..n_codes.
bool is_metafounder(i4 id, const MfUnit& u) { return u.mf_ped(id, 4) == 1; }

void build_posinped(MfUnit& u) {
    const i4 c = u.n_codes;
    u.posinped = Vec<i4>(c, -1);
    for (i4 i = 1; i <= c; ++i) {
        const i4 id = u.mf_ped(i, 1);
        if (id >= 1 && id <= c) u.posinped(id) = i;
    }
}

// Needs build_posinped first, which run_mf_unit does not call; with an empty table the size test
// fails and the run stops.
i4 position_in_pedigree(i4 id, const MfUnit& u) {
    const i4 c = u.n_codes;
    const i4 p = (id >= 1 && id <= u.posinped.size()) ? u.posinped(id) : -1;
    if (p < 1 || p > c) kx::stop(fio::list_text("animal", id, "not found in posinped"));
    return p;
}

// -5 marks a coefficient as not computed; compute_mf_unit_d stops when it finds one.
void reset_mf_inbreeding(MfUnit& u) {
    if (u.mf_f.empty()) u.mf_f = Vec<r8>(u.n_codes, 0.0);
    u.mf_f.fill(-5.0);
}

void reset_mf_d(MfUnit& u) {
    if (u.mf_d.empty()) u.mf_d = Vec<r8>(u.n_codes, 0.0);
    u.mf_d.fill(0.0);
}

float cpu_seconds() { return static_cast<float>(clk::cpu_seconds()); }

// Fills order so that order(new number) is the id. If id 1 has parents 2 and 3, both metafounders,
// the codes are 2 -> 1, 3 -> 2, 1 -> 3 and order becomes 2, 3, 1.
void RenumParenFirst(Vec<i4>& order, MfUnit& u) {
    const i4 c = u.n_codes;
    if (order.size() != c) kx::stop(fio::list_text("RenumParenFirst, size does not match"));
    order.fill(0);
    u.renum_counter = 0;
    std::vector<i4> code(static_cast<size_t>(c) + 1, -1);
    fio::print("   Renumber parents first !!");
    i4 m = 0;
    for (i4 i = 1; i <= c; ++i)
        if (u.mf_ped(i, 4) == 1) {
            code[i] = ++u.renum_counter;
            ++m;
        }
    fio::print(m, "metafounders");
    // Depth-first numbering with an explicit stack; the call count of one start is
    // limited, and a start that exceeds it numbers nothing more.
    struct Frame { i4 id; i4 stage; };
    std::vector<Frame> st;
    for (i4 i = 1; i <= c; ++i) {
        i4 calls = 0;
        bool over = false;
        st.clear();
        auto call = [&](i4 id) {
            // The budget is what ends a walk round a loop, as open codes carry no mark: with 1 and
            // 2 parents of each other the stack grows 1, 2, 1, 2 until the count passes
            // renum_call_budget. Both keep code -1 and are reported after the walks.
            if (++calls > u.renum_call_budget) {
                over = true;
                return;
            }
            if (code[id] != -1) return;
            st.push_back({id, 0});
        };
        call(i);
        while (!st.empty() && !over) {
            Frame& f = st.back();
            if (f.stage < 2) {
                const i4 p = u.mf_ped(f.id, 2 + f.stage);
                // The stage advances before call, whose push_back may move the frames; f must not
                // be used after it.
                ++f.stage;
                if (p != 0 && code[p] == -1) call(p);
                continue;
            }
            const i4 s = u.mf_ped(f.id, 2), d = u.mf_ped(f.id, 3);
            if ((s == 0 || code[s] != -1) && (d == 0 || code[d] != -1)) code[f.id] = ++u.renum_counter;
            st.pop_back();
        }
    }
    for (i4 i = 1; i <= c; ++i) {
        if (code[i] == -1)
            kx::stop(fio::list_text(i, u.mf_ped(i, 1), u.mf_ped(i, 2), u.mf_ped(i, 3), u.mf_ped(i, 4),
                                    "Animal not renumber, possible loop,Check pedigree!!"));
        order(code[i]) = i;
    }
}

void read_unit_gamma(MfUnit& u) {
    const i4 m = u.n_mf;
    u.mf_gamma = Mat<r8>(m, m, 0.0);
    u.mf_gammainv = Mat<r8>(m, m, 0.0);
    fio::print("reading gamma coefficients from " + u.gamma_file_name);
    constexpr int kChannel = units::gamma_file;
    io::open(kChannel, u.gamma_file_name);
    if (u.gamma_matrix_form) {
        // Rows and columns of the file follow the new numbers, which for metafounders means
        // increasing id.
        for (i4 k = 1; k <= m; ++k) {
            fio::ListReader r(kChannel);
            for (i4 j = 1; j <= m; ++j)
                if (r.get(u.mf_gamma(k, j)) != io::ReadStatus::Ok)
                    kx::stop(fio::list_text("reading gamma: row", k, "is incomplete"));
        }
    } else {
        i4 count = 0, a, b;
        r8 v;
        for (;;) {
            {
                fio::ListReader r(kChannel);
                if (r.get(a) != io::ReadStatus::Ok || r.get(b) != io::ReadStatus::Ok || r.get(v) != io::ReadStatus::Ok)
                    break;
            }
            ++count;
            // Both ids must be metafounders of the pedigree.
            if (a < 1 || a > u.n_codes || b < 1 || b > u.n_codes || u.mf_ped(a, 4) != 1 || u.mf_ped(b, 4) != 1)
                kx::stop(fio::list_text("gamma ids", a, b, "are not metafounders of the pedigree"));
            // Metafounders were numbered first, so p and q lie in 1..m and fit Gamma.
            const i4 p = u.new_of_id(a), q = u.new_of_id(b);
            // Both triangles are written together, so a pair given again in either order is
            // compared with the stored value.
            if (u.mf_gamma(p, q) != 0.0 && u.mf_gamma(p, q) != v)
                kx::stop(fio::list_text("incoherent values for gamma", u.id_of_new(p), u.id_of_new(q), u.mf_gamma(p, q), v));
            if (v > 1.0 || v < -1.0)
                kx::stop(fio::list_text("incoherent values for gamma", u.id_of_new(p), u.id_of_new(q), v));
            u.mf_gamma(p, q) = u.mf_gamma(q, p) = v;
        }
        fio::print("number of values read", count);
    }
    io::close(kChannel);
    dense::check_pd(u.mf_gamma, "  --> Warning !!! Gamma not positive definite: fixed <-- ", 1e-50, false);
    if (m < 10) {
        dense::print_matrix_r8(u.mf_gamma, "Gamma matrix");
        u.mf_gammainv = dense::ginv_fn_r8(u.mf_gamma);
        dense::print_matrix_r8(u.mf_gammainv, "Gamma^-1 matrix");
    }
}

void k_correction_factor(MfUnit& u) {
    if (!u.compute_k) {
        u.k_factor = 1.0;
        return;
    }
    const i4 m = u.n_mf;
    r8 tr = 0, all = 0;
    for (i4 i = 1; i <= m; ++i) {
        tr += u.mf_gamma(i, i);
        for (i4 j = 1; j <= m; ++j) all += u.mf_gamma(i, j);
    }
    const i4 m2 = m * m;
    // One plus half the mean diagonal, minus the mean of all elements. For diagonal 0.6 and 0.8
    // with 0.2 off it: 0.35 + 1 - 1.8 / 4 = 0.9.
    u.k_factor = tr / m * 0.5 + 1.0 - all / m2;
    fio::print("k correction factor, varu_related = varu_unrelated/k", u.k_factor);
}

// Works in new numbers and leaves mf_f in that order; the caller puts it back by id. The arguments
// change too: each animal's larger parent number ends up in sire.
void meuwissen_luo_mf_unit(Vec<i4>& sire, Vec<i4>& dam, MfUnit& u) {
    const float t0 = cpu_seconds();
    const i4 c = u.n_codes, m = u.n_mf;
    if (u.mf_f.empty()) u.mf_f = Vec<r8>(c, 0.0);
    u.mf_f.fill(-5.0);
    const Mat<r8> L = dense::chol_fn_r8(u.mf_gamma);
    InbVec F = inb_vector(c, -5.0);
    F(0) = -1.0;
    // A metafounder's self-relationship is Gamma(k,k) = 1 + F, so 0.4 gives F = -0.6.
    for (i4 k = 1; k <= m; ++k) F(k) = u.mf_gamma(k, k) - 1.0;
    PedArray ped(2, c, 0);
    Vec<r8> x(c, 0.0), D(c, 0.0);
    Vec<i4> link = Vec<i4>::bounds(0, c, 0);
    // Ascending order matters: parents have smaller numbers, so their F is final when i is
    // reached.
    for (i4 i = m + 1; i <= c; ++i) {
        if (i % c == 0) fio::print(" at", i, " animals");
        if (sire(i) < dam(i)) std::swap(sire(i), dam(i));
        if (sire(i) == 0 || dam(i) == 0)
            kx::stop(fio::list_text("missing genealogy for non-metafounder", i, sire(i), dam(i)));
        ped(1, i) = sire(i);
        ped(2, i) = dam(i);
        F(i) = meuwissen_luo_step_mf(i, ped, F, m, L, link, x, D);
    }
    for (i4 i = 1; i <= c; ++i) u.mf_f(i) = F(i);
    fio::print("   Calculating Inbreeding by M&L, elapsed time", cpu_seconds() - t0);
}

void compute_mf_unit_inbreeding(MfUnit& u) {
    const i4 c = u.n_codes;
    u.id_of_new = Vec<i4>(c, 0);
    u.new_of_id = Vec<i4>(c, 0);
    RenumParenFirst(u.id_of_new, u);
    for (i4 k = 1; k <= c; ++k) u.new_of_id(u.id_of_new(k)) = k;
    Vec<i4> sire(c, 0), dam(c, 0);
    for (i4 h = 1; h <= c; ++h) {
        const i4 k = u.new_of_id(u.mf_ped(h, 1));
        const i4 s = u.mf_ped(h, 2), d = u.mf_ped(h, 3);
        if (s >= 1 && s <= c) sire(k) = u.new_of_id(s);
        if (d >= 1 && d <= c) dam(k) = u.new_of_id(d);
    }
    read_unit_gamma(u);
    k_correction_factor(u);
    meuwissen_luo_mf_unit(sire, dam, u);
    // The reordering goes through a second vector, since writing in place would overwrite values
    // not yet moved.
    Vec<r8> w(c, 0.0);
    for (i4 k = 1; k <= c; ++k) w(u.id_of_new(k)) = u.mf_f(k);
    u.mf_f = w;
    if (c <= 20) {
        fio::print("inbreeding coefficients");
        std::string line;
        for (r8 v : u.mf_f) line += fio::list_text(v);
        io::write_text(io::STDOUT, line);
    }
}

void compute_mf_unit_d(MfUnit& u) {
    const i4 c = u.n_codes;
    bool ok = !u.mf_f.empty();
    for (r8 v : u.mf_f) ok = ok && v != -5.0;
    if (!ok) kx::stop(fio::list_text("F not allocated or computed, stop"));
    if (u.mf_d.empty()) u.mf_d = Vec<r8>(c, 0.0);
    u.mf_d.fill(0.0);
    auto f = [&](i4 code) { return code >= 1 && code <= c ? u.mf_f(code) : 0.0; };
    // Two parents with F = 0 give 0.5; two metafounders with Gamma(k,k) = 0.4, so F = -0.6, give
    // 0.5 + 0.3 = 0.8. Metafounders themselves keep 0.
    for (i4 i = 1; i <= c; ++i)
        if (u.mf_ped(i, 4) != 1) u.mf_d(i) = 0.5 - 0.25 * (f(u.mf_ped(i, 2)) + f(u.mf_ped(i, 3)));
}

void run_mf_unit(MfUnit& u) {
    read_mf_pedigree(u);
    compute_mf_unit_inbreeding(u);
    compute_mf_unit_d(u);
}

}  // namespace kx::ped
