// The sparse operation interface: entry, stage runner, operation dispatcher with its one
// failure path, and the operation bodies for both back ends.  One template serves the
// 32-bit entry (DORVIK or KOLT) and the 64-bit twin (KOLT only).
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sparse/detail/kolt_link.hpp"
#include "sparse/sparseop.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/sort_mat.hpp"
#include "util/stop.hpp"

namespace kx::sparseop {

Shared& shared() {
    static Shared s;
    return s;
}
State& default_state() {
    static State s;
    return s;
}
State8& default_state8() {
    static State8 s;
    return s;
}

bool kolt_available() { return detail::kolt_linked(); }

void set_num_threads_kolt(i4 n) { shared().num_threads_kolt = n > 0 ? n : 1; }

namespace {

using detail::KoltTask;

enum class Op {
    ordering, symbolic_fact, numeric_fact, solve, m_inv_fact_t, m_inv_fact_n, x_inv_fact_n, m_fact, det, ldet,
    inverse, statistics, export_perm, import_perm, export_fact, savem, loadm, savef, loadf, dump
};

constexpr int ord_channel = 99;
constexpr const char* ord_file = "dorvikm.ord";
constexpr const char* fac_file = "dorvikm.fac";

// Order-independent fingerprint of a pattern: a mix of (row, column) summed over the
// entries, so that reordering the entries of a row keeps it.
template <class P>
std::uint64_t pattern_hash(const sparsem::ija_matrix<P>& A) {
    std::uint64_t h = 0;
    if (!A.allocated()) return h;
    for (i4 i = 1; i <= A.n; ++i)
        for (P k = A.ia(i); k < A.ia(i + 1); ++k) {
            std::uint64_t x = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) << 32) ^
                              static_cast<std::uint32_t>(A.ja(k));
            x ^= x >> 33;
            x *= 0xff51afd7ed558ccdULL;
            x ^= x >> 33;
            x *= 0xc4ceb9fe1a85ec53ULL;
            x ^= x >> 33;
            h += x;
        }
    return h;
}

// Sets the thread count around a call and restores the caller's own count afterwards.
// Inside an active parallel region it touches nothing.
class ThreadScope {
public:
    ThreadScope(bool kolt, i4 print) {
        nested_ = omp_in_parallel() != 0;
        if (nested_) return;
        saved_ = omp_get_max_threads();
        // the default team size; without dynamic adjustment it is the runtime's default
        // count, so the probe region is opened only when the runtime may choose
        int team = saved_;
        if (omp_get_dynamic()) {
#pragma omp parallel
            {
#pragma omp master
                team = omp_get_num_threads();
            }
        }
        const i4 nt = shared().num_threads_kolt;
        set_ = nt > 0;
        if (kolt) {
            if (set_) omp_set_num_threads(nt);
            if (print > 0) {
                if (nt == 0)
                    fio::write(io::STDOUT, "(A,I3,A)", " DORVIKM: number of threads for KOLT =", team, " by default.");
                else
                    fio::write(io::STDOUT, "(A,I3,A,I3)", " DORVIKM: number of threads for KOLT =", nt, "; default =",
                               team);
            }
        }
    }
    ~ThreadScope() {
        if (!nested_ && set_) omp_set_num_threads(saved_);
    }

private:
    bool nested_ = true;
    bool set_ = false;
    int saved_ = 1;
};

std::string list_line(auto... items) { return fio::list_text(items...); }

// One call of either entry.
template <class P, class St>
struct Engine {
    static constexpr bool wide = sizeof(P) == 8;
    using Matrix = sparsem::ija_matrix<P>;
    Engine(Matrix& m, const Args& a, St& s) : ija(m), args(a), st(s) {}
    Matrix& ija;
    const Args& args;
    St& st;
    i4 print = 0;
    i4 maxmem = 2147483647;
    i4 unit = 0;
    bool pre = true, post = true;
    std::vector<r8> vec;
    Mat<r8> block;
    int status = 0;

    const char* tag() const { return wide ? "DORVIKM_IA8" : "DORVIKM"; }
    std::string msg(const char* text) const { return std::string(tag()) + text; }
    i4 n() const { return ija.n; }
    P nel() const { return ija.n >= 1 && ija.allocated() ? ija.ia(ija.n + 1) - 1 : 0; }

