// Parent-progeny Mendelian conflict check: a marker pass (per-marker conflict rates over
// every parent-progeny comparison, rejection of markers in mode 3) and an animal pass
// (opposing homozygotes of each pair at the markers still in use, the conflict rule,
// removal of the progeny in mode 3 or the replacement-parent search in mode 2), with the
// report files.
//
// The pair comparisons run on a packed copy of the genotypes through the Mendelian kernel
// of gpack: the marker pass is one kernel call over every progeny with its qualifying
// parents, and the animal pass one call for the counts of all its pairs, which are then
// reported pedigree row by pedigree row in order.  Opposing homozygotes are the same on
// the packed copy as on the truncated one-byte codes (both treat every code but 0, 1 and
// 2 as missing).  The trio rule, which only the module options set without the option
// reader reach, compares one-byte vectors with the kernels of this module.
#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "genomic/gpack/gpack_kernels.hpp"
#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::grm {

using gpack::g1;
using gpack::w32;

namespace {

/// The pedigree rows seen by the check: code, its genotyped index and its parents'.
struct ped_row {
    // Here s and d are pedigree codes, kept for the reports, while g, gs and gd are genotyped
    // indices, which are the column numbers in the packed copy. An index of 0 means there are no
    // genotypes to compare.
    i4 code = 0, g = 0, s = 0, d = 0, gs = 0, gd = 0;
};

// Rows come out in ascending code order, and animals without genotypes are dropped. The reports of
// both passes rely on this order.
std::vector<ped_row> genotyped_rows(const pedigree_side& pside) {
    const Mat<i4>& ped = pside.ped;
    const i4 n = static_cast<i4>(ped.rows()), ngen = pside.ngen;
    // Column 4 of the pedigree holds the genotyped index. With n = 100 and ngen = 40, code 7 with
    // ped(7,4) = 12 gives 12, while code 101, code 0, or a stored index of 41 all give 0.
    auto index = [&](i4 code) {
        if (code < 1 || code > n) return 0;  // unknown parent, or a group
        const i4 g = ped(code, 4);
        return (g >= 1 && g <= ngen) ? g : 0;
    };
    std::vector<ped_row> rows;
    for (i4 i = 1; i <= n; ++i) {
        ped_row r;
        r.code = i;
        r.g = index(i);
        if (r.g == 0) continue;
        r.s = ped(i, 2);
        r.d = ped(i, 3);
        r.gs = index(r.s);
        r.gd = index(r.d);
        rows.push_back(r);
    }
    return rows;
}

/// Keep-mask words of the markers whose status is 0.
Vec<w32> markers_in_use(const marker_status_t& ms, i4 nwords) {
    // The kernel takes flags for markers to drop, so the status is inverted here: any nonzero
    // status, whatever its reason, removes the marker from the comparisons.
    Vec<i4> remove(ms.size(), 0);
    for (i8 j = 1; j <= ms.size(); ++j) remove(j) = ms(j) != 0;
    Vec<w32> keep(nwords, 0);
    gpack::marker_keep_mask<w32>(static_cast<i4>(ms.size()), remove, nwords, keep);
    return keep;
}

/// One-byte codes of genotyped animal g (0, 1, 2 or 5) from the packed copy.
void unpack_animal(const Mat<w32>& packed, i4 g, i4 nsnp, std::vector<g1>& out) {
    // The caller's buffer is resized rather than replaced, so one vector can serve many animals in
    // turn.
    out.resize(static_cast<std::size_t>(nsnp));
    const i4 nw = static_cast<i4>(packed.rows());
    gpack::unpack_genotypes<w32>(nsnp, VecView<g1>(out.data(), nsnp), nw, VecView<const w32>(packed.col(g), nw));
}

// Row 1 of parents and counts is the sire and row 2 the dam, and the column is the progeny's
// genotyped index. A parent of 0 asks for no comparison. The team size follows from the number of
// words in the packed copy.
void run_pairs(const Mat<w32>& packed, const Mat<i4>& parents, const Vec<w32>& keep, Mat<i4>& counts,
               Vec<i4>& marker_conflicts, i4& comparisons) {
    const i4 st = gpack::check_mendel<w32>(packed, "T", "D", parents, keep, counts, marker_conflicts, comparisons,
                                           kx::threads_for(static_cast<i8>(packed.cols()) * packed.rows()));
    if (st != 0) stop("parent-progeny check: packed genotypes do not match the pedigree or the markers");
}

/// The new pedigree of mode 2: the six columns and the three IDs of each code.
void write_new_pedigree(const Mat<i4>& newped, const file_options& files, const pedigree_side& ped) {
    const bool orig = files.lorigID;
    // The two forms differ only for original IDs: id25 keeps the trailing blanks for fort.878,
    // while id trims them for fort.879.
    auto id25 = [&](i4 c) { return orig ? detail::origid25(ped, c) : std::to_string(c); };
    auto id = [&](i4 c) { return orig ? std::string(detail::rtrim(detail::origid25(ped, c))) : std::to_string(c); };
    io::write_file_whole("fort.878", detail::text_out(), [&](int u) {
        for (i8 r = 1; r <= newped.rows(); ++r)
            fio::write(u, "(6(I0,1X),3(A,1X))", newped(r, 1), newped(r, 2), newped(r, 3), newped(r, 4), newped(r, 5),
                       newped(r, 6), id25(newped(r, 1)), id25(newped(r, 2)), id25(newped(r, 3)));
    });
    io::write_file_whole("fort.879", detail::text_out(), [&](int u) {
        for (i8 r = 1; r <= newped.rows(); ++r)
            fio::write(u, "(3(A,1X))", id(newped(r, 1)), id(newped(r, 2)), id(newped(r, 3)));
    });
}

// A mode other than 1, 2 or 3 prints the blank line and no banner.
void print_banner(i4 mode) {
    io::write_text(io::STDOUT, " ");
    auto lines = [](std::initializer_list<const char*> l) {
        for (const char* t : l) fio::print(t);
    };
    if (mode == 1)
        lines({"   ***************************************************************",
               "   ** OPTION 1 - Conflicts were only detected - No changes !!!! **",
               "   ***************************************************************"});
    else if (mode == 2)
        lines({"   **************************************************", "   ** OPTION 2 - Detect and search for parent      **",
               "   **            not implemented - No changes !!!! **", "   **************************************************",
               "    Generating new pedigree !!!"});
    else if (mode == 3)
        lines({"   ****************************************************************",
               "   **      ALL PROGENY with conflicts will be removed !!!!       **",
               "   **                                                            **",
               "   **     Use tovlemar program to correct conflicts !!      **",
               "   ****************************************************************"});
}

}  // namespace

