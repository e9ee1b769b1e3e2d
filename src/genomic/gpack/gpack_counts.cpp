// Per-marker allele, called and heterozygote counts, marker masks and per-animal called
// counts on packed matrices.
//
// The matrix drivers count in byte lanes: a word split into four sub-words (x >> 2s) & 0x0303..
// holds the fields s, s+4, s+8, .. one to a byte, so one add per sub-word counts
// sizeof(W) markers of an animal at once.  The lanes are flushed to the 32-bit counts every
// 127 animals, before a lane (at most 2 per animal) can overflow.
#include <algorithm>
#include <new>
#include <vector>

#include "genomic/gpack/gpack_kernels.hpp"
#include "util/threads.hpp"

namespace kx::gpack {

namespace {

// Status of the orientation of a counting kernel: "T" 0, "N" -2, anything else -1.
i4 count_letter(std::string_view orientation) {
    const char c = letter_of(orientation);
    return c == 'T' ? status::done : c == 'N' ? status::refused : status::bad_letter;
}

// Words that hold markers 1..m.
template <Word W> i8 words_for(i8 m) { return m > 0 ? (m - 1) / codes_per_word<W> + 1 : 0; }

enum : unsigned { kCalled = 1, kAlleles = 2, kHet = 4 };

// Adds the words x of one animal (ANDed with keep when given) to the byte lanes c, a, h of
// the counts What asks for.  Each holds four planes of nw words, plane s for sub-word s, so
// the loop runs along contiguous words; it is compiled for a wide vector unit as well as the
// base set.
template <Word W, unsigned What>
KX_GPACK_WIDE_CLONES void add_lanes(const W* x, const W* keep, i8 nw, W* c, W* a, W* h) {
    constexpr W L1 = static_cast<W>(~W{0} / 255);  // 0x0101..
    constexpr W L3 = static_cast<W>(L1 * 3);
    for (int s = 0; s < 4; ++s) {
        W* cs = (What & kCalled) != 0 ? c + s * nw : nullptr;
        W* as = (What & kAlleles) != 0 ? a + s * nw : nullptr;
        W* hs = (What & kHet) != 0 ? h + s * nw : nullptr;
        for (i8 w = 0; w < nw; ++w) {
            const W v = keep ? static_cast<W>(x[w] & keep[w]) : x[w];
            const W lanes = static_cast<W>((v >> (2 * s)) & L3);
            const W cal = static_cast<W>((lanes | (lanes >> 1)) & L1);
            if constexpr ((What & kCalled) != 0) cs[w] = static_cast<W>(cs[w] + cal);
            if constexpr ((What & kAlleles) != 0) {
                const W t = static_cast<W>((lanes ^ static_cast<W>(L1 << 1)) & static_cast<W>(cal * 3));
                as[w] = static_cast<W>(as[w] + (t & L1) + ((t >> 1) & L1));
            }
            if constexpr ((What & kHet) != 0) hs[w] = static_cast<W>(hs[w] + (lanes & (lanes >> 1) & L1));
        }
    }
}

// Called and heterozygous fields of one column of nw words.
template <Word W>
KX_GPACK_POPCNT_CLONES void column_called_het(const W* x, i8 nw, i8& called, i8& het) {
    i8 c = 0, h = 0;
    for (i8 w = 0; w < nw; ++w) {
        c += std::popcount(static_cast<W>((x[w] | (x[w] >> 1)) & low_bits<W>));
        h += std::popcount(static_cast<W>(x[w] & (x[w] >> 1) & low_bits<W>));
    }
    called = c;
    het = h;
}

template <Word W, unsigned What>
struct LaneCounts {
    static constexpr int flush_every = 127;
    i8 nw = 0, m = 0;
    std::vector<W> c, a, h;
    std::vector<i4> called, alleles, het;  // 0-based by marker
    int pending = 0;

