// Multiple minimum degree ordering on an in-place quotient graph.
//
// Glossary (1-based): pe/iw the graph (element lists continue through a -e entry in
// their last slot; 0 ends a list early); fwd (= iperm) and bwd (= perm) the doubly
// linked degree lists, list d holding nodes of external degree d-1; dhead the list
// heads; qsize the nodes a representative stands for; llist the step's elements and
// the update queues; marker compared with the running tag; maxtag the permanent mark.
//
// Dense nodes.  A node joined to a large share of the graph (the overall mean of a
// mixed model) sits in nearly every reach set, so the plain method purges its long list
// and recomputes its degree by walking every element it touches at each step: work
// proportional to the graph per step, to its square overall.  The nodes whose list holds
// at least dense_min entries (the dense_max longest) therefore keep, outside iw, their
// list in order with removed entries left as holes (pos finds an entry's slot), their
// reach set as marks and its weight, and these are brought up to date from each new
// element's reach set.  The order is unchanged: the kept count, the list order and the
// external degree are exactly those of the plain method; the list is written back into
// its own storage when the node is eliminated.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/detail/ordering_kernels.hpp"
#include "sparse/solver/ordering.hpp"

namespace kx::kolt {

namespace {

using detail::A1;

// A set of node numbers (open addressing, 0 = empty slot); nothing is ever removed.
class NodeSet {
public:
    bool contains(i4 v) const {
        if (slot_.empty()) return false;
        for (std::size_t h = home(v);; h = (h + 1) & mask()) {
            if (slot_[h] == v) return true;
            if (slot_[h] == 0) return false;
        }
    }
    /// True when v was not yet in the set.
    bool insert(i4 v) {
        if (2 * (count_ + 1) > slot_.size()) grow();
        std::size_t h = home(v);
        for (; slot_[h] != 0; h = (h + 1) & mask())
            if (slot_[h] == v) return false;
        slot_[h] = v;
        ++count_;
        return true;
    }
    std::size_t capacity() const { return slot_.size(); }

private:
    std::vector<i4> slot_;
    std::size_t count_ = 0;
    int bits_ = 0;
    std::size_t mask() const { return slot_.size() - 1; }
    std::size_t home(i4 v) const { return (static_cast<std::uint32_t>(v) * 2654435769u) >> (32 - bits_); }
    void grow() {
        std::vector<i4> old;
        old.swap(slot_);
        bits_ = std::max(bits_ + 1, 4);
        slot_.assign(std::size_t{1} << bits_, 0);
        count_ = 0;
        for (i4 v : old)
            if (v != 0) insert(v);
    }
};

// A node whose degree is kept up to date instead of recomputed: its reach set (a
// superset: eliminated and merged nodes stay in it with no weight) and the weight of the
// live part, the node itself left out, i.e. its external degree.
struct Tracked {
    NodeSet reach;
    i4 deg = 0;
};

// A dense node's list in order (0 = removed entry) and the slots of its entries.
struct DenseList {
    i4 live = 0, holes = 0;
    std::vector<i4> list, pos;  // pos[v] = slot + 1 of v in list, 0 when absent
};

struct Mmd {
    i4 n;
    A1<const i4> pe;
    A1<i4> iw, fwd, bwd, dhead, qsize, llist, marker;
    i4 maxtag;
    std::vector<i4> dense_of, tracked_of;  // indices into dense / tracked, -1 for none
    std::vector<DenseList> dense;
    std::vector<Tracked> tracked;
    std::vector<i4> free_tracked;
    std::size_t slots = 0, slot_budget = 0;  // set slots in use and the limit for new ones
    std::vector<std::uint8_t> full;            // full[x]: x reaches every uneliminated node
    // per elimination: absorbed elements, tracked nodes reached, nodes merged (with weight)
    std::vector<i4> absorbed, touched;
    std::vector<std::pair<i4, i4>> merged;
    i8 walked = 0;      // entries read by the walks of one degree computation
    i8 track_extra = 0; // a degree is kept once its walk reads 4 deg0 + track_extra entries

    Mmd(i4 n_, const i4* pe_, i4* iw_, i4* iperm, i4* perm, i4* degree_head, i4* node_size, i4* elim_link,
        i4* marker_, i4 max_tag)
        : n(n_), pe{pe_}, iw{iw_}, fwd{iperm}, bwd{perm}, dhead{degree_head}, qsize{node_size}, llist{elim_link},
          marker{marker_}, maxtag(max_tag) {}

