// The one entry for inbreeding coefficients: loop test, renumbering, one method on the
// renumbered copy, results mapped back to the caller's codes.  Also the reader of the
// fixed-name coefficient file.
#include <algorithm>

#include "pedigree/pedigree.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::ped {

namespace {

// Computes inbreeding coefficients for a pedigree in the caller's codes by working on a copy in
// which parents come before progeny. The generations are found first and also expose loops; the
// renumbering built from them feeds the chosen solver, and the results are mapped back at the end.
// Metafounders take the first m places of the copy and shift the animals up by m. One method skips
// all this and reads finished coefficients from a file.
void say(i4 verbosity, std::string_view line) {
    if (verbosity > 0) io::write_text(io::STDOUT, line);
}

void method_9(InbVec& F, i4& status, i4 m, i4 verbosity) {
    if (verbosity > 0)
        fio::write(io::STDOUT, "(A,I0,A)", "    method = read from file inb_mf.txt with ", m, " metafounders");
    const int unit = pedsub_free_channel();
    int iostat = 0;
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    o.iostat = &iostat;
    // A missing file is reported through status and does not stop the run.
    if (unit < 0 || io::open(unit, "inb_mf.txt", o) != 0 || iostat != 0) {
        io::write_text(io::STDOUT, "  inbreeding coefficients file inb_mf.txt cannot be opened");
        status = inb_no_file;
        return;
    }
    // From here status is the 0, 1 or 2 set by read_inb_mf.
    read_inb_mf(unit, F, status);
    io::close(unit);
}

/// Team of method 6 for N codes: the count asked for (the OpenMP maximum when 0) caps it,
/// the work decides it (kHybridTeam): small pedigrees run on one thread.
i4 hybrid_team(i4 N, i4 asked) {
    ThreadRule rule = kHybridTeam;
    rule.cap = asked;
    return threads_for(N, rule);
}

}  // namespace

// Reads pairs of code and coefficient until a read does not succeed. Status 1 reports a code
// outside the bounds of F, 2 a value outside -1..1; pairs stored before that stay in F.
void read_inb_mf(int unit, InbVec& F, i4& status) {
    status = 0;
    io::rewind(unit);
    for (;;) {
        i4 code = 0;
        r8 v = 0;
        {
            fio::ListReader r(unit);
            if (r.get(code) != io::ReadStatus::Ok || r.get(v) != io::ReadStatus::Ok) break;
        }
        if (code < F.lb() || code > F.ub()) {
            status = 1;
            break;
        }
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(v >= -1.0 && v <= 1.0)) {
            status = 2;
            break;
        }
        F(code) = v;
    }
    io::rewind(unit);
}

