// Hybrid parallel inbreeding: the early generations by the recursive relationship in one
// parallel loop, every later generation by a parallel loop of ancestor traces.  Every
// coefficient comes from the same arithmetic whatever the thread count.
//
// A trace reads each ancestor once, from a 16-byte record holding its parents, generation and
// Mendelian sampling variance, fetched ahead of use when the ancestor is first met.  The weights live
// in a small per-thread table (code -> weight) rather than in vectors of the pedigree's
// length, and the ancestors are taken generation by generation, the latest first: an
// ancestor has received the weights of all its traced descendants, which are of later
// generations, before it passes its own on.  The parents-first numbering of the pedigree
// keeps an animal's ancestry close together in memory; it is used as it is.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <omp.h>
#include <vector>

#include "pedigree/pedigree.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::ped {

namespace {

/// One code of the pedigree: parents (0 unknown), generation and D, in 16 bytes while the
/// codes fit in 24 bits and the generations in 8 ...
struct Node16 {
    std::uint32_t sg = 0;  // sire | generation << 24
    i4 dam = 0;
    r8 D = 0.0;
    static bool fits(i4 N, i4 maxgen) { return N < (1 << 24) && maxgen < 256; }
    void set(i4 s, i4 d, i4 g) {
        sg = static_cast<std::uint32_t>(s) | static_cast<std::uint32_t>(g) << 24;
        dam = d;
    }
    i4 s() const { return static_cast<i4>(sg & 0xFFFFFFu); }
    i4 d() const { return dam; }
    i4 gen() const { return static_cast<i4>(sg >> 24); }
};
static_assert(sizeof(Node16) == 16);

/// ... and in 24 bytes otherwise.
struct Node24 {
    i4 sire = 0;
    i4 dam = 0;
    r8 D = 0.0;
    i4 g = 0;
    void set(i4 s, i4 d, i4 gg) {
        sire = s;
        dam = d;
        g = gg;
    }
    i4 s() const { return sire; }
    i4 d() const { return dam; }
    i4 gen() const { return g; }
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

    /// The trace of code i of generation g (D(i) set, both parents known): returns
    /// -1 + sum of x(a)^2 D(a) over i and its ancestors above m.  The weights of the
    /// metafounders reached are left in mf() for the caller, who clears them.
    r8 run(i4 i, i4 g) {
        const Node& a = node_[i];
        r8 acc = -1.0 + a.D;
        add(a.s(), 0.5, g - 1);
        add(a.d(), 0.5, g - 1);
        for (i4 k = g - 1; k >= 0; --k) {
            // In the order met, so that the records fetched ahead have arrived.
            std::vector<i4>& b = bucket_[k];
            for (size_t q = 0; q < b.size(); ++q) {
                const i4 slot = b[q];
                const i4 c = code_[slot];
                // An ancestor waits in the generation below the descendant it was met
                // from; one of an older generation moves down to its own.
                const i4 gc = node_[c].gen();
                if (gc < k && gc >= 0) {
                    bucket_[gc].push_back(slot);
                    continue;
                }
                const r8 x = x_[slot];
                const Node& r = node_[c];
                const r8 h = x / 2.0;
                if (r.s() != 0) add(r.s(), h, k - 1);
                if (r.d() != 0) add(r.d(), h, k - 1);
                acc += x * x * r.D;
            }
            b.clear();
        }
        for (const i4 p : pos_) table_[p].code = 0;
        // The next trace (often a relative) starts with room for as many ancestors, in as
        // few cache lines as that allows.
        use(std::max(kMinTable, std::bit_ceil(code_.size() * 4)));
        code_.clear();
        x_.clear();
        pos_.clear();
        return acc;
    }
    std::vector<r8>& mf() { return xm_; }

private:
    struct Entry {
        i4 code;
        i4 slot;
    };
    std::uint32_t home(i4 c) const { return (static_cast<std::uint32_t>(c) * 0x9E3779B1u) >> shift_; }

