// Multiple minimum degree ordering on an in-place quotient graph.
//
// Glossary (1-based): pe/iw the graph (element lists continue through a -e entry in
// their last slot; 0 ends a list early); fwd (= iperm) and bwd (= perm) the doubly
// linked degree lists, list d holding nodes of external degree d-1; dhead the list
// heads; qsize the nodes a representative stands for; llist the step's elements and
// the update queues; marker compared with the running tag; maxtag the permanent mark.
#include <algorithm>
#include <vector>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/ordering.hpp"

namespace kx::kolt {

namespace {

using detail::A1;

struct Mmd {
    i4 n;
    A1<const i4> pe;
    A1<i4> iw, fwd, bwd, dhead, qsize, llist, marker;
    i4 maxtag;

    void reset_marks() {
        for (i4 i = 1; i <= n; ++i)
            if (marker(i) < maxtag) marker(i) = 0;
    }

    void eliminate(i4 mdnode, i4 tag) {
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
                } else {
                    iw(rloc++) = nabor;
                }
            }
        }
        // merge the reach sets of the adjacent elements
        while (elmnt > 0) {
            iw(rlmt) = -elmnt;
            i4 link = elmnt;
            bool more = true;
            while (more) {
                more = false;
                const i4 jstrt = pe(link), jstop = pe(link + 1) - 1;
                for (i4 j = jstrt; j <= jstop; ++j) {
                    const i4 node = iw(j);
                    link = -node;
                    if (node < 0) {
                        more = true;
                        break;
                    }
                    if (node == 0) break;
                    if (marker(node) < tag && fwd(node) >= 0) {
                        marker(node) = tag;
                        while (rloc >= rlmt) {
                            const i4 l2 = -iw(rlmt);
                            rloc = pe(l2);
                            rlmt = pe(l2 + 1) - 1;
                        }
                        iw(rloc++) = node;
                    }
                }
            }
            elmnt = llist(elmnt);
        }
        if (rloc <= rlmt) iw(rloc) = 0;
        // each node of the reach set
        i4 link = mdnode;
        for (;;) {
            bool relink = false;
            const i4 istrt2 = pe(link), istop2 = pe(link + 1) - 1;
            for (i4 i = istrt2; i <= istop2; ++i) {
                const i4 rnode = iw(i);
                link = -rnode;
                if (rnode < 0) {
                    relink = true;
                    break;
                }
                if (rnode == 0) return;
                const i4 pvnode = bwd(rnode);
                if (pvnode != 0 && pvnode != -maxtag) {
                    const i4 nxnode = fwd(rnode);
                    if (nxnode > 0) bwd(nxnode) = pvnode;
                    if (pvnode > 0) fwd(pvnode) = nxnode;
                    if (pvnode < 0) dhead(-pvnode) = nxnode;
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
                    qsize(mdnode) += qsize(rnode);
                    qsize(rnode) = 0;
                    marker(rnode) = maxtag;
                    fwd(rnode) = -mdnode;
                    bwd(rnode) = -maxtag;
                } else {
                    fwd(rnode) = kept + 1;
                    bwd(rnode) = 0;
                    iw(xq++) = mdnode;
                    if (xq <= jstop) iw(xq) = 0;
                }
            }
            if (!relink) return;
        }
    }

    // Adds the unmarked nodes of element y's reach set (other than skip) to deg; f is
    // called on nodes already marked.
    template <class F>
    void walk_element(i4 y, i4 skip, i4 tag, i4& deg, F&& on_marked) {
        i4 link = y;
        for (;;) {
            bool relink = false;
            const i4 s = pe(link), e = pe(link + 1) - 1;
            for (i4 i = s; i <= e; ++i) {
                const i4 node = iw(i);
                link = -node;
                if (skip > 0 && node == skip) continue;
                if (node < 0) {
                    relink = true;
                    break;
                }
                if (node == 0) return;
                if (qsize(node) == 0) continue;
                if (marker(node) < tag) {
                    marker(node) = tag;
                    deg += qsize(node);
                } else {
                    on_marked(node);
                }
            }
            if (!relink) return;
        }
    }

    void update(i4 ehead, i4 delta, i4& mdeg, i4& tag) {
        const i4 mdeg0 = mdeg + delta;
        for (i4 elmnt = ehead; elmnt > 0; elmnt = llist(elmnt)) {
            if (tag >= maxtag - mdeg0) {
                tag = 1;
                reset_marks();
            }
            const i4 mtag = tag + mdeg0;
            i4 q2head = 0, qxhead = 0, deg0 = 0;
            {
                i4 link = elmnt;
                bool go = true;
                while (go) {
                    go = false;
                    const i4 s = pe(link), e = pe(link + 1) - 1;
                    for (i4 i = s; i <= e; ++i) {
                        const i4 enode = iw(i);
                        link = -enode;
                        if (enode < 0) {
                            go = true;
                            break;
                        }
                        if (enode == 0) break;
                        if (qsize(enode) != 0) {
                            deg0 += qsize(enode);
                            marker(enode) = mtag;
                            if (bwd(enode) == 0) {
                                if (fwd(enode) != 2) {
                                    llist(enode) = qxhead;
                                    qxhead = enode;
                                } else {
                                    llist(enode) = q2head;
                                    q2head = enode;
                                }
                            }
                        }
                    }
                }
            }
            auto relist = [&](i4 enode, i4 deg) {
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
                const i4 s = pe(enode);
                i4 nabor = iw(s);
                if (nabor == elmnt) nabor = iw(s + 1);
                if (fwd(nabor) >= 0) {
                    deg += qsize(nabor);
                } else {
                    walk_element(nabor, enode, tag, deg, [&](i4 node) {
                        if (bwd(node) != 0) return;
                        if (fwd(node) == 2) {
                            qsize(enode) += qsize(node);
                            qsize(node) = 0;
                            marker(node) = maxtag;
                            fwd(node) = -enode;
                            bwd(node) = -maxtag;
                        } else {
                            bwd(node) = -maxtag;
                        }
                    });
                }
                relist(enode, deg);
            }
            // the general queue
            for (i4 enode = qxhead; enode > 0; enode = llist(enode)) {
                if (bwd(enode) != 0) continue;
                ++tag;
                i4 deg = deg0;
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
                relist(enode, deg);
            }
            tag = mtag;
        }
    }
};

}  // namespace