    // ---------------------------------------------------------------- KOLT task calls
    KoltTask<P> task(i4 code, bool matrix = true, bool verb = true) {
        KoltTask<P> t;
        t.task = code;
        t.n = ija.n;
        if (matrix && ija.allocated()) {
            t.ia = ija.ia.data();
            t.ja = ija.ja.empty() ? nullptr : ija.ja.data();
            t.a = ija.a.empty() ? nullptr : ija.a.data();
        }
        if (verb) t.verbosity = -print;
        return t;
    }
    i4 run(KoltTask<P>& t) {
        shared().kolt_owner = wide ? 2 : 1;
        return detail::kolt_run(t);
    }
    r8 kolt_real(i4 code) {
        KoltTask<P> t = task(3, false, false);
        t.code = code;
        detail::kolt_run(t);
        return t.rval;
    }
    i8 kolt_int(i4 code) {
        KoltTask<P> t = task(3, false, false);
        t.code = code;
        detail::kolt_run(t);
        return t.ival;
    }

    // ---------------------------------------------------------------- DORVIK calls
    struct Flag {
        i4 flag = 0;
        i4 needed = 0;
    };
    i4* work() { return reinterpret_cast<i4*>(st.dorvik_work.data()); }
    Flag dorvik(i4 option, r8* x, i4* ibuf = nullptr, r8* wbuf = nullptr, int io = io::STDOUT, int ioor = ord_channel,
                i4 work_size = -1) {
        if constexpr (wide) {
            return {};
        } else {
            Flag f;
            i4 empty_ia[1] = {1};
            r8 scratch = 0.0;
            i4 sbuf[2] = {0, 0};
            i4* ia = ija.allocated() ? ija.ia.data() : empty_ia;
            const i4 nn = ija.allocated() ? ija.n : 0;
            dorvik::dorvik_main(option, nn, ia, std::span<i4>(ija.ja.data(), static_cast<std::size_t>(ija.ja.size())),
                                std::span<r8>(ija.a.data(), static_cast<std::size_t>(ija.a.size())), x ? x : &scratch,
                                f.flag, io, ioor, work_size < 0 ? st.dorvik_work_size : work_size, f.needed, work(),
                                ibuf ? ibuf : sbuf, wbuf, 0, 0, nullptr, 0, st.last_rank, st.pkg);
            return f;
        }
    }

    // ---------------------------------------------------------------- the failure path
    // Returns true when the operation must run again.
    bool kolt_failure(i4 e) {
        if (e == 0) return false;
        if (e == 90) {
            const i8 nz = kolt_int(44);
            kx::stop_lines({msg(" (KOLT): Too many non-zero elements in the Cholesky factor."),
                            "The index for work vector exceeds the limit of 2**31.",
                            list_line("Non-zeros in the factor:      ", nz)});
        }
        kx::stop_lines({msg(" (KOLT): An error occurred."), detail::kolt_error(e)});
    }
    bool dorvik_failure(Flag f) {
        if constexpr (!wide) {
            if (f.flag == 0) return false;
            if (f.flag < 100) kx::stop(list_line("dorvik: unknown error flag: ", f.flag));
            if (f.flag <= 999) {
                i4 lay[11] = {};
                dorvik(81, nullptr, lay);
                kx::stop_lines({"DORVIKM (dorvik): Too many non-zero elements in the Cholesky factor.",
                                "The index for work vector exceeds the limit of 2**30 (not 2**31).",
                                list_line("Non-zeros in the factor:      ", lay[1]),
                                "Please use simpler models, or try \"OPTION use_kolt\"."});
            }
            const i4 m = f.needed;
            if (m > maxmem)
                kx::stop_lines({list_line("DORVIKM: memory needed:", m), list_line("         maxmimum memory allowed:", maxmem)});
            if (print >= 1) fio::print("memory increased from:", st.dorvik_work_size, " to:", m);
            st.dorvik_work.resize(static_cast<std::size_t>(m / 2 + 1), 0.0);
            st.dorvik_work_size = m;
            return true;
        } else {
            (void)f;
            return false;
        }
    }