    /// Adds weight h to code c, to wait in generation k (or below).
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
        bucket_[std::max(k, 0)].push_back(slot);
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
                       i4 threads, i4 verbosity, InbVec& F, PedState& st) {
    // Parents and D of every code in one record; a parent outside 1..N counts as unknown.
    std::vector<Node> node(static_cast<size_t>(N) + 1);
    auto set_D = [&](i4 i) { node[i].D = 0.5 - (F(ped(1, i)) + F(ped(2, i))) / 4.0; };
    for (i4 i = 1; i <= N; ++i) {
        const i4 s = ped(1, i), d = ped(2, i);
        node[i].set(s >= 1 && s <= N ? s : 0, d >= 1 && d <= N ? d : 0, std::max(gen(i), 0));
        if (gen(i) <= lapthr) set_D(i);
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
    // Per-thread work spaces, made once by their own thread for all generations.
    std::vector<std::unique_ptr<Tracer<Node>>> ws(static_cast<size_t>(threads));
    for (i4 g = g0; g <= maxgen; ++g) {
        const i8 b = first[g - g0], e = first[g - g0 + 1];
        phase_timer_start("start", st);
        // D of the generation first: its records are not written while the traces read.
#pragma omp parallel for schedule(static) num_threads(threads) if (e - b >= 16384)
        for (i8 p = b; p < e; ++p) set_D(list[p]);
        // Small chunks balance the last, small and deep generations; a generation of a few
        // animals is not worth waking the threads.
        const i8 chunk = std::clamp<i8>((e - b) / (16 * static_cast<i8>(threads)), 1, 256);
#pragma omp parallel num_threads(threads) if (e - b >= 64)
        {
            const int t = omp_get_thread_num();
            if (!ws[t]) ws[t] = std::make_unique<Tracer<Node>>(node, m, maxgen);
            Tracer<Node>& w = *ws[t];
            i8 last = -1;
            r8 last_f = 0.0;
#pragma omp for schedule(dynamic, chunk)
            for (i8 p = b; p < e; ++p) {
                const i4 i = list[p];
                const Node& a = node[i];
                r8 f = 0.0;
                if (a.s() == 0 || a.d() == 0) {
                    f = 0.0;
                } else if (last == p - 1 && node[list[p - 1]].s() == a.s() && node[list[p - 1]].d() == a.d()) {
                    f = last_f;  // a full sib of the previous code: the same trace
                } else {
                    f = w.run(i, g);
                    if constexpr (MF) {
                        // x' Gamma x over the metafounders reached, as the squares of L' x.
                        std::vector<r8>& x = w.mf();
                        for (i4 c = 1; c <= m; ++c) {
                            r8 v = 0;
                            for (i4 k = c; k <= m; ++k)
                                if (x[k] != 0.0) v += L(k, c) * x[k];
                            f += v * v;
                        }
                        std::fill(x.begin(), x.end(), 0.0);
                    }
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
            i4 threads, i4 lapthr, PedState& st) {
    status = 0;
    n = std::max(n, 0);
    const i4 m = MF ? static_cast<i4>(gamma->rows()) : 0;
    const i4 N = n + m;
    const Mat<r8> L = MF ? gamma_cholesky(*gamma) : Mat<r8>();
    if (threads < 1) {
#pragma omp parallel
        {
#pragma omp master
            threads = omp_get_num_threads();
        }
        threads = std::max(threads, 1);
    }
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
#pragma omp parallel for schedule(static) num_threads(threads)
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
                                       i4 verbosity, i4 threads, i4 lapthr, PedState& st) {
    hybrid<false>(n, ped, gen, F, nullptr, status, verbosity, threads, lapthr, st);
}

void HYBRID_INBREEDING_SOLVER_METAFOUNDERS(i4 n, PedArray& ped, const Vec<i4>& gen, InbVec& F,
                                           const Mat<r8>& gamma, i4& status, i4 verbosity, i4 threads, i4 lapthr,
                                           PedState& st) {
    hybrid<true>(n, ped, gen, F, &gamma, status, verbosity, threads, lapthr, st);
}

}  // namespace kx::ped
