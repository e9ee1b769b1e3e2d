// Approximate minimum degree ordering on the quotient graph: element absorption,
// aggressive absorption, mass elimination, supervariable detection by hashing, in-place
// compression of the list workspace.
//
// Glossary (1-based, every integer of type I):
//   iw        the lists: a variable's list is its adjacent elements (iperm(i) of them)
//             then its adjacent variables; an element's list is its pattern Le.
//   svsize    variables a principal supervariable stands for (negated while in Lme,
//             0 when non-principal); for an element, pivot block size + degree.
//   iperm     during the run: length of a variable's element part, or -(first
//             position) of an element's pivot block.
//   perm      during the run: back links of the degree lists, hash keys.
//   degree    approximate external degree; deghead/deglink the degree lists (stacks),
//             deghead also heads the hash buckets; wmark element marks and counters.
//   wflag     current marker; me the pivot; Lme = iw(pme1..pme2) its new element.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "sparse/solver/detail/ordering_kernels.hpp"
#include "sparse/solver/ordering.hpp"

namespace kx::kolt::detail {

namespace {
// The node records at q (record i: entries kNodeFields (i-1) ..), the node pointers and
// lengths, the degree lists.  The records are written from the last node down, so pe
// may lie at q itself: record i starts at entry kNodeFields (i-1) >= i-1 and only
// covers entries of pe that are read already.
template <class I, class PE>
void setup_nodes(i4 n, const PE* pe, I* q, AmdWork<I>& w) {
    // The first five fields are interleaved, so the data of one node lie together; svsize, wmark
    // and degree follow as separate arrays of n entries.
    w.n = n;
    int f = 0;
    for (NodeSpan<I>* v : {&w.pe, &w.len, &w.iperm, &w.perm, &w.deglink})
        *v = NodeSpan<I>(q + f++, n);
    int a = kNodeFields;
    for (WorkSpan<I>* v : {&w.svsize, &w.wmark, &w.degree})
        *v = WorkSpan<I>(q + a++ * static_cast<i8>(n), n);
    I maxlen = 0;
    for (i4 i = n; i >= 1; --i) {
        // Both pointers are read into locals before the writes. When pe lies at q, record 1 covers
        // pe[0] and pe[1] themselves.
        const PE p0 = pe[i - 1], p1 = pe[i];
        w.pe(i) = static_cast<I>(p0);
        w.len(i) = static_cast<I>(p1 - p0);
        maxlen = std::max(maxlen, w.len(i));
    }
    // Degree lists 0..max(n, longest list): a duplicated edge may lift an initial degree
    // past n.  The kernel clears them.
    w.deghead = WorkArray<I, 0>(std::max<I>(n, maxlen) + 1);
}
}  // namespace

// Copies the graph into one block: the lists with spare room first, the node records behind them.
// The caller's pe and iw are only read.
template <class I, class PE>
void amd_setup(i4 n, const PE* pe, const i4* iw, AmdWork<I>& w) {
    // pe has n + 1 entries, and the last is the first free position. For a triangle, pe = {1, 3,
    // 5, 7} gives pfree = 7 and six list entries to copy.
    w.pfree = static_cast<I>(pe[n]);
    w.iwlen = static_cast<I>(amd_iwlen(n, w.pfree));
    w.block = WorkArray<I>(amd_block_length(n, w.pfree));
    I* q = w.block.data();
    w.iw = WorkSpan<I>(q, w.iwlen);
    std::copy(iw, iw + (w.pfree - 1), q);
    setup_nodes(n, pe, amd_records(q, w.iwlen), w);
}

// Takes over a block that already has the lists at its front and the n + 1 pointers where the node
// records go, so nothing is copied. Both checks come before the swap, so a failed one leaves the
// block with the caller.
void amd_setup_adopt(i4 n, i8 pfree, WorkArray<i4>& block, AmdWork<i4>& w) {
    const i8 iwlen = amd_iwlen(n, pfree);
    if (block.size() < amd_block_length(n, pfree)) throw KernelError{ERR_ORDERING};
    i4* rec = amd_records(block.data(), iwlen);
    // The last pointer must agree with pfree; this catches pointers placed for another order or
    // list length.
    if (rec[n] != pfree) throw KernelError{ERR_ORDERING};
    w.pfree = static_cast<i4>(pfree);
    w.iwlen = static_cast<i4>(iwlen);
    w.block.swap(block);
    w.iw = WorkSpan<i4>(w.block.data(), w.iwlen);
    // The pointers are source and destination at once, which the downward loop of setup_nodes
    // allows.
    setup_nodes(n, rec, rec, w);
}

namespace {

// Shared quotient-graph kernel.  Mode 0: approximate minimum degree (lists by degree).
// Mode 1: approximate minimum fill (lists by score bucket, 2n buckets of width
// max(1, n div 8) above n; fill terms held in 64 bits).  Mode 2: approximate minimum
// degree with quasi-dense rows set aside (with T the total weight, n unless w says
// otherwise: degree T + 1 fully dense, T + 1 + d quasi-dense with degree d; both kept in
// the dense list, the list of degree T).  Mode 2 also takes w's dense variant, threshold
// switch and the caller's supervariable sizes.
template <class I, int Mode>
void md_kernel(AmdWork<I>& w) {
    constexpr bool Fill = Mode == 1, Quasi = Mode == 2;
    const I n = w.n, iwlen = w.iwlen;
    const WorkSpan<I> iw = w.iw;
    const NodeSpan<I> pe = w.pe, len = w.len, iperm = w.iperm, perm = w.perm, deglink = w.deglink;
    const WorkSpan<I> svsize = w.svsize, wmark = w.wmark, degree = w.degree;
    auto& deghead = w.deghead;
    I pfree = w.pfree;
    // Element marks start at 1 and 0 stands for a dead element, so the first usable marker is 2.
    I wflag = 2, mindeg = 1, nelim = 0, maxelemdeg = 0, ncompress = 0;
    const I nbuckets = 2 * n;
    const I hmod = Fill ? std::max<I>(1, nbuckets - 1) : std::max<I>(1, n - 1);
    const I bucketwidth = std::max<I>(1, n / 8);
    Vec<std::int64_t>& fillscore = w.fillscore;
    if constexpr (Fill) {
        fillscore = Vec<std::int64_t>(n, 0);
        deghead = WorkArray<I, 0>(nbuckets + 2, 0);
    }
    // List of a variable: its degree, or the bucket of its score.
    auto bucket_of_score = [&](std::int64_t sc) -> I {
        // Scores up to n have a list each, larger ones share. With n = 80 the width is 10: score
        // 95 goes to list 80 + 15 / 10 = 81, and scores from 880 up go to the last list, 160.
        if (sc <= n) return static_cast<I>(sc);
        return static_cast<I>(std::min<std::int64_t>(n + (sc - n) / bucketwidth, nbuckets));
    };
    // Gives the list a variable sits in now, so it must be asked before the degree or score of
    // that variable changes.
    auto list_of = [&](I i) -> I {
        if constexpr (Fill) return bucket_of_score(fillscore(i)); else return degree(i);
    };
    Vec<I>& dense_count = w.dense_count;
    I dense_threshold = n, dense_total = 0, full_dense_total = 0, last_dense = 0;
    const I T = Quasi && w.total_weight > 0 ? w.total_weight : n;  // the top of the degree range
    const I dlist = T;
    Vec<I> stamp;
    if constexpr (Quasi) {
        dense_count = Vec<I>(n, 0);
        stamp = Vec<I>(n, 0);
        deghead = WorkArray<I, 0>(T + 1, 0);
        I maxlen = 0;
        for (I i = 1; i <= n; ++i) maxlen = std::max(maxlen, len(i));
        // The threshold grows with the mean list length a and a tenth of the distance to t. For n
        // = 1000, 4000 entries, a switch of 1000 and no longer list: a = 4, t = 1000, and the
        // threshold is 40 + 99 + 1 = 140.
        if (w.threshold_switch > 0) {
            const I t = std::max<I>(std::min<I>(w.threshold_switch, n), maxlen);
            const I a = static_cast<I>(static_cast<double>(pfree - 1) / static_cast<double>(n));
            dense_threshold = 10 * a + (t - a) / 10 + 1;
        } else {
            dense_threshold = T;  // only rows adjacent to everything are set aside
        }
        if (dense_threshold > T || dense_threshold < 2) dense_threshold = T;
    }
    // Ordinary degrees do not exceed T, so a value above T doubles as the flag for a row kept in
    // the dense list.
    auto set_aside = [&](I i) { return Quasi && degree(i) > T; };
    // mem follows the list entries in use and peak their maximum, which is what the caller gets
    // back.
    I mem = pfree - 1, peak = mem;
    const I wbig = std::numeric_limits<I>::max() - n;
    // Restarts the marker before it can overflow. Live marks drop to 1 and dead elements stay 0.
    // It may run only where no earlier mark is still needed, since all of them are forgotten.
    auto guard = [&] {
        if (wflag >= wbig) {
            for (I x = 1; x <= n; ++x)
                if (wmark(x) != 0) wmark(x) = 1;
            wflag = 2;
        }
    };
    // A back link of 0 means i heads its list. In that case the list head is found through
    // list_of, so i must still have the degree or score it was filed under.
    auto unlink = [&](I i) {
        const I ilast = perm(i), inext = deglink(i);
        if (inext != 0) perm(inext) = ilast;
        if (ilast != 0) deglink(ilast) = inext; else deghead(list_of(i)) = inext;
    };
    // Lists are stacks: the variable filed last is the first taken, which settles ties between
    // equal degrees.
    auto push = [&](I i, I deg) {
        const I inext = deghead(deg);
        if (inext != 0) perm(inext) = i;
        deglink(i) = inext;
        perm(i) = 0;
        deghead(deg) = i;
    };
    // The dense list: quasi-dense rows pushed in front, fully dense rows appended behind.
    auto dense_append = [&](I i) {
        deglink(i) = 0;
        perm(i) = last_dense;
        if (last_dense == 0) deghead(dlist) = i; else deglink(last_dense) = i;
        last_dense = i;
    };
    auto dense_push = [&](I i) {
        push(i, dlist);
        // The first row pushed on an empty list is also its tail, so fully dense rows appended
        // later land behind it.
        if (last_dense == 0) last_dense = i;
    };

    const bool given = Quasi && w.given_sizes;  // the caller's supervariable sizes
    const bool variant1 = Quasi && w.dense_variant == 1;
    for (I i = 1; i <= n; ++i) {
        perm(i) = 0;
        if (!given) svsize(i) = 1;
        wmark(i) = 1;
        iperm(i) = 0;
        degree(i) = len(i);
    }
    if (given)
        for (I i = 1; i <= n; ++i) {
            I d = 0;
            // With given sizes a neighbour counts with its weight: neighbours of sizes 2 and 3
            // give an initial degree of 5, not 2.
            for (I q = pe(i); q < pe(i) + len(i); ++q) d += svsize(iw(q));
            degree(i) = d;
        }
    deghead.fill(0);
    for (I i = 1; i <= n; ++i) {
        const I d = degree(i);
        if (Quasi && d > 0 && d + svsize(i) >= dense_threshold) {
            ++dense_total;
            // The row is adjacent to everything not yet numbered, so it is fully dense and goes to
            // the tail. Weight already numbered for empty rows is left out of the comparison.
            if (d + svsize(i) == T - nelim) {
                degree(i) = T + 1;
                ++full_dense_total;
                dense_append(i);
            } else {
                // The old degree stays recoverable from the code: T = 100 and d = 60 give 161, and
                // 161 - T - 1 is 60 again.
                degree(i) = T + 1 + d;
                dense_push(i);
            }
        } else if (d > 0) {
            if constexpr (Fill) fillscore(i) = degree(i);
            push(i, list_of(i));
        } else {
            // A row with no neighbours is numbered at once as a root with an empty element. The
            // zero mark keeps it out of the later scans.
            nelim += given ? svsize(i) : 1;
            iperm(i) = -nelim;
            pe(i) = 0;
            wmark(i) = 0;
        }
    }
    if (Quasi && dense_total == 0) dense_threshold = T;
    const I maxdeg = deghead.ub();

    // Re-examination of the quasi-dense rows: exact external degrees, back to the lists.
    auto reexamine = [&] {
        I lo = dense_total, hi = 0, c = 0;
        const I before = dense_total;
        guard();
        std::vector<I> els, vars;
        while (deghead(dlist) > 0 && degree(deghead(dlist)) > T + 1) {
            const I r = deghead(dlist);
            const I code = degree(r);  // T + 1 + the degree it was set aside with
            const I mv = ++c;
            const I nx = deglink(r);
            deghead(dlist) = nx;
            if (nx != 0) perm(nx) = 0; else last_dense = 0;
            dense_count(r) = 0;
            stamp(r) = mv;
            els.clear();
            vars.clear();
            for (I q = pe(r); q < pe(r) + len(r); ++q) {
                I e = iw(q);
                if (stamp(e) == mv) continue;
                stamp(e) = mv;
                bool drop = false;
                // An absorbed node points to its absorber through a negative pe. The chain is
                // followed to a live node, and a stamp met on the way means that node was already
                // counted for this row.
                while (pe(e) < 0) {
                    e = -pe(e);
                    if (stamp(e) == mv) {
                        drop = true;
                        break;
                    }
                    stamp(e) = mv;
                }
                if (drop) continue;
                if (iperm(e) < 0) {
                    // The row returns to the ordinary lists, so it no longer counts among the
                    // set-aside weight of this element.
                    dense_count(e) -= svsize(r);
                    els.push_back(e);
                    for (I t = pe(e); pe(e) > 0 && t < pe(e) + len(e); ++t) {
                        const I x = iw(t);
                        if (iperm(x) >= 0 && stamp(x) != mv) {
                            stamp(x) = mv;
                            // For a row, dense_count briefly serves as its exact degree. Stamps
                            // keep a variable reached through several elements from being added
                            // twice, and r itself is stamped at the start.
                            dense_count(r) += svsize(x);
                        }
                    }
                } else {
                    vars.push_back(e);
                    dense_count(r) += svsize(e);
                }
            }
            // Elements go first, then variables, as the list layout demands. Each old entry yields
            // at most one new one, so the rewritten list fits in its old place.
            I q = pe(r);
            for (I e : els) iw(q++) = e;
            for (I x : vars) iw(q++) = x;
            len(r) = static_cast<I>(els.size() + vars.size());
            iperm(r) = static_cast<I>(els.size());
            const I qq = dense_count(r) + svsize(r);
            lo = std::min(lo, qq);
            hi = std::max(hi, qq);
            if (dense_count(r) == 0) dense_count(r) = 1;
            degree(r) = variant1 ? std::max<I>(code - T - 1, 1) : dense_count(r);
            push(r, degree(r));
            // The row may land below the current minimum, so the pivot search has to start lower.
            mindeg = std::min(mindeg, degree(r));
            // a later pass starts its stamps afresh
            if (c == n) {
                // The pass number has reached n, so clearing the stamps lets numbering start again
                // at 1 without matching old marks.
                stamp.fill(0);
                c = 0;
            }
        }
        // The threshold at least doubles or moves to the middle of the degrees found. With an old
        // value of 140 and a range of 50 to 400, the middle is 225 and 280 wins. It is kept if 280
        // is below the former dense total; otherwise T is used.
        const I t = std::max<I>(2 * dense_threshold, lo + (hi - lo) / 2);
        dense_threshold = variant1 ? T : (t < before ? t : T);
        dense_total = full_dense_total;
    };

    // Each round eliminates one pivot with everything that can go along with it, and nelim counts
    // the weight numbered so far. A re-examination of dense rows uses a round without eliminating
    // anything.
    while (nelim < T) {
        // ---- pivot: head of the lowest non-empty degree list
        I deg = mindeg, me = 0;
        // mindeg is a lower bound for the lowest list in use, so the search only moves upward from
        // it.
        const I top = Fill ? nbuckets : (Quasi ? T : maxdeg);
        for (; deg <= top; ++deg) {
            me = deghead(deg);
            if (me > 0) break;
        }
        if (me <= 0) throw KernelError{ERR_ORDERING};  // no pivot left: bookkeeping broken
        mindeg = deg;
        // The dense list is the top one, so it is reached only after every ordinary list has run
        // empty.
        if (Quasi && deg == dlist) {
            if (degree(me) > T + 1) {
                reexamine();
                continue;
            }
            // Only fully dense rows are left: one block, me its representative, last.
            if (dense_total != full_dense_total) throw KernelError{ERR_ORDERING};
            const I base = nelim;
            for (I i = 1; i <= n; ++i) {
                // Elements that are still roots become children of the final block, and each fully
                // dense row joins it.
                if (pe(i) > 0 && iperm(i) < 0) {
                    pe(i) = -me;
                } else if (degree(i) == T + 1) {
                    nelim += svsize(i);
                    iperm(i) = 0;
                    svsize(i) = 0;
                    pe(i) = -me;
                }
            }
            // The loop above also treated me as a plain member. Its position, root status and size
            // must therefore be set afterwards, or me would point to itself.
            iperm(me) = -(base + 1);
            pe(me) = 0;
            svsize(me) = dense_total;
            if (nelim != T) throw KernelError{ERR_ORDERING};
            break;
        }
        if (Fill && deg > n) {
            // a shared bucket: the smallest exact score, the first met on ties
            for (I j = deglink(me); j != 0; j = deglink(j))
                if (fillscore(j) < fillscore(me)) me = j;
            unlink(me);
        } else {
            const I inext = deglink(me);
            if (inext != 0) perm(inext) = 0;
            deghead(deg) = inext;
        }
        const I elenme = iperm(me);
        // The negative sign turns me from variable into element and records the first position of
        // its pivot block.
        iperm(me) = -(nelim + 1);
        I pivsize = svsize(me);
        nelim += pivsize;
        // A negated size marks a variable as already taken. For me it keeps the pivot out of its
        // own pattern when the adjacent elements list it.
        svsize(me) = -pivsize;
        I elemdeg = 0;
        if constexpr (Quasi) dense_count(me) = 0;

        // ---- new element Lme
        I pme1, pme2, newmem = 0;
        // Without adjacent elements the pattern is a subset of the pivot's own list, so it is
        // compacted there and takes no new space.
        bool in_place = elenme == 0;
        if (in_place) {
            pme1 = pe(me);
            pme2 = pme1 - 1;
            const I pend = pme1 + len(me);
            for (I p = pme1; p < pend; ++p) {
                const I i = iw(p);
                const I nvi = svsize(i);
                if (nvi > 0) {
                    elemdeg += nvi;
                    svsize(i) = -nvi;
                    iw(++pme2) = i;
                    // Set-aside rows belong to the pattern, but they stay in the dense list and
                    // only their weight is noted.
                    if (set_aside(i)) dense_count(me) += nvi; else unlink(i);
                }
            }
        } else {
            I p = pe(me);
            pme1 = pfree;
            const I slenme = len(me) - elenme;
            // One round for each adjacent element, then a last round in which e is me and the
            // pivot's own variables are read.
            for (I knt1 = 1; knt1 <= elenme + 1; ++knt1) {
                I e, pj, ln;
                if (knt1 > elenme) {
                    e = me;
                    pj = p;
                    ln = slenme;
                } else {
                    e = iw(p++);
                    pj = pe(e);
                    ln = len(e);
                }
                for (I knt2 = 1; knt2 <= ln; ++knt2) {
                    const I i = iw(pj++);
                    const I nvi = svsize(i);
                    // Non-principal variables have size 0 and those already collected are
                    // negative; both are skipped, so each variable enters the new element once.
                    if (nvi <= 0) continue;
                    if (pfree > iwlen) {
                        // ---- compression: keep only the unread rest of the two lists read
                        pe(me) = p;
                        len(me) -= knt1;
                        if (len(me) == 0) pe(me) = 0;
                        pe(e) = pj;
                        len(e) = ln - knt2;
                        if (len(e) == 0) pe(e) = 0;
                        ++ncompress;
                        for (I j = 1; j <= n; ++j) {
                            const I pn = pe(j);
                            if (pn > 0) {
                                // The first entry of each live list moves into pe and its place
                                // takes -j as a header. For node 4 with list 7, 2, 9 at position
                                // 10: pe(4) = 7 and iw(10) = -4, while 2 and 9 stay.
                                pe(j) = iw(pn);
                                iw(pn) = -j;
                            }
                        }
                        I psrc = 1, pdst = 1;
                        const I pend = pme1 - 1;
                        while (psrc <= pend) {
                            const I j = -iw(psrc++);
                            // A negative entry is a header: the saved first entry goes back, pe
                            // gets the new position and the rest of the list slides down. Positive
                            // entries outside a live list are leftovers and are stepped over.
                            if (j > 0) {
                                iw(pdst) = pe(j);
                                pe(j) = pdst++;
                                const I lenj = len(j);
                                for (I k = 0; k <= lenj - 2; ++k) iw(pdst + k) = iw(psrc + k);
                                pdst += lenj - 1;
                                psrc += lenj - 1;
                            }
                        }
                        const I p1 = pdst;
                        // The part of the new element built so far follows the packed lists, and
                        // building resumes behind it.
                        for (I q = pme1; q <= pfree - 1; ++q) iw(pdst++) = iw(q);
                        pme1 = p1;
                        pfree = pdst;
                        // Both read positions must be reloaded, because the lists they pointed
                        // into have moved.
                        pj = pe(e);
                        p = pe(me);
                    }
                    elemdeg += nvi;
                    svsize(i) = -nvi;
                    iw(pfree++) = i;
                    if (set_aside(i)) dense_count(me) += nvi; else unlink(i);
                }
                if (e != me) {
                    // All variables of e are now in the new element, so e becomes its child in the
                    // tree and its mark goes dead.
                    pe(e) = -me;
                    wmark(e) = 0;
                }
            }
            pme2 = pfree - 1;
            newmem = pfree - pme1;
            mem += newmem;
            peak = std::max(peak, mem);
        }
        degree(me) = elemdeg;
        pe(me) = pme1;
        len(me) = pme2 - pme1 + 1;

        // ---- scan 1: |Le \ Lme| for the elements touching Lme
        guard();
        // Leaves wmark(e) - wflag equal to the weight of e outside Lme. For an element of degree
        // 10 meeting variables of sizes 3 and 4, the first visit stores wflag + 7 and the second
        // wflag + 3.
        for (I pme = pme1; pme <= pme2; ++pme) {
            const I i = iw(pme);
            const I eln = iperm(i);
            if (eln <= 0 || set_aside(i)) continue;
            const I nvi = -svsize(i);
            const I wnvi = wflag - nvi;
            const I pb = pe(i), pend = pb + eln;
            for (I p = pb; p < pend; ++p) {
                const I e = iw(p);
                I we = wmark(e);
                if (we >= wflag) {
                    we -= nvi;
                } else if (we != 0) {
                    we = degree(e) + wnvi;
                    if constexpr (Quasi) we -= dense_count(e);
                    // Clears the cached fill term of e, so that scan 2 computes it afresh at the
                    // first variable that needs it.
                    if constexpr (Fill) fillscore(e) = 0;
                }
                wmark(e) = we;
            }
        }

        // ---- scan 2: degree update, element absorption, hashing
        for (I pme = pme1; pme <= pme2; ++pme) {
            const I i = iw(pme);
            if (set_aside(i)) continue;
            const I p1 = pe(i);
            const I p2 = p1 + iperm(i) - 1;
            I pn = p1;
            std::int64_t h = 0, f = 0, v = 0;
            I d = 0;
            for (I p = p1; p <= p2; ++p) {
                const I e = iw(p);
                const I we = wmark(e);
                if (we == 0) continue;
                const I dext = we - wflag;
                if (dext > 0) {
                    d += dext;
                    iw(pn++) = e;
                    h += e;
                    if constexpr (Fill) {
                        // The term is shared by all variables touching e, so it is computed once.
                        // Degree 10 with 3 outside gives (20 - 3 - 1) * 3 = 48; zero means not
                        // computed yet.
                        if (fillscore(e) == 0)
                            fillscore(e) = (2 * static_cast<std::int64_t>(degree(e)) - dext - 1) * static_cast<std::int64_t>(dext);
                        f += fillscore(e);
                    }
                } else if (dext == 0) {
                    if (Quasi && dense_count(me) != dense_total) {
                        iw(pn++) = e;  // e still reaches a set-aside row that me lacks
                        h += e;
                    } else {
                        pe(e) = -me;  // aggressive absorption
                        wmark(e) = 0;
                    }
                }
            }
            const I p3 = pn;
            const I p4 = p1 + len(i);
            for (I p = p2 + 1; p < p4; ++p) {
                const I j = iw(p);
                const I nvj = svsize(j);
                // Variables of Lme carry a negative size here and are dropped: the new element
                // already links them to i.
                if (nvj > 0) {
                    if (!set_aside(j)) d += nvj;
                    v += nvj;
                    iw(pn++) = j;
                    h += j;
                }
            }
            if (d == 0 && (!Quasi || dense_count(me) == dense_total)) {
                // mass elimination: i goes with me
                pe(i) = -me;
                const I nvi = -svsize(i);
                elemdeg -= nvi;
                pivsize += nvi;
                nelim += nvi;
                svsize(i) = 0;
                iperm(i) = 0;
            } else {
                if constexpr (Quasi) {
                    // The set-aside rows that me does not reach were left out of d, so their
                    // weight is added. The old degree stays as an upper limit.
                    degree(i) = std::min(degree(i), d + dense_total - dense_count(me));
                } else if (degree(i) < d) {
                    // The smaller old degree is kept. The fill terms belong to the larger d, so
                    // they are dropped with it.
                    f = v = 0;
                } else {
                    degree(i) = d;
                }
                if constexpr (Fill) fillscore(i) = f + 2 * static_cast<std::int64_t>(-svsize(i)) * v;
                // Makes room for me at the front without shifting the list: elements e1, e2 and
                // variables v1, v2 become me, e2, e1, v2, v1. The extra place is free because me,
                // or an element it absorbed, has left the list.
                iw(pn) = iw(p3);
                iw(p3) = iw(p1);
                iw(p1) = me;
                len(i) = pn - p1 + 1;
                iperm(i) = p3 - p1 + 1;
                // The sum of the entries does not depend on their order, so variables with equal
                // lists meet in the same bucket.
                const I key = static_cast<I>(h % static_cast<std::int64_t>(hmod)) + 1;
                const I j = deghead(key);
                // deghead serves degree lists and hash buckets together. With no degree list at
                // this key, the bucket head is stored negated in deghead; otherwise it borrows the
                // back link of the list's head, which is 0 for a head.
                if (j <= 0) {
                    deglink(i) = -j;
                    deghead(key) = -i;
                } else {
                    deglink(i) = perm(j);
                    perm(j) = i;
                }
                // The variable is out of the degree lists at this point, so its back link is free
                // to remember the bucket.
                perm(i) = key;
            }
        }
        degree(me) = elemdeg;
        maxelemdeg = std::max(maxelemdeg, elemdeg);
        // Lifts the marker past the values scan 1 left behind, so none of them can pass for a mark
        // of the comparison below.
        wflag += maxelemdeg;
        guard();

        // ---- supervariable detection
        for (I pme = pme1; pme <= pme2; ++pme) {
            I i = iw(pme);
            if (svsize(i) >= 0 || set_aside(i)) continue;
            const I key = perm(i);
            const I j0 = deghead(key);
            if (j0 == 0) continue;
            // Empties the bucket as its chain is taken. This also restores the 0 that degree lists
            // expect in deghead or in the back link of the head, and later members of the same
            // bucket find nothing left to do.
            if (j0 < 0) {
                i = -j0;
                deghead(key) = 0;
            } else {
                i = perm(j0);
                perm(j0) = 0;
            }
            while (i != 0 && deglink(i) != 0) {
                const I ln = len(i), eln = iperm(i);
                const I pi = pe(i);
                // The first entry is me in every list of this chain, so marking starts at the
                // second.
                for (I p = pi + 1; p < pi + ln; ++p) wmark(iw(p)) = wflag;
                I jlast = i, j = deglink(i);
                while (j != 0) {
                    // Equal hash keys are only a hint. Lengths and element counts are compared
                    // first, then each entry of j must carry the mark of i.
                    bool same = len(j) == ln && iperm(j) == eln;
                    const I pj = pe(j);
                    for (I p = pj + 1; same && p < pj + ln; ++p)
                        if (wmark(iw(p)) != wflag) same = false;
                    if (same) {
                        pe(j) = -i;
                        if constexpr (Fill) fillscore(i) = std::max(fillscore(i), fillscore(j));
                        // Both sizes are still negated, so the sum is too. From here j is
                        // represented by i and leaves the chain.
                        svsize(i) += svsize(j);
                        svsize(j) = 0;
                        iperm(j) = 0;
                        j = deglink(j);
                        deglink(jlast) = j;
                    } else {
                        jlast = j;
                        j = deglink(j);
                    }
                }
                // A new marker value invalidates the marks of i without clearing them.
                ++wflag;
                i = deglink(i);
            }
        }

        // ---- restore the degree lists, finish the element
        I p = pme1;
        const I nleft = T - nelim;
        for (I pme = pme1; pme <= pme2; ++pme) {
            const I i = iw(pme);
            const I nvi = -svsize(i);
            // Variables that were merged or eliminated with the pivot have size 0 and drop out of
            // the element's final pattern.
            if (nvi <= 0) continue;
            svsize(i) = nvi;
            if constexpr (Fill) {
                const double d = static_cast<double>(degree(i)), E = static_cast<double>(elemdeg);
                const double F = static_cast<double>(fillscore(i)), nl = static_cast<double>(nleft), nv = static_cast<double>(nvi);
                double R;
                // The degree cannot exceed the weight that is left. When it would, the score is
                // also limited by the fill possible within that remainder.
                if (degree(i) + elemdeg > nleft) {
                    degree(i) = nleft - nvi;
                    R = std::min((nl - nv) * (nl - nv - 1) - (E - nv) * (E - nv - 1), d * (d + 2 * E - 1) - F);
                } else {
                    degree(i) = degree(i) + elemdeg - nvi;
                    // With d = 4, E = 6, F = 10 and size 1: R = 4 * (4 + 12 - 1) - 10 = 50, halved
                    // below to a score of 25. The degree becomes 4 + 6 - 1 = 9.
                    R = d * (d + 2 * E - 1) - F;
                }
                R /= nv + 1;
                constexpr double L = sizeof(I) == 4 ? 2147483646.0 : 9223372036854775808.0;
                constexpr std::int64_t cap = sizeof(I) == 4 ? 2147483646 : 9223372036854775806;
                std::int64_t sc;
                // The comparisons are made in floating point before any conversion, so a large
                // score is divided by n or capped instead of overflowing the integer.
                if (R < L) sc = static_cast<std::int64_t>(std::round(R));
                else if (R / static_cast<double>(n) < L) sc = static_cast<std::int64_t>(std::round(R / static_cast<double>(n)));
                else sc = cap;
                sc = std::max<std::int64_t>(sc, 1);
                fillscore(i) = sc;
                const I b = bucket_of_score(sc);
                push(i, b);
                mindeg = std::min(mindeg, b);
            } else if (Quasi && set_aside(i)) {
                // stays in the dense list
            } else {
                // Outside part plus the new element without i itself, but no more than what
                // remains. Degree 5, element degree 8, size 2 and 20 left give min(11, 18) = 11.
                const I dg = std::min(degree(i) + elemdeg - nvi, nleft - nvi);
                const bool full = Quasi && iperm(i) <= 2 && dg + nvi == nleft;
                const bool aside = Quasi && !variant1 && dg + nvi >= dense_threshold && (dense_threshold != T || full);
                if (!aside) {
                    push(i, dg);
                    mindeg = std::min(mindeg, dg);
                    degree(i) = dg;
                } else {
                    const I qb = pe(i), qend = qb + iperm(i);
                    // Each element of this row, the new one included, now holds that much more
                    // set-aside weight. Scan 1 subtracts it, and reexamine takes it off again.
                    for (I q = qb; q < qend; ++q) dense_count(iw(q)) += nvi;
                    dense_total += nvi;
                    if (full) {
                        degree(i) = T + 1;
                        full_dense_total += nvi;
                        dense_append(i);
                    } else {
                        degree(i) = T + 1 + dg;
                        dense_push(i);
                    }
                    mindeg = std::min(mindeg, T);
                }
            }
            iw(p++) = i;
        }
        // Total order of the front: the pivot block plus the pattern left after mass elimination.
        svsize(me) = pivsize + elemdeg;
        len(me) = p - pme1;
        // With no variables left in its pattern the element is finished: it becomes a root and its
        // zero mark hides it from later scans.
        if (len(me) == 0) {
            pe(me) = 0;
            wmark(me) = 0;
        }
        if (!in_place) {
            // Space behind the shortened pattern is given back. A pattern built in place lies
            // inside an old list and leaves pfree alone.
            pfree = p;
            mem = mem - newmem + len(me);
        }
    }

    // ---- numbering: members of each pivot block first, the pivot last
    for (I i = 1; i <= n; ++i) {
        if (iperm(i) != 0) continue;
        // Climbs from an absorbed variable to the element whose pivot block it belongs to.
        I j = -pe(i);
        while (iperm(j) >= 0) j = -pe(j);
        const I e = j;
        I k = -iperm(e);
        j = i;
        // Second walk over the same path: each node is pointed straight at the element, and those
        // without a position get the next one. For a block starting at 5 with two members, they
        // get 5 and 6 and the pivot gets 7.
        while (iperm(j) >= 0) {
            const I jn = -pe(j);
            pe(j) = -e;
            if (iperm(j) == 0) iperm(j) = k++;
            j = jn;
        }
        iperm(e) = -k;
    }
    if (given) {
        // positions over 1..T with gaps: packed in increasing order into 1..n
        std::vector<std::pair<I, I>> at(static_cast<std::size_t>(n));
        // Pairing position and variable lets the sort give the order directly: positions 2, 7 and
        // 4 for variables 1, 2 and 3 become 1, 3 and 2.
        for (I i = 1; i <= n; ++i) at[static_cast<std::size_t>(i - 1)] = {iperm(i) < 0 ? -iperm(i) : iperm(i), i};
        std::sort(at.begin(), at.end());
        for (I k = 1; k <= n; ++k) {
            perm(k) = at[static_cast<std::size_t>(k - 1)].second;
            iperm(perm(k)) = k;
        }
    } else {
        for (I i = 1; i <= n; ++i) {
            const I k = iperm(i) < 0 ? -iperm(i) : iperm(i);
            perm(k) = i;
            iperm(i) = k;
        }
    }
    // On return pfree no longer marks a free position but reports the peak number of list entries
    // in use.
    w.pfree = peak;
    w.ncompress = ncompress;
}

}  // namespace

template <class I>
void amd_kernel(AmdWork<I>& w) {
    md_kernel<I, 0>(w);
}
template <class I>
void amf_kernel(AmdWork<I>& w) {
    md_kernel<I, 1>(w);
}
template <class I>
void qamd_kernel(AmdWork<I>& w) {
    md_kernel<I, 2>(w);
}

// Runs the quasi-dense kernel on separate arrays by copying them into the block layout and back.
// iw is only read: its rearranged lists stay in the local workspace.
template <class I>
void qamd_kernel_arrays(I total_weight, I dense_variant, I threshold_switch, I* dense_count, I n, I iwlen, I* pe,
                        I& pfree, I* len, I* iw, I* svsize, I* iperm, I* perm, I& ncompress, I* degree, I* deghead,
                        I* deglink, I* wmark) {
    (void)deghead, (void)deglink;  // the kernel keeps its degree lists in its own workspace
    AmdWork<I> w;
    w.n = n;
    w.iwlen = iwlen;
    w.pfree = pfree;
    w.total_weight = total_weight;
    w.dense_variant = static_cast<int>(dense_variant);
    w.threshold_switch = threshold_switch;
    // The sign of the first size is the switch: zero or more means the caller's sizes are used, a
    // negative value means each variable starts with size 1.
    w.given_sizes = n >= 1 && svsize[0] >= 0;
    w.block = WorkArray<I>(iwlen + (kNodeFields + 3) * static_cast<i8>(n) + 16);
    I* q = w.block.data();
    w.iw = WorkSpan<I>(q, iwlen);
    // Copies the full iwlen entries, since the lists may lie anywhere within it according to the
    // caller's pe and len.
    std::copy(iw, iw + iwlen, q);
    I* rec = amd_records(q, iwlen);
    int f = 0;
    for (NodeSpan<I>* v : {&w.pe, &w.len, &w.iperm, &w.perm, &w.deglink}) *v = NodeSpan<I>(rec + f++, n);
    int a = kNodeFields;
    for (WorkSpan<I>* v : {&w.svsize, &w.wmark, &w.degree}) *v = WorkSpan<I>(rec + a++ * static_cast<i8>(n), n);
    for (I i = 1; i <= n; ++i) {
        w.pe(i) = pe[i - 1];
        w.len(i) = len[i - 1];
        if (w.given_sizes) w.svsize(i) = svsize[i - 1];
    }
    md_kernel<I, 2>(w);
    for (I i = 1; i <= n; ++i) {
        pe[i - 1] = w.pe(i);
        svsize[i - 1] = w.svsize(i);
        iperm[i - 1] = w.iperm(i);
        perm[i - 1] = w.perm(i);
        degree[i - 1] = w.degree(i);
        wmark[i - 1] = w.wmark(i);
        dense_count[i - 1] = w.dense_count(i);
    }
    pfree = w.pfree;
    ncompress = w.ncompress;
}

namespace {
template <class I>
void run_kernel(i4 method, AmdWork<I>& w) {
    // Any method other than 1 and 2 ends in the minimum fill kernel, so callers check the range
    // 1..3 first.
    if (method == 1) amd_kernel<I>(w);
    else if (method == 2) qamd_kernel<I>(w);
    else amf_kernel<I>(w);
}
// The assembly tree into pe, the permutation pair out.
template <class I>
void deliver(i4 n, AmdWork<I>& w, I* pe, i4* perm, i4* iperm) {
    // pe may be null when the tree is not wanted. Positions lie in 1..n with n of type i4, so
    // narrowing them loses nothing.
    for (i4 i = 1; i <= n; ++i) {
        if (pe) pe[i - 1] = w.pe(i);
        perm[i - 1] = static_cast<i4>(w.perm(i));
        iperm[i - 1] = static_cast<i4>(w.iperm(i));
    }
}
}  // namespace

// pe is input and output: n + 1 list pointers on entry, and on return its first n entries hold the
// tree, 0 for a root and a negated parent otherwise.
template <class PE>
void run_amd_family(i4 method, i4 n, PE* pe, const i4* iw, i4* perm, i4* iperm) {
    if (method < 1 || method > 3) throw KernelError{ERR_ORDERING};
    AmdWork<PE> w;
    amd_setup<PE, PE>(n, pe, iw, w);
    run_kernel(method, w);
    deliver(n, w, pe, perm, iperm);
}

// Variant for a caller that gives up its graph to save a second copy. The lists in block are
// destroyed and the tree is not returned.
void run_amd_family_in_place(i4 method, i4 n, i8 pfree, WorkArray<i4>& block, i4* perm, i4* iperm) {
    if (method < 1 || method > 3) throw KernelError{ERR_ORDERING};
    AmdWork<i4> w;
    amd_setup_adopt(n, pfree, block, w);
    run_kernel(method, w);
    deliver<i4>(n, w, nullptr, perm, iperm);
    // Hands the storage back for reuse. This is reached only when the kernel returns normally.
    w.block.swap(block);
}

// The templates are defined in this source file, so each width used elsewhere needs its line here.
// The mixed form takes i4 pointers into an i8 workspace.
template void amd_setup<i4, i4>(i4, const i4*, const i4*, AmdWork<i4>&);
template void amd_setup<i8, i8>(i4, const i8*, const i4*, AmdWork<i8>&);
template void amd_setup<i8, i4>(i4, const i4*, const i4*, AmdWork<i8>&);
template void amd_kernel<i4>(AmdWork<i4>&);
template void amd_kernel<i8>(AmdWork<i8>&);
template void amf_kernel<i4>(AmdWork<i4>&);
template void qamd_kernel<i4>(AmdWork<i4>&);
template void qamd_kernel<i8>(AmdWork<i8>&);
template void amf_kernel<i8>(AmdWork<i8>&);
template void qamd_kernel_arrays<i4>(i4, i4, i4, i4*, i4, i4, i4*, i4&, i4*, i4*, i4*, i4*, i4*, i4&, i4*, i4*, i4*, i4*);
template void qamd_kernel_arrays<i8>(i8, i8, i8, i8*, i8, i8, i8*, i8&, i8*, i8*, i8*, i8*, i8*, i8&, i8*, i8*, i8*, i8*);
template void run_amd_family<i4>(i4, i4, i4*, const i4*, i4*, i4*);
template void run_amd_family<i8>(i4, i4, i8*, const i4*, i4*, i4*);

}  // namespace kx::kolt::detail