    // ---------------------------------------------------------------- dispatcher
    void op(Op o) {
        for (;;) {
            const bool kolt = wide || shared().use_kolt;
            if constexpr (wide) {
                if (!shared().use_kolt) {
                    fio::print("DORVIKM_IA8: DORVIK is not supported. Something is wrong.");
                    return;
                }
            }
            i4 err = 0;
            Flag f;
            bool done = kolt ? body_kolt(o, err) : body_dorvik(o, f);
            if (!done) return;  // the body refused and reported
            if (kolt ? kolt_failure(err) : dorvik_failure(f)) continue;
            break;
        }
        if (args.RANK) {
            if (wide || shared().use_kolt) {
                const i4 r = static_cast<i4>(kolt_int(51));
                if constexpr (!wide) st.last_rank = r;
                *args.RANK = r;
            } else {
                if constexpr (!wide) *args.RANK = st.last_rank;
            }
        }
    }

    void time_line(const char* text, bool kolt, i4 code) {
        if (print < 2) return;
        if (kolt)
            fio::print(text, kolt_real(code));
        else
            fio::print(text, cpu_seconds());
    }

    // ---------------------------------------------------------------- KOLT bodies
    // Return false when the operation was refused before any task (nothing to report).
    bool body_kolt(Op o, i4& err) {
        const i4 p2 = pre ? 0 : 2, q1 = post ? 0 : 1;
        switch (o) {
            case Op::ordering: {
                auto t = task(10);
                err = run(t);
                if (err == 0) {
                    if (print >= 3)
                        fio::print(wide ? "DORVIKM_IA8 (KOLT): size=" : "DORVIKM(KOLT): size=", n(), "  #nonzeroes=", nel());
                    time_line("ordering time =", true, 52);
                }
                return true;
            }
            case Op::symbolic_fact: {
                auto t = task(20);
                err = run(t);
                if (err == 0) time_line("symbolic factorization time=", true, 54);
                return true;
            }
            case Op::numeric_fact: {
                auto t = task(40);
                err = run(t);
                if (err == 0) time_line("numerical factorization time=", true, 56);
                return true;
            }
            case Op::solve:
            case Op::m_inv_fact_t:
            case Op::m_inv_fact_n:
            case Op::m_fact: {
                const i4 code = o == Op::solve ? 50 : o == Op::m_fact ? 100 : (o == Op::m_inv_fact_t ? 90 : 95) + p2 + q1;
                auto t = task(code);
                if (!vec.empty()) t.rhs = t.sol = vec.data();
                err = run(t);
                return true;
            }
            case Op::x_inv_fact_n: {
                if (print >= 2) fio::print(msg("_KOLT: kolt opcode=").c_str(), 115 + p2 + q1);
                err = detail::kolt_block_inverse(*args.nrhs, block.data(), pre, post);
                return true;
            }
            case Op::det:
            case Op::ldet: {
                auto t = task(o == Op::det ? 54 : 55);
                t.result = args.DET;
                err = run(t);
                return true;
            }
            case Op::inverse: {
                auto t = task(61);
                err = run(t);
                if (err == 0 && print >= 2) fio::print("inversion time=", kolt_real(60));
                return true;
            }
            case Op::statistics: {
                auto t = task(80);
                t.a = nullptr;
                err = run(t);
                return true;
            }
            case Op::export_perm: {
                auto t = task(12, false, false);
                t.perm = args.PERM;
                t.perm_len = n();
                err = detail::kolt_run(t);
                return true;
            }
            case Op::import_perm: {
                // the solver takes the ordering with its inverse
                auto t0 = task(0, false, false);
                detail::kolt_run(t0);
                auto t2 = task(2, false, false);
                t2.code = 23;
                t2.ival = 2;
                detail::kolt_run(t2);
                std::vector<i4> inv(static_cast<std::size_t>(std::max(n(), 0)));
                for (i4 k = 1; k <= n(); ++k) {
                    const i4 v = args.PERM[k - 1];
                    if (v < 1 || v > n() || inv[static_cast<std::size_t>(v - 1)] != 0) {
                        fio::print(msg(": PERM is not a permutation").c_str());
                        status = 1;
                        return false;
                    }
                    inv[static_cast<std::size_t>(v - 1)] = k;
                }
                auto t = task(11, true, false);
                t.perm = args.PERM;
                t.iperm = inv.data();
                t.perm_len = n();
                err = run(t);
                return true;
            }
            case Op::export_fact: {
                const i8 L = kolt_int(54);
                if constexpr (wide) {
                    sparse_ija8& F = *args.factija8;
                    sparsem::free_ija8(F);
                    F.n = n();
                    F.nel = L;
                    F.ia.resize(std::max<i8>(n() + 1, 0));
                    F.ja.resize(std::max<i8>(L, 0));
                    F.a.resize(std::max<i8>(L, 0));
                    detail::kolt_export8(F.ia.data(), F.ja.data(), F.a.data());
                } else {
                    sparse_ija& F = *args.factija;
                    sparsem::free_ija(F);
                    F.n = n();
                    F.nel = static_cast<i4>(L);
                    F.ia.resize(std::max<i8>(n() + 1, 0));
                    F.ja.resize(std::max<i8>(L, 0));
                    F.a.resize(std::max<i8>(L, 0));
                    detail::kolt_export(F.ia.data(), F.ja.data(), F.a.data());
                }
                return true;
            }
            case Op::savem:
            case Op::loadm: {
                if (o == Op::loadm) {
                    // the store is used up by the first load after a save
                    if (!st.kolt_store) {
                        nothing_to_load();
                        return false;
                    }
                    if (st.saved_order != n()) return mismatch();
                }
                auto t = task(o == Op::savem ? 72 : 73, false);
                t.store = &st.kolt_store;
                err = run(t);
                if (o == Op::savem && err == 0) st.saved_order = n();
                if (o == Op::loadm) {
                    auto t71 = task(71, false);
                    t71.store = &st.kolt_store;
                    detail::kolt_run(t71);
                    st.kolt_store.reset();
                }
                return true;
            }
            case Op::savef:
            case Op::loadf: {
                const bool save = o == Op::savef;
                int ch = unit;
                if (unit < 1) {
                    ch = ord_channel;
                    if (save) {
                        io::open(ch, fac_file, {.status = io::Status::Replace, .form = io::Form::Unformatted});
                    } else {
                        int ios = 0;
                        io::open(ch, fac_file, {.status = io::Status::Old, .form = io::Form::Unformatted, .iostat = &ios});
                        if (ios != 0) {
                            nothing_to_load();
                            return false;
                        }
                    }
                } else {
                    io::rewind(unit);
                }
                auto t = task(save ? 74 : 75, false);
                t.channel = ch;
                err = run(t);
                if (err == 0 && save) st.saved_order = n();
                if (err == 0 && !save && detail::kolt_order_held() != n()) {
                    // a state of another matrix: nothing of it may be used
                    detail::kolt_reset();
                    if (unit < 1)
                        io::close(ch, false);
                    else
                        io::rewind(unit);
                    return mismatch();
                }
                if (unit < 1)
                    io::close(ch, !save);
                else
                    io::rewind(unit);
                return true;
            }
            case Op::dump:
                dump();
                return true;
        }
        return true;
    }

