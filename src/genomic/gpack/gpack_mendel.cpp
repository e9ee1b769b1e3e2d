// Mendelian conflict checks of animals against their genotyped parents on packed words.
#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "genomic/gpack/gpack_kernels.hpp"
#include "util/threads.hpp"

namespace kx::gpack {

char letter_of(std::string_view s) {
    return s.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(s.front())));
}

namespace {

// Adds 1 to marker_conflicts(j) for every conflict flag (low bit of field f) of word w.
template <Word W>
inline void add_marker_flags(W r, i8 w, i8 nm, i4* mc) {
    constexpr i8 k = codes_per_word<W>;
    while (r) {
        const i8 j = k * (w - 1) + std::countr_zero(r) / 2 + 1;
        if (j <= nm) ++mc[j - 1];
        r = static_cast<W>(r & (r - 1));
    }
}

// Words a share of the pair walks tests at once for any conflict.
constexpr i8 pair_share = 128;

// The opposite homozygotes of offspring words o against x or against y, ORed over the words
// [0, nw): a reduction for the wide vector unit, so that only shares with a conflict are
// walked word by word (most pairs have none).
template <Word W>
KX_GPACK_WIDE_CLONES W any_opposing(const W* x, const W* y, const W* o, const W* m, i8 nw) {
    W acc = 0;
    for (i8 w = 0; w < nw; ++w)
        acc = static_cast<W>(acc | opposing_word_masked<W>(x[w], o[w], m[w]) | opposing_word_masked<W>(y[w], o[w], m[w]));
    return acc;
}

// any_opposing, and the markers of the mask called in o and in x added to bx, called in o
// and in y added to by: population counts by shifts and adds, so that the wide vector unit
// runs these too.
template <Word W>
KX_GPACK_WIDE_CLONES W any_opposing_compared(const W* x, const W* y, const W* o, const W* m, i8 nw, i8& bx, i8& by) {
    W acc = 0;
    wcount<W> cx = 0, cy = 0;
    for (i8 w = 0; w < nw; ++w) {
        const W om = static_cast<W>(o[w] & m[w]), xm = static_cast<W>(x[w] & m[w]), ym = static_cast<W>(y[w] & m[w]);
        acc = static_cast<W>(acc | opposing_word<W>(xm, om) | opposing_word<W>(ym, om));
        cx += popcount_word<W>(full_fields<W>(both_called_mask<W>(xm, om)));
        cy += popcount_word<W>(full_fields<W>(both_called_mask<W>(ym, om)));
    }
    bx += cx;
    by += cy;
    return acc;
}

// Conflicts (and, when b is given, markers compared) of offspring words o with one parent x.
template <Word W>
KX_GPACK_POPCNT_CLONES i8 pair_words(const W* x, const W* o, const W* m, i8 nw, i8 nm, i4* mc, i8* b) {
    i8 c = 0;
    i8 unused = 0;
    for (i8 w0 = 0; w0 < nw; w0 += pair_share) {
        const i8 w1 = std::min(nw, w0 + pair_share);
        const W any = b ? any_opposing_compared<W>(x + w0, x + w0, o + w0, m + w0, w1 - w0, *b, unused)
                        : any_opposing<W>(x + w0, x + w0, o + w0, m + w0, w1 - w0);
        if (any == 0) continue;
        for (i8 w = w0; w < w1; ++w) {
            const W r = opposing_word_masked<W>(x[w], o[w], m[w]);
            c += std::popcount(r);
            add_marker_flags<W>(r, w + 1, nm, mc);
        }
    }
    return c;
}

// pair_words of offspring words o with two parents x and y in one walk over o: conflicts cx,
// cy (and markers compared bx, by when given).
template <Word W>
KX_GPACK_POPCNT_CLONES void pair2_words(const W* x, const W* y, const W* o, const W* m, i8 nw, i8 nm, i4* mc, i8& cx,
                                        i8& cy, i8* bx, i8* by) {
    i8 a = 0, b = 0;
    for (i8 w0 = 0; w0 < nw; w0 += pair_share) {
        const i8 w1 = std::min(nw, w0 + pair_share);
        const W any = bx ? any_opposing_compared<W>(x + w0, y + w0, o + w0, m + w0, w1 - w0, *bx, *by)
                         : any_opposing<W>(x + w0, y + w0, o + w0, m + w0, w1 - w0);
        if (any == 0) continue;
        for (i8 w = w0; w < w1; ++w) {
            const W rx = opposing_word_masked<W>(x[w], o[w], m[w]);
            const W ry = opposing_word_masked<W>(y[w], o[w], m[w]);
            if ((rx | ry) != 0) {
                a += std::popcount(rx);
                b += std::popcount(ry);
                add_marker_flags<W>(rx, w + 1, nm, mc);
                add_marker_flags<W>(ry, w + 1, nm, mc);
            }
        }
    }
    cx = a;
    cy = b;
}

// Trio conflicts of offspring words o with parents x and y; when bx is given, *bx and *by
// receive the markers compared as for pair_words with x and with y.
template <Word W>
KX_GPACK_POPCNT_CLONES i8 trio_words(const W* x, const W* y, const W* o, const W* m, i8 nw, i8 nm, i4* mc, i8* bx,
                                     i8* by) {
    i8 c = 0;
    for (i8 w = 0; w < nw; ++w) {
        const W r = trio_conflict_word_masked<W>(x[w], y[w], o[w], m[w]);
        c += std::popcount(r);
        add_marker_flags<W>(r, w + 1, nm, mc);
        if (bx) {
            const W om = static_cast<W>(o[w] & m[w]);
            *bx += count_both_called<W>(static_cast<W>(x[w] & m[w]), om);
            *by += count_both_called<W>(static_cast<W>(y[w] & m[w]), om);
        }
    }
    return c;
}

}  // namespace

