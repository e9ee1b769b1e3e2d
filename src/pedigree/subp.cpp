// Sub-pedigree extraction, its maps, its inbreeding, and the coefficient list readers.
#include <algorithm>
#include <limits>
#include <string>

#include "pedigree/subp.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::ped {

// Assigning a fresh record frees the vectors and clears the ped and genid pointers; the pedigree
// and list they pointed to belong to the caller and are untouched.
void subp_reset(Subp& s) { s = Subp{}; }

bool number_list_and_ancestors(const Vec<i4>& list, const PedArray& ped, Vec<i4>& newc, bool compact,
                               bool all_animals) {
    const i4 n = ncols(ped);
    newc = Vec<i4>(n, 0);
    i4 c = 0;
    bool ok = true;
    // One set of failure marks is shared by every call of take, alongside the running counter c,
    // so numbering continues from one listed animal to the next.
    std::vector<char> failed(static_cast<size_t>(n) + 1, 0);
    auto take = [&](i4 a) {
        // Codes outside the animals and codes already numbered are passed over, so a duplicate in
        // the list, or an animal met earlier as an ancestor, keeps its first number.
        if (!is_animal(a, n) || newc(a) >= 1) return;
        if (!number_parents_first(a, ped, n, newc, c, &failed)) ok = false;
    };
    for (i4 a : list) take(a);
    if (all_animals)
        for (i4 i = 1; i <= n; ++i) take(i);
    if (compact) {
        // Compact numbering gives listed animals their list positions and the other numbered
        // ancestors the numbers after L in source order, so parents first no longer holds. With
        // list {5, 2} and ancestor 1, t(5) = 1, t(2) = 2 and t(1) = 3.
        Vec<i4> t(n, 0);
        const i4 L = static_cast<i4>(list.size());
        for (i4 k = 1; k <= L; ++k)
            if (is_animal(list(k), n)) t(list(k)) = k;
        i4 cc = L;
        for (i4 i = 1; i <= n; ++i)
            if (t(i) == 0 && newc(i) >= 1) t(i) = ++cc;
        // A listed animal that the numbering above left out loses its list position again.
        for (i4 i = 1; i <= n; ++i)
            if (newc(i) < 1) t(i) = 0;
        newc = std::move(t);
    }
    return ok;
}

void fill_subpedigree_maps(const Vec<i4>& genid, const PedArray& ped, const Vec<i4>& iperm, Vec<i4>& rgenid,
                           PedArray& rped, Vec<i4>& ped2gen) {
    const i4 n = ncols(ped);
    const i4 L = static_cast<i4>(genid.size());
    Vec<i4> p(n, 0);
    // A code listed twice keeps its last position.
    for (i4 k = 1; k <= L; ++k)
        if (is_animal(genid(k), n)) p(genid(k)) = k;
    rgenid.fill(0);
    for (i8 c = 1; c <= rped.cols(); ++c) rped(1, c) = rped(2, c) = 0;
    ped2gen.fill(0);
    const i4 s = static_cast<i4>(rped.cols());
    for (i4 i = 1; i <= n; ++i) {
        const i4 j = iperm(i);
        if (j <= 0) continue;
        for (i4 r = 1; r <= 2; ++r) {
            const i4 c = ped(r, i);
            // Codes above n shift so that they follow the s sub-pedigree animals: with n = 10 and
            // s = 4, code 12 becomes 6. A parent that iperm leaves out becomes 0.
            rped(r, j) = c < 1 ? 0 : (c > n ? c - n + s : iperm(c));
        }
        if (p(i) > 0) {
            rgenid(p(i)) = j;
            ped2gen(j) = p(i);
        }
    }
    // New codes that are not in the list take positions after L in ascending order, so no entry
    // stays 0: with L = 2, {0, 1, 0, 2} becomes {3, 1, 4, 2}.
    i4 next = L;
    for (i8 j = 1; j <= ped2gen.size(); ++j)
        if (ped2gen(j) == 0) ped2gen(j) = ++next;
}