    // "loadf" or "loadm" found nothing: the factorization is gone, a status tells it.
    void nothing_to_load() {
        fio::print(msg(": no intermediate results").c_str());
        st.factor_state = -1;
        status = 1;
    }

    // ---------------------------------------------------------------- DORVIK bodies
    bool body_dorvik(Op o, Flag& f) {
        if constexpr (wide) {
            (void)o;
            (void)f;
            return false;
        } else {
            const i4 p2 = pre ? 0 : 2, q1 = post ? 0 : 1;
            switch (o) {
                case Op::ordering:
                    io::open(ord_channel, ord_file);
                    f = dorvik(10, nullptr);
                    io::close(ord_channel);
                    if (f.flag == 0) {
                        if (print >= 3) fio::print("DORVIKM: size=", n(), "  #nonzeroes=", nel());
                        time_line("ordering time =", false, 0);
                    }
                    return true;
                case Op::symbolic_fact:
                    f = dorvik(20, nullptr);
                    if (f.flag == 0) time_line("symbolic factorization time=", false, 0);
                    return true;
                case Op::numeric_fact:
                    f = dorvik(40, nullptr);
                    if (f.flag == 0) time_line("numerical factorization time=", false, 0);
                    return true;
                case Op::solve: f = dorvik(50, vec.data()); return true;
                case Op::m_inv_fact_t: f = dorvik(90 + p2 + q1, vec.data()); return true;
                case Op::m_inv_fact_n: f = dorvik(95 + p2 + q1, vec.data()); return true;
                case Op::m_fact: f = dorvik(100, vec.data()); return true;
                case Op::x_inv_fact_n: {
                    const i4 code = 115 + p2 + q1;
                    if (print >= 2) fio::print("DORVIKM_KOLT: dorvik opcode=", code);
                    i4 ib[2] = {*args.nrhs, 1};
                    f = dorvik(code, block.data(), ib);
                    return true;
                }
                case Op::det:
                case Op::ldet: {
                    r8 x = 0.0;
                    f = dorvik(o == Op::det ? 54 : 55, &x);
                    *args.DET = x;
                    return true;
                }
                case Op::inverse:
                    f = dorvik(61, nullptr);
                    if (f.flag == 0 && print >= 2) fio::print("inversion time=", cpu_seconds());
                    return true;
                case Op::statistics: f = dorvik(80, nullptr); return true;
                case Op::export_perm:
                    if (st.factor_state < 1) return refuse(": no ordering to export");
                    dorvik::dorvik_copy_ints(n(), work(), args.PERM, 1, 1);
                    return true;
                case Op::import_perm:
                    return refuse(": import_perm needs KOLT");
                case Op::export_fact: {
                    i4 lay[11] = {};
                    f = dorvik(81, nullptr, lay);
                    if (f.flag != 0) return true;
                    if (print >= 2) {
                        fio::write(io::STDOUT, "(A,I10)", "maxju=", lay[0]);
                        fio::write(io::STDOUT, "(A,I10)", "maxu= ", lay[1]);
                    }
                    sparse_ija& F = *args.factija;
                    sparsem::free_ija(F);
                    const i8 total = static_cast<i8>(n()) + lay[1];
                    F.n = n();
                    F.nel = static_cast<i4>(total);
                    F.ia.resize(n() + 1);
                    F.ja.resize(total);
                    F.a.resize(total);
                    dorvik::dorvik_export_factor(n(), work(), lay[6], lay[7], lay[8], lay[9], lay[10], F.ia.data(),
                                                 F.ja.data(), F.a.data());
                    return true;
                }
                case Op::savem: {
                    st.saved_work_image.clear();
                    st.saved_dorvik_state.clear();
                    st.saved_image = false;
                    i4 need = 0;
                    {
                        std::vector<r8> w50(50);
                        i4 tmp[1] = {0};
                        Flag probe = dorvik(72, nullptr, tmp, w50.data(), io::STDOUT, ord_channel, 1);
                        need = probe.needed;
                    }
                    st.saved_work_image.assign(static_cast<std::size_t>(std::max(0, need / 2 + 1)), 0.0);
                    st.saved_dorvik_state.assign(50, 0.0);
                    st.saved_work_size = st.dorvik_work_size;
                    f = dorvik(72, nullptr, reinterpret_cast<i4*>(st.saved_work_image.data()),
                               st.saved_dorvik_state.data());
                    if (f.flag == 0) {
                        st.saved_image = true;
                        st.saved_order = n();
                    }
                    return true;
                }
                case Op::loadm: {
                    if (!st.saved_image) {
                        nothing_to_load();
                        return false;
                    }
                    if (st.saved_order != n()) return mismatch();
                    st.dorvik_work.assign(static_cast<std::size_t>(std::max(0, st.saved_work_size / 2 + 1)), 0.0);
                    st.dorvik_work_size = st.saved_work_size;
                    st.work_allocated = true;
                    f = dorvik(73, nullptr, reinterpret_cast<i4*>(st.saved_work_image.data()),
                               st.saved_dorvik_state.data());
                    st.saved_work_image.clear();
                    st.saved_dorvik_state.clear();
                    st.saved_image = false;
                    return true;
                }
                case Op::savef: {
                    st.saved_work_size = st.dorvik_work_size;
                    st.saved_order = n();
                    const int ch = open_fac(true);
                    f = dorvik(74, nullptr, nullptr, nullptr, ch, ch);
                    close_fac(ch, false);
                    return true;
                }
                case Op::loadf: {
                    const int ch = open_fac(false);
                    if (ch == 0) {
                        nothing_to_load();
                        return false;
                    }
                    // the file carries its sizes; the work vector is sized from them
                    st.dorvik_work.assign(static_cast<std::size_t>(std::max(0, st.saved_work_size / 2 + 1)), 0.0);
                    st.dorvik_work_size = std::max(st.saved_work_size, 0);
                    st.work_allocated = true;
                    for (;;) {
                        f = dorvik(75, nullptr, nullptr, nullptr, ch, ch);
                        if (f.flag < 1000 || f.needed > maxmem) break;
                        // grow to the size the file needs and read it again from its start
                        st.dorvik_work.assign(static_cast<std::size_t>(f.needed / 2 + 1), 0.0);
                        st.dorvik_work_size = f.needed;
                        io::rewind(ch);
                    }
                    close_fac(ch, unit < 1 && f.flag == 0);
                    if (f.flag != 0 && f.flag < 100) {
                        mismatch();
                        f.flag = 0;
                        return false;
                    }
                    return true;
                }
                case Op::dump:
                    dump();
                    return true;
            }
            return true;
        }
    }

