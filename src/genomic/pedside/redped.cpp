// The reduced pedigree of the genotyped animals and their ancestors: method 3 keeps the
// order of the module pedigree, method 4 renumbers parents first by a depth-first walk and
// copes with loops.
#include <string>

#include "genomic/pedside/pedrel_kernels.hpp"
#include "genomic/pedside/pedrel.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace {

/// An empty record of m animals for ngen genotyped animals.
void create_fields(redped& rp, i4 m, i4 ngen) {
    rp.n = m;
    rp.ped = Mat<i4>(m, 4, 0);
    rp.oldid = Vec<i4>(m, 0);
    rp.genid = Vec<i4>(ngen, 0);
    rp.f = Vec<r8>::bounds(0, m, 0.0);
    rp.d_self = Vec<r8>();
}

/// Walks from every genotyped animal; the number that failed.
i4 mark_genotyped(ancestor_walk& w, i4 msg, const pedigree_side& ped, bool trace_failures) {
    i4 failed = 0;
    for (i4 j = 1; j <= ped.ngen; ++j) {
        if (msg > 150) fio::print("Getting ancestors for GenId(i)", j, ped.genid(j));
        if (!mark_ancestors_capped(ped.genid(j), w)) {
            ++failed;
            if (trace_failures) fio::print("Loop in family of GenId(i)", j, ped.genid(j));
        }
    }
    return failed;
}

i4 count_marked(const ancestor_walk& w) {
    i4 m = 0;
    for (i4 v : w.newc)
        if (v >= 1) ++m;
    return m;
}

/// Column 4 of the module pedigree at row i names genotyped animal j > 0.
void note_genotyped(redped& rp, const Mat<i4>& ped, i4 i, i4 k, i4 ngen) {
    const i4 j = ped(i, 4);
    if (j == 0) return;
    if (j < 0 || j > ngen)
        stop("ERROR: column 4 of the pedigree names genotyped animal " + text::itoa(j) + " at code " + text::itoa(i) +
             "; there are " + text::itoa(ngen) + " genotyped animals");
    rp.genid(j) = k;
}

/// The last lines of both routes: the trace, the size line, and every genotyped animal
/// placed (column 4 of the pedigree must name each of them).
void finish(const redped& rp, i4 n, double cpu0, const char* elapsed, i4 msg, const pedigree_side& ped) {
    if (msg > 150)
        for (i4 j = 1; j <= ped.ngen; ++j) fio::print("genId(i) redped%genid(i)", ped.genid(j), rp.genid(j));
    fio::write(io::STDOUT, "(A,I0,A,I0,A,F10.4)", "    Extracting subset of: ", rp.n, " pedigrees from: ", n, elapsed,
               clk::cpu_seconds() - cpu0);
    for (i4 j = 1; j <= ped.ngen; ++j)
        if (rp.genid(j) < 1)
            stop("ERROR: genotyped animal " + text::itoa(j) + " (code " + text::itoa(ped.genid(j)) +
                 ") has no position in column 4 of the pedigree");
}

/// New code of parent p, or 0 for an unknown parent; a known parent still without one stops.
i4 new_parent(i4 p, i4 n, const Vec<i4>& newc) {
    if (p < 1 || p > n) return 0;
    if (newc(p) < 1) stop("error parent not renumber");
    return newc(p);
}

/// Extraction with loop checks from the parents in w (module pedigree, perhaps cut).
void extract_loops(redped& rp, ancestor_walk w, i4 msg, const pedigree_side& side) {
    const Mat<i4>& ped = side.ped;
    const i4 n = static_cast<i4>(ped.rows());
    const double cpu0 = clk::cpu_seconds();
    const i4 failed = mark_genotyped(w, msg, side, msg > 150);
    const i4 m = count_marked(w);
    rp.n = m;
    if (failed > 0)
        stop_lines({fio::list_text("Ancestors of genotyped can not be extracted: failed / all genotypes = ", failed, "/",
                                   side.ngen),
                    fio::list_text("There may be loops in the pedigree."),
                    fio::list_text("Check YOB between progeny and parents."),
                    fio::list_text("And check *all* the sire_id and dam_id appear in the 1st column"),
                    fio::list_text("in the pedigree file."),
                    fio::list_text("If you want to know what animals are failed, please use \"OPTION msg 200\".")});
    create_fields(rp, m, side.ngen);
    // Numbering: the kept codes in ascending order, each one's unnumbered ancestry first.
    ancestor_walk num{w.ped, Vec<i4>(n, 0), std::vector<char>(static_cast<std::size_t>(n) + 1, 0), 0};
    reset_new_id_counter(num);
    if (msg >= 1) fio::print("   Renumber parents first !!");
    for (i4 l = 1; l <= n; ++l)
        if (w.newc(l) >= 1) number_ancestors_first(l, num);
    for (i4 i = 1; i <= n; ++i) {
        if (w.newc(i) < 1) continue;
        const i4 u = num.newc(i);
        if (u < 1)
            stop(fio::list_text(i, ped(i, 1), ped(i, 2), ped(i, 3), ped(i, 4),
                                "Animal not renumber, possible loop,Check pedigree!!"));
        rp.oldid(u) = i;
        rp.ped(u, 1) = u;
        rp.ped(u, 2) = new_parent(w.ped(1, i), n, num.newc);
        rp.ped(u, 3) = new_parent(w.ped(2, i), n, num.newc);
        note_genotyped(rp, ped, i, u, side.ngen);
        if (msg > 150) fio::print("id, newid", i, u);
    }
    finish(rp, n, cpu0, " elapsed time: ", msg, side);
}

}  // namespace

