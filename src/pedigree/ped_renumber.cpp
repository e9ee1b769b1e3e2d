// Renumbering a pedigree so that parents come before their progeny.
#include <algorithm>

#include "pedigree/pedigree.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::ped {

// Gives animals new numbers above those of their parents and rewrites the parent table in those
// numbers. newc(old) holds the new number, with 0 for not numbered, and counter the last number
// handed out. The within-family orders share one depth-first walk and differ in the sequence of
// starting animals, while the generation order needs just a counting sort. renumber_pedigree goes
// from progeny lists to generations, numbering and the new table, and returns a nonzero status
// before writing the table when a loop or an unnumbered animal turns up.
bool number_parents_first(i4 code, const PedArray& ped, i4 n, Vec<i4>& newc, i4& counter,
                          std::vector<char>* failed) {
    // Explicit depth-first walk: a frame is (code, next parent row to visit).  The order of
    // numbering is that of the recursion "sire's ancestry, dam's ancestry, then the code".
    // The codes of the open frames carry the mark on_path in newc; meeting one again is a
    // loop, and the whole chain is then left unnumbered (and marked failed so no later walk
    // retries it).
    constexpr i4 on_path = -1;
    if (code <= 0 || code > n || newc(code) >= 1) return true;
    auto bad = [&](i4 c) { return failed && (*failed)[static_cast<size_t>(c)] != 0; };
    struct Frame { i4 code; i4 row; };
    static thread_local std::vector<Frame> stack;  // kept between calls: no allocation per walk
    stack.clear();
    // The parents' records are fetched ahead when a code is opened: the dam's line is read
    // from memory while the sire's is walked.
    auto open = [&](i4 c) {
        newc(c) = on_path;
        for (i4 r = 1; r <= 2; ++r) {
            const i4 p = ped(r, c);
            if (p >= 1 && p <= n) {
                __builtin_prefetch(&newc(p));
                __builtin_prefetch(&ped(1, p));
            }
        }
        stack.push_back({c, 1});
    };
    bool loop = bad(code);
    if (!loop) open(code);
    while (!stack.empty() && !loop) {
        Frame& f = stack.back();
        if (f.row <= 2) {
            const i4 p = ped(f.row, f.code);
            // The row moves on before open, whose push_back may relocate the frames and leave f
            // dangling.
            ++f.row;
            if (p <= 0 || p > n) continue;
            const i4 v = newc(p);
            if (v >= 1) continue;
            // A parent that failed in an earlier walk counts as a loop too, so its descendants
            // stay unnumbered. With 1 and 2 each other's sire, opening 1 then 2 meets 1 with mark
            // -1: both go back to 0 and counter is unchanged.
            if (v == on_path || bad(p)) {
                loop = true;
                break;
            }
            open(p);
            continue;
        }
        newc(f.code) = ++counter;
        stack.pop_back();
    }
    if (!loop) return true;
    if (failed) (*failed)[static_cast<size_t>(code)] = 1;
    for (const Frame& f : stack) {
        newc(f.code) = 0;
        if (failed) (*failed)[static_cast<size_t>(f.code)] = 1;
    }
    return false;
}

// Takes n from the size of newc, which must come in sized, with 0 for codes not yet numbered.
// Without a failed list, a later call into the same loop walks it again.
bool number_parents_first_unbounded(i4 code, const PedArray& ped, Vec<i4>& newc, i4& counter) {
    return number_parents_first(code, ped, static_cast<i4>(newc.size()), newc, counter);
}

namespace {

/// Parents of a (sire's line first), then a itself, unless a loop is met.
void number_animal(i4 a, const PedArray& ped, i4 n, Vec<i4>& newc, i4& counter, std::vector<char>& failed) {
    if (!is_animal(a, n) || newc(a) >= 1 || failed[static_cast<size_t>(a)]) return;
    number_parents_first(a, ped, n, newc, counter, &failed);
}

}  // namespace

// Starts in increasing code. With n = 4, if 1 has parents 3 and 4 and there are no other links,
// the numbers go 3 -> 1, 4 -> 2, 1 -> 3, 2 -> 4.
void renumber_within_family(i4 n, const PedArray& ped, Vec<i4>& newc, i4& counter) {
    newc = Vec<i4>(std::max(n, 0), 0);
    counter = 0;
    std::vector<char> failed(static_cast<size_t>(std::max(n, 0)) + 1, 0);
    for (i4 i = 1; i <= n; ++i) number_animal(i, ped, n, newc, counter, failed);
}

