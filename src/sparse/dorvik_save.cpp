// DORVIK options 72/73 (memory images), 74/75 (file images), 81 (layout positions) and
// the export of the factor.
//
// The file holds one record per item: a size record (n, S, F as 64-bit integers), the
// 50 words of the state block, then perm, inv_perm, col_ptr, sub_ptr, subs, inv_pivots
// and factor_values, one record each.  The reader checks the sizes against the order it
// is given and every record's length, reads everything, checks the factor structure, and
// only then fills the work vector and the state block; a file that does not match is
// refused with flag -4 and nothing changed.
#include <cmath>
#include <cstring>
#include <vector>

#include "sparse/detail/driver.hpp"
#include "util/io.hpp"

namespace kx::dorvik::detail {
namespace {

// The seven persistent arrays as (start position, length in words).
struct Piece {
    i8 pos, len;
};
std::vector<Piece> pieces(const Layout& L, i8 n, i8 S, i8 F) {
    return {{L.perm, n}, {L.inv_perm, n}, {L.col_ptr, n + 1}, {L.sub_ptr, n + 1}, {L.subs, S}, {L.P, 2 * n}, {L.Q, 2 * F}};
}
std::vector<Piece> pieces(const Ctx& c) { return pieces(c.L, c.n, c.st.geti(W_S), c.st.geti(W_F)); }

// Flag of a file or image that does not belong to this call.
constexpr i4 flag_mismatch = -4;

}  // namespace

void opt_save_mem(Ctx& c) {
    const i8 needed = c.L.E + 4;
    c.work_needed = static_cast<i4>(needed);
    if (c.work_size < needed) {
        c.flag = 7201;
        c.skip_total = true;
        return;
    }
    std::memcpy(c.wbuf, c.st.word.data(), sizeof(c.st.word));
    for (const Piece& p : pieces(c))
        if (p.len > 0) std::memcpy(c.ibuf + (p.pos - 1), c.w.ip(p.pos), static_cast<std::size_t>(p.len) * 4);
}

void opt_load_mem(Ctx& c) {
    std::memcpy(c.st.word.data(), c.wbuf, sizeof(c.st.word));
    c.L = Layout::of(c.n, c.st.geti(W_S), c.st.geti(W_F));
    if (!c.check_memory(c.L.E + 4)) return;
    for (const Piece& p : pieces(c))
        if (p.len > 0) std::memcpy(c.w.ip(p.pos), c.ibuf + (p.pos - 1), static_cast<std::size_t>(p.len) * 4);
}

void opt_save_file(Ctx& c) {
    const int u = c.io_unit;
    const i8 sizes[3] = {c.n, c.st.geti(W_S), c.st.geti(W_F)};
    io::write_record_parts(u, std::span<const io::Bytes>(std::vector<io::Bytes>{{sizes, sizeof(sizes)}}));
    io::write_record_parts(u, std::span<const io::Bytes>(std::vector<io::Bytes>{{c.st.word.data(), sizeof(c.st.word)}}));
    for (const Piece& p : pieces(c)) {
        const io::Bytes part{c.w.ip(p.pos), static_cast<std::size_t>(p.len) * 4};
        io::write_record_parts(u, std::span<const io::Bytes>(&part, 1));
    }
}

namespace {

// The persistent arrays of a file, as read (word counts from the sizes and n).
struct Image {
    std::vector<std::vector<char>> pieces;
    const i4* ints(std::size_t k) const { return reinterpret_cast<const i4*>(pieces[k].data()); }
};

// Whether the arrays of a file are a factor structure the options can use: perm a
// permutation of 1..n and inv_perm its inverse; col_ptr from 1, never decreasing, ending
// at F+1; each column's subscripts inside subs, increasing and below the diagonal.
bool structure_ok(const Image& img, i8 n, i8 S, i8 F) {
    const i4* perm = img.ints(0);
    const i4* inv = img.ints(1);
    const i4* cp = img.ints(2);
    const i4* sp = img.ints(3);
    const i4* subs = img.ints(4);
    for (i8 k = 1; k <= n; ++k) {
        const i8 p = perm[k - 1];
        if (p < 1 || p > n || inv[p - 1] != k) return false;
    }
    if (cp[0] != 1 || cp[n] != F + 1) return false;
    for (i8 j = 1; j <= n; ++j) {
        const i8 b = cp[j - 1], e = cp[j], s0 = sp[j - 1];
        if (e < b) return false;
        // (an empty column's subscript position is never read; the symbolic step leaves 0)
        if (e > b ? s0 < 1 || s0 - 1 + (e - b) > S : s0 < 0 || s0 > S + 1) return false;
        i8 prev = j;
        for (i8 q = 0; q < e - b; ++q) {
            const i8 r = subs[s0 - 1 + q];
            if (r <= prev || r > n) return false;
            prev = r;
        }
    }
    return true;
}

// Whether the statistics words of a saved state block are counts, sums and times the
// package could have written: finite, not negative, and counts within 2^53 (the report
// prints them as integers).
bool statistics_ok(const dorvik_state& st) {
    constexpr int counts[] = {W_NFACT, W_NSOLVE, W_NSPSOLVE, W_NDET, W_NINV, W_MAXRHS, W_MAXPATH};
    constexpr int reals[] = {W_TTOTAL, W_TORDER, W_TSYMB, W_TNUM,   W_TSOLVE,  W_TINV,
                             W_TSPSOLVE, W_SUMRHS, W_SUMSOL, W_SUMFPATH, W_SUMBPATH};
    for (int w : counts) {
        const r8 v = st.getd(w);
        if (!(v >= 0.0 && v <= 9007199254740992.0)) return false;
    }
    for (int w : reals)
        if (!(std::isfinite(st.getd(w)) && st.getd(w) >= 0.0)) return false;
    return true;
}

}  // namespace

void opt_load_file(Ctx& c) {
    const int u = c.io_unit;
    // Records are read whole; a record longer than what is left in the file is refused
    // before anything is allocated for it.
    std::vector<char> rec;
    auto read_exact = [&](std::vector<char>& into, std::size_t bytes) {
        return io::read_record_raw(u, into) == io::ReadStatus::Ok && into.size() == bytes;
    };
    if (!read_exact(rec, 3 * sizeof(i8))) {
        c.flag = flag_mismatch;
        return;
    }
    i8 sizes[3];
    std::memcpy(sizes, rec.data(), sizeof(sizes));
    if (sizes[0] != c.n || sizes[1] < 0 || sizes[2] < 0 || sizes[1] > INT_MAX || sizes[2] > INT_MAX) {
        c.flag = flag_mismatch;
        return;
    }
    const Layout L = Layout::of(c.n, sizes[1], sizes[2]);
    if (L.E + 4 > INT_MAX) {
        c.flag = 751;
        return;
    }
    if (!read_exact(rec, sizeof(c.st.word))) {
        c.flag = flag_mismatch;
        return;
    }
    dorvik_state saved = c.st;
    std::memcpy(saved.word.data(), rec.data(), sizeof(saved.word));
    if (saved.geti(W_S) != sizes[1] || saved.geti(W_F) != sizes[2] || !statistics_ok(saved)) {
        c.flag = flag_mismatch;
        return;
    }
    if (!c.check_memory(L.E + 4)) return;
    // Everything is read and checked before the work vector or the state block changes.
    const std::vector<Piece> want = pieces(L, c.n, sizes[1], sizes[2]);
    Image img;
    img.pieces.resize(want.size());
    for (std::size_t k = 0; k < want.size(); ++k)
        if (!read_exact(img.pieces[k], static_cast<std::size_t>(want[k].len) * 4)) {
            c.flag = flag_mismatch;
            return;
        }
    if (!structure_ok(img, c.n, sizes[1], sizes[2])) {
        c.flag = flag_mismatch;
        return;
    }
    c.L = L;
    c.st.word = saved.word;
    for (std::size_t k = 0; k < want.size(); ++k)
        if (want[k].len > 0) std::memcpy(c.w.ip(want[k].pos), img.pieces[k].data(), img.pieces[k].size());
}

void opt_layout(Ctx& c) {
    const i8 n = c.n;
    const i8 v[11] = {c.st.geti(W_S), c.st.geti(W_F), c.st.geti(W_MAXNEED), c.st.geti(W_M), 1, n + 1, 2 * n + 1,
                      3 * n + 2, 4 * n + 3, c.L.P, c.L.Q};
    for (int k = 0; k < 11; ++k) c.ibuf[k] = static_cast<i4>(v[k]);
}

}  // namespace kx::dorvik::detail

