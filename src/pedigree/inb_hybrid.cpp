// Hybrid parallel inbreeding: the early generations by the recursive relationship in one
// parallel loop, every later generation by a parallel loop of ancestor traces.  Every
// coefficient comes from the same arithmetic whatever the thread count.
//
// F(i) is half the relationship of its parents, a(s,d) = sum over codes k of T(s,k) D(k) T(d,k)
// (A = T D T'), plus t_s' Gamma t_d over the metafounders.  The animals of a generation are
// taken by shared parent: the weights T(s,.) of that parent are traced once and kept, and each
// progeny traces only its other parent.  A trace reads each ancestor once, from a 16-byte
// record holding its parents, their generations and its Mendelian sampling variance, fetched
// ahead of use when the ancestor is first met.  The weights live in a small per-thread table
// (code -> weight) rather than in vectors of the pedigree's length, and the ancestors are
// taken generation by generation, the latest first: an ancestor has received the weights of
// all its traced descendants, which are of later generations, before it passes its own on.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <omp.h>
#include <vector>

#include "pedigree/pedigree.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/threads.hpp"

namespace kx::ped {

namespace {

/// One code of the pedigree: parents (0 unknown), their generations and D, in 16 bytes
/// while the codes fit in 24 bits and the generations in 8 ...
struct Node16 {
    std::uint32_t sg = 0;  // parent | its generation << 24
    std::uint32_t dg = 0;
    r8 D = 0.0;
    static bool fits(i4 N, i4 maxgen) { return N < (1 << 24) && maxgen < 256; }
    void set(i4 s, i4 d, i4 gs, i4 gd) {
        sg = static_cast<std::uint32_t>(s) | static_cast<std::uint32_t>(gs) << 24;
        dg = static_cast<std::uint32_t>(d) | static_cast<std::uint32_t>(gd) << 24;
    }
    i4 s() const { return static_cast<i4>(sg & 0xFFFFFFu); }
    i4 d() const { return static_cast<i4>(dg & 0xFFFFFFu); }
    i4 gs() const { return static_cast<i4>(sg >> 24); }
    i4 gd() const { return static_cast<i4>(dg >> 24); }
};
static_assert(sizeof(Node16) == 16);

/// ... and in 24 bytes otherwise.
struct Node24 {
    i4 sire = 0;
    i4 dam = 0;
    r8 D = 0.0;
    i4 gsire = 0;
    i4 gdam = 0;
    void set(i4 s, i4 d, i4 gs, i4 gd) {
        sire = s;
        dam = d;
        gsire = gs;
        gdam = gd;
    }
    i4 s() const { return sire; }
    i4 d() const { return dam; }
    i4 gs() const { return gsire; }
    i4 gd() const { return gdam; }
};

/// Per-thread work space of the traces, allocated once and left empty by every trace
/// (aligned so that two threads' spaces never share a cache line).
template <class Node>
class alignas(64) Tracer {
public:
    /// node(0..N); codes 1..m are metafounders (weights kept apart in mf()).
    Tracer(const std::vector<Node>& node, i4 m, i4 maxgen)
        : node_(node), m_(m), xm_(static_cast<size_t>(m) + 1, 0.0) {
        bucket_.resize(static_cast<size_t>(maxgen) + 1);
        use(kMinTable);
    }

    /// The weights T(root, k) of root (1, of generation groot) and of all its ancestors k:
    /// codes above m in the
    /// table (see weight()), metafounders in mf().  visit(x, D, c) is called for root and
    /// every ancestor above m, each after all its descendants, in an order that depends on
    /// the pedigree only.  The space keeps the weights until clear().
    template <class Visit>
    void trace(i4 root, i4 groot, Visit&& visit) {
        level_ = groot;
        add(root, 1.0, groot);
        for (i4 k = groot; k >= 0; --k) {
            level_ = k;
            // In the order met, so that the records fetched ahead have arrived.
            std::vector<i4>& b = bucket_[k];
            for (size_t q = 0; q < b.size(); ++q) {
                const i4 slot = b[q];
                const i4 c = code_[slot];
                const Node& r = node_[c];
                const r8 x = x_[slot];
                const r8 h = x / 2.0;
                if (r.s() != 0) add(r.s(), h, r.gs());
                if (r.d() != 0) add(r.d(), h, r.gd());
                visit(x, r.D, c);
            }
            b.clear();
        }
    }
    /// T(root, c) of the last trace for a code c above m (0 when c is no ancestor).
    r8 weight(i4 c) const {
        std::uint32_t p = home(c);
        for (;;) {
            const Entry& e = table_[p];
            if (e.code == c) return x_[e.slot];
            if (e.code == 0) return 0.0;
            p = (p + 1) & mask_;
        }
    }
    const std::vector<r8>& mf() const { return xm_; }
    void clear() {
        for (const i4 p : pos_) table_[p].code = 0;
        // The next trace (often a relative) starts with room for as many ancestors, in as
        // few cache lines as that allows.
        use(std::max(kMinTable, std::bit_ceil(code_.size() * 4)));
        code_.clear();
        x_.clear();
        pos_.clear();
        std::fill(xm_.begin(), xm_.end(), 0.0);
    }

private:
    struct Entry {
        i4 code;
        i4 slot;
    };
    std::uint32_t home(i4 c) const { return (static_cast<std::uint32_t>(c) * 0x9E3779B1u) >> shift_; }