    DenseList* dense_list(i4 v) { return dense_of.empty() || dense_of[v] < 0 ? nullptr : &dense[dense_of[v]]; }
    Tracked* tracking(i4 v) { return tracked_of.empty() || tracked_of[v] < 0 ? nullptr : &tracked[tracked_of[v]]; }

    Tracked& start_tracking(i4 v) {
        i4 t;
        if (free_tracked.empty()) {
            t = static_cast<i4>(tracked.size());
            tracked.emplace_back();
        } else {
            t = free_tracked.back();
            free_tracked.pop_back();
        }
        tracked_of[v] = t;
        return tracked[t];
    }
    void stop_tracking(i4 v) {
        if (tracked_of.empty()) return;  // nothing is tracked (a stand-alone step)
        const i4 t = tracked_of[v];
        if (t < 0) return;
        slots -= tracked[t].reach.capacity();
        tracked[t] = Tracked{};
        tracked_of[v] = -1;
        free_tracked.push_back(t);
    }
    void charge(std::size_t before, const Tracked& t) { slots += t.reach.capacity() - before; }

    void setup(i4 dense_min, i4 dense_max) {
        tracked_of.assign(static_cast<std::size_t>(n) + 1, -1);
        full.assign(static_cast<std::size_t>(n) + 1, 0);
        slot_budget = std::max<std::size_t>(std::size_t{1} << 22, 4 * static_cast<std::size_t>(pe(n + 1)));
        if (dense_max <= 0 || dense_min > n) return;
        std::vector<std::pair<i4, i4>> cand;  // (-length, node)
        for (i4 k = 1; k <= n; ++k) {
            i4 len = 0;
            for (i4 i = pe(k); i < pe(k + 1) && iw(i) != 0; ++i) ++len;
            if (len >= dense_min) cand.push_back({-len, k});
        }
        std::sort(cand.begin(), cand.end());
        if (static_cast<i8>(cand.size()) > dense_max) cand.resize(static_cast<std::size_t>(dense_max));
        if (cand.empty()) return;
        dense_of.assign(static_cast<std::size_t>(n) + 1, -1);
        for (auto [len, k] : cand) {
            DenseList d;
            d.pos.assign(static_cast<std::size_t>(n) + 1, 0);
            bool plain = true;  // no repeated entry, no self entry, entries in 1..n
            for (i4 i = pe(k); i < pe(k + 1) && iw(i) != 0; ++i) {
                const i4 v = iw(i);
                plain = v >= 1 && v <= n && v != k && d.pos[v] == 0;
                if (!plain) break;
                d.list.push_back(v);
                d.pos[v] = static_cast<i4>(d.list.size());
            }
            if (!plain) continue;  // left to the plain method
            d.live = static_cast<i4>(d.list.size());
            Tracked& t = start_tracking(k);
            for (i4 v : d.list) t.reach.insert(v);
            t.deg = d.live;
            slots += t.reach.capacity();
            dense_of[k] = static_cast<i4>(dense.size());
            dense.push_back(std::move(d));
        }
    }

    void release_list(i4 v) {
        dense[dense_of[v]] = DenseList{};
        dense_of[v] = -1;
    }

    // Writes a dense node's list back into its own storage (it is about to be eliminated).
    void write_back(i4 v) {
        i4 at = pe(v);
        for (i4 x : dense[dense_of[v]].list)
            if (x != 0) iw(at++) = x;
        if (at < pe(v + 1)) iw(at) = 0;
        release_list(v);
    }

    // The k-th entry (0 or 1) of x's list.
    i4 entry(i4 x, i4 k) {
        if (DenseList* d = dense_list(x)) {
            for (i4 v : d->list)
                if (v != 0 && k-- == 0) return v;
            return 0;
        }
        return iw(pe(x) + k);
    }

    void reset_marks() {
        for (i4 i = 1; i <= n; ++i)
            if (marker(i) < maxtag) marker(i) = 0;
    }

    // z joins representative into.
    void merge(i4 z, i4 into) {
        qsize(into) += qsize(z);
        qsize(z) = 0;
        marker(z) = maxtag;
        fwd(z) = -into;
        bwd(z) = -maxtag;
        stop_tracking(z);
        if (dense_list(z)) release_list(z);
    }
    // r joins the node m being eliminated; its weight is remembered for the reach sets.
    void merge_into_element(i4 r, i4 m) {
        if (!tracked.empty()) merged.push_back({r, qsize(r)});
        merge(r, m);
    }