namespace {

void print_list(const char* label, const Vec<i4>& v) {
    std::string line = label;
    i8 k = 0;
    for (i4 x : v) {
        line += fio::format("(I13)", x);
        if (++k % 20 == 0) {
            io::write_text(io::STDOUT, line);
            line = label;
        }
    }
    // Writes the unfinished last line, or the bare label for an empty list; a count that is a
    // multiple of 20 has already been written in full.
    if (k == 0 || k % 20 != 0) io::write_text(io::STDOUT, line);
}

void print_subp(const Subp& s) {
    print_list("genid  ", *s.genid);
    print_list("iperm  ", s.iperm);
    print_list("rgenid ", s.rgenid);
    print_list("ped2gen", s.ped2gen);
    io::write_text(io::STDOUT, "rped");
    for (i4 j = 1; j <= s.nsub; ++j) fio::write(io::STDOUT, "(2I14)", s.rped(1, j), s.rped(2, j));
    io::write_text(io::STDOUT, "rf");
    for (i8 j = 0; j <= s.rf.ub(); ++j) fio::write(io::STDOUT, "(I13,F8.4)", j, s.rf(j));
}

i4 extract(const Vec<i4>& genid, const PedArray& ped, const InbVec* F, Subp& s, bool remove_upg, bool all_animals,
           i4 verbosity) {
    subp_reset(s);
    const i4 n = ncols(ped);
    for (i4 a : genid)
        if (!is_animal(a, n)) return 1;  // a listed code must be an animal of the pedigree
    i4 nupg = 0;
    if (!remove_upg) {
        i4 top = std::numeric_limits<i4>::min();
        // The highest parent code in use sets the number of carried codes, gaps included: with n =
        // 10 and a top code of 13, nupg is 3.
        for (i4 v : ped.vec()) top = std::max(top, v);
        nupg = std::max(top, n) - n;
    }
    Vec<i4> iperm;
    // The plain numbering is required here, because rped must list parents before offspring. Both
    // failure returns come before anything is stored, so the record stays empty.
    if (!number_list_and_ancestors(genid, ped, iperm, false, all_animals)) return 2;
    i4 nsub = 0;
    for (i4 v : iperm)
        if (v > 0) ++nsub;
    // Only the addresses are kept, so ped and genid must outlive the record.
    s.ped = &ped;
    s.genid = &genid;
    s.iperm = std::move(iperm);
    s.rped = PedArray(2, nsub, 0);
    s.rgenid = Vec<i4>(static_cast<i8>(genid.size()), 0);
    s.ped2gen = Vec<i4>(nsub + nupg, 0);
    s.rf = Vec<r8>::bounds(0, nsub + nupg, 0.0);
    fill_subpedigree_maps(genid, ped, s.iperm, s.rgenid, s.rped, s.ped2gen);
    // nupg is 0 in this case, yet the maps still give group parents codes above nsub; left in
    // place they would point past the end of rf and ped2gen.
    if (remove_upg)
        for (i4 j = 1; j <= nsub; ++j)
            for (i4 r = 1; r <= 2; ++r)
                if (s.rped(r, j) > nsub) s.rped(r, j) = 0;
    if (F) {
        for (i4 i = 1; i <= n; ++i)
            if (s.iperm(i) > 0) s.rf(s.iperm(i)) = (*F)(i);
        // F must reach n + nupg here, since carried codes take their coefficients from the entries
        // after the animals.
        for (i4 k = 1; k <= nupg; ++k) s.rf(nsub + k) = (*F)(n + k);
    }
    s.ngen = static_cast<i4>(genid.size());
    s.nped = n;
    s.nupg = nupg;
    s.nsub = nsub;
    if (verbosity >= 3) print_subp(s);
    return 0;
}

}  // namespace

i4 extract_subpedigree(const Vec<i4>& genid, const PedArray& ped, const InbVec& F, Subp& s, bool remove_upg,
                       bool all_animals, i4 verbosity) {
    return extract(genid, ped, &F, s, remove_upg, all_animals, verbosity);
}

i4 extract_subpedigree_genotyped(const Vec<i4>& genid, const PedArray& ped, Subp& s, bool remove_upg,
                                 i4 verbosity) {
    return extract(genid, ped, nullptr, s, remove_upg, false, verbosity);
}