    /// Adds weight h to code c of generation k.
    void add(i4 c, r8 h, i4 k) {
        if (c <= m_) {
            xm_[c] += h;
            return;
        }
        std::uint32_t p = home(c);
        for (;;) {
            Entry& e = table_[p];
            if (e.code == c) {
                x_[e.slot] += h;
                return;
            }
            if (e.code == 0) break;
            p = (p + 1) & mask_;
        }
        __builtin_prefetch(&node_[c]);
        const i4 slot = static_cast<i4>(code_.size());
        table_[p] = {c, slot};
        code_.push_back(c);
        x_.push_back(h);
        pos_.push_back(static_cast<i4>(p));
        bucket_[std::min(k, level_)].push_back(slot);  // a parent is older than its progeny
        if (code_.size() * 2 > cap_) grow();
    }
    /// Uses the first cap entries of the table (all zero) as the table.
    void use(size_t cap) {
        if (cap > table_.size()) table_.assign(cap, Entry{0, 0});
        cap_ = cap;
        mask_ = static_cast<std::uint32_t>(cap - 1);
        shift_ = 32 - std::countr_zero(static_cast<std::uint32_t>(cap));
    }
    void grow() {
        for (const i4 p : pos_) table_[p].code = 0;
        use(cap_ * 2);
        for (size_t s = 0; s < code_.size(); ++s) {
            std::uint32_t p = home(code_[s]);
            while (table_[p].code != 0) p = (p + 1) & mask_;
            table_[p] = {code_[s], static_cast<i4>(s)};
            pos_[s] = static_cast<i4>(p);
        }
    }

