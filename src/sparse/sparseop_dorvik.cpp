// The older package as back end of the sparse operation interface (32-bit entry only):
// each internal operation is one option of dorvik_main on the work vector of the entry's
// state; the DORVIK failure path with its memory growth.
#include <algorithm>
#include <span>
#include <vector>

#include "sparse/detail/call.hpp"
#include "sparse/dorvik.hpp"
#include "sparse/sparseop_dorvik.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/sort_mat.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

namespace kx::sparseop::detail {
namespace {

// Turns each operation into a numbered option of the package and runs it on one work vector that
// lives in the entry's state between calls. DorvikSide::body picks the option and its buffers,
// Options::run makes the package call, and the resulting Flag goes to DorvikSide::failure, which
// either stops the run or enlarges the work vector and returns true. Ordering, symbolic and
// numeric factorization build on each other in that vector, and solves, products, determinants,
// exports and saves then read it. Saved copies, in memory or in a file, bring the vector back
// together with its size.
constexpr int ord_channel = units::sparseop_file;

// One option of the driver on the entry's matrix and work vector.
struct Options {
    Call<i4, sparseop_state>& c;
    sparseop_state& st = c.st;
    // The storage is doubles but the package counts in i4 units, so a size m takes m/2+1 doubles:
    // 101 units give 51 doubles, room for 102. The pointer dies when the vector is resized, so
    // fetch it anew for each call.
    i4* work() { return reinterpret_cast<i4*>(st.dorvik_work.data()); }
    // Null x and ibuf are replaced by small local buffers, which suits only options that need no
    // real data there. A negative work_size means the size held in the state.
    DorvikSide::Flag run(i4 option, r8* x, i4* ibuf = nullptr, r8* wbuf = nullptr, int io = io::STDOUT,
                         int ioor = ord_channel, i4 work_size = -1) {
        DorvikSide::Flag f;
        // An unallocated matrix is passed as order 0 with this single 1-based row pointer, so
        // operations such as a load can run without one.
        i4 empty_ia[1] = {1};
        r8 scratch = 0.0;
        i4 sbuf[2] = {0, 0};
        sparse_ija& A = c.ija;
        i4* ia = A.allocated() ? A.ia.data() : empty_ia;
        const i4 nn = A.allocated() ? A.n : 0;
        dorvik::dorvik_main(option, nn, ia, std::span<i4>(A.ja.data(), static_cast<std::size_t>(A.ja.size())),
                            std::span<r8>(A.a.data(), static_cast<std::size_t>(A.a.size())), x ? x : &scratch, f.flag,
                            io, ioor, work_size < 0 ? st.dorvik_work_size : work_size, f.needed, work(),
                            ibuf ? ibuf : sbuf, wbuf, 0, 0, nullptr, 0, st.last_rank, st.pkg);
        return f;
    }
};

// The file channel of "savef"/"loadf": the caller's UNIT, or dorvikm.fac on the interface's
// own channel.  0 when the default file cannot be opened for reading.
int open_fac(const Call<i4, sparseop_state>& c, bool save) {
    // A caller's unit must already be open; it is only rewound here.
    if (c.unit >= 1) {
        io::rewind(c.unit);
        return c.unit;
    }
    int ios = 0;
    // A save passes no iostat, so ios stays 0 and the zero return can arise only when loading.
    io::open(ord_channel, fac_file,
             {.status = save ? io::Status::Replace : io::Status::Old, .form = io::Form::Unformatted,
              .iostat = save ? nullptr : &ios});
    return ios == 0 ? ord_channel : 0;
}
// A caller's unit is rewound and left open whatever remove says; only the interface's own channel
// is closed.
void close_fac(const Call<i4, sparseop_state>& c, int ch, bool remove) {
    if (c.unit >= 1)
        io::rewind(c.unit);
    else
        io::close(ch, remove);
}

}  // namespace

// Returns false when there was no error and true once the work vector has grown, so the option can
// be run again. Flags below 100 and from 100 to 999 stop the run; from 1000 on, f.needed is the
// size wanted, and it stops only above maxmem.
bool DorvikSide::failure(Flag f) {
    if (f.flag == 0) return false;
    if (f.flag < 100) kx::stop(fio::list_text("dorvik: unknown error flag: ", f.flag));
    sparseop_state& st = c.st;
    if (f.flag <= 999) {
        i4 lay[11] = {};
        Options{c}.run(81, nullptr, lay);
        kx::stop_lines({"DORVIKM (dorvik): Too many non-zero elements in the Cholesky factor.",
                        "The index for work vector exceeds the limit of 2**30 (not 2**31).",
                        fio::list_text("Non-zeros in the factor:      ", lay[1]),
                        "Please use simpler models, or try \"OPTION use_kolt\"."});
    }
    const i4 m = f.needed;
    if (m > c.maxmem)
        kx::stop_lines({fio::list_text("DORVIKM: memory needed:", m),
                        fio::list_text("         maxmimum memory allowed:", c.maxmem)});
    if (c.print >= 1) fio::print("memory increased from:", st.dorvik_work_size, " to:", m);
    // resize keeps the present contents, so an ordering already in the vector survives the growth.
    st.dorvik_work.resize(static_cast<std::size_t>(m / 2 + 1), 0.0);
    st.dorvik_work_size = m;
    return true;
}

// A true return leaves the package's outcome in f for failure to judge; false means there was
// nothing to load or the file did not fit.
bool DorvikSide::body(Op o, Flag& f) {
    Options opt{c};
    sparseop_state& st = c.st;
    const i4 n = c.n();
    // A skipped pre-permutation adds 2 to the option and a skipped post-permutation adds 1: from
    // base 90, both applied gives 90, only pre 91, only post 92, neither 93.
    const i4 p2 = c.pre ? 0 : 2, q1 = c.post ? 0 : 1;
    auto time_line = [&](const char* text) {
        if (c.print >= 2) fio::print(text, cpu_seconds());
    };
    switch (o) {
        case Op::ordering:
            // run passes this channel to the package by default, so it must be open during the
            // ordering; it is closed on failure too, and a repeat opens it again.
            io::open(ord_channel, ord_file, dorvik_ordering_open);
            f = opt.run(10, nullptr);
            io::close(ord_channel);
            if (f.flag == 0) {
                if (c.print >= 3) fio::print("DORVIKM: size=", n, "  #nonzeroes=", c.nel());
                time_line("ordering time =");
            }
            return true;
        case Op::symbolic_fact:
            f = opt.run(20, nullptr);
            if (f.flag == 0) time_line("symbolic factorization time=");
            return true;
        case Op::numeric_fact:
            f = opt.run(40, nullptr);
            if (f.flag == 0) time_line("numerical factorization time=");
            return true;
        case Op::solve: f = opt.run(50, c.vec.data()); return true;
        case Op::m_inv_fact_t: f = opt.run(90 + p2 + q1, c.vec.data()); return true;
        case Op::m_inv_fact_n: f = opt.run(95 + p2 + q1, c.vec.data()); return true;
        case Op::m_fact: f = opt.run(100, c.vec.data()); return true;
        case Op::x_inv_fact_n: {
            const i4 code = 115 + p2 + q1;
            if (c.print >= 2) fio::print("DORVIKM_KOLT: dorvik opcode=", code);
            // nrhs must hold a value here.
            i4 ib[2] = {*c.args.nrhs, 1};
            f = opt.run(code, c.block.data(), ib);
            return true;
        }
        case Op::det:
        case Op::ldet: {
            r8 x = 0.0;
            f = opt.run(o == Op::det ? 54 : 55, &x);
            *c.args.DET = x;
            return true;
        }
        case Op::inverse:
            f = opt.run(61, nullptr);
            if (f.flag == 0 && c.print >= 2) fio::print("inversion time=", cpu_seconds());
            return true;
        case Op::statistics: f = opt.run(80, nullptr); return true;
        case Op::export_perm:
            // The ordering sits at the start of the work vector and exists only from state 1 on.
            if (st.factor_state < 1) return c.refuse(": no ordering to export");
            dorvik::dorvik_copy_ints(n, opt.work(), c.args.PERM, 1, 1);
            return true;
        case Op::import_perm:
            return c.refuse(": import_perm needs KOLT");
        case Op::export_fact: {
            i4 lay[11] = {};
            f = opt.run(81, nullptr, lay);
            if (f.flag != 0) return true;
            if (c.print >= 2) {
                fio::write(io::STDOUT, "(A,I10)", "maxju=", lay[0]);
                fio::write(io::STDOUT, "(A,I10)", "maxu= ", lay[1]);
            }
            sparse_ija& F = *c.args.factija;
            sparsem::free_ija(F);
            // lay[1] leaves out the diagonal, so n is added: order 4 with 5 off-diagonal elements
            // gives 9.
            const i8 total = static_cast<i8>(n) + lay[1];
            F.n = n;
            F.nel = static_cast<i4>(total);
            F.ia.resize(n + 1);
            F.ja.resize(total);
            F.a.resize(total);
            dorvik::dorvik_export_factor(n, opt.work(), lay[6], lay[7], lay[8], lay[9], lay[10], F.ia.data(),
                                         F.ja.data(), F.a.data());
            return true;
        }
        case Op::savem: {
            // The old copy goes first, so a save that fails leaves nothing to load.
            st.saved_work_image.clear();
            st.saved_dorvik_state.clear();
            st.saved_image = false;
            i4 need = 0;
            {
                std::vector<r8> w50(50);
                i4 tmp[1] = {0};
                // With a work size of 1 this call serves only to learn the image size, returned in
                // needed; its buffers are thrown away.
                Flag probe = opt.run(72, nullptr, tmp, w50.data(), io::STDOUT, ord_channel, 1);
                need = probe.needed;
            }
            st.saved_work_image.assign(static_cast<std::size_t>(std::max(0, need / 2 + 1)), 0.0);
            st.saved_dorvik_state.assign(50, 0.0);
            st.saved_work_size = st.dorvik_work_size;
            f = opt.run(72, nullptr, reinterpret_cast<i4*>(st.saved_work_image.data()), st.saved_dorvik_state.data());
            if (f.flag == 0) {
                st.saved_image = true;
                st.saved_order = n;
            }
            return true;
        }
        case Op::loadm: {
            if (!st.saved_image) {
                c.nothing_to_load();
                return false;
            }
            // Checked before the work vector is replaced, so a mismatch leaves the current
            // factorization intact.
            if (st.saved_order != n) return c.mismatch();
            st.dorvik_work.assign(static_cast<std::size_t>(std::max(0, st.saved_work_size / 2 + 1)), 0.0);
            st.dorvik_work_size = st.saved_work_size;
            st.work_allocated = true;
            f = opt.run(73, nullptr, reinterpret_cast<i4*>(st.saved_work_image.data()), st.saved_dorvik_state.data());
            // The copy is used up: a second load without a new save finds nothing.
            st.saved_work_image.clear();
            st.saved_dorvik_state.clear();
            st.saved_image = false;
            return true;
        }
        case Op::savef: {
            st.saved_work_size = st.dorvik_work_size;
            st.saved_order = n;
            const int ch = open_fac(c, true);
            f = opt.run(74, nullptr, nullptr, nullptr, ch, ch);
            close_fac(c, ch, false);
            return true;
        }
        case Op::loadf: {
            const int ch = open_fac(c, false);
            if (ch == 0) {
                c.nothing_to_load();
                return false;
            }
            // the file carries its sizes; the work vector is sized from them
            st.dorvik_work.assign(static_cast<std::size_t>(std::max(0, st.saved_work_size / 2 + 1)), 0.0);
            // The first try uses the size of the last save. With none it is 0; if the package then
            // asks for 5000, the vector becomes 2501 doubles and the file is read again.
            st.dorvik_work_size = std::max(st.saved_work_size, 0);
            st.work_allocated = true;
            for (;;) {
                f = opt.run(75, nullptr, nullptr, nullptr, ch, ch);
                // A need above maxmem leaves the loop with its flag set, and failure then stops
                // the run.
                if (f.flag < 1000 || f.needed > c.maxmem) break;
                // grow to the size the file needs and read it again from its start
                st.dorvik_work.assign(static_cast<std::size_t>(f.needed / 2 + 1), 0.0);
                st.dorvik_work_size = f.needed;
                io::rewind(ch);
            }
            // The default file is deleted only after a successful load.
            close_fac(c, ch, c.unit < 1 && f.flag == 0);
            // The flag is cleared because failure would stop the run on a value below 100, whereas
            // a file that does not fit is only reported.
            if (f.flag != 0 && f.flag < 100) {
                c.mismatch();
                f.flag = 0;
                return false;
            }
            return true;
        }
        case Op::dump:
            return true;  // the entry writes the dump itself
    }
    return true;
}

}  // namespace kx::sparseop::detail