namespace detail {

// The mode is only read from verify_parentage, never changed. Column g of packed must be genotyped
// animal g, with the same nsnp markers as ms. Results leave through ms (rejected markers), gs
// (wiped genotypes and animal statuses) and the files. The marker pass must come first, because
// its rejections decide which markers the animals are judged on.
void check_mendelian_conflicts_packed(i4& verify_parentage, marker_status_t& ms, const Mat<w32>& packed, i4 msg,
                                      const qc_options& q, const file_options& files, const input_options& in,
                                      const pedigree_side& ped, genotype_state& gs) {
    Vec<i4>& status = gs.animal_status;
    const i4 mode = verify_parentage, nsnp = gs.nsnp, ngen = ped.ngen;
    const i4 n = static_cast<i4>(ped.ped.rows());
    const bool orig = files.lorigID;
    // A status vector of the wrong length is replaced by zeros, so every genotyped animal then
    // counts as in use.
    if (status.size() != ngen) status = Vec<i4>(ngen, 0);
    const std::vector<ped_row> rows = genotyped_rows(ped);

    // Set-up.
    Mat<i4> newped;
    if (mode == 2) {
        // Columns 1 to 4 start as a copy of the pedigree, and columns 5 and 6 hold INT_MAX until
        // something is put there. The table is handed to seek_parent at each conflict and written
        // out at the end.
        newped = Mat<i4>(n, 6, INT_MAX);
        for (i4 r = 1; r <= n; ++r)
            for (i4 c = 1; c <= 4; ++c) newped(r, c) = ped.ped(r, c);
    }
    io::AtomicFile gc("Gen_conflicts", detail::text_out());
    std::optional<io::AtomicFile> all, tov;
    if (q.outparent_progeny) all.emplace("Gen_conflicts_all", detail::text_out());
    if (mode == 2) {
        tov.emplace("Tovlemars", detail::text_out());
        // The unit is published in the shared state before the animal pass, the part that calls
        // seek_parent. It is set back to -1 before the file is committed.
        gs.parent_search_channel = tov->unit();
    }

    // Counts.
    i4 effective = 0, sire_pairs = 0, dam_pairs = 0, trios = 0;
    for (const ped_row& r : rows) {
        if (status(r.g) != 0) continue;
        ++effective;
        // Each flag adds 0 or 1. A progeny with both parents genotyped and in use therefore counts
        // once as a sire pair, once as a dam pair and once as a trio; with only the sire usable it
        // adds to sire_pairs alone.
        const bool s_ok = r.gs != 0 && status(r.gs) == 0, d_ok = r.gd != 0 && status(r.gd) == 0;
        sire_pairs += s_ok;
        dam_pairs += d_ok;
        trios += s_ok && d_ok;
    }
    fio::write(io::STDOUT, "(/,A)", " Quality Control - Check Parent-Progeny Mendelian conflicts");
    fio::write(gc.unit(), "(A)", " Quality Control - Check Parent-Progeny Mendelian  conflicts");
    for (int u : {io::STDOUT, gc.unit()}) {
        fio::write(u, "(/,A,I0,A,I0,A,I0)", "    Total animals: ", n, " - Genotyped animals: ", ngen, " - Effective: ",
                   effective);
        fio::write(u, "(/,A,I0)", "    Number of pairs Individual - Sire: ", sire_pairs);
        fio::write(u, "(A,I0)", "    Number of pairs Individual - Dam: ", dam_pairs);
        fio::write(u, "(A,I0)", "    Number of trios Individual - Sire - Dam: ", trios);
    }
    // This has to precede the first markers_in_use, since both passes choose their markers from
    // the statuses as they stand after this call. The matching 'u' call is the last step of the
    // check.
    mask_sex_chromosomes(ms, 's', q, gs);

    // Marker pass.
    fio::write(io::STDOUT, "(/,A)", " Checking SNPs for Mendelian conflicts");
    const i4 nw = static_cast<i4>(packed.rows());
    Vec<i4> snp_conflicts(nsnp, 0);
    i4 comparisons = 0;
    // The pairs, markers and counts of the marker pass, for the animal pass to reuse when it
    // compares the same pairs on the same markers.
    Mat<i4> pass_parents, pass_counts;
    Vec<w32> pass_keep;
    {
        const Vec<w32> keep = markers_in_use(ms, nw);
        Mat<i4> parents(2, ngen, 0), counts(2, ngen, 0);
        std::vector<g1> pv, sv, dv;
        Vec<i4> per_marker(nsnp, 0);
        Vec<g1> mask(nsnp, 0);
        // This mask has the opposite sense to keep: a nonzero entry makes the one-byte kernels
        // skip the marker. Both are built from the same statuses, so the two routes cover the same
        // markers.
        for (i4 j = 1; j <= nsnp; ++j) mask(j) = ms(j) != 0;
        const VecView<const g1> mview(mask);
        // Adds one animal's per-marker result to the totals and counts one comparison, even for a
        // trio, which tests two parents together.
        auto add_bytes = [&](i4 c) {
            (void)c;
            for (i4 j = 1; j <= nsnp; ++j) snp_conflicts(j) += per_marker(j);
            ++comparisons;
        };
        i4 byte_comparisons = 0;
        for (const ped_row& r : rows) {
            if ((r.gs == 0 && r.gd == 0) || status(r.g) != 0) continue;
            const bool s_ok = r.gs != 0 && status(r.gs) == 0, d_ok = r.gd != 0 && status(r.gd) == 0;
            // The test is on genotyped parents, not on parents in use. With the trio option, a
            // progeny whose dam has been removed still takes the one-byte route and is compared
            // with its sire alone.
            if (!(q.trio && r.gs != 0 && r.gd != 0)) {
                parents(1, r.g) = s_ok ? r.gs : 0;
                parents(2, r.g) = d_ok ? r.gd : 0;
                continue;
            }
            // The trio rule on one-byte codes.
            unpack_animal(packed, r.g, nsnp, pv);
            VecView<i4> pm(per_marker);
            i4 c = 0;
            // The one-byte kernels clear per_marker before counting, so the vector can be reused
            // from one animal to the next. When neither parent is in use no kernel runs, and the
            // animal is skipped before the old contents could be added again.
            if (s_ok && d_ok) {
                unpack_animal(packed, r.gs, nsnp, sv);
                unpack_animal(packed, r.gd, nsnp, dv);
                count_trio_conflicts(VecView<const g1>(sv.data(), nsnp), VecView<const g1>(dv.data(), nsnp),
                                     VecView<const g1>(pv.data(), nsnp), c, &pm, &mview, gs);
            } else if (s_ok || d_ok) {
                // The sire buffer serves for whichever parent is left, as the pair test treats
                // both parents alike.
                unpack_animal(packed, s_ok ? r.gs : r.gd, nsnp, sv);
                count_pair_conflicts(VecView<const g1>(pv.data(), nsnp), VecView<const g1>(sv.data(), nsnp), c, &pm,
                                     &mview);
            } else {
                continue;
            }
            add_bytes(c);
            ++byte_comparisons;
        }
        Vec<i4> pair_conflicts(nsnp, 0);
        i4 pair_comparisons = 0;
        // The kernel writes to its own vector and counter, which are then added, so the results of
        // the trio route are kept.
        run_pairs(packed, parents, keep, counts, pair_conflicts, pair_comparisons);
        for (i4 j = 1; j <= nsnp; ++j) snp_conflicts(j) += pair_conflicts(j);
        comparisons += pair_comparisons;
        pass_parents = std::move(parents);
        pass_counts = std::move(counts);
        pass_keep = keep;
    }

    // Marker decision.
    i4 rejected = 0;
    // With too few comparisons no marker is rejected in any mode, and the rate file is not written
    // either.
    if (comparisons < q.number_parent_progeny_evaluations) {
        fio::write(io::STDOUT, "(A,I0)", "    SNPs not masked, low # parent-progeny evaluations: ", comparisons);
    } else {
        std::optional<io::AtomicFile> rate_file;
        if (q.out_snp_exclusion_error_rate) {
            rate_file.emplace("SNP_Mendelian_error_rate", detail::text_out());
            fio::write(io::STDOUT, "(/,A)",
                       "    Statistics for SNP Mendelian error rate in file:" + quoted("SNP_Mendelian_error_rate"));
        }
        i4 in_use = 0;
        // Counted before any rejection, so this figure can be larger than the one printed for the
        // animal pass.
        for (i4 j = 1; j <= nsnp; ++j) in_use += ms(j) == 0;
        fio::write(io::STDOUT, "(/,A,I0)", "    Total number of effective SNP: ", in_use);
        fio::write(io::STDOUT, "(A,I0)", "    Total number of parent-progeny evaluations: ", comparisons);
        fio::write(gc.unit(), "(A,I0)", "    Total number of effective SNP: ", in_use);
        const zview z = genotype_store(gs, ngen, in.transpose_markers);
        for (i4 j = 1; j <= nsnp; ++j) {
            // The rate is computed in single precision and widened for the comparison. For
            // example, 3 conflicts in 200 comparisons give 0.015, which reaches a threshold of
            // 0.01, whereas 1 in 100 gives about 0.0099999998, just below a double 0.01.
            const r4 rate = static_cast<r4>(snp_conflicts(j)) / static_cast<r4>(comparisons);
            if (rate_file) fio::write(rate_file->unit(), "(A,3I10,F10.4)", " Snp ", j, snp_conflicts(j), comparisons, rate);
            // Requiring at least one conflict keeps conflict-free markers even when the threshold
            // is 0. Markers with another status keep that status and are not counted again.
            if (snp_conflicts(j) > 0 && static_cast<r8>(rate) >= q.exclusion_threshold_snp && mode == 3 && ms(j) == 0) {
                ms(j) = status_code::mendelian_error;
                // Status and genotypes change together: a marker given this status also has its
                // codes set to missing in the store. The animal pass leaves it out through the
                // keep mask, which is rebuilt from ms.
                wipe_marker(z, j, gs.missing_code);
                ++rejected;
            }
        }
        if (rate_file) rate_file->commit();
        // This prints the markers rejected, not those with at least one conflict, so it is 0 in
        // modes 1 and 2.
        fio::write(io::STDOUT, "(A,I0)", "    Number of SNPs with Mendelian conflicts: ", rejected);
        fio::write(gc.unit(), "(A,I0)", "    Number of SNPs with Mendelian conflicts: ", rejected);
    }

    // Animal pass.
    fio::write(io::STDOUT, "(/,A)", " Checking Animals for Mendelian conflicts");
    i4 m = 0;
    for (i4 j = 1; j <= nsnp; ++j) m += ms(j) == 0;
    fio::write(io::STDOUT, "(/,A,I0)", "    Total number of effective SNP for checks on Animals: ", m);
    fio::write(gc.unit(), "(A,I0,/)", "    Total number of effective SNP for checks on Animals: ", m);
    // The choice changes the ratio: 60 conflicts with nsnp = 50000 and m = 40000 give 0.0012 when
    // whichsnpdiv is 2, and 0.0015 otherwise.
    const i4 divisor = q.whichsnpdiv == 2 ? nsnp : m;
    // Unlike the marker pass, this also admits animals that already have the parent-progeny
    // conflict status, as progeny and as parents. Any other nonzero status excludes them.
    auto usable = [&](i4 g) { return status(g) == 0 || status(g) == status_code::parent_progeny_conflict; };
    // Opposing homozygotes of every pair of the pass at once (statuses only go from 0 to 2
    // during the pass, so who is compared is known before it).
    Mat<i4> parents(2, ngen, 0), nc(2, ngen, 0);
    for (const ped_row& r : rows) {
        if ((r.gs == 0 && r.gd == 0) || !usable(r.g)) continue;
        // With the trio option, progeny with two genotyped parents get no pair comparison here, so
        // they add nothing to the animal conflicts.
        if (r.gs != 0 && r.gd != 0 && q.trio) continue;
        if (r.gs != 0 && usable(r.gs)) parents(1, r.g) = r.gs;
        if (r.gd != 0 && usable(r.gd)) parents(2, r.g) = r.gd;
    }
    {
        const Vec<w32> keep = markers_in_use(ms, nw);
        auto same = [](const auto& a, const auto& b) {
            return a.size() == b.size() && std::equal(a.data(), a.data() + a.size(), b.data());
        };
        // The counts can be reused only if both the pairs and the markers are identical. One
        // marker rejected in mode 3, or one animal that entered with the conflict status and is
        // compared here, forces a new kernel call.
        if (same(parents, pass_parents) && same(keep, pass_keep)) {
            nc = std::move(pass_counts);  // the same comparisons: the marker pass's counts
        } else {
            Vec<i4> unused(nsnp, 0);
            i4 unused_count = 0;
            run_pairs(packed, parents, keep, nc, unused, unused_count);
        }
    }
    // The n_ vectors count conflicts and the t_ vectors comparisons. The sire and dam vectors are
    // indexed by the parent's genotyped index, the ind vectors by the progeny's.
    Vec<i4> n_sire(ngen, 0), t_sire(ngen, 0), n_dam(ngen, 0), t_dam(ngen, 0), n_ind(ngen, 0), t_ind(ngen, 0);
    i4 conflicts = 0;
    auto id20 = [&](i4 code) { return std::string(rtrim(origid25(ped, code))); };
    for (const ped_row& r : rows) {
        // The role is the pedigree column of the parent, 2 for sire and 3 for dam, so role - 1 is
        // its row in parents and nc.
        for (i4 role = 2; role <= 3; ++role) {
            const i4 gp = parents(role - 1, r.g);
            if (gp == 0) continue;
            const i4 count = nc(role - 1, r.g), parent = role == 2 ? r.s : r.d;
            (role == 2 ? t_sire : t_dam)(gp) += 1;
            t_ind(r.g) += 1;
            const r4 ratio = static_cast<r4>(count) / static_cast<r4>(divisor);
            // The printed ratio does not always decide. With 120 conflicts over 40000 markers the
            // ratio is 0.003, a match under a rate limit of 0.01, but in count mode with a limit
            // of 100 the same pair is a conflict.
            const bool conflict = exceeds_exclusion_threshold(count, divisor, q);
            if (all) {
                const char* label = role == 2 ? "Animal - Sire " : "Animal - Dam  ";
                const char* tag = conflict ? "No_Match  " : "Match     ";
                if (orig)
                    fio::write(all->unit(), "(A,2(A20,1X),I10,F10.4,1X,A)", label, id20(r.code), id20(parent), count,
                               ratio, tag);
                else
                    fio::write(all->unit(), "(A,3I10,F10.4,1X,A)", label, r.code, parent, count, ratio, tag);
            }
            if (!conflict) continue;
            (role == 2 ? n_sire : n_dam)(gp) += 1;
            n_ind(r.g) += 1;
            // Only the progeny is marked, not the parent. The loop goes by the parents table and
            // does not look at the status again, so a sire conflict does not stop the dam
            // comparison or those with the animal's own progeny.
            if (mode == 3) status(r.g) = status_code::parent_progeny_conflict;
            if (mode == 2)
                seek_parent(r.code, ms, role, newped, msg, q, files, in, ped, gs);
            // Pairs are counted, not animals: a progeny in conflict with both parents adds 2.
            ++conflicts;
            const char* label = role == 2 ? "   Animal - Sire Conflict" : "   Animal - Dam Conflict";
            if (orig)
                fio::write(gc.unit(), "(A,2(A20,1X),I10,F10.4)", label, id20(r.code), id20(parent), count, ratio);
            else
                fio::write(gc.unit(), "(A,3I10,F10.4)", label, r.code, parent, count, ratio);
        }
    }

    // Summary.
    fio::write(io::STDOUT, "(/,A,I0)", "    Number of Parent-Progeny Mendelian Conflicts: ", conflicts);
    fio::write(gc.unit(), "(/,A,I0)", "   Number of Parent-Progeny Mendelian Conflicts: ", conflicts);
    // Everything in this block, including the mode 2 pedigree files, is produced only when at
    // least one conflict was found.
    if (conflicts > 0) {
        io::write_text(gc.unit(), " ");
        if (orig)
            fio::write(gc.unit(), "(2A12,1X,20A12)", "#_Gen", "Lstova_Id", "OrigId", "#_sire", "tot_#_sire", "#_dam",
                       "tot_#_dam", "#_ind", "tot_#_ind");
        else
            fio::write(gc.unit(), "(20A12)", "#_Gen", "Lstova_Id", "#_sire", "tot_#_sire", "#_dam", "tot_#_dam", "#_ind",
                       "tot_#_ind");
        // An animal is listed if it had a conflict in any role. A sire with 10 compared progeny
        // and 2 conflicts shows 2 and 10, even if it has no conflict with its own parents.
        for (i4 k = 1; k <= ngen; ++k) {
            if (n_sire(k) + n_dam(k) + n_ind(k) <= 0) continue;
            const i4 code = genid_of(ped, k);
            if (orig)
                fio::write(gc.unit(), "(2I12,1X,A12,6I12)", k, code, id20(code), n_sire(k), t_sire(k), n_dam(k),
                           t_dam(k), n_ind(k), t_ind(k));
            else
                fio::write(gc.unit(), "(8I12)", k, code, n_sire(k), t_sire(k), n_dam(k), t_dam(k), n_ind(k), t_ind(k));
        }
        fio::print("   Output stored in ", quoted("Gen_conflicts"));
        if (all) fio::print("   Output stored in ", quoted("Gen_conflicts_all"));
        print_banner(mode);
        if (mode == 2) write_new_pedigree(newped, files, ped);
    }
    gc.commit();
    if (all) all->commit();
    if (tov) {
        // The channel is withdrawn before the commit, so the shared state does not keep the unit
        // of a finished file.
        gs.parent_search_channel = -1;
        tov->commit();
    }
    mask_sex_chromosomes(ms, 'u', q, gs);
}

}  // namespace detail

void check_mendelian_conflicts(i4& verify_parentage, marker_status_t& marker_status, i4 msg, const qc_options& qc,
                               const file_options& files, const input_options& in, const pedigree_side& ped,
                               genotype_state& g) {
    // The packed copy is taken once, before any marker is rejected. Codes wiped later in the
    // matrix do not reach it, which is why the check selects markers by status rather than by
    // looking for missing codes. Callers that already hold a packed copy can call the packed form
    // directly.
    const Mat<w32> packed = detail::pack_genotype_matrix(detail::genotype_view(g, ped.ngen, in.transpose_markers));
    detail::check_mendelian_conflicts_packed(verify_parentage, marker_status, packed, msg, qc, files, in, ped, g);
}

}  // namespace kx::grm
