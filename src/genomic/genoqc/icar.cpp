// Parentage-verification rules: the verdict of a pair or trio comparison from its count of
// conflicting markers (rule sets 1 and 2 by counts, rule set 3 by the share of the tested
// markers, rule set 4 chosen by the panel size), the call-rate test, and the printed rules.
// The tables are those icar_setup fills (they are filled on first use as well).
#include <algorithm>
#include <cmath>
#include <string>

#include "genomic/genoqc/genoqc.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace {

// Column 1 holds the highest accepted count and column 2 the highest doubtful one, with the rule
// set as the row. The two fraction arrays hold the same pair of bounds as shares, not percentages.
void fill_tables(icar_rules_state& s) {
    s.icar_pair_counts = Mat<i4>(2, 2);
    s.icar_trio_counts = Mat<i4>(2, 2);
    s.icar_pair_counts(1, 1) = 1, s.icar_pair_counts(1, 2) = 3;
    s.icar_pair_counts(2, 1) = 2, s.icar_pair_counts(2, 2) = 5;
    s.icar_trio_counts(1, 1) = 2, s.icar_trio_counts(1, 2) = 4;
    s.icar_trio_counts(2, 1) = 3, s.icar_trio_counts(2, 2) = 7;
    s.icar_pair_fraction = {0.01f, 0.03f};
    s.icar_trio_fraction = {0.015f, 0.04f};
}

// Both bounds are inclusive. For a pair under rule set 1, 1 conflict is accepted, 2 or 3 are
// doubtful and 4 are excluded. Rule set 4 has no row of its own and would take the share branch,
// so icar_rule_set has to resolve it beforehand.
i4 verdict(i4 c, i4 t, i4 rule_set, const Mat<i4>& counts, const std::array<r4, 2>& fraction) {
    if (rule_set < 1) stop(fio::list_text("wrong rule set", rule_set));
    if (rule_set <= 2) {
        if (c <= counts(rule_set, 1)) return icar_accepted;
        return c <= counts(rule_set, 2) ? icar_doubtful : icar_excluded;
    }
    // For a pair, 8 conflicts in 400 tested markers give 0.02, which is doubtful, and 13 give
    // 0.0325, which is excluded. With no tested markers the quotient is NaN or infinite, both
    // comparisons fail and the verdict is excluded.
    const r4 x = static_cast<r4>(c) / static_cast<r4>(t);
    if (fraction[0] >= x) return icar_accepted;
    return x <= fraction[1] ? icar_doubtful : icar_excluded;
}

// An empty pair table stands for all four being unfilled, since fill_tables sets them together.
// The first call therefore writes to the caller's state, so the tables must be filled before
// threads share it.
icar_rules_state& tables(icar_rules_state& s) {
    if (s.icar_pair_counts.empty()) fill_tables(s);
    return s;
}

void count_block(const icar_rules_state& s, i4 row) {
    for (int both = 0; both < 2; ++both) {
        const Mat<i4>& t = both ? s.icar_trio_counts : s.icar_pair_counts;
        fio::write(io::STDOUT, "(A)", both ? "   Both parents" : "   One parent");
        fio::write(io::STDOUT, "(A,1X,A,I0)", "     Accepted:", "0 - ", t(row, 1));
        // The doubtful range starts one above the accepted bound: row 1 for one parent prints 0 -
        // 1, 2 - 3 and > 3.
        fio::write(io::STDOUT, "(A,1X,I0,A,I0)", "     Doubtful:", t(row, 1) + 1, " - ", t(row, 2));
        fio::write(io::STDOUT, "(A,1X,A,I0)", "     Excluded:", "> ", t(row, 2));
    }
}

void fraction_block(const icar_rules_state& s) {
    for (int both = 0; both < 2; ++both) {
        const std::array<r4, 2>& f = both ? s.icar_trio_fraction : s.icar_pair_fraction;
        // Shares become percentages for printing only. The bound shown in two ranges belongs to
        // the lower one, as in verdict.
        const r4 a = f[0] * 100.0f, d = f[1] * 100.0f;
        fio::write(io::STDOUT, "(A)", both ? "   Both parents" : "   One parent");
        fio::write(io::STDOUT, "(A,1X,A,F3.1)", "     Accepted", "0.0 - ", a);
        fio::write(io::STDOUT, "(A,1X,F3.1,A,F3.1)", "     Doubtful", a, " - ", d);
        fio::write(io::STDOUT, "(A,1X,A,F3.1)", "     Excluded", "> ", d);
    }
}

}  // namespace

// Only 4 is resolved here: 120 markers give set 1, 121 to 220 give set 2, and 221 give set 3.
i4 icar_rule_set(i4 nmarkers, i4 rule_set) {
    if (rule_set != 4) return rule_set;
    if (nmarkers <= 120) return 1;
    return nmarkers <= 220 ? 2 : 3;
}