ancestor_walk make_ancestor_walk(const Mat<i4>& ped) {
    const i4 n = static_cast<i4>(ped.rows());
    ancestor_walk w;
    w.ped = ped::PedArray(2, n, 0);
    for (i4 i = 1; i <= n; ++i)
        for (i4 r = 1; r <= 2; ++r) {
            const i4 p = ped(i, r + 1);
            w.ped(r, i) = p >= 1 && p <= n ? p : 0;  // a group code is an unknown parent here
        }
    w.newc = Vec<i4>(n, 0);
    w.failed.assign(static_cast<std::size_t>(n) + 1, 0);
    return w;
}

bool mark_ancestors(i4 a, ancestor_walk& w) {
    const i4 n = static_cast<i4>(w.newc.size());
    return ped::number_parents_first(a, w.ped, n, w.newc, w.counter, &w.failed);
}

bool mark_ancestors_capped(i4 a, ancestor_walk& w) { return mark_ancestors(a, w); }

bool number_ancestors_first(i4 a, ancestor_walk& w) { return mark_ancestors(a, w); }

void reset_new_id_counter(ancestor_walk& w) { w.counter = 0; }

void get_ancestors_genid(redped& rp, i4 msg, const pedigree_side& side) {
    detail::check_genotyped_codes("get_ancestors_genid", true, side);
    const Mat<i4>& ped = side.ped;
    const i4 n = static_cast<i4>(ped.rows());
    const double cpu0 = clk::cpu_seconds();
    ancestor_walk w = make_ancestor_walk(ped);
    mark_genotyped(w, msg, side, false);
    create_fields(rp, count_marked(w), side.ngen);
    Vec<i4> newc(n, 0);
    i4 k = 0;
    for (i4 i = 1; i <= n; ++i) {
        if (w.newc(i) < 1) continue;
        ++k;
        rp.oldid(k) = i;
        newc(i) = k;
        rp.ped(k, 1) = k;
        rp.ped(k, 2) = new_parent(w.ped(1, i), n, newc);
        rp.ped(k, 3) = new_parent(w.ped(2, i), n, newc);
        note_genotyped(rp, ped, i, k, side.ngen);
        if (msg > 150) fio::print("id, newid", i, k);
    }
    finish(rp, n, cpu0, " ...elapsed time: ", msg, side);
}

void extract_ancestors_loops(redped& rp, i4 msg, const pedigree_side& ped) {
    detail::check_genotyped_codes("extract_ancestors_loops", true, ped);
    extract_loops(rp, make_ancestor_walk(ped.ped), msg, ped);
}

void check_ancestor_loops(redped& rp, i4 msg, const a22i_options& opt, const pedigree_side& ped) {
    detail::check_genotyped_codes("check_ancestor_loops", true, ped);
    if (!opt.force_extract_pedigree) {
        extract_loops(rp, make_ancestor_walk(ped.ped), msg, ped);
        return;
    }
    fio::print("Force-extraction mode: Remove the parents if a genotyped animal has looped pedigree.");
    // The parents are cut in a copy: the module pedigree keeps them, the reduced pedigree
    // does not.
    ancestor_walk w = make_ancestor_walk(ped.ped);
    ancestor_walk cut = w;
    i4 failed = 0;
    for (i4 j = 1; j <= ped.ngen; ++j) {
        const i4 g = ped.genid(j);
        if (msg > 150) fio::print("Getting ancestors for GenId(i)", j, g);
        if (mark_ancestors_capped(g, w)) continue;
        ++failed;
        fio::print("Loop in family of GenId(i)", j, g, "; Its parents will be \"0\".");
        w.ped(1, g) = w.ped(2, g) = 0;
        cut.ped(1, g) = cut.ped(2, g) = 0;
        // The cut may open a chain that looped before: later walks try it again.
        std::fill(w.failed.begin(), w.failed.end(), 0);
    }
    if (failed > 0) {
        fio::print("*** WARINING ***");
        fio::print("Ancestors of genotyped can not be extracted: failed / all genotypes = ", failed, "/", ped.ngen);
        fio::print("There are loops in the pedigree.");
        fio::print("The animals in the loops will have unknown parents. It will result in incorrect A22.");
    }
    extract_loops(rp, std::move(cut), msg, ped);
}

}  // namespace kx::grm
