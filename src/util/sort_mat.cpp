/*
 * Sorts the columns of an integer table in place by the values in chosen key rows, each compared
 * as an integer, a real or text. sortmat checks its arguments, then runs a quicksort that swaps
 * whole columns, so columns with equal keys may change order. It shares compare_keys with
 * sortmat_compare, where 1 means less, 2 equal and 3 greater. Two small helpers, for splitting
 * words and reading CPU time, stand apart from the sort.
 */
#include "util/sort_mat.hpp"

#include <algorithm>
#include <cstring>

#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx {
namespace {

// Key type of key row k (0-based): its letter, or 'i' beyond the types text.
inline char type_of(std::optional<std::string_view> types, std::size_t k) {
    return (types && k < types->size()) ? (*types)[k] : 'i';
}

inline int compare_word(i4 a, i4 b, char type) {
    switch (type) {
        case 'r': {
            float fa, fb;
            std::memcpy(&fa, &a, 4);
            std::memcpy(&fb, &b, 4);
            if (fa < fb) return 1;
            if (fa > fb) return 3;
            return 2;
        }
        case 'a': {
            unsigned char ca[4], cb[4];
            std::memcpy(ca, &a, 4);
            std::memcpy(cb, &b, 4);
            // Unsigned bytes in memory order, so the first character decides whatever the
            // machine's byte order.
            for (int i = 0; i < 4; ++i) {
                if (ca[i] < cb[i]) return 1;
                if (ca[i] > cb[i]) return 3;
            }
            return 2;
        }
        default:
            return a < b ? 1 : (a > b ? 3 : 2);
    }
}

// Compares key values given by accessor functions.
template <class A, class B>
i4 compare_keys(std::size_t nkeys, A a, B b, bool descending, std::optional<std::string_view> types) {
    int r = 2;
    for (std::size_t k = 0; k < nkeys && r == 2; ++k) r = compare_word(a(k), b(k), type_of(types, k));
    // 4 - r swaps 1 and 3 and leaves 2, so equal stays equal in descending order.
    return descending ? 4 - r : r;
}

}  // namespace

i4 sortmat_compare(std::span<const i4> a, std::span<const i4> b, bool descending,
                   std::optional<std::string_view> types) {
    // Extra values in the longer span are ignored; with no common key the result is 2.
    const std::size_t nkeys = std::min(a.size(), b.size());
    return compare_keys(nkeys, [&](std::size_t k) { return a[k]; }, [&](std::size_t k) { return b[k]; },
                        descending, types);
}

void sortmat(Mat<i4>& table, std::span<const i4> keys, std::optional<i4> n_opt,
             std::optional<std::string_view> order, std::optional<std::string_view> types) {
    bool descending = false;
    if (order) {
        // Only the first letter counts, and an empty text is refused like a wrong letter. No order
        // at all means ascending.
        const char c = order->empty() ? ' ' : order->front();
        if (c != 'a' && c != 'd') stop("sortmat: sort order is either 'a' for ascending or 'd' for descending");
        descending = c == 'd';
    }
    const std::size_t nkeys = keys.size();
    // A short types text only prints this message; the keys it does not cover are compared as
    // integers.
    if (types && types->size() < nkeys)
        fio::print("sortmat: ordering types of wrong length:'\\", static_cast<i4>(types->size()), "<",
                   static_cast<i4>(nkeys));
    if (types)
        for (std::size_t k = 0; k < nkeys && k < types->size(); ++k) {
            const char c = (*types)[k];
            if (c != 'i' && c != 'a' && c != 'r') stop("sortmat: types should contain only characters 'iar'");
        }
    const i8 m = table.rows();
    // The comparisons below index columns with these rows unchecked, so their range must be
    // settled here.
    for (i4 r : keys)
        if (r < 1 || r > m)
            stop(fio::list_text("sortmat: key row", r, "outside the table rows 1 to", static_cast<i4>(m)));
    const i8 n = n_opt ? *n_opt : table.cols();
    if (n < 0 || n > table.cols())
        stop(fio::list_text("sortmat: record count", n, "outside 0 to", static_cast<i8>(table.cols())));
    // Placed after the checks, so bad arguments are reported for short tables too.
    if (n < 2) return;

    std::vector<i4> pivot(nkeys), swap(static_cast<std::size_t>(m));
    auto col = [&](i8 j) { return table.col(j); };
    auto cmp_pivot = [&](i8 j) {
        const i4* c = col(j);
        return compare_keys(
            nkeys, [&](std::size_t k) { return c[keys[k] - 1]; }, [&](std::size_t k) { return pivot[k]; },
            descending, types);
    };

    // Explicit interval stack.  The larger part waits and the smaller is sorted next, so
    // at most log2(n) intervals are pending (the middle-column pivot is kept).
    constexpr int kMaxStack = 100;
    i8 stl[kMaxStack], str[kMaxStack];
    int top = 0;
    stl[top] = 1;
    str[top] = n;
    ++top;
    while (top > 0) {
        --top;
        i8 l = stl[top], r = str[top];
        while (l < r) {
            const i4* pc = col(l + (r - l) / 2);
            // A copy of the key values, since the pivot column itself may be swapped away.
            for (std::size_t k = 0; k < nkeys; ++k) pivot[k] = pc[keys[k] - 1];
            i8 i = l, j = r;
            for (;;) {
                while (cmp_pivot(i) == 1) ++i;
                while (cmp_pivot(j) == 3) --j;
                if (j < i) break;
                if (i != j) {
                    std::memcpy(swap.data(), col(i), static_cast<std::size_t>(m) * 4);
                    std::memcpy(col(i), col(j), static_cast<std::size_t>(m) * 4);
                    std::memcpy(col(j), swap.data(), static_cast<std::size_t>(m) * 4);
                }
                ++i;
                --j;
                // Keeps the scans inside the interval. For two columns with ascending keys 1, 2
                // the pivot is column 1; i and j meet there and step to 2 and 0, and another scan
                // would read column 0.
                if (j < i) break;
            }
            // Parts (l, j) and (i, r).
            const bool right_larger = (r - i) > (j - l);
            const i8 pl = right_larger ? i : l, pr = right_larger ? r : j;
            // A part of fewer than two columns is already in order and need not wait.
            if (pl < pr) {
                if (top == kMaxStack) stop("stack > 100");
                stl[top] = pl;
                str[top] = pr;
                ++top;
            }
            if (right_larger) r = j;
            else l = i;
        }
    }
}

void split_words(std::string_view text, std::vector<std::string>& words, i4& count) {
    const auto found = kx::text::split_words(text, " ");
    // The number found, even when words has fewer slots: four words for three slots give 4 and
    // fill three. Slots beyond the found words keep their text.
    count = static_cast<i4>(found.size());
    for (std::size_t k = 0; k < found.size() && k < words.size(); ++k)
        words[k] = kx::text::assign_padded(words[k].size(), found[k]);
}

r4 cpu_seconds() { return static_cast<r4>(clk::cpu_seconds()); }

}  // namespace kx