    // Nodes of element e's reach set, following the links, up to a 0.
    template <class F>
    void for_each_reach(i4 e, F&& f) {
        i4 link = e;
        for (;;) {
            const i4 s = pe(link), t = pe(link + 1) - 1;
            link = 0;
            for (i4 i = s; i <= t && link == 0; ++i) {
                const i4 v = iw(i);
                if (v == 0) return;
                if (v < 0) link = -v;
                else f(v);
            }
            if (link == 0) return;
        }
    }

    // The purge of a dense node's list after m's elimination: the entries marked by it
    // (m, the absorbed elements, the nodes of m's reach set) become holes.
    void purge_dense(i4 r, i4 m) {
        DenseList& d = dense[dense_of[r]];
        auto drop = [&](i4 v) {
            i4& p = d.pos[v];
            if (p == 0) return;
            d.list[p - 1] = 0;
            p = 0;
            --d.live;
            ++d.holes;
        };
        drop(m);
        for (i4 e : absorbed) drop(e);
        for_each_reach(m, drop);
        if (d.live <= 0) {
            merge_into_element(r, m);
            return;
        }
        fwd(r) = d.live + 1;
        bwd(r) = 0;
        d.list.push_back(m);
        d.pos[m] = static_cast<i4>(d.list.size());
        ++d.live;
        if (d.holes > d.live + 32) {
            std::size_t w = 0;
            for (i4 v : d.list)
                if (v != 0) {
                    d.list[w++] = v;
                    d.pos[v] = static_cast<i4>(w);
                }
            d.list.resize(w);
            d.holes = 0;
        }
    }

    // After m's elimination (m weighed m_weight before), for each tracked node of its
    // reach set: m and the nodes merged into it leave the reach set, the rest of m's
    // reach set joins it.  When m's reach set holds every uneliminated node (alive: their
    // weight), these nodes reach them all from now on.
    void reach_tracked(i4 m, i4 m_weight, i4 alive) {
        i4 weight = 0;
        if (!touched.empty()) for_each_reach(m, [&](i4 v) { weight += qsize(v); });
        for (i4 x : touched) {
            Tracked* t = tracking(x);
            if (!t) continue;
            if (weight == alive) {
                full[x] = 1;
                stop_tracking(x);
                continue;
            }
            t->deg -= m_weight;
            for (auto [r, w] : merged)
                if (t->reach.contains(r)) t->deg -= w;
            const std::size_t before = t->reach.capacity();
            for_each_reach(m, [&](i4 v) {
                if (v != x && qsize(v) > 0 && t->reach.insert(v)) t->deg += qsize(v);
            });
            charge(before, *t);
        }
        touched.clear();
        merged.clear();
    }

    // alive_before: the weight of the uneliminated nodes, mdnode included.
    void eliminate(i4 mdnode, i4 tag, i4 alive_before) {
        absorbed.clear();
        const bool track = !tracked.empty();
        const i4 m_weight = qsize(mdnode);
        marker(mdnode) = tag;
        const i4 istrt = pe(mdnode), istop = pe(mdnode + 1) - 1;
        i4 elmnt = 0, rloc = istrt, rlmt = istop;
        for (i4 i = istrt; i <= istop; ++i) {
            const i4 nabor = iw(i);
            if (nabor == 0) break;
            if (marker(nabor) < tag) {
                marker(nabor) = tag;
                if (fwd(nabor) < 0) {
                    llist(nabor) = elmnt;
                    elmnt = nabor;
                    if (!dense.empty()) absorbed.push_back(nabor);
                } else {
                    iw(rloc++) = nabor;
                }
            }
        }
        // merge the reach sets of the adjacent elements
        while (elmnt > 0) {
            iw(rlmt) = -elmnt;
            for_each_reach(elmnt, [&](i4 node) {
                if (marker(node) < tag && fwd(node) >= 0) {
                    marker(node) = tag;
                    while (rloc >= rlmt) {
                        const i4 l2 = -iw(rlmt);
                        rloc = pe(l2);
                        rlmt = pe(l2 + 1) - 1;
                    }
                    iw(rloc++) = node;
                }
            });
            elmnt = llist(elmnt);
        }
        if (rloc <= rlmt) iw(rloc) = 0;
        // each node of the reach set
        for_each_reach(mdnode, [&](i4 rnode) {
            const i4 pvnode = bwd(rnode);
            if (pvnode != 0 && pvnode != -maxtag) {
                const i4 nxnode = fwd(rnode);
                if (nxnode > 0) bwd(nxnode) = pvnode;
                if (pvnode > 0) fwd(pvnode) = nxnode;
                if (pvnode < 0) dhead(-pvnode) = nxnode;
            }
            if (track && tracking(rnode)) touched.push_back(rnode);
            if (dense_list(rnode)) {
                purge_dense(rnode, mdnode);
                return;
            }
            const i4 jstrt = pe(rnode), jstop = pe(rnode + 1) - 1;
            i4 xq = jstrt;
            for (i4 j = jstrt; j <= jstop; ++j) {
                const i4 nabor = iw(j);
                if (nabor == 0) break;
                if (marker(nabor) < tag) iw(xq++) = nabor;
            }
            const i4 kept = xq - jstrt;
            if (kept <= 0) {
                merge_into_element(rnode, mdnode);
            } else {
                fwd(rnode) = kept + 1;
                bwd(rnode) = 0;
                iw(xq++) = mdnode;
                if (xq <= jstop) iw(xq) = 0;
            }
        });
        if (track) reach_tracked(mdnode, m_weight, alive_before - qsize(mdnode));
    }