    LaneCounts(i8 nwords, i8 markers) : nw(nwords), m(markers) {
        const auto lanes = static_cast<std::size_t>(4 * nw);
        const auto ms = static_cast<std::size_t>(m);
        if (What & kCalled) { c.assign(lanes, 0); called.assign(ms, 0); }
        if (What & kAlleles) { a.assign(lanes, 0); alleles.assign(ms, 0); }
        if (What & kHet) { h.assign(lanes, 0); het.assign(ms, 0); }
    }
    // Adds one animal's words x (ANDed with keep when given).
    void add(const W* x, const W* keep) {
        add_lanes<W, What>(x, keep, nw, c.data(), a.data(), h.data());
        if (++pending == flush_every) flush();
    }
    static void drain(std::vector<W>& acc, std::vector<i4>& out, i8 nw, i8 m) {
        constexpr i8 k = codes_per_word<W>;
        for (i8 w = 0; w < nw; ++w)
            for (int s = 0; s < 4; ++s) {
                W v = acc[static_cast<std::size_t>(s * nw + w)];
                for (i8 l = 0; v != 0; ++l, v = static_cast<W>(v >> 8)) {
                    const i8 j = k * w + 4 * l + s;  // 0-based marker
                    if (j < m) out[static_cast<std::size_t>(j)] += static_cast<i4>(v & 0xFFu);
                }
                acc[static_cast<std::size_t>(s * nw + w)] = 0;
            }
    }
    void flush() {
        if (What & kCalled) drain(c, called, nw, m);
        if (What & kAlleles) drain(a, alleles, nw, m);
        if (What & kHet) drain(h, het, nw, m);
        pending = 0;
    }
};

// Animals per share of the parallel loops: shares are handed out as threads come free, so a
// thread the system holds back delays one share, not a fixed part of the columns.
constexpr int animal_share = 64;

// Counts over the animals a with use(a), serially or over the current team; the outputs are
// already zeroed.  With ac and ah (0-based by animal) also the called and heterozygous fields
// of each counted column.  Returns -3 when work storage cannot be obtained.
template <Word W, unsigned What, class Use>
i4 count_markers(const Mat<W>& g, i8 m, const W* keep, Use use, i4 threads, i4* called, i4* alleles, i4* het,
                 i4* ac = nullptr, i4* ah = nullptr) {
    const i8 n = g.cols();
    const i8 nw = std::min<i8>(g.rows(), words_for<W>(m));
    if (nw == 0 || n == 0) return status::done;
    bool failed = false;
    auto merge = [&](LaneCounts<W, What>& lc) {
        lc.flush();
        for (i8 j = 0; j < m; ++j) {
            const auto u = static_cast<std::size_t>(j);
            if (What & kCalled) called[j] += lc.called[u];
            if (What & kAlleles) alleles[j] += lc.alleles[u];
            if (What & kHet) het[j] += lc.het[u];
        }
    };
    auto add = [&](LaneCounts<W, What>& lc, i8 a) {
        lc.add(g.col(a), keep);
        if (ac) {
            i8 c = 0, h = 0;
            column_called_het<W>(g.col(a), g.rows(), c, h);
            ac[a - 1] = static_cast<i4>(c);
            ah[a - 1] = static_cast<i4>(h);
        }
    };
    // A count of 2 or more selects the parallel path, on the default team.
    const int team = threads < 2 ? 1 : threads_for(n, {.serial_below = 0});
    if (team < 2) {
        try {
            LaneCounts<W, What> lc(nw, m);
            for (i8 a = 1; a <= n; ++a)
                if (use(a)) add(lc, a);
            merge(lc);
        } catch (const std::bad_alloc&) {
            return status::no_storage;
        }
        return status::done;
    }
#pragma omp parallel num_threads(team)
    {
        LaneCounts<W, What>* lc = nullptr;
        try {
            lc = new LaneCounts<W, What>(nw, m);
        } catch (const std::bad_alloc&) {
            lc = nullptr;
        }
#pragma omp for schedule(dynamic, animal_share) nowait
        for (i8 a = 1; a <= n; ++a)
            if (lc && use(a)) add(*lc, a);
#pragma omp critical(kx_gpack_count_merge)
        {
            if (lc) merge(*lc);
            else failed = true;
        }
        delete lc;
    }
    return failed ? status::no_storage : status::done;
}

// Called markers of one column x (ANDed with the mask m when given).
template <Word W>
KX_GPACK_POPCNT_CLONES i8 called_in_column(const W* x, const W* m, i8 nw) {
    i8 c = 0;
    if (m)
        for (i8 w = 0; w < nw; ++w) c += count_full_fields<W>(called_mask<W>(static_cast<W>(x[w] & m[w])));
    else
        for (i8 w = 0; w < nw; ++w) c += count_full_fields<W>(called_mask<W>(x[w]));
    return c;
}

template <Word W>
void field_walk(VecView<const W> row_view, i4 nwords, i8 m, auto per_field) {
    constexpr i8 k = codes_per_word<W>;
    const VecView<const W> row = row_view.rebase(1);
    const i8 nw = std::min<i8>(nwords, words_for<W>(m));
    for (i8 w = 1; w <= nw; ++w) {
        const W x = row(w);
        const i8 last = std::min<i8>(k, m - k * (w - 1));
        for (i8 f = 0; f < last; ++f) per_field(k * (w - 1) + f + 1, static_cast<unsigned>(x >> (2 * f)) & 3u);
    }
}

}  // namespace

template <Word W>
i4 allele_counts_row(VecView<const W> row, i4 nwords, std::string_view orientation, Vec<i4>& called, Vec<i4>& alleles) {
    if (const i4 st = count_letter(orientation)) return st;
    field_walk<W>(row, nwords, std::min(called.size(), alleles.size()), [&](i8 j, unsigned c) {
        if (c) ++called(j);
        alleles(j) += c == 1 ? 2 : c == 3 ? 1 : 0;
    });
    return status::done;
}

template <Word W>
i4 heterozygosity_counts_row(VecView<const W> row, i4 nwords, std::string_view orientation, Vec<i4>& het) {
    if (const i4 st = count_letter(orientation)) return st;
    field_walk<W>(row, nwords, het.size(), [&](i8 j, unsigned c) { het(j) += c == 3; });
    return status::done;
}

template <Word W>
i4 allele_counts(const Mat<W>& g, std::string_view orientation, Vec<i4>& called, Vec<i4>& alleles, i4 threads) {
    called.fill(0);
    alleles.fill(0);
    if (const i4 st = count_letter(orientation)) return st;
    if (alleles.size() < called.size() || words_for<W>(called.size()) > g.rows()) return status::bad_size;
    return count_markers<W, kCalled | kAlleles>(g, called.size(), nullptr, [](i8) { return true; }, threads,
                                                called.data(), alleles.data(), nullptr);
}

template <Word W>
i4 heterozygosity_counts(const Mat<W>& g, std::string_view orientation, Vec<i4>& het, i4 threads) {
    het.fill(0);
    if (const i4 st = count_letter(orientation)) return st;
    if (words_for<W>(het.size()) > g.rows()) return status::bad_size;  // more markers than a column holds
    return count_markers<W, kHet>(g, het.size(), nullptr, [](i8) { return true; }, threads, nullptr, nullptr,
                                  het.data());
}

template <Word W>
i4 marker_animal_counts(const Mat<W>& g, std::string_view orientation, Vec<i4>& called, Vec<i4>& alleles,
                        Vec<i4>& het, Vec<i4>& animal_called, Vec<i4>& animal_het, i4 threads) {
    called.fill(0);
    alleles.fill(0);
    het.fill(0);
    if (const i4 st = count_letter(orientation)) return st;
    const i8 m = called.size();
    const bool per_animal = !animal_called.empty() || !animal_het.empty();
    if (alleles.size() < m || het.size() < m || words_for<W>(m) > g.rows() ||
        (per_animal && (animal_called.size() < g.cols() || animal_het.size() < g.cols())))
        return status::bad_size;
    if (per_animal) {
        animal_called.fill(0);
        animal_het.fill(0);
    }
    return count_markers<W, kCalled | kAlleles | kHet>(g, m, nullptr, [](i8) { return true; }, threads,
                                                       called.data(), alleles.data(), het.data(),
                                                       per_animal ? animal_called.data() : nullptr,
                                                       per_animal ? animal_het.data() : nullptr);
}

template <Word W>
i4 allele_counts2(const Mat<W>& g, std::string_view orientation, const Vec<i4>& marker_use, const Vec<i4>& animal_use,
                  Vec<i4>& called, Vec<i4>& alleles, i4 threads) {
    called.fill(0);
    alleles.fill(0);
    if (const i4 st = count_letter(orientation)) return st;
    const i8 m = marker_use.size();
    if (called.size() < m || alleles.size() < m || animal_use.size() < g.cols() || words_for<W>(m) > g.rows())
        return status::bad_size;
    std::vector<W> keep;
    try {
        keep.assign(static_cast<std::size_t>(std::max<i8>(g.rows(), 1)), 0);
    } catch (const std::bad_alloc&) {
        return status::no_storage;
    }
    marker_select_mask<W>(static_cast<i4>(m), marker_use, static_cast<i4>(g.rows()), VecView<W>(keep));
    return count_markers<W, kCalled | kAlleles>(g, m, keep.data(), [&](i8 a) { return (animal_use(a) & 1) != 0; },
                                                threads, called.data(), alleles.data(), nullptr);
}

template <Word W>
void marker_keep_mask(i4 m, VecView<const i4> flag_view, i4 nwords, VecView<W> mask) {
    const VecView<const i4> flags = flag_view.rebase(1);
    detail::fill_field_mask<W>(m, nwords, mask, [&](i8 j) { return (flags(j) & 1) == 0; });
}

template <Word W>
i4 mask_markers(Mat<W>& g, std::string_view orientation, const Vec<W>& mask) {
    if (letter_of(orientation) != 'T') return status::bad_letter;
    if (mask.size() < g.rows()) return status::bad_size;
    for (i8 a = 1; a <= g.cols(); ++a) {
        W* x = g.col(a);
        for (i8 w = 0; w < g.rows(); ++w) x[w] &= mask.data()[w];
    }
    return status::done;
}

template <Word W>
i4 called_counts(const Mat<W>& g, std::string_view orientation, Vec<i4>& counts) {
    if (const i4 st = count_letter(orientation)) return st;
    if (counts.size() < g.cols()) return status::bad_size;
    for (i8 a = 1; a <= g.cols(); ++a) counts(a) = static_cast<i4>(called_in_column<W>(g.col(a), nullptr, g.rows()));
    return status::done;
}

template <Word W>
i4 called_counts(const Mat<W>& g, std::string_view orientation, const Vec<W>& mask, Vec<i4>& counts) {
    return called_counts<W>(g, orientation, mask, counts, 1);
}

template <Word W>
i4 called_counts(const Mat<W>& g, std::string_view orientation, const Vec<W>& mask, Vec<i4>& counts, i4 threads) {
    if (const i4 st = count_letter(orientation)) return st;
    if (counts.size() < g.cols() || mask.size() < g.rows()) return status::bad_size;
    const W* m = mask.data();
    const i8 n = g.cols();
    const int team = threads < 2 ? 1 : threads_for(n, {.serial_below = 0});
#pragma omp parallel for schedule(dynamic, animal_share) num_threads(team)
    for (i8 a = 1; a <= n; ++a) counts(a) = static_cast<i4>(called_in_column<W>(g.col(a), m, g.rows()));
    return status::done;
}

#define KX_GPACK_COUNTS(W)                                                                                       \
    template i4 allele_counts_row<W>(VecView<const W>, i4, std::string_view, Vec<i4>&, Vec<i4>&);                \
    template i4 heterozygosity_counts_row<W>(VecView<const W>, i4, std::string_view, Vec<i4>&);                  \
    template i4 allele_counts<W>(const Mat<W>&, std::string_view, Vec<i4>&, Vec<i4>&, i4);                       \
    template i4 heterozygosity_counts<W>(const Mat<W>&, std::string_view, Vec<i4>&, i4);                         \
    template i4 marker_animal_counts<W>(const Mat<W>&, std::string_view, Vec<i4>&, Vec<i4>&, Vec<i4>&, Vec<i4>&,  \
                                        Vec<i4>&, i4);                                                           \
    template i4 allele_counts2<W>(const Mat<W>&, std::string_view, const Vec<i4>&, const Vec<i4>&, Vec<i4>&,     \
                                  Vec<i4>&, i4);                                                                 \
    template void marker_keep_mask<W>(i4, VecView<const i4>, i4, VecView<W>);                                    \
    template i4 mask_markers<W>(Mat<W>&, std::string_view, const Vec<W>&);                                       \
    template i4 called_counts<W>(const Mat<W>&, std::string_view, Vec<i4>&);                                    \
    template i4 called_counts<W>(const Mat<W>&, std::string_view, const Vec<W>&, Vec<i4>&);                     \
    template i4 called_counts<W>(const Mat<W>&, std::string_view, const Vec<W>&, Vec<i4>&, i4);
KX_GPACK_COUNTS(w32)
KX_GPACK_COUNTS(w64)
#undef KX_GPACK_COUNTS

}  // namespace kx::gpack