    const std::vector<Node>& node_;
    i4 m_;
    std::vector<Entry> table_;
    static constexpr size_t kMinTable = 1024;
    i4 level_ = 0;  // generation being taken
    size_t cap_ = 0;
    std::uint32_t mask_ = 0;
    int shift_ = 0;
    std::vector<i4> code_, pos_;
    std::vector<r8> x_, xm_;
    std::vector<std::vector<i4>> bucket_;
};

/// The generations above lapthr by parallel loops of traces (F of the generations up to
/// lapthr given).
template <class Node, bool MF>
void trace_generations(i4 N, i4 m, const PedArray& ped, const Vec<i4>& gen, const Mat<r8>& L, i4 maxgen, i4 lapthr,
                       i4 threads, i4 verbosity, InbVec& F, ped_state& st) {
    // Parents and D of every code in one record; a parent outside 1..N counts as unknown.
    std::vector<Node> node(static_cast<size_t>(N) + 1);
    auto set_D = [&](i4 i) { node[i].D = 0.5 - (F(ped(1, i)) + F(ped(2, i))) / 4.0; };
    {
        // The parent with more progeny first: its progeny of a generation are traced one
        // after the other with its weights computed once.
        std::vector<i4> progeny(static_cast<size_t>(N) + 1, 0);
        auto known = [N](i4 c) { return c >= 1 && c <= N ? c : 0; };
        for (i4 i = 1; i <= N; ++i) {
            ++progeny[known(ped(1, i))];
            ++progeny[known(ped(2, i))];
        }
        for (i4 i = 1; i <= N; ++i) {
            i4 s = known(ped(1, i)), d = known(ped(2, i));
            if (progeny[d] > progeny[s] || (progeny[d] == progeny[s] && d > s)) std::swap(s, d);
            node[i].set(s, d, s > 0 ? std::max(gen(s), 0) : 0, d > 0 ? std::max(gen(d), 0) : 0);
            if (gen(i) <= lapthr) set_D(i);
        }
    }
    // Codes of each later generation in increasing order (one counting pass).
    const i4 g0 = std::max(lapthr + 1, 0);
    std::vector<i8> first(static_cast<size_t>(std::max(maxgen - g0 + 2, 1)), 0);
    for (i4 i = 1; i <= N; ++i)
        if (gen(i) >= g0 && gen(i) <= maxgen) ++first[gen(i) - g0 + 1];
    for (size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
    std::vector<i4> list(static_cast<size_t>(first.back()));
    {
        std::vector<i8> fill(first);
        for (i4 i = 1; i <= N; ++i)
            if (gen(i) >= g0 && gen(i) <= maxgen) list[fill[gen(i) - g0]++] = i;
    }
    // Within a generation by shared parent, then other parent (full sibs side by side).
    // Every region's team is at most `threads`, so one work space per thread number serves.
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads_for(N, {.serial_below = 0, .cap = threads}))
    for (i8 k = 0; k < static_cast<i8>(first.size()) - 1; ++k)
        std::sort(list.begin() + first[k], list.begin() + first[k + 1], [&](i4 x, i4 y) {
            const Node &a = node[x], &b = node[y];
            if (a.s() != b.s()) return a.s() < b.s();
            if (a.d() != b.d()) return a.d() < b.d();
            return x < y;
        });
    // Per-thread work spaces, made once by their own thread for all generations: one holds
    // the weights of the current shared parent, the other traces the second parents.
    // F(i) = a(s,d)/2 with a(s,d) = sum over codes k of T(s,k) D(k) T(d,k), plus
    // t_s' Gamma t_d over the metafounders (as (L't_s)'(L't_d)).
    struct Space {
        Tracer<Node> hub, other;
        i4 hub_code = 0;
        std::vector<r8> hub_mf;
        Space(const std::vector<Node>& node, i4 m, i4 maxgen)
            : hub(node, m, maxgen), other(node, m, maxgen), hub_mf(static_cast<size_t>(m) + 1, 0.0) {}
    };
    auto mf_part = [&](const std::vector<r8>& t, std::vector<r8>& u) {  // u = L' t
        for (i4 c = 1; c <= m; ++c) {
            r8 v = 0;
            for (i4 k = c; k <= m; ++k)
                if (t[k] != 0.0) v += L(k, c) * t[k];
            u[c] = v;
        }
    };
    std::vector<std::unique_ptr<Space>> ws(static_cast<size_t>(threads));
    for (i4 g = g0; g <= maxgen; ++g) {
        const i8 b = first[g - g0], e = first[g - g0 + 1];
        phase_timer_start("start", st);
        // D of the generation first: its records are not written while the traces read.
#pragma omp parallel for schedule(static) num_threads(threads_for(e - b, {.serial_below = 16384, .cap = threads}))
        for (i8 p = b; p < e; ++p) set_D(list[p]);
        // Small chunks balance the last, small and deep generations; a generation of a few
        // animals is not worth waking the threads.
        const i8 chunk = std::clamp<i8>((e - b) / (16 * static_cast<i8>(threads)), 1, 256);
#pragma omp parallel num_threads(threads_for(e - b, {.serial_below = 64, .cap = threads}))
        {
            const int t = omp_get_thread_num();
            if (!ws[t]) ws[t] = std::make_unique<Space>(node, m, maxgen);
            Space& w = *ws[t];
            std::vector<r8> u(static_cast<size_t>(m) + 1, 0.0);
            i8 last = -1;
            r8 last_f = 0.0;
#pragma omp for schedule(dynamic, chunk)
            for (i8 p = b; p < e; ++p) {
                const i4 i = list[p];
                const Node& a = node[i];
                r8 f = 0.0;
                if (a.s() == 0 || a.d() == 0) {
                    f = 0.0;
                } else if (p > b && last == p - 1 && node[list[p - 1]].s() == a.s() && node[list[p - 1]].d() == a.d()) {
                    f = last_f;  // a full sib of the previous code: the same sum
                } else {
                    if (w.hub_code != a.s()) {
                        w.hub.clear();
                        w.hub.trace(a.s(), a.gs(), [](r8, r8, i4) {});
                        w.hub_code = a.s();
                        if constexpr (MF) mf_part(w.hub.mf(), w.hub_mf);
                    }
                    r8 acc = 0.0;
                    const Tracer<Node>& hub = w.hub;
                    w.other.trace(a.d(), a.gd(), [&](r8 x, r8 D, i4 c) { acc += x * D * hub.weight(c); });
                    if constexpr (MF) {
                        mf_part(w.other.mf(), u);
                        for (i4 c = 1; c <= m; ++c) acc += w.hub_mf[c] * u[c];
                    }
                    w.other.clear();
                    f = acc / 2.0;
                }
                F(i) = f;
                last = p;
                last_f = f;
            }
        }
        const double sec = phase_timer_stop("end", st);
        if (verbosity >= 1) {
            if constexpr (MF)
                fio::write(io::STDOUT, "(A,I12,A,I3,A,F8.1)", "    Meuwissen and Luo for ", e - b,
                           " animals in generation ", g, "; elapsed time = ", sec);
            else
                fio::write(io::STDOUT, "(A,I0,A,I0,A,F8.1)", "    Meuwissen and Luo for ", e - b,
                           " animals in generation ", g, "; elapsed time = ", sec);
        }
    }
}

template <bool MF>
void hybrid(i4 n, PedArray& ped, const Vec<i4>& gen, InbVec& F, const Mat<r8>* gamma, i4& status, i4 verbosity,
            i4 threads, i4 lapthr, ped_state& st) {
    status = 0;
    n = std::max(n, 0);
    const i4 m = MF ? static_cast<i4>(gamma->rows()) : 0;
    const i4 N = n + m;
    const Mat<r8> L = MF ? gamma_cholesky(*gamma) : Mat<r8>();
    // A count asked for is the team (the dispatcher sizes it from the work); without one the
    // work decides.
    threads = threads_for(N, threads >= 1 ? ThreadRule{.serial_below = 0, .cap = threads} : kHybridTeam);
    if constexpr (MF) {
        // The metafounders carry generation 0 and must stay out of the step lists.
        lapthr = std::max(lapthr, 0);
        fio::print("    lapthr=", lapthr);
        if (verbosity >= 1) fio::write(io::STDOUT, "(A,I0)", "    number of threads = ", threads);
    } else {
        fio::write(io::STDOUT, "(A,I0)", "hybrid_inbreeding_solver_standard:    number of threads = ", threads);
    }
    for (i4 i = 0; i <= N; ++i) F(i) = -1.0;
    for (i4 k = 1; k <= m; ++k) F(k) = (*gamma)(k, k) - 1.0;
    for (i4 i = 1; i <= N; ++i)
        if (ped(1, i) < ped(2, i)) std::swap(ped(1, i), ped(2, i));
    i4 maxgen = 0;
    for (i4 i = 1; i <= N; ++i) maxgen = std::max(maxgen, gen(i));
    if (verbosity >= 1)
        fio::write(io::STDOUT, "(A,I0,A,I0,A)", "    total ", n, " animals with ", maxgen, " generations");
    i8 nrec = 0;
    for (i4 i = 1; i <= N; ++i)
        if (gen(i) <= lapthr) ++nrec;
    if (verbosity >= 1)
        fio::write(io::STDOUT, "(A,I0,A,I0,A)", "    recursive method for ", nrec, " animals within ", lapthr,
                   " generation");
    phase_timer_start("start", st);
#pragma omp parallel for schedule(static) num_threads(threads_for(N, {.serial_below = 0, .cap = threads}))
    for (i4 i = m + 1; i <= N; ++i) {
        if (gen(i) > lapthr) continue;
        if constexpr (MF)
            F(i) = relationship_recursive_mf_first(i, i, ped, m, *gamma) - 1.0;
        else
            F(i) = relationship_recursive(i, i, ped) - 1.0;
    }
    double sec = phase_timer_stop("end", st);
    if (verbosity >= 1) fio::write(io::STDOUT, "(A,F8.1)", "    elapsed time = ", sec);
    if (Node16::fits(N, maxgen))
        trace_generations<Node16, MF>(N, m, ped, gen, L, maxgen, lapthr, threads, verbosity, F, st);
    else
        trace_generations<Node24, MF>(N, m, ped, gen, L, maxgen, lapthr, threads, verbosity, F, st);
    status = 0;
    F(0) = 0.0;
    if constexpr (MF) fio::print("hybrid_inbreeding_solver_metafounders done");
}

}  // namespace

void HYBRID_INBREEDING_SOLVER_STANDARD(i4 n, PedArray& ped, const Vec<i4>& gen, InbVec& F, i4& status,
                                       i4 verbosity, i4 threads, i4 lapthr, ped_state& st) {
    hybrid<false>(n, ped, gen, F, nullptr, status, verbosity, threads, lapthr, st);
}

void HYBRID_INBREEDING_SOLVER_METAFOUNDERS(i4 n, PedArray& ped, const Vec<i4>& gen, InbVec& F,
                                           const Mat<r8>& gamma, i4& status, i4 verbosity, i4 threads, i4 lapthr,
                                           ped_state& st) {
    hybrid<true>(n, ped, gen, F, &gamma, status, verbosity, threads, lapthr, st);
}

}  // namespace kx::ped
