// Inbreeding inside the genomic module: Meuwissen and Luo's method on the module pedigree or
// on a reduced pedigree, the external inbreeding file, and the parents-first renumbering of
// the module pedigree.
#include <algorithm>
#include <string>

#include "genomic/pedside/pedrel_kernels.hpp"
#include "genomic/pedside/pedrel.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::grm {

// Gets inbreeding coefficients by handing parent arrays to one Meuwissen and Luo kernel, or by
// reading them from a file. The kernel needs parents before offspring: arrays already in that
// order go straight in, while a pedigree in another order is renumbered, solved in the new order
// and mapped back. Results are indexed from 0, with 0 at code 0, and land in the module's inb, the
// reduced pedigree's f or the caller's vector.
void inbreeding_ml(VecView<const i4> sire, VecView<const i4> dam, i4 msg, pedigree_side& ped) {
    const double cpu0 = clk::cpu_seconds();
    const i8 n = sire.size();
    Vec<r8>& inb = ped.inb;
    if (inb.lb() != 0 || inb.ub() != n) inb = Vec<r8>::bounds(0, n, 0.0);
    detail::ml_inbreeding(sire, dam, inb, msg > 0, "inbreeding_ml");
    if (msg > 0) fio::print("   Calculating Inbreeding by M&L, elapsed time", clk::cpu_seconds() - cpu0);
}

void inbreeding_ml_vector(redped& rp, i4 msg) {
    const i8 m = rp.ped.rows();
    // Unlike inbreeding_ml this does not resize: f must already run over 0..m.
    if (rp.f.size() != m + 1 || rp.f.lb() != 0) stop("vectors for pedigree and inbreeding not match");
    const double cpu0 = clk::cpu_seconds();
    detail::ml_inbreeding(VecView<const i4>(rp.ped.col(2), m), VecView<const i4>(rp.ped.col(3), m), rp.f, false,
                          "inbreeding_ml_vector");
    if (msg > 0) fio::print("   Calculating Inbreeding by M&L function.. elapsed time", clk::cpu_seconds() - cpu0);
}

void read_inbreeding_file(redped& rp, std::string_view filename, i4 msg) {
    const i4 m = rp.n;
    i4 c = 0;
    // map turns an original code into its reduced position, 0 meaning none. With oldid 4 and 9, c
    // = 9, map(4) = 1 and map(9) = 2, so file codes 7 and 12 are skipped.
    for (i4 v : rp.oldid) c = std::max(c, v);
    Vec<i4> map(c, 0);
    for (i4 k = 1; k <= m; ++k)
        if (rp.oldid(k) >= 1) map(rp.oldid(k)) = k;
    // An animal the file does not list keeps F = 0.
    rp.f = Vec<r8>::bounds(0, m, 0.0);

    int ios = 0;
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    o.iostat = &ios;
    const std::string name(text::strip(filename));
    io::Unit u = io::Unit::open_free(name, o);
    if (!u) stop("ERROR: inbreeding file not found.");
    // The renumbering program's own file holds (original ID, F, code); any other (code, F).
    const bool lstova = name == "lstova.inb";
    if (lstova && msg > 0) fio::write(io::STDOUT, "(A)", "    Read inbreeding from lstova.inb");
    i4 count = 0;
    for (;;) {
        int code = 0;
        double f = 0.0;
        io::ReadStatus st;
        if (lstova) {
            std::string id;
            st = fio::read_list(u, id, f, code);
        } else {
            st = fio::read_list(u, code, f);
        }
        // The end of the file and an unreadable item both end the loop, and the values stored so
        // far stay.
        if (st != io::ReadStatus::Ok) break;
        // The range tests must precede map(code), which exists for 1..c only.
        if (code < 1 || code > c || map(code) == 0) continue;
        // A code listed twice keeps its last value, and both lines count.
        rp.f(map(code)) = f;
        ++count;
    }
    u.close();
    fio::write(io::STDOUT, "(A,I8,A)", "    inbreeding coefficients read for", count, " animals");
}

// perm gives the old code at each new position. If animal 1 has sire 2 and there are no others, 2
// is numbered first and perm = (2, 1).
void RenumParenFirst(Vec<i4>& perm, i4 msg, const pedigree_side& side) {
    const Mat<i4>& ped = side.ped;
    const i4 n = static_cast<i4>(ped.rows());
    if (perm.size() != n) stop("RenumParenFirst, size does not match");
    perm.fill(0);
    if (msg >= 1) fio::print("   Renumber parents first !!");
    ancestor_walk w = make_ancestor_walk(ped);
    reset_new_id_counter(w);
    for (i4 o = 1; o <= n; ++o) number_ancestors_first(o, w);
    for (i4 i = 1; i <= n; ++i) {
        const i4 u = w.newc(i);
        if (u < 1)
            stop(fio::list_text(i, ped(i, 1), ped(i, 2), ped(i, 3), ped(i, 4),
                                "Animal not renumber, possible loop,Check pedigree!!"));
        perm(u) = i;
    }
}

void inbreeding_parents_first(Vec<r8>& F, i4 msg, pedigree_side& side) {
    const Mat<i4>& ped = side.ped;
    const i4 n = static_cast<i4>(ped.rows());
    Vec<i4> perm(n, 0);
    RenumParenFirst(perm, msg, side);
    Vec<i4> pos(n, 0);
    // pos inverts perm: pos translates the parents into the new order, perm carries the results
    // back.
    for (i4 k = 1; k <= n; ++k) pos(perm(k)) = k;
    Vec<i4> sire(n, 0), dam(n, 0);
    for (i4 e = 1; e <= n; ++e) {
        const i4 k = pos(e), s = ped(e, 2), d = ped(e, 3);
        // A group code above n has no position and becomes an unknown parent.
        sire(k) = s >= 1 && s <= n ? pos(s) : 0;
        dam(k) = d >= 1 && d <= n ? pos(d) : 0;
    }
    Vec<r8> Fk = Vec<r8>::bounds(0, n, 0.0);
    const double cpu0 = clk::cpu_seconds();
    detail::ml_inbreeding(sire, dam, Fk, msg > 0, "inbreeding_parents_first");
    if (msg > 0) fio::print("   Calculating Inbreeding by M&L, elapsed time", clk::cpu_seconds() - cpu0);
    // F must not be the module's inb itself, which is zeroed last.
    F = Vec<r8>::bounds(0, n, 0.0);
    for (i4 k = 1; k <= n; ++k) F(perm(k)) = Fk(k);
    // The coefficients belong to F alone: the module's inb is left all zero over 0..n.
    side.inb = Vec<r8>::bounds(0, n, 0.0);
}

}  // namespace kx::grm