i4 subp_from_pedigree(const PedArray& ped, Subp& s, i4 verbosity) {
    subp_reset(s);
    const i4 n = ncols(ped);
    PedArray rped;
    Vec<i4> iperm;
    InbVec W = inb_vector(n);
    i4 status = 0;
    InbOptions o;
    o.verbosity = verbosity;
    o.renumbered = &rped;
    o.new_codes = &iperm;
    compute_inbreeding_coefficients(ped, W, status, o);
    if (status != 0) return status;  // nothing of the record is filled
    s.ped = &ped;
    s.nped = s.nsub = n;
    s.rped = std::move(rped);
    s.iperm = std::move(iperm);
    s.rf = Vec<r8>::bounds(0, n, 0.0);
    // W is in source order while rf follows the new codes, so each value moves through iperm.
    // genid, rgenid and ped2gen stay empty, as there is no list.
    for (i4 i = 1; i <= n; ++i) s.rf(s.iperm(i)) = W(i);
    return 0;
}

void subp_inbreeding(Subp& s, i4& status, i4 method, i4 verbosity, i4 renumbering, const Mat<r8>* gamma) {
    if (s.rped.empty() && s.nsub > 0) {
        status = -255;
        if (verbosity > 0) io::write_text(io::STDOUT, "ERROR: subp%rped and subp%rf are not allocated.");
        return;
    }
    if (s.rf.empty()) {
        status = -255;
        if (verbosity > 0) io::write_text(io::STDOUT, "ERROR: subp%rped and subp%rf are not allocated.");
        return;
    }
    InbOptions o;
    o.method = method;
    o.verbosity = verbosity;
    o.renumbering = renumbering;
    o.gamma = gamma;
    compute_inbreeding_coefficients(s.rped, s.rf, status, o);
}

// Depth entries must start negative, which means not reached. Each code keeps its smallest depth:
// one first reached at 3 and later at 2 is lowered to 2 and its parents are visited again.
void mark_ancestor_depth(i4 code, const PedArray& ped, i4 d, i4 dmax, Vec<i4>& depth) {
    // Explicit stack in place of the recursion (deep pedigrees).
    std::vector<std::pair<i4, i4>> st{{code, d}};
    while (!st.empty()) {
        auto [c, dd] = st.back();
        st.pop_back();
        if (dd > dmax || c <= 0 || c > depth.ub()) continue;
        // Stopping at an equal or smaller depth also ends any loop, because a walk round it
        // returns deeper.
        if (depth(c) >= 0 && depth(c) <= dd) continue;
        depth(c) = dd;
        if (c > ncols(ped)) continue;  // a group code has no parents
        st.push_back({ped(2, c), dd + 1});
        st.push_back({ped(1, c), dd + 1});  // sire first
    }
}

void read_inbreeding_pairs(int unit, Vec<r8>& target, i4& status, const Vec<i4>* map) {
    status = 0;
    io::rewind(unit);
    for (;;) {
        i4 a = 0;
        r8 x = 0;
        io::ReadStatus r1, r2 = io::ReadStatus::Ok;
        {
            fio::ListReader r(unit);
            r1 = r.get(a);
            // The coefficient is read only after a good animal number. The end of input counts as
            // the end of the list only at the first item; at the second it gives status 4.
            if (r1 == io::ReadStatus::Ok) r2 = r.get(x);
        }
        if (r1 == io::ReadStatus::End) break;
        if (r1 != io::ReadStatus::Ok || r2 != io::ReadStatus::Ok) {
            status = 4;
            break;
        }
        i8 k = a;
        if (map) {
            if (a < 1 || a > map->size()) {
                status = 3;
                break;
            }
            k = (*map)(a);
            // Skipped before the range check, so an outside animal's coefficient is not tested.
            if (k == 0) continue;  // animal outside the sub-pedigree
        }
        if (k < target.lb() || k > target.ub()) {
            status = 1;
            break;
        }
        // The negated test also rejects NaN, which fails both comparisons.
        if (!(x >= -1.0 && x <= 1.0)) {
            status = 2;
            break;
        }
        target(k) = x;
    }
    // Reached on every exit, leaving the unit at its start. Values stored before an error stay in
    // target.
    io::rewind(unit);
}

void subp_read_inbreeding_pairs(int unit, Subp& s, i4& status) {
    // Without iperm the animal numbers in the input index rf directly.
    read_inbreeding_pairs(unit, s.rf, status, s.iperm.empty() ? nullptr : &s.iperm);
}

}  // namespace kx::ped