namespace kx::kolt {

// Front ends differ only in the method number: 1 for plain minimum degree, 3 for minimum fill and
// 2 for the variant with quasi-dense rows.
template <class PE>
void amd_order(i4 n, PE* pe, const i4* iw, i4* perm, i4* iperm) {
    detail::run_amd_family<PE>(1, n, pe, iw, perm, iperm);
}
template <class PE>
void amf_order(i4 n, PE* pe, const i4* iw, i4* perm, i4* iperm) {
    detail::run_amd_family<PE>(3, n, pe, iw, perm, iperm);
}
template <class PE>
void qamd_order(i4 n, PE* pe, const i4* iw, i4* perm, i4* iperm) {
    detail::run_amd_family<PE>(2, n, pe, iw, perm, iperm);
}

void qamd_kernel_i4(i4 total_weight, i4 dense_variant, i4 threshold_switch, i4* dense_count, i4 n, i4 iwlen, i4* pe,
                    i4& pfree, i4* len, i4* iw, i4* svsize, i4* iperm, i4* perm, i4& ncompress, i4* degree, i4* deghead,
                    i4* deglink, i4* wmark) {
    detail::qamd_kernel_arrays<i4>(total_weight, dense_variant, threshold_switch, dense_count, n, iwlen, pe, pfree, len,
                                   iw, svsize, iperm, perm, ncompress, degree, deghead, deglink, wmark);
}
void qamd_kernel_i8(i8 total_weight, i8 dense_variant, i8 threshold_switch, i8* dense_count, i8 n, i8 iwlen, i8* pe,
                    i8& pfree, i8* len, i8* iw, i8* svsize, i8* iperm, i8* perm, i8& ncompress, i8* degree, i8* deghead,
                    i8* deglink, i8* wmark) {
    detail::qamd_kernel_arrays<i8>(total_weight, dense_variant, threshold_switch, dense_count, n, iwlen, pe, pfree, len,
                                   iw, svsize, iperm, perm, ncompress, degree, deghead, deglink, wmark);
}

template void qamd_order<i4>(i4, i4*, const i4*, i4*, i4*);
template void qamd_order<i8>(i4, i8*, const i4*, i4*, i4*);
template void amf_order<i4>(i4, i4*, const i4*, i4*, i4*);
template void amf_order<i8>(i4, i8*, const i4*, i4*, i4*);
template void amd_order<i4>(i4, i4*, const i4*, i4*, i4*);
template void amd_order<i8>(i4, i8*, const i4*, i4*, i4*);

}  // namespace kx::kolt
