// The supernodal back end of the sparse operation interface: each internal operation is
// one task of the solver's front end, named by kolt::Task and given one KoltpakArgs record
// (the block product and the factor export call their routines directly); the KOLT
// failure path.
#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "sparse/detail/call.hpp"
#include "sparse/solver/kolt.hpp"
#include "sparse/solver/koltpak.hpp"
#include "sparse/solver/numeric.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

namespace kx::sparseop::detail {
namespace {

using kolt::KoltpakArgs;
using kolt::kolt_saved_state;
using kolt::Task;

// The record is made on first use and kept behind a shared_ptr<void>, which still destroys it with
// the right type. The cast back relies on the store holding nothing but a kolt_saved_state.
kolt_saved_state* record(std::shared_ptr<void>& store) {
    if (!store) store = std::make_shared<kolt_saved_state>();
    return static_cast<kolt_saved_state*>(store.get());
}

template <class P, class St>
struct Tasks {
    // Both references point into the call and its shared solver state, so a Tasks object must not
    // outlive the call it was built from.
    Call<P, St>& c;
    kolt::kolt_state& ks = *c.sh.solver;
    i4 err = 0;

    /// The record of one task: the order, the matrix arrays that are allocated (with
    /// matrix), the verbosity minus PRINT (with verb) and the error code.
    KoltpakArgs<P> args(bool matrix = true, bool verb = true) {
        // The record holds addresses of this object's err and verbosity and of the call's order
        // and arrays. The Tasks object therefore has to stay alive, and in place, until the task
        // has run.
        KoltpakArgs<P> g;
        g.n = &c.ija.n;
        if (matrix && c.ija.allocated()) {
            auto& A = c.ija;
            g.ia = std::span<const P>(A.ia.data(), static_cast<std::size_t>(A.ia.size()));
            // An empty ja or a is left as the default span, so a pattern without values reaches
            // the solver with no value array.
            if (!A.ja.empty()) g.ja = std::span<const i4>(A.ja.data(), static_cast<std::size_t>(A.ja.size()));
            if (!A.a.empty()) g.a = std::span<r8>(A.a.data(), static_cast<std::size_t>(A.a.size()));
        }
        // The sign is turned: a print level of 2 goes to the solver as -2.
        if (verb) verbosity = -c.print;
        g.verbose = verb ? &verbosity : nullptr;
        // err is one field shared by the records of this object, so building a new record wipes
        // the code of the previous task. Copy the code out before calling args() again.
        err = 0;
        g.error = &err;
        return g;
    }
    /// Runs a task; a task that leaves a factorization in KOLT marks this entry its owner.
    i4 run(Task t, KoltpakArgs<P>& g, bool owns = true) {
        // (written only when it changes: the product calls from a parallel loop find it set)
        const i4 me = Call<P, St>::wide ? 2 : 1;
        // The mark is 2 for the 64-bit entry and 1 for the other. Tasks that just read or set
        // parameters, or handle the saved record, pass owns = false so that the mark stays as it
        // was.
        if (owns && c.sh.kolt_owner != me) c.sh.kolt_owner = me;
        kolt::koltpak<P>(t, g, ks);
        return err;
    }
    i4 run(Task t, bool owns = true) {
        auto g = args();
        return run(t, g, owns);
    }
    /// One vector in, the same vector out (solve and the products).
    i4 run_vector(Task t) {
        auto g = args();
        const std::size_t n = c.vec.size();
        if (n > 0) {
            // rhs and sol are views of the same memory, so the result overwrites the input vector.
            // An empty vector leaves both spans unset.
            g.rhs = std::span<const r8>(c.vec.data(), n);
            g.sol = std::span<r8>(c.vec.data(), n);
        }
        return run(t, g);
    }
    i4 verbosity = 0;
};

}  // namespace

template <class P, class St>
i8 KoltSide<P, St>::int_param(i4 code) {
    // A separate Tasks object is used here, so a parameter can be read in the middle of another
    // operation without disturbing that operation's err.
    Tasks<P, St> t{c};
    auto g = t.args(false, false);
    g.ipar = &code;
    // The wide entry receives the value through ival8 and the other through ival. Both return i8,
    // so callers such as failure and export_fact need no case of their own.
    if constexpr (Call<P, St>::wide) {
        i8 v = 0;
        g.ival8 = &v;
        t.run(Task::get_param, g, false);
        return v;
    } else {
        i4 v = 0;
        g.ival = &v;
        t.run(Task::get_param, g, false);
        return v;
    }
}

template <class P, class St>
r8 KoltSide<P, St>::real_param(i4 code) {
    Tasks<P, St> t{c};
    auto g = t.args(false, false);
    r8 v = 0.0;
    g.ipar = &code;
    g.rval = &v;
    t.run(Task::get_param, g, false);
    return v;
}

template <class P, class St>
i4 KoltSide<P, St>::rank() {
    return static_cast<i4>(int_param(kolt::slot::rank));
}

template <class P, class St>
void KoltSide<P, St>::reset() {
    Tasks<P, St> t{c};
    auto g = t.args(false, false);
    // Here init runs without an order, unlike the init in import_perm, which leaves g.n pointing
    // at the matrix order.
    g.n = nullptr;
    t.run(Task::init, g, false);  // every result discarded, parameters back to their defaults
}

template <class P, class St>
void KoltSide<P, St>::failure(i4 e) {
    if (e == 0) return;
    // The overflow case asks the solver for the factor's count, which needs the solver state to be
    // still in place; a reset must not come before this call.
    if (e == kolt::ERR_OVERFLOW) {
        const i8 nz = int_param(kolt::slot::nLNZ);
        kx::stop_lines({c.msg(" (KOLT): Too many non-zero elements in the Cholesky factor."),
                        "The index for work vector exceeds the limit of 2**31.",
                        fio::list_text("Non-zeros in the factor:      ", nz)});
    }
    kx::stop_lines({c.msg(" (KOLT): An error occurred."), kolt::kolt_error_text(e)});
}

// err receives the solver's code, while the return value tells something else: it is false when a
// load finds nothing to load. A true return can still come with a nonzero err, which the caller
// has to examine.
template <class P, class St>
bool KoltSide<P, St>::body(Op o, i4& err) {
    constexpr bool wide = Call<P, St>::wide;
    Tasks<P, St> t{c};
    St& st = c.st;
    const i4 n = c.n();
    // The time is fetched from the solver just when it will be printed, at level 2 or above.
    // real_param works on its own Tasks object, so t.err is unchanged.
    auto time_line = [&](const char* text, i4 code) {
        if (c.print >= 2) fio::print(text, real_param(code));
    };
    switch (o) {
        case Op::ordering:
            err = t.run(Task::order);
            if (err == 0) {
                if (c.print >= 3)
                    fio::print(wide ? "DORVIKM_IA8 (KOLT): size=" : "DORVIKM(KOLT): size=", n, "  #nonzeroes=", c.nel());
                time_line("ordering time =", kolt::rslot::order_wall);
            }
            return true;
        case Op::symbolic_fact:
            err = t.run(Task::symfac);
            if (err == 0) time_line("symbolic factorization time=", kolt::rslot::symfac_wall);
            return true;
        case Op::numeric_fact:
            err = t.run(Task::numfac);
            if (err == 0) time_line("numerical factorization time=", kolt::rslot::numfac_wall);
            return true;
        case Op::solve: err = t.run_vector(Task::solve); return true;
        // The flag given to mulinv_task is what separates the two operations: true for
        // m_inv_fact_t, false for m_inv_fact_n. pre and post then select the task.
        case Op::m_inv_fact_t: err = t.run_vector(kolt::mulinv_task(true, c.pre, c.post)); return true;
        case Op::m_inv_fact_n: err = t.run_vector(kolt::mulinv_task(false, c.pre, c.post)); return true;
        case Op::m_fact: err = t.run_vector(Task::mulfac); return true;
        case Op::x_inv_fact_n: {
            // The printed opcode is 115 with both pre and post, 116 with pre alone, 117 with post
            // alone and 118 with neither. The call below takes the two flags themselves, not this
            // number.
            if (c.print >= 2) fio::print(c.msg("_KOLT: kolt opcode=").c_str(), 115 + (c.pre ? 0 : 2) + (c.post ? 0 : 1));
            const i4 nrhs = *c.args.nrhs;
            // With no right-hand sides the routine is skipped and err is 0. The routine is called
            // directly and not through run(), so the owner mark is not written.
            err = nrhs < 1 ? 0
                           : kolt::kolt_mult_factor(nrhs, c.block.data(), 1, nrhs, t.ks.neq(), true, false, c.pre,
                                                    c.post, 0, t.ks);
            return true;
        }
        case Op::det:
        case Op::ldet: {
            auto g = t.args();
            // The result goes straight to the caller's DET through detval; the two cases differ in
            // the task alone.
            g.detval = c.args.DET;
            err = t.run(o == Op::det ? Task::det : Task::logdet, g);
            return true;
        }
        case Op::inverse:
            err = t.run(Task::spinv);
            if (err == 0 && c.print >= 2) fio::print("inversion time=", real_param(kolt::rslot::spinv_wall));
            return true;
        case Op::statistics: {
            auto g = t.args();
            // The values are taken out of the record again, so the statistics task gets the
            // structure ia and ja without a.
            g.a = {};
            err = t.run(Task::statistics, g);
            return true;
        }
        case Op::export_perm: {
            auto g = t.args(false, false);
            // Without a PERM from the caller the span stays empty. The order is clamped at 0
            // because a negative one would turn into a huge size_t.
            if (c.args.PERM) g.perm = std::span<i4>(c.args.PERM, static_cast<std::size_t>(std::max(n, 0)));
            err = t.run(Task::get_order, g, false);
            return true;
        }
        case Op::import_perm: {
            // the solver takes the ordering with its inverse
            auto g0 = t.args(false, false);
            t.run(Task::init, g0, false);
            auto g2 = t.args(false, false);
            // The parameter is set after init because init puts the parameters back to their
            // defaults and would undo it.
            const i4 code = kolt::slot::postorder;
            i4 two = 2;
            g2.ipar = &code;
            g2.ival = &two;
            t.run(Task::set_param, g2, false);
            std::vector<i4> inv(static_cast<std::size_t>(std::max(n, 0)));
            // inv doubles as the check: 0 means not seen yet, since k starts at 1. PERM = 3 1 2
            // gives inv = 2 3 1; PERM = 1 1 2 is refused at k = 2, where the slot of 1 already
            // holds 1.
            for (i4 k = 1; k <= n; ++k) {
                const i4 v = c.args.PERM[k - 1];
                if (v < 1 || v > n || inv[static_cast<std::size_t>(v - 1)] != 0)
                    return c.refuse(": PERM is not a permutation");
                inv[static_cast<std::size_t>(v - 1)] = k;
            }
            auto g = t.args(true, false);
            g.perm = std::span<i4>(c.args.PERM, inv.size());
            // iperm is a view of the local vector inv, so it is valid just until this case
            // returns.
            g.iperm = std::span<i4>(inv);
            err = t.run(Task::set_order, g);
            return true;
        }
        case Op::export_fact: {
            // L sizes both ja and a, so it has to be read before the arrays are allocated; ia gets
            // n + 1 entries. The old contents of the target are freed before fill.
            const i8 L = int_param(kolt::slot::L0);
            auto fill = [&](auto& F) {
                F.n = n;
                F.ia.resize(std::max<i8>(n + 1, 0));
                F.ja.resize(std::max<i8>(L, 0));
                F.a.resize(std::max<i8>(L, 0));
            };
            if constexpr (wide) {
                sparse_ija8& F = *c.args.factija8;
                sparsem::free_ija8(F);
                fill(F);
                F.nel = L;
                kolt::kolt_export_ija8(F.ia.data(), F.ja.data(), F.a.data(), nullptr, t.ks);
            } else {
                sparse_ija& F = *c.args.factija;
                sparsem::free_ija(F);
                fill(F);
                F.nel = static_cast<i4>(L);
                kolt::kolt_export_ija(F.ia.data(), F.ja.data(), F.a.data(), nullptr, t.ks);
            }
            return true;
        }
        case Op::savem:
        case Op::loadm: {
            if (o == Op::loadm) {
                // the store is used up by the first load after a save
                if (!st.kolt_store) {
                    c.nothing_to_load();
                    return false;
                }
                // The order is compared before the solver is touched, so a mismatch leaves the
                // current factorization and the store as they are.
                if (st.saved_order != n) return c.mismatch();
            }
            auto g = t.args(false);
            g.state = record(st.kolt_store);
            err = t.run(o == Op::savem ? Task::state_save : Task::state_load, g);
            if (o == Op::savem && err == 0) st.saved_order = n;
            if (o == Op::loadm) {
                // err was copied from the load already, since args() clears t.err. state_init is
                // run on the record before the pointer is dropped, and the next load then ends in
                // nothing_to_load.
                auto g71 = t.args(false);
                g71.state = record(st.kolt_store);
                t.run(Task::state_init, g71, false);
                st.kolt_store.reset();
            }
            return true;
        }
        case Op::savef:
        case Op::loadf: {
            const bool save = o == Op::savef;
            i4 ch = c.unit;
            // A unit below 1 means that the back end opens and closes fac_file itself. Otherwise
            // the unit belongs to the caller: it is rewound before and after and never closed
            // here.
            if (c.unit < 1) {
                ch = units::sparseop_file;
                if (save) {
                    io::open(ch, fac_file, {.status = io::Status::Replace, .form = io::Form::Unformatted});
                } else {
                    int ios = 0;
                    // iostat is supplied so that a failed open comes back as a code and is
                    // reported as nothing to load.
                    io::open(ch, fac_file, {.status = io::Status::Old, .form = io::Form::Unformatted, .iostat = &ios});
                    if (ios != 0) {
                        c.nothing_to_load();
                        return false;
                    }
                }
            } else {
                io::rewind(c.unit);
            }
            auto done = [&](bool remove) {
                if (c.unit < 1)
                    io::close(ch, remove);
                else
                    io::rewind(c.unit);
            };
            auto g = t.args(false);
            g.rank_unit = &ch;
            err = t.run(save ? Task::file_save : Task::file_load, g);
            if (err == 0 && save) st.saved_order = n;
            // Unlike loadm, the order can be checked here just after the load, from the state that
            // was read. The solver has by then been overwritten, hence the reset. The file is kept
            // in this case.
            if (err == 0 && !save && t.ks.neq() != n) {
                // a state of another matrix: nothing of it may be used
                reset();
                done(false);
                return c.mismatch();
            }
            // A saved file is kept, and a loaded one is removed when it is the back end's own, so
            // a load uses up the file much as loadm uses up the store.
            done(!save);
            return true;
        }
        case Op::dump:
            return true;  // the entry writes the dump itself
    }
    return true;
}

// The member definitions live in this source file, so both index widths have to be instantiated
// here for other sources to link.
template struct KoltSide<i4, sparseop_state>;
template struct KoltSide<i8, sparseop_state8>;

}  // namespace kx::sparseop::detail
