// Multifrontal factorizations with the Kachman modification, and their work sizes.
//
// Supernodes are taken in their numbering, a postorder of the supernodal tree.  Each one
// assembles the update matrices of its children into its front (D and B in place in the
// factor block, U in a work buffer), factorizes D, solves B and forms U := U - B*B', then
// hands U to its parent: kept in the buffer when the parent is the next supernode (it is
// then "pending"), else packed onto the update stack.  Variant 1 keeps every U full in
// one of two buffer halves; variant 2 keeps a U of order >= threshold panel-packed and
// places the current U and the pending one at the two ends of one buffer.  Every entry
// of an update matrix is cleared when it is read, so the buffer is zeroed once.
//
// A numbering that is not a postorder would leave stacked updates behind (lost); it is
// refused, as is a work size below what the structure needs.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/numeric_forms.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"

namespace kx::kolt {

bool mf_tree_ok(const Sx2Ref& f, const i4* parent) {
    std::vector<i8> size(static_cast<std::size_t>(std::max(f.ns, 0)) + 1, 1);
    for (i4 s = 1; s <= f.ns; ++s) {
        const i4 W = parent[s - 1];
        const i4 owner = f.nrows(s) > 0 ? f.owner(f.row(f.row0(s))) : 0;
        if (W != owner || (W != 0 && W <= s)) return false;
        if (W != 0) size[W] += size[s];
    }
    // With every parent above its children, the numbering is a postorder exactly when each
    // subtree s - size(s) + 1 .. s lies inside its parent's subtree.
    for (i4 s = 1; s <= f.ns; ++s) {
        const i4 W = parent[s - 1];
        if (W != 0 && s - size[s] < W - size[W]) return false;
    }
    return true;
}

void snode_dimensions(i4 ns, const i4* snode, const i8* xbsub, i4* table) {
    for (i4 s = 1; s <= ns; ++s) {
        table[2 * (s - 1)] = snode[s] - snode[s - 1];
        table[2 * (s - 1) + 1] = static_cast<i4>(xbsub[s] - xbsub[s - 1]);
    }
}

namespace {

/// Form and size of supernode M's update matrix under the threshold.
struct UForm {
    bool panel = false;
    i4 P = 0;
    i8 size = 0;
};
UForm u_form(i8 nb, i4 p, i4 threshold, bool has_parent) {
    UForm u;
    if (nb < threshold) {
        u.size = has_parent ? nb * nb : 0;
    } else {
        u.panel = true;
        u.P = static_cast<i4>(block_count(nb, p));
        u.size = static_cast<i8>(p) * p * u.P * (u.P + 1) / 2;
    }
    return u;
}

/// The record pushed on top of rec for an update matrix of order nb.
UpdateRecord next_record(const UpdateRecord& rec, i8 key, i8 nb) {
    return {key, rec.last + 1, rec.last + nb, rec.end + 1, rec.end + nb * (nb + 1) / 2};
}

i4 max_rows(const Sx2Ref& f) {
    i8 m = 0;
    for (i4 s = 1; s <= f.ns; ++s) m = std::max(m, f.nrows(s));
    return static_cast<i4>(m);
}

/// A work array from the C allocator, zeroed or not; empty for n < 1.
template <class T>
struct Work {
    T* p = nullptr;
    bool ok = true;
    Work(i8 n, bool zero) {
        if (n < 1) return;
        const auto count = static_cast<std::size_t>(n);
        p = static_cast<T*>(zero ? std::calloc(count, sizeof(T)) : std::malloc(count * sizeof(T)));
        ok = p != nullptr;
    }
    ~Work() { std::free(p); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    T* data() const { return p; }
};

/// Sums wall-clock intervals of the 32-bit clock in single precision.
struct Stopwatch {
    std::int32_t c0 = clk::tick_count();
    double lap() {
        const std::int32_t c1 = clk::tick_count();
        const double d = static_cast<float>(static_cast<i8>(c1) - c0) / static_cast<float>(clk::tick_rate());
        c0 = c1;
        return d;
    }
};

MfResult mf_run(const Sx2Ref& f, const i4* parent, const MfOptions& o, i4 variant, i4 threshold, const MfSizes& z) {
    MfResult res;
    res.rank = f.neq;
    if (!mf_tree_ok(f, parent)) {
        res.status = MfStatus::not_postorder;
        return res;
    }
    MfWorkSizes need;
    if (mf_work_sizes(f.xbsub, f.ns, f.snode, parent, f.p, threshold, need) != 0) {
        res.status = MfStatus::no_memory;
        return res;
    }
    const i8 nbuf_need = variant == 1 ? need.maxU : need.nbuf;
    if (z.buffer < nbuf_need || z.nrec < need.depth || z.nidx < need.itop || z.nval < need.vtop ||
        z.ndiag < need.maxw || z.s < max_rows(f)) {
        res.status = MfStatus::work_too_small;
        return res;
    }
    const i8 s = std::max<i8>(z.s, 0);
    const i8 half = std::max<i8>(z.buffer, 0);
    // The stores are written before they are read; the buffer starts zero (fresh pages
    // from the allocator cost nothing until a supernode touches them).
    Work<i4> istore(z.nidx, false);
    Work<double> vstore(z.nval, false), buf(variant == 1 ? 2 * half : half, true);
    std::vector<UpdateRecord> stack;
    std::vector<i4> ridx, pdiag, dropped;
    std::vector<double> copy;
    std::vector<i8> pos;
    try {
        if (!istore.ok || !vstore.ok || !buf.ok) throw std::bad_alloc();
        stack.resize(static_cast<std::size_t>(std::max<i8>(z.nrec, 0)) + 1);
        ridx.resize(static_cast<std::size_t>(s));
        copy.resize(static_cast<std::size_t>(std::max<i8>(z.ndiag, 0)));
        pos.resize(static_cast<std::size_t>(std::max(f.neq, 0)));
        pdiag.resize(static_cast<std::size_t>(variant == 2 ? 2 * s : 0));
        dropped.resize(static_cast<std::size_t>(std::max<i8>(z.ndiag, 1)));
    } catch (const std::bad_alloc&) {
        res.status = MfStatus::no_memory;
        return res;
    }
    for (i4 M = 1; M <= f.ns; ++M)
        for (i4 t = 0; t < f.width(M); ++t) pos[f.first(M) + t - 1] = f.diag(M, t) + 1;

    const i8 none = -1;
    bool pending = false, pending_panel = false;
    i4 pm = 0;
    i8 ppos = none;                 // 0-based buffer position of the pending matrix
    i8 psize = 0;                   // and its size
    i8 cur = 0;                     // variant 1: 0-based start of the current half
    i8 pd_cur = 0, pd_pend = s;     // variant 2: the two parts of the pdiag array
    i8 depth = 0;
    double t_pop = 0, t_mod = 0, t_push = 0, t_index = 0, t_value = 0, t_ppop = 0, t_pmod = 0;
    auto note_used = [&](i8 extent, i8& slot) { slot = std::max(slot, extent); };

    for (i4 M = 1; M <= f.ns; ++M) {
        Stopwatch sw;
        const i4 fm = f.first(M), w = f.width(M);
        const i4 nb = static_cast<i4>(f.nrows(M));
        const i4 W = parent[M - 1];
        double* blk = f.block(M);
        note_used(w, res.used.ndiag);
        note_used(nb, res.used.s);
        const UForm uf = u_form(nb, f.p, variant == 1 ? INT_MAX : threshold, W >= 1);
        i8 upos = cur;
        if (variant == 2) {
            upos = (pending && ppos == 0 && uf.size >= 1) ? half - uf.size : 0;
            if (uf.panel) panel_diag_positions(nb, uf.P, f.p, pdiag.data() + pd_cur);
        }
        note_used(uf.size + (variant == 2 && pending ? psize : 0), res.used.buffer);
        double* U = buf.data() + upos;
        double* pend = pending ? buf.data() + ppos : nullptr;
        const i4* pd_u = pdiag.empty() ? nullptr : pdiag.data() + pd_cur;
        const i4* pd_p = pdiag.empty() ? nullptr : pdiag.data() + pd_pend;

        if (f.packed(M)) {
            const i4 P = static_cast<i4>(f.panels(M));
            if (pending && pm > 0)
                add_pending_update(true, true, false, pending_panel, w, nb, blk, nullptr, nullptr, pos.data() + (fm - 1),
                                   nullptr, pm, pend, ridx.data(), pd_p);
            pop_updates_to_panel_block(depth, stack.data(), istore.data(), vstore.data(), M, blk, pos.data() + (fm - 1));
            t_ppop += sw.lap();
            copy_diagonal_panel(w, blk, copy.data(), P, f.p);
            res.rank -= kachman_block_panel(w, blk, f.p, P, o.tol1, o.tol2, copy.data(), f.iszero + (fm - 1),
                                            dropped.data());
            std::fill(dropped.begin(), dropped.begin() + w, 0);
            t_pmod += sw.lap();
            pending = pending_panel = false;
            ppos = none;
            continue;
        }

        double* D = blk;
        double* B = blk + static_cast<i8>(w) * w;
        if (pending && pm > 0)
            add_pending_update(false, false, uf.panel, pending_panel, w, nb, D, B, U, nullptr, pd_u, pm, pend,
                               ridx.data(), pd_p);
        pending = false;
        if (uf.panel)
            pop_updates_to_front_panel(w, nb, depth, stack.data(), istore.data(), vstore.data(), M, D, B, U, pd_u);
        else
            pop_updates_to_front(w, nb, depth, stack.data(), istore.data(), vstore.data(), M, D, B, U);
        t_pop += sw.lap();

        res.rank -= factor_front(w, nb, D, B, U, copy.data(), uf.panel, f.p, uf.P, o.tol1, o.tol2, o.block_width,
                                 f.iszero + (fm - 1), dropped.data());
        t_mod += sw.lap();

        ppos = none;
        const i4* rows = f.bsub + (f.row0(M) - 1);
        if (W == M + 1) {
            set_relative_indices2(nb, rows, f.first(W), f.width(W), static_cast<i4>(f.nrows(W)),
                                  f.bsub + (f.row0(W) - 1), ridx.data());
            pending = true;
            pending_panel = uf.panel;
            pm = nb;
            ppos = upos;
            psize = uf.size;
            ++res.handoffs;
            if (variant == 1) cur = half - cur;
        } else if (W > 0 && nb > 0) {
            Stopwatch part;
            const UpdateRecord rec = next_record(stack[depth], W, nb);
            stack[++depth] = rec;
            note_used(depth, res.used.nrec);
            note_used(rec.last, res.used.nidx);
            note_used(rec.end, res.used.nval);
            set_relative_indices2(nb, rows, f.first(W), f.width(W), static_cast<i4>(f.nrows(W)),
                                  f.bsub + (f.row0(W) - 1), istore.data() + (rec.first - 1));
            t_index += part.lap();
            if (uf.panel) push_update_panel(1, nb, U, pd_u, vstore.data() + (rec.start - 1));
            else push_update(nb, U, vstore.data() + (rec.start - 1));
            t_value += part.lap();
        }
        if (variant == 2) std::swap(pd_cur, pd_pend);
        t_push += sw.lap();
    }
    if (o.ldl) sx2_chol_to_ldl(f);
    if (o.report) {
        detail::say(variant == 1 ? "VARIANT 1 ********************" : "VARIANT 2 ********************");
        const std::pair<const char*, double> lines[] = {{"pop  norm ", t_pop},  {"mod  norm ", t_mod},
                                                        {"push norm ", t_push}, {" - index  ", t_index},
                                                        {" - U value", t_value}, {"pop  panel", t_ppop},
                                                        {"mod  panel", t_pmod}};
        for (const auto& [label, t] : lines) fio::write(io::STDOUT, "(A,F7.2)", label, t);
        fio::write(io::STDOUT, "(A,2I7)", "next/full", res.handoffs, f.ns);
    }
    return res;
}

}  // namespace

MfResult supernodal_sx2_mf_variant1(const Sx2Ref& f, const i4* parent, const MfOptions& o, const MfSizes& z) {
    return mf_run(f, parent, o, 1, INT_MAX, z);
}

MfResult supernodal_sx2_mf_variant2(const Sx2Ref& f, const i4* parent, const MfOptions& o, i4 threshold,
                                    const MfSizes& z) {
    return mf_run(f, parent, o, 2, threshold, z);
}

i4 mf_work_sizes(const i8* xbsub, i4 ns, const i4* snode, const i4* parent, i4 p, i4 threshold, MfWorkSizes& out) {
    std::vector<UpdateRecord> stack;
    try {
        stack.resize(static_cast<std::size_t>(std::max(ns, 0)) + 1);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    MfWorkSizes z;
    i8 depth = 0, prev = 0;
    bool handoff = false;
    for (i4 M = 1; M <= ns; ++M) {
        const i8 w = snode[M] - snode[M - 1];
        const i8 nb = static_cast<i4>(xbsub[M] - xbsub[M - 1]);
        const i4 W = parent[M - 1];
        const bool packed = nb < 1 && w > p;
        const i8 E = u_form(nb, p, threshold, W >= 1).size;
        z.maxw = std::max(z.maxw, w);
        z.maxU = std::max(z.maxU, E);
        z.nbuf = std::max(z.nbuf, handoff ? E + prev : E);
        while (depth > 0 && stack[depth].key == M) --depth;
        handoff = !packed && W == M + 1;
        if (!packed && W != M + 1 && W >= 1 && nb >= 1) {
            stack[depth + 1] = next_record(stack[depth], W, nb);
            ++depth;
            z.depth = std::max(z.depth, depth);
            z.itop = std::max(z.itop, stack[depth].last);
            z.vtop = std::max(z.vtop, stack[depth].end);
        }
        prev = E;
    }
    out = z;
    return 0;
}

MfSizes mf_sizes(const Sx2Ref& f, const i4* parent, i4 variant, i4 threshold) {
    MfWorkSizes w;
    mf_work_sizes(f.xbsub, f.ns, f.snode, parent, f.p, variant == 1 ? INT_MAX : threshold, w);
    MfSizes z;
    z.buffer = variant == 1 ? w.maxU : w.nbuf;
    z.nrec = w.depth;
    z.nidx = w.itop;
    z.nval = w.vtop;
    z.ndiag = w.maxw;
    z.s = max_rows(f);
    return z;
}

}  // namespace kx::kolt