    bool refuse(const char* why) {
        fio::print(msg(why).c_str());
        status = 1;
        return false;
    }
    bool mismatch() {
        fio::print(msg(": the saved factorization does not belong to this matrix").c_str());
        st.factor_state = -1;
        status = 1;
        return false;
    }
    // The file channel of "savef"/"loadf": the caller's UNIT, or dorvikm.fac on channel 99.
    // 0 when the default file cannot be opened for reading.
    int open_fac(bool save) {
        if (unit >= 1) {
            io::rewind(unit);
            return unit;
        }
        int ios = 0;
        io::open(ord_channel, fac_file,
                 {.status = save ? io::Status::Replace : io::Status::Old, .form = io::Form::Unformatted,
                  .iostat = save ? nullptr : &ios});
        return ios == 0 ? ord_channel : 0;
    }
    void close_fac(int ch, bool remove) {
        if (unit >= 1)
            io::rewind(unit);
        else
            io::close(ch, remove);
    }

    // ---------------------------------------------------------------- dump
    void dump() {
        const char* file = wide ? "xx_ija8.bin" : "xx_ija4.bin";
        if (print >= 1) fio::print(std::string("dorvikm: dump ija to \"") + file + "\"");
        const P nnz = static_cast<P>(ija.ja.size());
        if constexpr (!wide) fio::print("nnz= ", nnz, "n= ", n(), " size(ija%ia)= ", static_cast<i4>(ija.ia.size()));
        const i4 kind = args.RS8 ? 8 : args.RS ? 4 : 0;
        io::open(ord_channel, file, {.status = io::Status::Replace, .form = io::Form::Unformatted});
        io::write_record(ord_channel, std::string_view(wide ? "ija8" : "ija4"));
        io::write_record(ord_channel, n(), nnz, i4{4}, static_cast<i4>(sizeof(P)), i4{8}, kind);
        io::write_record(ord_channel, ija.ia);
        io::write_record(ord_channel, ija.ja);
        io::write_record(ord_channel, ija.a);
        if (kind == 8)
            io::write_record_parts(ord_channel, std::vector<io::Bytes>{{args.RS8, static_cast<std::size_t>(std::max(n(), 0)) * 8}});
        else if (kind == 4)
            io::write_record_parts(ord_channel, std::vector<io::Bytes>{{args.RS, static_cast<std::size_t>(std::max(n(), 0)) * 4}});
        io::close(ord_channel);
    }