i4 icar_verify(i4 conflicts, i4, i4, i4 tested, std::string_view type, i4 rule_set, icar_rules_state& rules) {
    // Only the first four characters count, so a blank-padded type still matches.
    const std::string_view t = type.substr(0, std::min<std::size_t>(4, type.size()));
    if (t == "pair") return icar_verify_pair(conflicts, 0, 0, tested, rule_set, rules);
    if (t == "trio") return icar_verify_trio(conflicts, 0, 0, tested, rule_set, rules);
    stop(fio::list_text("wrong type", std::string(type)));
}

i4 icar_verify_pair(i4 conflicts, i4, i4, i4 tested, i4 rule_set, icar_rules_state& rules) {
    const icar_rules_state& s = tables(rules);
    return verdict(conflicts, tested, rule_set, s.icar_pair_counts, s.icar_pair_fraction);
}

i4 icar_verify_trio(i4 conflicts, i4, i4, i4 tested, i4 rule_set, icar_rules_state& rules) {
    const icar_rules_state& s = tables(rules);
    return verdict(conflicts, tested, rule_set, s.icar_trio_counts, s.icar_trio_fraction);
}

// Mode 'v' rejects excluded verdicts only, 'd' doubtful ones too, and another mode rejects
// nothing.
bool icar_rejected(i4 v, char mode) {
    if (mode == 'v') return v == icar_excluded;
    if (mode == 'd') return v == icar_doubtful || v == icar_excluded;
    return false;
}

i4 icar_set_by_flag(bool by_fraction) { return by_fraction ? 3 : 1; }

std::string icar_merge(std::string_view first, std::string_view second, bool flag) {
    std::string s(flag ? second : first);
    // The result has exactly 10 characters: shorter text is padded with blanks, longer text is
    // cut.
    s.resize(10, ' ');
    return s;
}

void icar_call_rate_test(i4 nmarkers, i4 called, r4 rate, i4 members, i4& result, i4& minimum,
                         std::optional<i4> verbosity) {
    result = 2;
    const r4 product = static_cast<r4>(nmarkers) * rate;
    const i4 e = static_cast<i4>(std::floor(product));
    // Each member may lack nmarkers - e calls, and the minimum assumes that no two members lack
    // the same marker. With 100 markers, rate 0.875 and 2 members, e is 87 and the minimum is 100
    // - 2 * 13 = 74.
    minimum = nmarkers - members * (nmarkers - e);
    if (verbosity && *verbosity > 0) {
        fio::print("Number total SNP:", nmarkers);
        fio::print("Call Rate thr:", rate);
        fio::print("Number of call (by thr):", e);
        fio::print("Number of min call in test (pair or trio)", members, minimum);
        fio::print("Number of call rate test:", called);
    }
    // Result 1 means passed; the 2 set at the start stands otherwise.
    if (called >= minimum) result = 1;
}

void icar_setup(i4 nmarkers, r4& call_rate, icar_rules_state& s) {
    fill_tables(s);
    // Without a given set the tables are still filled, but call_rate keeps the caller's value.
    if (!s.icar_set_given) return;
    i4 e = s.icar_set;
    bool check = true;
    if (e > 4) {
        if (e < 100) {
            // Values 5 to 99 skip the size checks and match no rule block below, so only the
            // heading and call rate are printed.
            check = false;
        } else {
            // Larger values are read as marker counts: 100 becomes 1, 250 becomes 2, and 300 or
            // more becomes 3. The reduced number is stored back for later users of the state.
            e = std::min(e / 100, 3);
            s.icar_set = e;
        }
    }
    if (check) {
        const i4 n = nmarkers;
        switch (e) {
            case 0: stop(fio::list_text("ICAR 0 !!!"));
            case 1:
                if (n < 95 || n > 105) stop(fio::list_text("ICAR 1 =  100 SNP", n));
                s.icar_absolute = true;
                break;
            case 2:
                if (n < 190 || n > 210) stop(fio::list_text("ICAR 2 =  200 SNP", n));
                s.icar_absolute = true;
                break;
            case 3:
                if (n < 554) stop(fio::list_text("ICAR 3 =  554 SNP", n));
                s.icar_absolute = false;
                break;
            // Set 4 has no size limit and leaves icar_absolute as it was.
            default: break;
        }
    }
    fio::print();
    fio::write(io::STDOUT, "(A)", " - ICAR Parameters -");
    fio::write(io::STDOUT, "(A,F4.2)", "  Call Rate: ", s.icar_call_rate);
    if (e == 1 || e == 2) {
        fio::write(io::STDOUT, "(A)", e == 1 ? "  ICAR Rules - 100 SNP" : "  ICAR Rules - 200 SNP");
        count_block(s, e);
    } else if (e == 3) {
        fio::write(io::STDOUT, "(A)", "  ICAR Rules Parent Verification- >200 SNP (Percentage)");
        fraction_block(s);
    } else if (e == 4) {
        fio::write(io::STDOUT, "(A)", "  ICAR Rules Parent Verification - 100 SNP");
        count_block(s, 1);
        fio::write(io::STDOUT, "(A)", "  ICAR Rules Parent Verification - 200 SNP");
        count_block(s, 2);
        fio::write(io::STDOUT, "(A)", "  ICAR Rules Parent Verification - >200 SNP (Percentage)");
        fraction_block(s);
    }
    call_rate = s.icar_call_rate;
}

}  // namespace kx::grm