i4 mmd_order(i4 n, const i4* pe, i4* iw, i4* iperm, i4* perm, i4 delta, i4* degree_head, i4* node_size,
             i4* elim_link, i4* marker, i4 max_tag) {
    if (n < 1) return 0;
    // Sound range of delta: the tags need max_tag > n + delta + 1.
    delta = std::max(-1, std::min(delta, std::min(n, max_tag - n - 2)));
    Mmd m{n, {pe}, {iw}, {iperm}, {perm}, {degree_head}, {node_size}, {elim_link}, {marker}, max_tag};
    i4 nofsub = 0;
    for (i4 i = 1; i <= n; ++i) {
        m.dhead(i) = 0;
        m.qsize(i) = 1;
        m.marker(i) = 0;
        m.llist(i) = 0;
    }
    for (i4 k = 1; k <= n; ++k) {
        // a duplicated neighbour may lift a degree past n: it joins the top list
        const i4 ndeg = std::min(pe[k] - pe[k - 1] + 1, n);
        const i4 fnode = m.dhead(ndeg);
        m.fwd(k) = fnode;
        m.dhead(ndeg) = k;
        if (fnode > 0) m.bwd(fnode) = k;
        m.bwd(k) = -ndeg;
    }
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
                m.eliminate(mdnode, tag);
                num += m.qsize(mdnode);
                m.llist(mdnode) = ehead;
                ehead = mdnode;
                if (delta < 0) break;
            }
            if (done || num > n) break;
            m.update(ehead, delta, mdeg, tag);
        }
    }
    // final numbering: merged nodes right after their representative
    for (i4 node = 1; node <= n; ++node) m.bwd(node) = m.qsize(node) > 0 ? -m.fwd(node) : m.fwd(node);
    for (i4 node = 1; node <= n; ++node) {
        if (m.bwd(node) > 0) continue;
        i4 father = node;
        while (m.bwd(father) <= 0) father = -m.bwd(father);
        const i4 root = father;
        const i4 nm = m.bwd(root) + 1;
        m.fwd(node) = -nm;
        m.bwd(root) = nm;
        father = node;
        while (m.bwd(father) < 0) {
            const i4 nextf = -m.bwd(father);
            m.bwd(father) = -root;
            father = nextf;
        }
    }
    for (i4 node = 1; node <= n; ++node) {
        const i4 nm = -m.fwd(node);
        m.fwd(node) = nm;
        m.bwd(nm) = node;
    }
    return nofsub;
}

i4 mmd_order_i4(i4 n, const i4* pe, i4* iw, i4* perm, i4* iperm, i4 delta) {
    if (n < 1) return 0;
    std::vector<i4> dhead(static_cast<std::size_t>(n)), qsize(static_cast<std::size_t>(n)),
        llist(static_cast<std::size_t>(n)), marker(static_cast<std::size_t>(n));
    return mmd_order(n, pe, iw, iperm, perm, delta, dhead.data(), qsize.data(), llist.data(), marker.data(), 2147483647);
}

}  // namespace kx::kolt