    // ---------------------------------------------------------------- stages
    void stages() {
        if (st.factor_state == -1) {
            if constexpr (!wide) {
                const i4 w = st.dorvik_work_size / 2 + 1;
                st.dorvik_work.assign(static_cast<std::size_t>(std::max(w, 0)), 0.0);
                st.work_allocated = w >= 1;
            }
            st.factor_state = 0;
        }
        if (st.factor_state == 0) {
            op(Op::ordering);
            op(Op::symbolic_fact);
            st.factor_state = 1;
        }
        if (st.factor_state == 1) {
            op(Op::numeric_fact);
            st.factor_state = 2;
        }
    }

    i4 last_rank() const {
        if constexpr (wide)
            return 0;
        else
            return st.last_rank;
    }

    // ---------------------------------------------------------------- entry
    bool vector_pair() {
        if ((args.SOL8 && args.RS8) || (args.SOL && args.RS)) return true;
        kx::stop(msg(": optional parameter SOL or RS missing"));
    }
    void load_vec() {
        vec.assign(static_cast<std::size_t>(std::max(n(), 0)), 0.0);
        if (args.SOL8 && args.RS8)
            std::copy(args.RS8, args.RS8 + vec.size(), vec.begin());
        else
            for (std::size_t i = 0; i < vec.size(); ++i) vec[i] = static_cast<r8>(args.RS[i]);
    }
    void store_vec() {
        if (args.SOL8 && args.RS8)
            std::copy(vec.begin(), vec.end(), args.SOL8);
        else
            for (std::size_t i = 0; i < vec.size(); ++i) args.SOL[i] = static_cast<r4>(vec[i]);
    }

