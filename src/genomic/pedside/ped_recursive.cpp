// Relationships by the tabular recursion on the module pedigree, with the module's inb as the
// memo of inbreeding coefficients; pedigree completeness; reset of the memo.
//
// The recursion
//   a(i, i) = 1 + F(i),  F(i) = a(sire(i), dam(i)) / 2
//   a(i, j) = (a(i, sire(j)) + a(i, dam(j))) / 2   for the older i < j
// is expanded with explicit stacks: a term (i, j, w) stands for w a(i, j); each expansion
// halves w, so the result is the sum of w (1 + F) over the diagonal terms reached.  An
// inbreeding coefficient that is not known yet (-1 in the memo) is computed on a stack frame
// of its own before its term is added.  The walk never recurses, whatever the depth of the
// pedigree.
#include <algorithm>
#include <string>
#include <vector>

#include "genomic/pedside/pedrel.hpp"
#include "storage/sparsem.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace {

struct Term {
    i4 a, b;
    r8 w;
};
struct Frame {
    i4 animal;         ///< whose inbreeding this frame computes (0: the caller's pair)
    std::size_t base;  ///< the frame's terms lie above this height of the term stack
    r8 sum;
};

/// Parent r (2 sire, 3 dam) of animal a, which must be coded before a.
i4 parent(const Mat<i4>& ped, i4 a, i4 r) {
    const i4 p = ped(a, r);
    const i4 n = static_cast<i4>(ped.rows());
    if (p < 1 || p > n) return 0;
    if (p >= a) stop("CFFA: a parent of animal " + text::itoa(a) + " is not coded before it");
    return p;
}

r8 tabular(i4 a0, i4 b0, const Mat<i4>& ped, Vec<r8>& inb) {
    std::vector<Term> terms{{a0, b0, 1.0}};
    std::vector<Frame> frames{{0, 0, 0.0}};
    for (;;) {
        Frame& fr = frames.back();
        if (terms.size() == fr.base) {
            if (frames.size() == 1) return fr.sum;
            inb(fr.animal) = 0.5 * fr.sum;
            frames.pop_back();
            continue;
        }
        const Term t = terms.back();
        terms.pop_back();
        if (t.a == 0 || t.b == 0) continue;
        if (t.a == t.b) {
            if (inb(t.a) == -1.0) {
                terms.push_back(t);
                frames.push_back({t.a, terms.size(), 0.0});
                terms.push_back({parent(ped, t.a, 2), parent(ped, t.a, 3), 1.0});
                continue;
            }
            fr.sum += t.w * (1.0 + inb(t.a));
            continue;
        }
        const i4 older = std::min(t.a, t.b), younger = std::max(t.a, t.b);
        terms.push_back({older, parent(ped, younger, 2), 0.5 * t.w});
        terms.push_back({older, parent(ped, younger, 3), 0.5 * t.w});
    }
}

void check_code(i4 a, const Mat<i4>& ped) {
    if (a < 0 || a > ped.rows()) stop("CFFA: code " + text::itoa(a) + " outside the pedigree");
}

/// The memo, which must cover the codes 0..n of the pedigree.
Vec<r8>& memo(pedigree_side& side) {
    Vec<r8>& inb = side.inb;
    if (inb.empty()) stop("CFFA: not allocated f");
    if (inb.lb() != 0 || inb.ub() != side.ped.rows()) stop("CFFA: size of f not match pedigree");
    return inb;
}

/// A fresh memo: every coefficient unknown, inb(0) = 0.
void fresh_memo(pedigree_side& side) { reset_inb(std::nullopt, side); }

}  // namespace

r8 CFFA(i4 a, i4 b, pedigree_side& side) {
    Vec<r8>& inb = memo(side);
    if (a == 0 || b == 0) return 0.0;
    check_code(a, side.ped);
    check_code(b, side.ped);
    return tabular(a, b, side.ped, inb);
}