    // Adds the unmarked nodes of element y's reach set (other than skip) to deg; f is
    // called on nodes already marked.
    template <class F>
    void walk_element(i4 y, i4 skip, i4 tag, i4& deg, F&& on_marked) {
        for_each_reach(y, [&](i4 node) {
            ++walked;
            if (node == skip || qsize(node) == 0) return;
            if (marker(node) < tag) {
                marker(node) = tag;
                deg += qsize(node);
            } else {
                on_marked(node);
            }
        });
    }

    // From now on x's degree is kept up to date: its reach set is that of x's list.
    void track(i4 x, i4 deg) {
        Tracked& t = start_tracking(x);
        const i4 s = pe(x), e = pe(x + 1) - 1;
        for (i4 i = s; i <= e; ++i) {
            const i4 nabor = iw(i);
            if (nabor == 0) break;
            if (fwd(nabor) >= 0) {
                t.reach.insert(nabor);
            } else {
                for_each_reach(nabor, [&](i4 v) {
                    if (v != x && qsize(v) > 0) t.reach.insert(v);
                });
            }
        }
        t.deg = deg;
        slots += t.reach.capacity();
    }

    // alive: the weight of the uneliminated nodes.  A node whose reach set holds all of
    // them keeps that property (eliminations only join reach sets), so its degree is
    // alive less its own weight from then on; so is every degree when the element's own
    // reach set holds them all.
    void update(i4 ehead, i4 delta, i4 alive, i4& mdeg, i4& tag) {
        const i4 mdeg0 = mdeg + delta;
        for (i4 elmnt = ehead; elmnt > 0; elmnt = llist(elmnt)) {
            if (tag >= maxtag - mdeg0) {
                tag = 1;
                reset_marks();
            }
            const i4 mtag = tag + mdeg0;
            i4 q2head = 0, qxhead = 0, deg0 = 0;
            for_each_reach(elmnt, [&](i4 enode) {
                if (qsize(enode) == 0) return;
                deg0 += qsize(enode);
                marker(enode) = mtag;
                if (bwd(enode) != 0) return;
                if (fwd(enode) != 2) {
                    llist(enode) = qxhead;
                    qxhead = enode;
                } else {
                    llist(enode) = q2head;
                    q2head = enode;
                }
            });
            auto relist = [&](i4 enode, i4 deg) {
                if (deg == alive) {
                    full[enode] = 1;
                    stop_tracking(enode);
                }
                deg = deg - qsize(enode) + 1;
                const i4 fnode = dhead(deg);
                fwd(enode) = fnode;
                bwd(enode) = -deg;
                if (fnode > 0) bwd(fnode) = enode;
                dhead(deg) = enode;
                if (deg < mdeg) mdeg = deg;
            };
            // nodes with two entries: the element and one other neighbour
            for (i4 enode = q2head; enode > 0; enode = llist(enode)) {
                if (bwd(enode) != 0) continue;
                ++tag;
                i4 deg = deg0;
                i4 nabor = entry(enode, 0);
                if (nabor == elmnt) nabor = entry(enode, 1);
                if (fwd(nabor) >= 0) {
                    deg += qsize(nabor);
                } else {
                    walk_element(nabor, enode, tag, deg, [&](i4 node) {
                        if (bwd(node) != 0) return;
                        if (fwd(node) == 2) {
                            merge(node, enode);
                        } else {
                            bwd(node) = -maxtag;
                        }
                    });
                }
                if (Tracked* t = tracking(enode)) t->deg = deg - qsize(enode);
                relist(enode, deg);
            }
            // the general queue
            for (i4 enode = qxhead; enode > 0; enode = llist(enode)) {
                if (bwd(enode) != 0) continue;
                ++tag;
                if (deg0 == alive || full[enode]) {
                    relist(enode, alive);
                    continue;
                }
                if (const Tracked* t = tracking(enode)) {
                    relist(enode, t->deg + qsize(enode));
                    continue;
                }
                i4 deg = deg0;
                walked = 0;
                const i4 s = pe(enode), e = pe(enode + 1) - 1;
                for (i4 i = s; i <= e; ++i) {
                    const i4 nabor = iw(i);
                    if (nabor == 0) break;
                    if (marker(nabor) >= tag) continue;
                    marker(nabor) = tag;
                    if (fwd(nabor) >= 0) {
                        deg += qsize(nabor);
                    } else {
                        walk_element(nabor, 0, tag, deg, [](i4) {});
                    }
                }
                // a walk much longer than the element's reach set: keep the degree
                if (walked > 4 * i8{deg0} + track_extra && deg != alive && slots < slot_budget) track(enode, deg - qsize(enode));
                relist(enode, deg);
            }
            tag = mtag;
        }
    }
};

}  // namespace

namespace detail {

i4 mmd_order_tuned(i4 n, const i4* pe, i4* iw, i4* iperm, i4* perm, i4 delta, i4* degree_head, i4* node_size,
                   i4* elim_link, i4* marker, i4 max_tag, i4 dense_min, i4 dense_max, i4 track_extra) {
    if (n < 1) return 0;
    // Sound range of delta: the tags need max_tag > n + delta + 1.
    delta = std::max(-1, std::min(delta, std::min(n, max_tag - n - 2)));
    Mmd m(n, pe, iw, iperm, perm, degree_head, node_size, elim_link, marker, max_tag);
    m.track_extra = track_extra;
    m.setup(dense_min, dense_max);
    i4 nofsub = 0;
    mmd_init(n, pe, iw, degree_head, iperm, perm, node_size, elim_link, marker);
    i4 num = 1;
    for (i4 nx = m.dhead(1); nx > 0;) {
        const i4 node = nx;
        nx = m.fwd(node);
        m.marker(node) = max_tag;
        m.fwd(node) = -num;
        ++num;
    }
    if (num <= n) {
        i4 tag = 1, mdeg = 2;
        m.dhead(1) = 0;
        bool done = false;
        while (!done) {
            while (mdeg <= n && m.dhead(mdeg) <= 0) ++mdeg;
            const i4 mdlmt = mdeg + delta;
            i4 ehead = 0;
            for (;;) {
                const i4 mdnode = mdeg <= n ? m.dhead(mdeg) : 0;
                if (mdnode <= 0) {
                    ++mdeg;
                    if (mdeg > mdlmt) break;
                    continue;
                }
                const i4 nextmd = m.fwd(mdnode);
                m.dhead(mdeg) = nextmd;
                if (nextmd > 0) m.bwd(nextmd) = -mdeg;
                m.fwd(mdnode) = -num;
                nofsub += mdeg + m.qsize(mdnode) - 2;
                if (num + m.qsize(mdnode) > n) {
                    done = true;
                    break;
                }
                ++tag;
                if (tag >= max_tag) {
                    tag = 1;
                    m.reset_marks();
                }
                if (m.dense_list(mdnode)) m.write_back(mdnode);
                m.stop_tracking(mdnode);
                m.eliminate(mdnode, tag, n - num + 1);
                num += m.qsize(mdnode);
                m.llist(mdnode) = ehead;
                ehead = mdnode;
                if (delta < 0) break;
            }
            if (done || num > n) break;
            m.update(ehead, delta, n - num + 1, mdeg, tag);
        }
    }
    mmd_number(n, perm, iperm, node_size);
    return nofsub;
}

}  // namespace detail

void mmd_init(i4 n, const i4* pe, const i4* /*iw*/, i4* degree_head, i4* fwd, i4* bwd, i4* node_size, i4* elim_link,
              i4* marker) {
    const A1<i4> dhead{degree_head}, f{fwd}, b{bwd}, qsize{node_size}, llist{elim_link}, mark{marker};
    for (i4 i = 1; i <= n; ++i) {
        dhead(i) = 0;
        qsize(i) = 1;
        mark(i) = 0;
        llist(i) = 0;
    }
    for (i4 k = 1; k <= n; ++k) {
        // a duplicated neighbour may lift a degree past n: it joins the top list
        const i4 ndeg = std::min(pe[k] - pe[k - 1] + 1, n);
        const i4 fnode = dhead(ndeg);
        f(k) = fnode;
        dhead(ndeg) = k;
        if (fnode > 0) b(fnode) = k;
        b(k) = -ndeg;
    }
}

void mmd_number(i4 n, i4* perm, i4* iperm, const i4* node_size) {
    // merged nodes right after their representative, in increasing node order
    const A1<i4> bwd{perm}, fwd{iperm};
    const A1<const i4> qsize{node_size};
    for (i4 node = 1; node <= n; ++node) bwd(node) = qsize(node) > 0 ? -fwd(node) : fwd(node);
    for (i4 node = 1; node <= n; ++node) {
        if (bwd(node) > 0) continue;
        i4 father = node;
        while (bwd(father) <= 0) father = -bwd(father);
        const i4 root = father;
        const i4 nm = bwd(root) + 1;
        fwd(node) = -nm;
        bwd(root) = nm;
        father = node;
        while (bwd(father) < 0) {
            const i4 nextf = -bwd(father);
            bwd(father) = -root;
            father = nextf;
        }
    }
    for (i4 node = 1; node <= n; ++node) {
        const i4 nm = -fwd(node);
        fwd(node) = nm;
        bwd(nm) = node;
    }
}

void mmd_eliminate(i4 node, const i4* pe, i4* iw, i4* degree_head, i4* fwd, i4* bwd, i4* node_size, i4* elim_link,
                   i4* marker, i4 max_tag, i4 tag) {
    // the plain step: no node keeps its list or degree outside iw
    Mmd m(0, pe, iw, fwd, bwd, degree_head, node_size, elim_link, marker, max_tag);
    m.eliminate(node, tag, 0);
}

void mmd_update(i4 ehead, i4 n, const i4* pe, i4* iw, i4 delta, i4& min_index, i4* degree_head, i4* fwd, i4* bwd,
                i4* node_size, i4* elim_link, i4* marker, i4 max_tag, i4& tag) {
    Mmd m(n, pe, iw, fwd, bwd, degree_head, node_size, elim_link, marker, max_tag);
    m.setup(n + 1, 0);                                // no dense node
    m.track_extra = std::numeric_limits<i4>::max();  // no degree kept outside the walks
    i4 alive = 0;                                     // the weight of the uneliminated nodes
    for (i4 v = 1; v <= n; ++v)
        if (m.fwd(v) >= 0) alive += m.qsize(v);
    m.update(ehead, delta, alive, min_index, tag);
}

i4 mmd_order(i4 n, const i4* pe, i4* iw, i4* iperm, i4* perm, i4 delta, i4* degree_head, i4* node_size,
             i4* elim_link, i4* marker, i4 max_tag) {
    if (n < 1) return 0;
    // dense: 10 sqrt(n) entries or more; at most 16 such nodes and about 128 MB of marks
    const i4 dense_min = std::max<i4>(16, static_cast<i4>(10.0 * std::sqrt(static_cast<double>(n))));
    const i4 dense_max = static_cast<i4>(std::clamp<i8>((i8{1} << 27) / (5 * (i8{n} + 1)), 1, 16));
    return detail::mmd_order_tuned(n, pe, iw, iperm, perm, delta, degree_head, node_size, elim_link, marker, max_tag,
                                   dense_min, dense_max, 256);
}

i4 mmd_order_i4(i4 n, const i4* pe, i4* iw, i4* perm, i4* iperm, i4 delta) {
    if (n < 1) return 0;
    std::vector<i4> dhead(static_cast<std::size_t>(n)), qsize(static_cast<std::size_t>(n)),
        llist(static_cast<std::size_t>(n)), marker(static_cast<std::size_t>(n));
    return mmd_order(n, pe, iw, iperm, perm, delta, dhead.data(), qsize.data(), llist.data(), marker.data(), 2147483647);
}

}  // namespace kx::kolt
