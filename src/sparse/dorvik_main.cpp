// DORVIK driver: dispatch of the options, layout check, timing; the ordering options 10
// and 70 and the symbolic factorization, option 20.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "sparse/detail/driver.hpp"
#include "sparse/solver/ordering.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/sort_mat.hpp"

namespace kx::dorvik {

// Runs one numbered option per call on a caller-supplied integer work array, with sizes and
// timings carried between calls in a dorvik_state. Option 10 or 70 must come first: it leaves two
// n-long permutation arrays at the front of the work array and a subscript capacity in W_S. Option
// 20 then builds the factor structure behind them and stores the final W_S and W_F. The remaining
// options derive their array positions from those two sizes, so a state and its work array belong
// together. Problems are reported through flag.
dorvik_state& dorvik_default_state() {
    static dorvik_state s;
    return s;
}

// opt_order writes and opt_read_order reads with this width, so changing the rule makes existing
// ordering files unreadable. Past the limit, a seven-digit n gives 8 columns.
int ord_field_width(i8 n) {
    if (n <= ord_field_limit) return 7;
    int d = 0;
    for (i8 v = n; v > 0; v /= 10) ++d;
    return d + 1;  // keep one blank between values
}

// Walks the pattern twice with the same lambda, first to count and then to store, and finally
// squeezes out duplicates in place. An entry (1,2) puts 2 in the list of 1 and 1 in the list of 2.
// adj_list therefore needs room for two ints per off-diagonal entry before duplicates go. On
// return count holds leftover marks, not degrees.
void dorvik_build_adjacency(i4 n, const i4* ia, const i4* ja, i4* adj_ptr, i4* adj_list, i4* count) {
    std::fill(count, count + n, 0);
    auto pass = [&](bool store) {
        for (i4 i = 1; i <= n; ++i)
            for (i4 k = ia[i - 1]; k < ia[i]; ++k) {
                const i4 c = ja[k - 1];
                // Both passes must skip the same entries, or the stored neighbours would overrun
                // the room counted for them.
                if (c == i || c < 1 || c > n) continue;
                if (store) {
                    adj_list[adj_ptr[i - 1] + count[i - 1] - 1] = c;
                    adj_list[adj_ptr[c - 1] + count[c - 1] - 1] = i;
                }
                ++count[i - 1];
                ++count[c - 1];
            }
    };
    pass(false);
    adj_ptr[0] = 1;
    for (i4 v = 1; v <= n; ++v) adj_ptr[v] = adj_ptr[v - 1] + count[v - 1];
    // The counts now become fill cursors, so they restart at zero.
    std::fill(count, count + n, 0);
    pass(true);
    // A position stored twice (its values add up) is one edge: each list keeps a neighbour
    // once, in the order first met (count marks the neighbours of the list at hand).
    std::fill(count, count + n, 0);
    // Compaction is in place: w never overtakes p, and old_begin keeps the start that adj_ptr[v -
    // 1] loses. With (1,2) stored twice and n = 2, adj_ptr goes from 1,3,5 to 1,2,3.
    i4 w = 1, old_begin = adj_ptr[0];
    for (i4 v = 1; v <= n; ++v) {
        const i4 old_end = adj_ptr[v];
        adj_ptr[v - 1] = w;
        for (i4 p = old_begin; p < old_end; ++p) {
            const i4 u = adj_list[p - 1];
            if (count[u - 1] == v) continue;
            count[u - 1] = v;
            adj_list[w++ - 1] = u;
        }
        old_begin = old_end;
    }
    adj_ptr[n] = w;
}

// The return value is the number of off-diagonal entries; the number of empty rows goes only into
// the warning.
i4 dorvik_count_empty_rows(i4 n, const i4* ia, const i4* ja, int io_unit) {
    i4 offdiag = 0, empty = 0;
    for (i4 i = 1; i <= n; ++i) {
        if (ia[i] == ia[i - 1]) ++empty;
        for (i4 k = ia[i - 1]; k < ia[i]; ++k)
            if (ja[k - 1] != i) ++offdiag;
    }
    if (empty > 0) fio::write_list(io_unit, "WARNING! ", empty, " empty rows");
    return offdiag;
}

// The start positions are 1-based. Copying runs upward, so overlapping ranges come out right only
// when the destination does not lie above the source.
void dorvik_copy_ints(i4 count, const i4* src, i4* dst, i8 src_start, i8 dst_start) {
    for (i4 k = 0; k < count; ++k) dst[dst_start - 1 + k] = src[src_start - 1 + k];
}

namespace detail {

// The tests build on each other: row pointers that start at 1 and never fall make M nonnegative,
// and the length test keeps the column scan inside ja. A matrix with n = 0 and ia[0] = 1 passes.
bool matrix_ok(i4 n, const i4* ia, std::span<const i4> ja, std::span<const r8> a, bool values) {
    if (n < 0 || ia[0] != 1) return false;
    for (i4 i = 1; i <= n; ++i)
        if (ia[i] < ia[i - 1]) return false;
    const i8 M = static_cast<i8>(ia[n]) - 1;
    if (M > static_cast<i8>(ja.size()) || (values && M > static_cast<i8>(a.size()))) return false;
    for (i8 k = 0; k < M; ++k)
        if (ja[static_cast<std::size_t>(k)] < 1 || ja[static_cast<std::size_t>(k)] > n) return false;
    return true;
}

// ---------------------------------------------------------------- option 10
void opt_order(Ctx& c) {
    const i8 n = c.n, M = c.M;
    if (!c.check_memory(2 * M + 7 * n + 2)) return;
    // Positions count ints from 1, after the 2n permutation values. For n = 3 and M = 5, adj_ptr
    // takes 7 to 10, adj_list 11 to 20 and the four scratch arrays 21 to 32, within the 33
    // requested.
    const i8 adj_ptr = 2 * n + 1, adj_list = 3 * n + 2, w1 = 2 * M + 3 * n + 2;
    dorvik_build_adjacency(c.n, c.ia, c.ja.data(), c.w.ip(adj_ptr), c.w.ip(adj_list), c.w.ip(w1));
    const r4 t0 = cpu_seconds();
    i4 S = 0;
    if (c.n >= 1) {
        const i8 w1p = w1;
        S = kolt::mmd_order(c.n, c.w.ip(adj_ptr), c.w.ip(adj_list), c.w.ip(n + 1), c.w.ip(1), 0, c.w.ip(w1p),
                            c.w.ip(w1p + n), c.w.ip(w1p + 2 * n), c.w.ip(w1p + 3 * n),
                            static_cast<i4>(std::max<i8>(ord_field_limit, n + 2)));
    }
    c.st.seti(W_S, S);
    c.st.addd(W_TORDER, static_cast<r8>(cpu_seconds() - t0));

    io::rewind(c.ioor);
    // This header is what opt_read_order checks first; n = 0 writes the header alone.
    fio::write_list(c.ioor, c.n, S);
    std::vector<i4> both(static_cast<std::size_t>(2 * n));
    for (i8 k = 1; k <= 2 * n; ++k) both[static_cast<std::size_t>(k - 1)] = c.w.i(k);
    char fmt[32];
    std::snprintf(fmt, sizeof fmt, "(10I%d)", ord_field_width(n));
    if (n > 0) fio::write(c.ioor, fmt, both);
}

// ---------------------------------------------------------------- option 70
void opt_read_order(Ctx& c) {
    if (!io::is_open(c.ioor)) {
        fio::write_list(c.io_unit, "error in unit IOOR ");
        c.flag = -2;
        return;
    }
    io::rewind(c.ioor);
    // Staying at 0 marks a header that could not be read; that case is refused below without a
    // message.
    int order = 0;
    {
        fio::ListReader r(c.ioor);
        if (r.get(order) == io::ReadStatus::Ok) {
            int S = c.st.geti(W_S);
            if (r.get(S) == io::ReadStatus::Ok) c.st.seti(W_S, S);
        }
    }
    if (order != c.n || order <= 0) {
        if (order != 0) {
            fio::write_list(c.io_unit, "incorrect size of permutation vector");
            fio::write_list(c.io_unit, "size ", order, " found; size ", c.n, " required");
        }
        c.flag = -1;
        return;
    }
    // 2n values in fields of fixed width, ten to a line
    const i8 n = c.n;
    const int wd = ord_field_width(n);
    // Values are collected here first, so that a bad field or a short file leaves the permutations
    // in the work array untouched.
    std::vector<i4> vals;
    vals.reserve(static_cast<std::size_t>(2 * n));
    std::string line;
    while (static_cast<i8>(vals.size()) < 2 * n && io::read_line(c.ioor, line) == io::ReadStatus::Ok) {
        for (int f = 0; f < 10 && static_cast<i8>(vals.size()) < 2 * n; ++f) {
            const std::size_t at = static_cast<std::size_t>(f * wd);
            // A line may hold fewer than ten fields; reading goes on with the next one. For n = 7
            // the 14 values take a line of ten and a line of four.
            if (at >= line.size()) break;
            long long v = 0;
            if (fio::read_int_field(std::string_view(line).substr(at, static_cast<std::size_t>(wd)), v) !=
                io::ReadStatus::Ok) {
                c.flag = -1;
                return;
            }
            vals.push_back(static_cast<i4>(v));
        }
    }
    if (static_cast<i8>(vals.size()) < 2 * n) {  // a short file is refused; the ordering is kept
        c.flag = -1;
        return;
    }
    for (i8 k = 1; k <= 2 * n; ++k) c.w.i(k) = vals[static_cast<std::size_t>(k - 1)];
}

// ---------------------------------------------------------------- option 20
void opt_symbolic(Ctx& c) {
    const i8 n = c.n, M = c.M;
    // Each retry starts from the top because every position after the subscripts shifts with S,
    // and the adjacency has to be rebuilt at its new place.
    for (;;) {
        const i8 S = c.st.geti(W_S);
        if (!c.check_memory(2 * M + 8 * n + 4 + S)) return;
        const r4 t0 = cpu_seconds();
        // The subscripts occupy S ints from 4n + 3. For n = 3, M = 5 and S = 4 they take 15 to 18,
        // adj_ptr 19 to 22, adj_list 23 to 32 and the scratch 33 to 41, within the 42 requested.
        const i8 adj_ptr = 4 * n + 3 + S, adj_list = 5 * n + 4 + S, w1 = 2 * M + 5 * n + 4 + S;
        dorvik_build_adjacency(c.n, c.ia, c.ja.data(), c.w.ip(adj_ptr), c.w.ip(adj_list), c.w.ip(w1));
        i4 F = c.st.geti(W_F), used = static_cast<i4>(S);
        const i4 sflag = kolt::symbolic_fact_compressed(c.n, c.w.ip(adj_ptr), c.w.ip(adj_list), c.w.ip(1),
                                                        c.w.ip(n + 1), c.w.ip(2 * n + 1), F, c.w.ip(3 * n + 2),
                                                        c.w.ip(4 * n + 3), used, c.w.ip(w1), c.w.ip(w1 + n),
                                                        c.w.ip(w1 + 2 * n));
        c.st.addd(W_TSYMB, static_cast<r8>(cpu_seconds() - t0));
        if (sflag == 1) {
            // the subscript capacity was too small: grow it and build the structure again
            const i8 grown = std::max<i8>({2 * S, S + n, 100});
            // Growth is strict, so the loop ends by success, lack of memory or this limit. From S
            // = 0 and n = 30 the capacity goes to 100, then 200.
            if (grown > INT_MAX / 2) {
                c.flag = 1;
                return;
            }
            c.st.seti(W_S, static_cast<i4>(grown));
            continue;
        }
        c.flag = sflag;
        if (sflag == 0) {
            // On success W_S changes meaning from capacity to the length in use, which Layout::of
            // relies on together with W_F.
            c.st.seti(W_S, used);
            c.st.seti(W_F, F);
        }
        return;
    }
}

}  // namespace detail

void dorvik_main(i4 option, i4 n, i4* ia, std::span<i4> ja, std::span<r8> a, r8* x, i4& flag,
                 int io_unit, int ioor, i4 work_size, i4& work_needed, i4* work, i4* ibuf, r8* wbuf,
                 i4 n_rhs_nz, i4 n_sol_req, const r8* rhs_values, i4 same_list, i4& rank, dorvik_state& st) {
    using namespace detail;
    flag = 0;
    const r4 t0 = cpu_seconds();
    if (!st.ratio_set) {
        st.words_per_real = 2;
        st.ratio_set = true;
    }
    Ctx c{option, n, ia, ja, a, x, flag, io_unit, ioor, work_size, work_needed, Work{work, work_size}, ibuf, wbuf,
          n_rhs_nz, n_sol_req, rhs_values, same_list, rank, st};
    // A negative n must not index ia; matrix_ok rejects it afterwards for the options that read
    // the matrix.
    c.M = n >= 0 ? static_cast<i8>(ia[n]) - 1 : 0;
    st.seti(W_M, static_cast<i4>(c.M));

    // The options that read the matrix take it only as it is: rows within ja and a, columns
    // within 1..n.
    const bool reads_pattern = option == 10 || option == 20 || option == 40 || option == 56 || option == 60 ||
                               option == 61;
    // Options 10 and 20 use the pattern alone, so the length of a is not tested for them.
    if (reads_pattern && !matrix_ok(n, ia, ja, a, option != 10 && option != 20)) {
        flag = -91;
        return;
    }
    switch (option) {
        case 10: opt_order(c); break;
        case 70: opt_read_order(c); break;
        case 20: opt_symbolic(c); break;
        default: {
            c.L = Layout::of(n, st.geti(W_S), st.geti(W_F));
            // Positions must fit 32 bits. The flag names the option, for example 401 for option
            // 40.
            if (c.L.E > INT_MAX || st.geti(W_S) < 0 || st.geti(W_F) < 0) {
                flag = option * 10 + 1;
                return;
            }
            switch (option) {
                case 40: opt_numeric(c); break;
                case 50: opt_solve(c); break;
                case 51: opt_sparse_setup(c); break;
                case 52: opt_sparse_solve(c); break;
                case 54: opt_det(c, false); break;
                case 55: opt_det(c, true); break;
                case 56: opt_checkb(c); break;
                case 60: opt_inverse_full(c); break;
                case 61: opt_inverse_inplace(c); break;
                case 72: opt_save_mem(c); break;
                case 73: opt_load_mem(c); break;
                case 74: opt_save_file(c); break;
                case 75: opt_load_file(c); break;
                case 80: opt_statistics(c); break;
                case 81: opt_layout(c); break;
                case 90: case 91: case 92: case 93: opt_inv_fact_t(c); break;
                case 95: case 96: case 97: case 98: opt_inv_fact(c); break;
                case 100: opt_fact(c); break;
                case 115: case 116: case 117: case 118: opt_inv_fact_block(c); break;
                default:
                    fio::write_list(io_unit, "option no. ", option, " not implemented");
                    flag = -99;
            }
        }
    }
    // The early returns above skip this, so refused calls add no time.
    if (!c.skip_total) st.addd(W_TTOTAL, static_cast<r8>(cpu_seconds() - t0));
}

}  // namespace kx::dorvik