void compute_inbreeding_coefficients(const PedArray& ped, InbVec& F, i4& status, const InbOptions& opt,
                                     ped_state& st) {
    const i4 n = ncols(ped);
    const i4 m = opt.gamma ? static_cast<i4>(opt.gamma->rows()) : 0;
    const i4 N = n + m;
    const i4 v = opt.verbosity;
    // Must come before the renumbering: the file's codes index the caller's F directly.
    if (opt.method == 9) {
        method_9(F, status, m, v);
        return;
    }
    pedsub_timer_start("start", st);
    say(v, "  - renumbering animal IDs");
    Vec<i4> gen;
    {
        Vec<i4> start, progeny;
        i4 loop = 0;
        progeny_lists(n, ped, start, progeny);
        pedigree_generations(n, ped, start, progeny, gen, loop);
        // A pedigree with a loop has no order with parents first, so it ends here with F
        // untouched.
        if (loop != 0) {
            status = inb_loop;
            return;
        }
    }
    i4 G = 0;
    for (i4 i = 1; i <= n; ++i) G = std::max(G, gen(i));
    if (v > 0) fio::write(io::STDOUT, "(A,I0)", "  - maximum generation = ", G);
    Vec<i4> newc;
    i4 counter = 0;
    renumber_with(opt.renumbering, n, ped, gen, newc, counter, v);
    // Each of the n animals must have received a new code, or the copy below would have gaps.
    if (counter != n) {
        status = inb_incomplete;
        return;
    }
    if (opt.groups) kx::stop(" Unknown group: not implemented yet.");
    Vec<i4> rgen(N, 0);
    // Animal i sits at m + newc(i): with 2 metafounders and new code 1 it is at place 3. The
    // metafounders in places 1..m keep generation 0.
    for (i4 i = 1; i <= n; ++i) rgen(m + newc(i)) = gen(i);
    PedArray rped(2, N, 0);
    if (m == 0)
        apply_renumbering(n, newc, ped, rped);
    else
        apply_renumbering_mf(n, newc, ped, rped, m);
    double sec = pedsub_timer_stop("stop", st);
    if (v > 0) fio::write(io::STDOUT, "(A,F6.1,A)", "  - renumbering done; elapsed time=", sec, " sec.");
    // Handed out before the solver runs, so the caller has the copy even when the method fails.
    if (opt.renumbered) *opt.renumbered = rped;
    pedsub_timer_start("start", st);
    say(v, "  - computing inbreeding coefficients");
    InbVec Fr = inb_vector(N);
    Vec<r8> rel;
    i4 ms = 0;
    // Without gamma the method number selects the solver and unlisted numbers, 8 among them, use
    // Meuwissen and Luo. With gamma only 6 and 8 have their own branch, and the others use the
    // metafounder form of Meuwissen and Luo.
    if (m == 0) {
        switch (opt.method) {
            case 2:
                say(v, "    method = Modified Meuwissen & Luo by Sargolzaei & Iwaisaki (2004)");
                inbreeding_solver_meuwissen_luo_modified(n, rped, Fr, ms);
                break;
            case 3:
                say(v, "    method = Modified Colleau by Sargolzaei et al. (2005)");
                inbreeding_solver_colleau_modified(n, rped, Fr, ms);
                break;
            case 4:
                say(v, "    method = Recursive tabular");
                inbreeding_solver_recursive_tabular(n, rped, Fr, ms);
                break;
            case 5:
                say(v, "    method = Tier (1990)");
                inbreeding_solver_tier(n, rped, Fr, ms, 1);
                break;
            case 6:
                say(v, "    method = Hybrid parallel computing");
                HYBRID_INBREEDING_SOLVER_STANDARD(n, rped, rgen, Fr, ms, v, hybrid_team(N, opt.threads), opt.lapthr, st);
                break;
            case 7: {
                say(v, "    method = Recursive tabular with self breeding generations");
                if (!opt.self_generations) {
                    io::write_text(io::STDOUT, "  self breeding generations are required by this method");
                    ms = 1;
                    // Leaves the switch with ms set, so the common test below returns
                    // inb_method_failed.
                    break;
                }
                Vec<i4> t(n, 0);
                // The solver works on new codes, so the caller's selfing generations are put in
                // that order first.
                for (i4 i = 1; i <= n; ++i) t(newc(i)) = (*opt.self_generations)(i);
                rel = Vec<r8>(n, 0.0);
                inbreeding_solver_recursive_selfing(n, rped, Fr, t, rel, ms);
                break;
            }
            default:
                say(v, "    method = Meuwissen and Luo (1992)");
                inbreeding_solver_meuwissen_luo(n, rped, Fr, ms);
                break;
        }
    } else if (opt.method == 6) {
        if (v > 0) fio::write(io::STDOUT, "(A,I0,A)", "    method = Hybrid parallel computing with ", m, " metafounders");
        HYBRID_INBREEDING_SOLVER_METAFOUNDERS(n, rped, rgen, Fr, *opt.gamma, ms, v, hybrid_team(N, opt.threads),
                                              opt.lapthr, st);
    } else if (opt.method == 8) {
        if (v > 0) fio::write(io::STDOUT, "(A,I0,A)", "    method = F by Colleau ", m, " metafounders");
        inbreeding_solver_colleau_mf(n, rped, rgen, Fr, *opt.gamma, ms, v, opt.lapthr, opt.threads);
    } else {
        if (v > 0) fio::write(io::STDOUT, "(A,I0,A)", "    method = Meuwissen and Luo (1992) with ", m, " metafounders");
        inbreeding_solver_meuwissen_luo_mf(n, rped, Fr, *opt.gamma, ms);
    }
    // Returns before the mapping, so a failed method leaves the caller's F as it was.
    if (ms != 0) {
        status = inb_method_failed;
        return;
    }
    sec = pedsub_timer_stop("stop", st);
    if (v > 0) fio::write(io::STDOUT, "(A,F6.1,A)", "  - computation done; elapsed time=", sec, " sec.");
    for (i4 i = 1; i <= n; ++i) F(i) = Fr(m + newc(i));
    // Metafounder coefficients go behind the animals, at n + 1 to n + m, and only if the caller's
    // vector reaches that far.
    if (m > 0 && F.ub() >= N)
        for (i4 k = 1; k <= m; ++k) F(n + k) = Fr(k);
    // Only method 7 fills rel, and it is indexed by new codes like Fr without metafounders.
    if (m == 0 && opt.method == 7 && opt.sire_dam_rel)
        for (i4 i = 1; i <= n; ++i) (*opt.sire_dam_rel)(i) = rel(newc(i));
    if (opt.generations) *opt.generations = gen;
    if (opt.new_codes) *opt.new_codes = newc;
    status = inb_done;
}

}  // namespace kx::ped