    int entry(std::string_view word) {
        if constexpr (wide) {
            if (!shared().use_kolt) kx::stop("DORVIKM_IA8: IJA8 is supported only in KOLT. Switch from DORVIK to KOLT.");
        }
        // the structure is reused only for the same order, element count and pattern
        const bool nested = omp_in_parallel() != 0;
        if (ija.n != st.last_order) {
            st.factor_state = std::min(st.factor_state, 0);
            st.last_order = ija.n;
        }
        if (!nested) {
            const i8 nl = nel();
            const std::uint64_t h = pattern_hash(ija);
            if (nl != st.key_nel || h != st.key_hash) st.factor_state = std::min(st.factor_state, 0);
            st.key_nel = nl;
            st.key_hash = h;
            // the solver holds another entry's factorization: order again
            if ((wide || shared().use_kolt) && shared().kolt_owner != 0 && shared().kolt_owner != (wide ? 2 : 1))
                st.factor_state = std::min(st.factor_state, 0);
        }
        print = args.PRINT.value_or(0);
        maxmem = args.MAXMEM.value_or(2147483647);
        unit = args.UNIT.value_or(0);
        pre = args.preperm.value_or(true);
        post = args.postperm.value_or(true);
        ThreadScope threads(wide || shared().use_kolt, print);

        const std::string_view w3 = word.substr(0, std::min<std::size_t>(3, word.size()));
        auto is = [&](const char* p) { return w3 == p; };
        auto vector_op = [&](Op o) {
            vector_pair();
            load_vec();
            stages();
            op(o);
            store_vec();
        };
        if (is("fac")) {
            st.factor_state = std::min(st.factor_state, 1);
            stages();
        } else if (is("sol")) {
            vector_op(Op::solve);
        } else if (is("m_i") || is("mti")) {
            vector_op(Op::m_inv_fact_t);
        } else if (is("mni")) {
            vector_op(Op::m_inv_fact_n);
        } else if (is("xni")) {
            if (!args.nrhs) kx::stop(msg(": nrhs missing"));
            if (!args.MSOL8 || !args.MRS8) kx::stop(msg(": optional parameter MSOL8 or MRS8 missing"));
            const i4 k = *args.nrhs;
            block.resize(k, std::max(n(), 0));
            for (i4 j = 1; j <= n(); ++j)
                for (i4 r = 1; r <= k; ++r) block(r, j) = (*args.MRS8)(args.MRS8->lb1() + r - 1, args.MRS8->lb2() + j - 1);
            stages();
            op(Op::x_inv_fact_n);
            for (i4 j = 1; j <= n(); ++j)
                for (i4 r = 1; r <= k; ++r) (*args.MSOL8)(args.MSOL8->lb1() + r - 1, args.MSOL8->lb2() + j - 1) = block(r, j);
        } else if (is("m_f")) {
            vector_op(Op::m_fact);
        } else if (is("inv")) {
            stages();
            op(Op::inverse);
            st.factor_state = 1;
            ija.spare = sparsem::kTrue;
        } else if (is("res")) {
            if (wide || shared().use_kolt) {
                detail::kolt_reset();
                shared().kolt_owner = 0;
            } else if constexpr (!wide) {
                if (st.factor_state >= 0 && st.work_allocated) {
                    st.dorvik_work.clear();
                    st.dorvik_work.shrink_to_fit();
                    st.work_allocated = false;
                }
            }
            st.factor_state = -1;
            if constexpr (!wide) st.dorvik_work_size = 100;
        } else if (is("det") || is("lde")) {
            if (!args.DET) {
                fio::print(msg(": optional parameter DET missing").c_str());
                return 1;
            }
            stages();
            op(is("det") ? Op::det : Op::ldet);
            // a singular matrix gives the value of its kept pivots: say so
            const i4 rank = (wide || shared().use_kolt) ? static_cast<i4>(kolt_int(51)) : last_rank();
            if (rank < n())
                fio::print(msg(": singular matrix, the determinant covers the kept pivots; rank =").c_str(), rank,
                           " of", n());
        } else if (is("sta")) {
            op(Op::statistics);
        } else if (is("per") || is("inp")) {
            if (!args.PERM) {
                fio::print(msg(": optional parameter PERM missing").c_str());
                return 1;
            }
            op(is("per") ? Op::export_perm : Op::import_perm);
            if (is("inp") && status == 0) st.factor_state = std::min(st.factor_state, 0);
        } else if (is("exp")) {
            if (wide ? !args.factija8 : !args.factija) {
                fio::print(wide ? "DORVIKM_IA8: optional parameter factija missing" : "DORVIKM: optional parameter factija");
                return 1;
            }
            if (st.factor_state < 2) {
                fio::print(msg(": no factorization to export").c_str());
                return 1;
            }
            op(Op::export_fact);
        } else if (is("sme") || is("sfi")) {
            stages();
            op(is("sme") ? Op::savem : Op::savef);
            st.saved_state = st.factor_state;
        } else if (is("lme") || is("lfi")) {
            st.factor_state = st.saved_state;
            op(is("lme") ? Op::loadm : Op::loadf);
        } else if (is("dum")) {
            op(Op::dump);
        } else {
            fio::print(std::string("DORVIKM operation ") + std::string(word) + " unknown");
            return 1;
        }
        return status;
    }
};