namespace kx::dorvik {

void dorvik_export_factor(i4 n, const i4* work, i8 col_ptr, i8 sub_ptr, i8 subs, i8 inv_pivots,
                          i8 factor_values, i4* ia, i4* ja, r8* a) {
    const detail::Work w{const_cast<i4*>(work), 0};
    auto ipiv = [&](i8 j) -> r8 { return w.d(inv_pivots + 2 * (j - 1)); };
    i8 next = 1;
    for (i4 j = 1; j <= n; ++j) {
        ia[j - 1] = static_cast<i4>(next);
        const r8 pj = ipiv(j);
        ja[next - 1] = j;
        a[next - 1] = pj != 0.0 ? 1.0 / pj : 0.0;
        ++next;
        const i4 p0 = w.i(col_ptr + j - 1), p1 = w.i(col_ptr + j), s0 = w.i(sub_ptr + j - 1);
        for (i4 p = p0; p < p1; ++p) {
            const i4 r = w.i(subs + s0 + (p - p0) - 1);
            ja[next - 1] = r;
            a[next - 1] = (pj != 0.0 && ipiv(r) != 0.0) ? -static_cast<r8>(w.d(factor_values + 2 * (p - 1))) : 0.0;
            ++next;
        }
    }
    ia[n] = static_cast<i4>(next);
}

}  // namespace kx::dorvik