r8 inbreeding_recursive_one(i4 a, pedigree_side& side) {
    Vec<r8>& inb = memo(side);
    const Mat<i4>& ped = side.ped;
    check_code(a, ped);
    if (inb(a) != -1.0) return inb(a);
    const i4 s = parent(ped, a, 2), d = parent(ped, a, 3);
    if (s == 0 || d == 0) return 0.0;
    if (s == d) {
        tabular(s, s, ped, inb);  // fills inb(s) when it is unknown
        return 0.5 * (1.0 + inb(s));
    }
    const i4 older = std::min(s, d), younger = std::max(s, d);
    return 0.5 * 0.5 * (CFFA(older, parent(ped, younger, 2), side) + CFFA(older, parent(ped, younger, 3), side));
}

void inbreeding_recursive(pedigree_side& side) {
    const i4 n = static_cast<i4>(side.ped.rows());
    fresh_memo(side);
    fio::print("Calculating Inbreeding by recursive function");
    const double cpu0 = clk::cpu_seconds();
    const i4 step = n / 10;
    for (i4 j = 1; j <= n; ++j) {
        if (step > 0 && j % step == 0)
            fio::write(io::STDOUT, "(A,I5,A,I10,A)", " about", 10 * (j / step), "% - ", j, " animals");
        if (side.inb(j) == -1.0) side.inb(j) = inbreeding_recursive_one(j, side);
    }
    fio::print("   Calculating Inbreeding by recursive function .. elapsed time", clk::cpu_seconds() - cpu0);
    r8 sum = 0.0;
    for (r8 v : side.inb) sum += v;
    fio::print("   Mean inbreeding: ", sum / static_cast<r8>(n + 1), n);
}

void create_a22_recursive(sparsem::densem& A22, pedigree_side& side) {
    const i4 ngen = side.ngen;
    sparsem::init_densem(A22, ngen);
    fresh_memo(side);
    const double cpu0 = clk::cpu_seconds();
    // Code 0 gives a zero row and column.
    for (i4 i = 1; i <= ngen; ++i)
        for (i4 j = 1; j <= ngen; ++j) A22.x(i, j) = CFFA(side.genid(i), side.genid(j), side);
    fio::print("   Calculating A22 recursive Matrix...elapsed time", static_cast<r4>(clk::cpu_seconds() - cpu0));
}

void pedigree_completeness(i4 m, const Vec<i4>& sire, const Vec<i4>& dam, i4 G, Vec<r8>& result) {
    if (sire.size() < m || dam.size() < m) stop("pedigree_completeness: parent arrays shorter than the animals");
    result = Vec<r8>(std::max(m, 0), 0.0);
    if (G < 1) return;  // no generation to count
    // The maxima 2^g in doubles and the counts in 64 bits: no depth overflows them.
    std::vector<r8> maxima(static_cast<std::size_t>(G) + 1);
    for (i4 g = 1; g <= G; ++g) maxima[g] = g == 1 ? 2.0 : 2.0 * maxima[g - 1];
    std::vector<i8> counts(static_cast<std::size_t>(G) + 1);
    std::vector<std::pair<i4, i4>> stack;  // (ancestor, its generation)
    for (i4 i = 1; i <= m; ++i) {
        std::fill(counts.begin(), counts.end(), 0);
        stack.assign({{sire(i), 1}, {dam(i), 1}});
        while (!stack.empty()) {
            const auto [p, g] = stack.back();
            stack.pop_back();
            if (p < 1 || p > m) continue;
            ++counts[g];
            if (g < G) {
                stack.push_back({sire(p), g + 1});
                stack.push_back({dam(p), g + 1});
            }
        }
        r8 sum = 0.0;
        for (i4 g = 1; g <= G; ++g) sum += static_cast<r8>(counts[g]) / maxima[g];
        result(i) = sum / G;
    }
}

void reset_inb(std::optional<r8> value, pedigree_side& side) {
    const i4 n = static_cast<i4>(side.ped.rows());
    side.inb = Vec<r8>::bounds(0, n, value.value_or(-1.0));
    side.inb(0) = 0.0;
}

}  // namespace kx::grm