// The arguments of the double-vector wrappers; absent preperm/postperm count as true.
Args vec8_args(const r8* RS8, r8* SOL8, std::optional<i4> UNIT, std::optional<i4> PRINT, std::optional<bool> preperm,
               std::optional<bool> postperm) {
    Args a;
    a.RS8 = RS8;
    a.SOL8 = SOL8;
    a.UNIT = UNIT;
    a.PRINT = PRINT;
    a.preperm = preperm.value_or(true);
    a.postperm = postperm.value_or(true);
    return a;
}

}  // namespace

int DORVIKMR4(std::string_view operation, sparse_ija& ija, const Args& args, State& st) {
    Engine<i4, State> e(ija, args, st);
    return e.entry(operation);
}

int dorvikmr4_vec8(std::string_view operation, sparse_ija& ija, const r8* RS8, r8* SOL8, std::optional<i4> UNIT,
                   std::optional<i4> PRINT, std::optional<bool> preperm, std::optional<bool> postperm, State& st) {
    return DORVIKMR4(operation, ija, vec8_args(RS8, SOL8, UNIT, PRINT, preperm, postperm), st);
}

int DORVIKMR4_IA8(std::string_view operation, sparse_ija8& ija, const Args& args, State8& st) {
    Engine<i8, State8> e(ija, args, st);
    return e.entry(operation);
}

int dorvikmr4_ia8_vec8(std::string_view operation, sparse_ija8& ija, const r8* RS8, r8* SOL8, std::optional<i4> UNIT,
                       std::optional<i4> PRINT, std::optional<bool> preperm, std::optional<bool> postperm, State8& st) {
    return DORVIKMR4_IA8(operation, ija, vec8_args(RS8, SOL8, UNIT, PRINT, preperm, postperm), st);
}

}  // namespace kx::sparseop
