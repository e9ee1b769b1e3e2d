// Pedigree array basics: progeny lists, generation passes with the loop test, the pedigree
// text readers, the module timers, the free channel finder and small helpers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "pedigree/pedigree.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/threads.hpp"

namespace kx::ped {

ped_state& default_state() {
    static ped_state s;
    return s;
}

void progeny_lists(i4 n, const PedArray& ped, Vec<i4>& start, Vec<i4>& progeny) {
    n = std::max(n, 0);
    Vec<i4> c(n, 0);
    for (i4 i = 1; i <= n; ++i) {
        if (is_animal(ped(1, i), n)) ++c(ped(1, i));
        if (is_animal(ped(2, i), n)) ++c(ped(2, i));
    }
    start = Vec<i4>::bounds(0, n, 0);
    start(0) = 1;
    for (i4 k = 1; k <= n; ++k) start(k) = start(k - 1) + c(k);
    c.fill(0);
    progeny = Vec<i4>(std::max<i8>(start(n) - 1, 0), 0);
    for (i4 i = 1; i <= n; ++i)
        for (i4 r = 1; r <= 2; ++r) {
            const i4 p = ped(r, i);
            if (!is_animal(p, n)) continue;
            progeny(start(p - 1) + c(p)) = i;
            ++c(p);
        }
}

namespace {

/// Generations of a pedigree without loops in one pass over the progeny lists: an animal is
/// taken once all its known-parent links are met, with 1 + the larger generation of its
/// parents (0 without known parents).  The animals are taken generation by generation, the
/// progeny of one generation shared among threads: an animal becomes ready in the round of
/// its last parent, whatever the order, so the result does not depend on the threads.
/// False when some animal is never taken (a loop or a descendant of one); gen is then left
/// for the pass-by-pass walk below.
bool generations_in_one_pass(i4 n, const PedArray& ped, const Vec<i4>& start, const Vec<i4>& progeny,
                             Vec<i4>& gen) {
    std::vector<unsigned char> waiting(static_cast<size_t>(n) + 1, 0);  // known-parent links not yet met
    std::vector<i4> level, next;
    for (i4 i = 1; i <= n; ++i) {
        const int k = int(is_animal(ped(1, i), n)) + int(is_animal(ped(2, i), n));
        waiting[static_cast<size_t>(i)] = static_cast<unsigned char>(k);
        if (k == 0) {
            gen(i) = 0;
            level.push_back(i);
        }
    }
    i8 taken = 0;
    for (i4 g = 1; !level.empty(); ++g) {
        taken += static_cast<i8>(level.size());
        next.clear();
        const i8 L = static_cast<i8>(level.size());
#pragma omp parallel num_threads(threads_for(L, {.serial_below = 50001}))
        {
            std::vector<i4> mine;
#pragma omp for schedule(static) nowait
            for (i8 h = 0; h < L; ++h) {
                const i4 a = level[static_cast<size_t>(h)];
                for (i4 k = start(a - 1); k < start(a); ++k) {
                    const i4 c = progeny(k);
                    if (std::atomic_ref<unsigned char>(waiting[static_cast<size_t>(c)]).fetch_sub(1) == 1) {
                        gen(c) = g;
                        mine.push_back(c);
                    }
                }
            }
#pragma omp critical(ped_generations)
            next.insert(next.end(), mine.begin(), mine.end());
        }
        level.swap(next);
    }
    return taken == n;
}

}  // namespace

void pedigree_generations(i4 n, const PedArray& ped, const Vec<i4>& start, const Vec<i4>& progeny, Vec<i4>& gen,
                          i4& loop, Vec<char>* complete) {
    n = std::max(n, 0);
    gen = Vec<i4>(n, -1);
    // Without loops the pass-by-pass walk below ends with every animal complete and each at
    // the length of its longest line to a founder: the one-pass count gives the same.
    if (generations_in_one_pass(n, ped, start, progeny, gen)) {
        loop = 0;
        if (complete) *complete = Vec<char>::bounds(0, n, 1);
        return;
    }
    gen.fill(-1);
    std::vector<char> flag(static_cast<size_t>(n) + 1, 0);
    for (i4 i = 1; i <= n; ++i)
        if (!is_animal(ped(1, i), n) && !is_animal(ped(2, i), n)) gen(i) = 0;
    flag[0] = 1;
    i8 prev = 0;
    i4 g = 0;
    loop = 0;
    // The animals of generation g at the start of pass g are exactly the progeny given g in
    // the previous pass (or the founders for g = 0): the list is carried from pass to pass
    // instead of scanning all n numbers each time.
    std::vector<i4> list, nextlist;
    for (i4 i = 1; i <= n; ++i)
        if (gen(i) == 0) list.push_back(i);
    i8 incomplete = n;  // codes 1..n whose flag is false
    for (;;) {
        if (list.empty()) break;
        for (i4 a : list) {
            i4 s = ped(1, a), d = ped(2, a);
            if (s < 0 || s > n) s = 0;
            if (d < 0 || d > n) d = 0;
            if (flag[s] && flag[d] && !flag[a]) {
                flag[a] = 1;
                --incomplete;
            }
        }
        const i8 u = incomplete;
        if (u > 0 && u == prev) {
            loop = g;
            break;
        }
        ++g;
        nextlist.clear();
        for (i4 a : list)
            for (i4 k = start(a - 1); k < start(a); ++k) {
                const i4 c = progeny(k);
                if (gen(c) != g) nextlist.push_back(c);
                gen(c) = g;
            }
        std::sort(nextlist.begin(), nextlist.end());
        list.swap(nextlist);
        prev = u;
    }
    if (complete) {
        *complete = Vec<char>::bounds(0, n, 0);
        for (i4 i = 0; i <= n; ++i) (*complete)(i) = flag[i];
    }
}

namespace {

/// Calls take(k, id, sire, dam, text) for every record of an open pedigree text, k its line
/// number: one record per line, from the top; blank lines are skipped.  Stops at the first
/// line that does not hold three integers (a short line is not continued on the next one,
/// which would shift every later record) and returns that line (line 0 when every line was
/// read).  The channel is rewound.
template <class Take>
PedTextFault for_each_pedigree_record(int unit, Take&& take) {
    PedTextFault fault;
    io::rewind(unit);
    std::string_view line;
    for (i8 k = 1; io::read_line_view(unit, line) == io::ReadStatus::Ok; ++k) {
        if (line.find_first_not_of(" \t\r,") == std::string_view::npos) continue;
        i4 v[3] = {0, 0, 0};
        io::ReadStatus st = io::ReadStatus::Ok;
        bool slashed = false;
        {
            fio::ListReader r(line);
            for (i4& x : v)
                if (st == io::ReadStatus::Ok) st = r.get(x);
            slashed = r.slashed();
        }
        if (st != io::ReadStatus::Ok || slashed) {
            fault = {k, st == io::ReadStatus::Error ? "not three integers" : "fewer than three values",
                     std::string(line.substr(0, 80))};
            break;
        }
        take(k, v[0], v[1], v[2], line);
    }
    io::rewind(unit);
    return fault;
}

/// The first of a noted fault (a record that was read) and the line that stopped the reading.
void first_fault(PedTextFault& noted, PedTextFault&& stop, PedTextFault* out) {
    if (out) *out = noted.line > 0 ? std::move(noted) : std::move(stop);
}

}  // namespace

void scan_pedigree_file(int unit, i4& largest_id, i4& largest_code, PedTextFault* fault) {
    largest_id = 0;
    largest_code = 0;
    PedTextFault noted;
    PedTextFault stop = for_each_pedigree_record(unit, [&](i8 k, i4 id, i4 s, i4 d, std::string_view text) {
        if (id < 1 && noted.line == 0) noted = {k, "id below 1", std::string(text.substr(0, 80))};
        largest_id = std::max(largest_id, id);
        largest_code = std::max({largest_code, id, s, d});
    });
    first_fault(noted, std::move(stop), fault);
}

void read_pedigree_columns(int unit, PedArray& ped, PedTextFault* fault, i4 largest_parent) {
    const i4 n = ncols(ped);
    std::vector<char> seen(static_cast<size_t>(std::max(n, 0)) + 1, 0);
    PedTextFault noted;
    PedTextFault stop = for_each_pedigree_record(unit, [&](i8 k, i4 id, i4 s, i4 d, std::string_view text) {
        if (noted.line == 0 && std::max(s, d) > largest_parent)
            noted = {k, "parent code " + std::to_string(std::max(s, d)) + " beyond the last code " +
                            std::to_string(largest_parent),
                     std::string(text.substr(0, 80))};
        if (id < 1 && noted.line == 0) noted = {k, "id below 1", std::string(text.substr(0, 80))};
        if (!is_animal(id, n)) return;
        if (seen[static_cast<size_t>(id)] && noted.line == 0)
            noted = {k, "id " + std::to_string(id) + " given again", std::string(text.substr(0, 80))};
        seen[static_cast<size_t>(id)] = 1;
        ped(1, id) = s;
        ped(2, id) = d;
    });
    first_fault(noted, std::move(stop), fault);
}

// ---- timers -------------------------------------------------------------------------------

double tick_seconds(i4 start, i4 now, i4 rate, i4 max) {
    if (rate <= 0) return 0.0;
    if (now >= start) return static_cast<double>(static_cast<i8>(now) - start) / rate;
    return static_cast<double>(static_cast<i8>(now) + max - start) / rate;
}

namespace {

bool restart_key(std::string_view key) {
    const std::string_view k = key.substr(0, 3);
    return k == "sta" || k == "beg";
}

void timer_start(std::string_view key, i4& start) {
    if (start == 0 || restart_key(key)) start = clk::tick_count();
}

double timer_stop(std::string_view key, i4& start) {
    if (start == 0) start = clk::tick_count();
    if (restart_key(key)) {
        start = clk::tick_count();
        return 0.0;
    }
    return tick_seconds(start, clk::tick_count(), clk::tick_rate(), clk::tick_max());
}

}  // namespace

void pedsub_timer_start(std::string_view key, ped_state& st) { timer_start(key, st.timer_start); }
double pedsub_timer_stop(std::string_view key, ped_state& st) { return timer_stop(key, st.timer_start); }
void phase_timer_start(std::string_view key, ped_state& st) { timer_start(key, st.phase_start); }
double phase_timer_stop(std::string_view key, ped_state& st) { return timer_stop(key, st.phase_start); }

int pedsub_free_channel(int low, int high, bool downward) {
    if (low > high) return -1;
    const int u = io::free_unit(low, high, downward);
    return u == io::NO_UNIT ? -1 : u;
}

// ---- helpers ------------------------------------------------------------------------------

namespace {

/// 4 / (Mendelian sampling variance) * scale, before rounding.  A parent code outside
/// 1..n counts as unknown (F is not read there).
r8 inv_msv_value(i4 i, i4 n, const PedArray& ped, const InbVec& F, r8 scale) {
    if (i <= 0 || i > n) return scale;
    const i4 s = ped(1, i), t = ped(2, i);
    const r8 ts = is_animal(s, n) ? 1.0 - F(s) : 2.0;
    const r8 tt = is_animal(t, n) ? 1.0 - F(t) : 2.0;
    return std::round(4.0 * scale / (ts + tt));
}

}  // namespace

i4 inv_msv_x1000(i4 i, i4 n, const PedArray& ped, const InbVec& F) {
    return static_cast<i4>(inv_msv_value(i, n, ped, F, 1000.0));
}

r8 inv_msv_rounded(i4 i, i4 n, const PedArray& ped, const InbVec& F) { return inv_msv_value(i, n, ped, F, 1.0); }

void grow_int_pair(Vec<i4>& a, Vec<i4>& b, i4& size, i4& status) {
    if (a.empty() || b.empty()) {
        status = -1;
        return;
    }
    if (a.size() != b.size()) {
        status = -2;
        return;
    }
    if (static_cast<i8>(size) * 2 > std::numeric_limits<i4>::max()) {
        status = 2;
        return;
    }
    status = 1;
    const i8 lb = a.lb();
    for (Vec<i4>* v : {&a, &b}) {
        Vec<i4> t = Vec<i4>::bounds(lb, lb + 2 * static_cast<i8>(size) - 1, 0);
        for (i8 k = lb; k <= v->ub() && k < lb + size; ++k) t(k) = (*v)(k);
        *v = std::move(t);
    }
    size *= 2;
    status = 0;
}

void insertion_sort_pair(i8 first, i8 last, Vec<i4>& key, Vec<i4>& companion) {
    for (i8 i = first + 1; i <= last; ++i) {
        const i4 k = key(i), c = companion(i);
        i8 j = i - 1;
        while (j >= first && key(j) > k) {
            key(j + 1) = key(j);
            companion(j + 1) = companion(j);
            --j;
        }
        key(j + 1) = k;
        companion(j + 1) = c;
    }
}

Mat<r8> chol_fn_tol(const Mat<r8>& A, r8 tol, i4* rank) {
    const i8 n = A.rows();
    Mat<r8> L(A.rows(), A.cols(), 0.0);
    for (i8 j = 1; j <= n && j <= A.cols(); ++j)
        for (i8 i = j; i <= n; ++i) L(i, j) = A(i, j);
    i4 r = 0;
    for (i8 i = 1; i <= n; ++i) {
        r8 e = L(i, i);
        for (i8 k = 1; k < i; ++k) e -= L(i, k) * L(i, k);
        if (std::abs(e) < tol) {
            for (i8 j = i; j <= n; ++j) L(j, i) = 0.0;
            for (i8 j = 1; j <= i; ++j) L(i, j) = 0.0;
            continue;
        }
        const r8 sq = std::sqrt(e);
        L(i, i) = sq;
        ++r;
        for (i8 j = i + 1; j <= n; ++j) {
            r8 t = L(j, i);
            for (i8 k = 1; k < i; ++k) t -= L(j, k) * L(i, k);
            L(j, i) = t / sq;
        }
    }
    if (rank) *rank = r;
    return L;
}

}  // namespace kx::ped