// Quicksort down to short parts, then one insertion sort over the whole range. Equal keys keep
// their order when the range has fewer than 12 elements; with more, partitioning may reorder them.
void sort_keys_with_companion(i8 low, i8 high, Vec<i4>& keys, Vec<i4>& companion) {
    if (high - low >= 11) {
        // Going on with the smaller part at least halves the open range at each push, so the depth
        // stays within log2 of the length and 64 entries suffice.
        i8 stack[64][2];
        i8 sp = 0;
        i8 lo = low, hi = high;
        for (;;) {
            const i4 pivot = keys((lo + hi) / 2);
            i8 i = lo, j = hi;
            for (;;) {
                while (keys(i) < pivot) ++i;
                while (keys(j) > pivot) --j;
                if (j <= i) break;
                std::swap(keys(i), keys(j));
                std::swap(companion(i), companion(j));
                ++i;
                --j;
            }
            // left part [lo, i-1], right part [j+1, hi]: push the larger, go on with the smaller
            if (hi - j < i - lo) {
                if (i - lo > 10) {
                    stack[sp][0] = lo;
                    stack[sp][1] = i - 1;
                    ++sp;
                }
                lo = j + 1;
            } else {
                if (hi - j > 10) {
                    stack[sp][0] = j + 1;
                    stack[sp][1] = hi;
                    ++sp;
                }
                hi = i - 1;
            }
            if (hi - lo < 11) {
                if (sp == 0) break;
                --sp;
                lo = stack[sp][0];
                hi = stack[sp][1];
            }
        }
    }
    insertion_sort_pair(low, high, keys, companion);
}

void renumber_within_family_lap(i4 n, const PedArray& ped, const Vec<i4>& gen, Vec<i4>& newc, i4& counter) {
    n = std::max(n, 0);
    Vec<i4> keys(n), comp(n);
    for (i4 i = 1; i <= n; ++i) {
        keys(i) = gen(i);
        comp(i) = i;
    }
    sort_keys_with_companion(1, n, keys, comp);
    newc = Vec<i4>(n, 0);
    counter = 0;
    std::vector<char> failed(static_cast<size_t>(n) + 1, 0);
    // Runs from the back of the sorted list, so the latest generation starts first and pulls its
    // ancestors in ahead of unrelated older animals.
    for (i4 k = n; k >= 1; --k) number_animal(comp(k), ped, n, newc, counter, failed);
}

void renumber_by_generation(i4 n, const PedArray& ped, const Vec<i4>& gen, Vec<i4>& newc, i4& counter) {
    n = std::max(n, 0);
    newc = Vec<i4>(n, 0);
    counter = 0;
    i4 G = -1;
    for (i4 i = 1; i <= n; ++i) G = std::max(G, gen(i));
    // One counting pass instead of G scans: animals of generation g in increasing code.
    Vec<i8> first = Vec<i8>::bounds(0, G + 1, 0);
    // Counts are stored one place up, so that after the running sum first(g) is the number of
    // animals in generations below g. For gen = 1, 0, 1, 0 the sums are 0, 2, 4 and newc becomes
    // 3, 1, 4, 2. A negative generation leaves newc at 0.
    for (i4 i = 1; i <= n; ++i)
        if (gen(i) >= 0) ++first(gen(i) + 1);
    for (i4 g = 1; g <= G + 1; ++g) first(g) += first(g - 1);
    for (i4 i = 1; i <= n; ++i)
        if (gen(i) >= 0) newc(i) = static_cast<i4>(++first(gen(i)));
    for (i4 i = 1; i <= n; ++i)
        if (newc(i) >= 1) ++counter;
}

// Like the lap order it starts from the latest generation, but animals of one generation start in
// increasing code, at the price of one scan of n per generation.
void renumber_within_family_by_generation(i4 n, const PedArray& ped, const Vec<i4>& gen, Vec<i4>& newc,
                                          i4& counter) {
    n = std::max(n, 0);
    newc = Vec<i4>(n, 0);
    counter = 0;
    i4 G = -1;
    for (i4 i = 1; i <= n; ++i) G = std::max(G, gen(i));
    std::vector<char> failed(static_cast<size_t>(n) + 1, 0);
    for (i4 g = G; g >= 0; --g)
        for (i4 i = 1; i <= n; ++i)
            if (gen(i) == g) number_animal(i, ped, n, newc, counter, failed);
}

// rped must already have n columns. They are cleared first because a code without a number writes
// nothing; parent codes outside 1..n become 0.
void apply_renumbering(i4 n, const Vec<i4>& newc, const PedArray& ped, PedArray& rped) {
    for (i4 c = 1; c <= n; ++c) rped(1, c) = rped(2, c) = 0;
    for (i4 i = 1; i <= n; ++i) {
        if (newc(i) < 1) continue;
        for (i4 r = 1; r <= 2; ++r) {
            const i4 p = ped(r, i);
            rped(r, newc(i)) = is_animal(p, n) ? newc(p) : 0;
        }
    }
}