template <Word W>
i4 check_mendel(const Mat<W>& g, std::string_view orientation, std::string_view mode, const Mat<i4>& parents,
                const Vec<W>& mask, Mat<i4>& animal_conflicts, Vec<i4>& marker_conflicts, i4& comparisons,
                i4 threads, Mat<i4>* compared) {
    if (letter_of(orientation) != 'T') return status::bad_letter;
    const char md = letter_of(mode);
    if (md != 'T' && md != 'D') return status::refused;
    const i8 nw = g.rows(), n = g.cols(), nm = marker_conflicts.size();
    if (parents.rows() < 2 || parents.cols() < n || animal_conflicts.rows() < 2 || animal_conflicts.cols() < n ||
        mask.size() < nw || nm > codes_per_word<W> * nw ||
        (compared && (compared->rows() < 2 || compared->cols() < n)))
        return status::bad_size;
    for (i8 a = 1; a <= n; ++a)
        if (parents(1, a) > n || parents(2, a) > n) return status::bad_size;

    marker_conflicts.fill(0);
    comparisons = 0;
    const bool trio = md == 'T';
    const W* m = mask.data();

    // One animal: pair tests with each known parent or one trio test; returns comparisons.
    auto animal = [&](i8 a, i4* mc) -> i4 {
        const i8 s = parents(1, a), d = parents(2, a);
        const W* o = g.col(a);
        auto pair = [&](i8 p, i8 e) {
            i8 b = 0;
            const i8 c = pair_words<W>(g.col(p), o, m, nw, nm, mc, compared ? &b : nullptr);
            animal_conflicts(e, a) += static_cast<i4>(c);
            if (compared) (*compared)(e, a) = static_cast<i4>(b);
        };
        if (s < 1 && d < 1) return 0;
        if (s >= 1 && d >= 1 && trio) {
            i8 bs = 0, bd = 0;
            const i8 c = trio_words<W>(g.col(s), g.col(d), o, m, nw, nm, mc, compared ? &bs : nullptr, &bd);
            animal_conflicts(1, a) += static_cast<i4>(c);
            animal_conflicts(2, a) += static_cast<i4>(c);
            if (compared) {
                (*compared)(1, a) = static_cast<i4>(bs);
                (*compared)(2, a) = static_cast<i4>(bd);
            }
            return 1;
        }
        if (s >= 1 && d >= 1) {
            i8 cs = 0, cd = 0, bs = 0, bd = 0;
            pair2_words<W>(g.col(s), g.col(d), o, m, nw, nm, mc, cs, cd, compared ? &bs : nullptr,
                           compared ? &bd : nullptr);
            animal_conflicts(1, a) += static_cast<i4>(cs);
            animal_conflicts(2, a) += static_cast<i4>(cd);
            if (compared) {
                (*compared)(1, a) = static_cast<i4>(bs);
                (*compared)(2, a) = static_cast<i4>(bd);
            }
            return 2;
        }
        i4 k = 0;
        if (s >= 1) { pair(s, 1); ++k; }
        if (d >= 1) { pair(d, 2); ++k; }
        return k;
    };

    // A count of 2 or more selects the parallel path, on the default team.
    const int team = threads < 2 ? 1 : threads_for(n, {.serial_below = 0});
    if (team < 2) {
        i4 k = 0;
        for (i8 a = 1; a <= n; ++a) k += animal(a, marker_conflicts.data());
        comparisons = k;
        return status::done;
    }
    bool failed = false;
#pragma omp parallel num_threads(team)
    {
        std::vector<i4> mc;
        bool ok = true;
        try {
            mc.assign(static_cast<std::size_t>(nm) + 1, 0);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        i4 k = 0;
        // Animals in shares handed out as threads come free (integer counts: any order).
#pragma omp for schedule(dynamic, 64) nowait
        for (i8 a = 1; a <= n; ++a)
            if (ok) k += animal(a, mc.data());
#pragma omp critical(kx_gpack_mendel_merge)
        {
            if (!ok) failed = true;
            for (i8 j = 0; ok && j < nm; ++j) marker_conflicts.data()[j] += mc[static_cast<std::size_t>(j)];
            comparisons += k;
        }
    }
    if (failed) {
        marker_conflicts.fill(0);
        comparisons = 0;
        return status::no_storage;
    }
    return status::done;
}

template i4 check_mendel<w32>(const Mat<w32>&, std::string_view, std::string_view, const Mat<i4>&, const Vec<w32>&,
                              Mat<i4>&, Vec<i4>&, i4&, i4, Mat<i4>*);
template i4 check_mendel<w64>(const Mat<w64>&, std::string_view, std::string_view, const Mat<i4>&, const Vec<w64>&,
                              Mat<i4>&, Vec<i4>&, i4&, i4, Mat<i4>*);

}  // namespace kx::gpack
