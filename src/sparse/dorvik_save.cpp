// DORVIK options 72/73 (memory images), 74/75 (file images), 81 (layout positions) and
// the export of the factor.
//
// The file holds one record per item: a size record (n, S, F as 64-bit integers), the
// 50 words of the state block, then perm, inv_perm, col_ptr, sub_ptr, subs, inv_pivots
// and factor_values, one record each.  The reader checks the sizes against the order it
// is given and every record's length, and refuses a file that does not match.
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
std::vector<Piece> pieces(const Ctx& c) {
    const i8 n = c.n, S = c.st.geti(W_S), F = c.st.geti(W_F);
    return {{c.L.perm, n},      {c.L.inv_perm, n}, {c.L.col_ptr, n + 1}, {c.L.sub_ptr, n + 1},
            {c.L.subs, S},      {c.L.P, 2 * n},    {c.L.Q, 2 * F}};
}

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

void opt_load_file(Ctx& c) {
    const int u = c.io_unit;
    std::vector<char> rec;
    auto read_exact = [&](std::size_t bytes) {
        return io::read_record_raw(u, rec) == io::ReadStatus::Ok && rec.size() == bytes;
    };
    if (!read_exact(3 * sizeof(i8))) {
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
    if (!read_exact(sizeof(c.st.word))) {
        c.flag = flag_mismatch;
        return;
    }
    State saved = c.st;
    std::memcpy(saved.word.data(), rec.data(), sizeof(saved.word));
    if (saved.geti(W_S) != sizes[1] || saved.geti(W_F) != sizes[2]) {
        c.flag = flag_mismatch;
        return;
    }
    if (!c.check_memory(L.E + 4)) return;
    c.L = L;
    const State before = c.st;
    c.st.word = saved.word;
    for (const Piece& p : pieces(c)) {
        if (!read_exact(static_cast<std::size_t>(p.len) * 4)) {
            c.st.word = before.word;  // a damaged file leaves the state block as it was
            c.flag = flag_mismatch;
            return;
        }
        if (p.len > 0) std::memcpy(c.w.ip(p.pos), rec.data(), rec.size());
    }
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