void apply_renumbering_mf(i4 n, const Vec<i4>& newc, const PedArray& ped, PedArray& rped, i4 m) {
    for (i4 c = 1; c <= n + m; ++c) rped(1, c) = rped(2, c) = 0;
    for (i4 i = 1; i <= n; ++i) {
        if (newc(i) < 1) continue;
        for (i4 r = 1; r <= 2; ++r) {
            const i4 p = ped(r, i);
            // Metafounders move to the front: with n = 5 and m = 2, parent code 6 becomes 1 and
            // the animal with new number 3 becomes 5. Each animal parent must be numbered, since
            // newc(p) = 0 would give m, a metafounder's number.
            rped(r, m + newc(i)) = is_animal(p, n) ? m + newc(p) : (p <= 0 ? 0 : p - n);
        }
    }
}

void apply_renumbering_keep_groups(i4 n, const Vec<i4>& newc, const PedArray& ped, PedArray& rped, i4 m) {
    for (i4 c = 1; c <= n + m; ++c) rped(1, c) = rped(2, c) = 0;
    for (i4 i = 1; i <= n; ++i) {
        if (newc(i) < 1) continue;
        for (i4 r = 1; r <= 2; ++r) {
            const i4 p = ped(r, i);
            // Animals stay in 1..n here, so group codes above n need no shift and pass through.
            rped(r, newc(i)) = is_animal(p, n) ? newc(p) : p;
        }
    }
}

// sires and dams must come in sized for the new numbers; they are cleared, not resized.
void apply_renumbering_split(i4 n, const Vec<i4>& newc, const PedArray& ped, Vec<i4>& sires, Vec<i4>& dams) {
    sires.fill(0);
    dams.fill(0);
    for (i4 i = 1; i <= n; ++i) {
        if (newc(i) < 1) continue;
        sires(newc(i)) = is_animal(ped(1, i), n) ? newc(ped(1, i)) : 0;
        dams(newc(i)) = is_animal(ped(2, i), n) ? newc(ped(2, i)) : 0;
    }
}

// Values of renumbering other than 2 and 3 select the generation order; method 2 does not use gen.
void renumber_with(i4 renumbering, i4 n, const PedArray& ped, const Vec<i4>& gen, Vec<i4>& newc, i4& counter,
                   i4 verbosity) {
    if (renumbering == 3) {
        if (verbosity > 0) io::write_text(io::STDOUT, "    method = renumber within family with lap");
        renumber_within_family_lap(n, ped, gen, newc, counter);
    } else if (renumbering == 2) {
        if (verbosity > 0) io::write_text(io::STDOUT, "    method = renumber renumber within family");
        renumber_within_family(n, ped, newc, counter);
    } else {
        if (verbosity > 0) io::write_text(io::STDOUT, "    method = renumber based on generation");
        renumber_by_generation(n, ped, gen, newc, counter);
    }
}

void renumber_pedigree(const PedArray& ped, i4& status, i4 verbosity, i4 renumbering, PedArray& rped,
                       Vec<i4>& newc, const Mat<r8>* gamma, ped_state& st) {
    const i4 n = ncols(ped);
    // Gamma serves here just for its row count m; its values are not read.
    const i4 m = gamma ? static_cast<i4>(gamma->rows()) : 0;
    pedsub_timer_start("start", st);
    if (verbosity > 0) io::write_text(io::STDOUT, "  - renumbering animal IDs");
    Vec<i4> start, progeny, gen;
    i4 loop = 0;
    progeny_lists(n, ped, start, progeny);
    pedigree_generations(n, ped, start, progeny, gen, loop);
    if (loop != 0) {
        status = 1;
        return;
    }
    if (verbosity > 0) {
        i4 G = 0;
        for (i4 i = 1; i <= n; ++i) G = std::max(G, gen(i));
        fio::write(io::STDOUT, "(A,I0)", "  - maximum generation = ", G);
    }
    i4 counter = 0;
    renumber_with(renumbering, n, ped, gen, newc, counter, verbosity);
    // Catches loops that the test above does not report: with 1 and 2 each other's sire and no
    // founder, the generation walk has nothing to start from and returns loop 0, but no animal
    // gets a number and counter stays 0.
    if (counter != n) {
        status = 2;
        return;
    }
    rped = PedArray(2, n + m, 0);
    if (m == 0)
        apply_renumbering(n, newc, ped, rped);
    else
        apply_renumbering_mf(n, newc, ped, rped, m);
    const double sec = pedsub_timer_stop("stop", st);
    if (verbosity > 0) fio::write(io::STDOUT, "(A,F6.1,A)", "  - renumbering done; elapsed time=", sec, " sec.");
    status = 0;
}

}  // namespace kx::ped
