// The sparse operation interface: the entries, the stage runner dorvikmr4_stages and the
// dispatcher dorvikmr4_op with its retry loop; the operation bodies live with their back
// ends (sparseop_kolt.cpp, sparseop_dorvik.cpp).  One template serves the 32-bit entry
// (DORVIK or KOLT) and the 64-bit twin (KOLT only).
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sparse/detail/call.hpp"
#include "sparse/sparseop.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"
#include "util/units.hpp"

namespace kx::sparseop {

// These three accessors hold function-local statics, so each object is built on the first call and
// then kept for the whole run. A caller that passes the same default state twice therefore sees
// the factorization progress, pattern key and thread count of its earlier calls. The two index
// widths have a state type each, while sparseop_shared is one type used by both.
sparseop_shared& sparseop_default_shared() {
    static sparseop_shared s;
    return s;
}
sparseop_state& sparseop_default_state() {
    static sparseop_state s;
    return s;
}
sparseop_state8& sparseop_default_state8() {
    static sparseop_state8 s;
    return s;
}

bool kolt_available() { return true; }

// A count of zero or less is stored as 1, so this setter never brings back the 0 that ThreadScope
// reads as "no cap, report the default team".
void set_num_threads_kolt(i4 n, sparseop_shared& sh) { sh.num_threads_kolt = n > 0 ? n : 1; }

namespace detail {

// The constant false lets an operation body report and leave in one return statement. factor_state
// is untouched, so whatever was factored before stays in use; only the status that entry() returns
// changes.
template <class P, class St>
bool Call<P, St>::refuse(const char* why) {
    fio::print(msg(why).c_str());
    status = 1;
    return false;
}
// Unlike refuse(), this also drops factor_state to -1, so the next dorvikmr4_stages starts again
// from the set-up and ordering.
template <class P, class St>
bool Call<P, St>::mismatch() {
    fio::print(msg(": the saved factorization does not belong to this matrix").c_str());
    st.factor_state = -1;
    status = 1;
    return false;
}
// The same effect on the state as mismatch(), but with no return value: the caller has to leave by
// itself.
template <class P, class St>
void Call<P, St>::nothing_to_load() {
    fio::print(msg(": no intermediate results").c_str());
    st.factor_state = -1;
    status = 1;
}
// The members above are templates defined in a source file, so both widths are instantiated here
// for the other translation units that call them.
template struct Call<i4, sparseop_state>;
template struct Call<i8, sparseop_state8>;

}  // namespace detail

namespace {

using detail::Call;
using detail::DorvikSide;
using detail::KoltSide;
using detail::Op;

constexpr int dump_channel = units::sparseop_file;
// The matrix as the entry reads it: its arrays hold what n and ia(n+1) say (ia n+1
// pointers, ja the ia(n+1)-1 entries, a as many unless it is empty), the pointers start at
// 1 and never decrease, and the columns lie in 1..n.  why() is empty for such a matrix.
template <class P>
std::string size_fault(const sparsem::ija_matrix<P>& A, bool values_needed) {
    // The order is widened first so that n + 1 below is computed in 64 bits and cannot overflow
    // for the largest i4.
    const i8 n = A.n;
    if (n < 0) return "the order n is " + std::to_string(n);
    // This test has to come before any ia access: only after it are ia(1) and ia(n+1) known to
    // exist. An order of 0 still needs one pointer.
    if (static_cast<i8>(A.ia.size()) < n + 1)
        return "ia holds " + std::to_string(A.ia.size()) + " entries for n = " + std::to_string(n);
    if (A.ia(1) != 1) return "ia(1) is " + std::to_string(A.ia(1)) + ", not 1";
    // The pointers are 1-based, so ia(n+1) = 8 means 7 entries. Arrays longer than that pass;
    // shorter ones are refused.
    const i8 nel = static_cast<i8>(A.ia(A.n + 1)) - 1;
    // An empty a is accepted when only the pattern is needed, but an a that is present must cover
    // all entries in either case.
    const bool short_a = (!A.a.empty() || values_needed) && static_cast<i8>(A.a.size()) < nel;
    if (nel < 0 || static_cast<i8>(A.ja.size()) < nel || short_a)
        return "ia(n+1)-1 is " + std::to_string(nel) + ", ja holds " + std::to_string(A.ja.size()) + " entries, a holds " +
               std::to_string(A.a.size());
    return {};
}

// Order-independent fingerprint of a pattern: a mix of (row, column) summed over the
// entries, so that reordering the entries of a row keeps it.  On the way it checks the
// row pointers and the columns (fault: what is wrong, else empty).
template <class P>
std::uint64_t pattern_hash(const sparsem::ija_matrix<P>& A, std::string& fault) {
    std::uint64_t h = 0;
    // A matrix without arrays hashes to 0 and reports no fault, so entry() treats it as just
    // another pattern key.
    if (!A.allocated()) return h;
    for (i4 i = 1; i <= A.n; ++i) {
        // Equal neighbouring pointers are an empty row and pass. On a fault the returned 0 means
        // nothing; the caller must look at the fault text first.
        if (A.ia(i + 1) < A.ia(i)) {
            fault = "ia decreases after row " + std::to_string(i);
            return 0;
        }
        for (P k = A.ia(i); k < A.ia(i + 1); ++k) {
            const i4 c = A.ja(k);
            if (c < 1 || c > A.n) {
                fault = "column " + std::to_string(c) + " at position " + std::to_string(k) + " lies outside 1.." +
                        std::to_string(A.n);
                return 0;
            }
            // The row goes into the upper 32 bits and the column into the lower, so row 2, column
            // 3 gives 0x0000000200000003 and differs from row 3, column 2. The shifts and odd
            // multiplications that follow can each be undone, so two different positions never mix
            // to the same x; only the sum can collide.
            std::uint64_t x = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) << 32) ^
                              static_cast<std::uint32_t>(c);
            x ^= x >> 33;
            x *= 0xff51afd7ed558ccdULL;
            x ^= x >> 33;
            x *= 0xc4ceb9fe1a85ec53ULL;
            x ^= x >> 33;
            // Unsigned addition wraps and does not depend on the order of its terms, which gives
            // the independence of entry order within a row. A position listed twice counts twice.
            // The values in a are not part of the key.
            h += x;
        }
    }
    return h;
}

// Caps the thread count for the span of a call (the caller's count is back after it).
// Inside an active parallel region it touches nothing.
class ThreadScope {
public:
    ThreadScope(bool kolt, i4 num_threads_kolt, i4 print) {
        if (omp_in_parallel() != 0) return;
        const int saved = omp_get_max_threads();
        // the default team size; without dynamic adjustment it is the runtime's default
        // count, so the probe region is opened only when the runtime may choose
        int team = saved;
        if (omp_get_dynamic()) {
#pragma omp parallel
            {
#pragma omp master
                // Only the master thread writes team, and the region's closing barrier comes
                // before it is read, so there is no race.
                team = omp_get_num_threads();
            }
        }
        const i4 nt = num_threads_kolt;
        if (kolt) {
            // the count asked for caps every region the operation opens
            if (nt > 0) cap_.emplace(nt);
            if (print > 0) {
                if (nt == 0)
                    fio::write(io::STDOUT, "(A,I3,A)", " DORVIKM: number of threads for KOLT =", team, " by default.");
                else
                    fio::write(io::STDOUT, "(A,I3,A,I3)", " DORVIKM: number of threads for KOLT =", nt, "; default =",
                               team);
            }
        }
    }

private:
    std::optional<ThreadCap> cap_;  ///< the count asked for, for the span of the call
};

// One call of either entry: the entry, the stage runner and the dispatcher.
template <class P, class St>
struct Entry {
    static constexpr bool wide = Call<P, St>::wide;
    Call<P, St> c;

    // ---------------------------------------------------------------- dispatcher
    void dorvikmr4_op(Op o) {
        // Only a DORVIK failure that asks for another try goes round again; every other path
        // breaks or returns. A body that returns false leaves the function at once, so RANK is not
        // written for it.
        for (;;) {
            if constexpr (wide) {
                if (!c.sh.use_kolt) {
                    fio::print("DORVIKM_IA8: DORVIK is not supported. Something is wrong.");
                    return;
                }
            }
            if (o == Op::dump) {
                dump();
                break;
            }
            if (c.kolt()) {
                KoltSide<P, St> k{c};
                i4 err = 0;
                if (!k.body(o, err)) return;  // the body refused and reported
                k.failure(err);
                break;
            }
            if constexpr (!wide) {
                // The back end object and its flag are built anew on each pass, so a retry does
                // not see the flag of the failed attempt.
                DorvikSide d{c};
                DorvikSide::Flag f;
                if (!d.body(o, f)) return;
                if (d.failure(f)) continue;  // the work vector grew: the same operation again
            }
            break;
        }
        // This runs after each completed operation, so a call that goes through several stages
        // writes RANK several times and the last value stands. With KOLT the 32-bit state also
        // remembers the rank, and that remembered value is what DORVIK reports here.
        if (c.args.RANK) {
            if (c.kolt()) {
                const i4 r = KoltSide<P, St>{c}.rank();
                if constexpr (!wide) c.st.last_rank = r;
                *c.args.RANK = r;
            } else {
                if constexpr (!wide) *c.args.RANK = c.st.last_rank;
            }
        }
    }

    // ---------------------------------------------------------------- dump
    void dump() {
        // The name is fixed per index width and the file is opened with Replace, so a second dump
        // overwrites the first. A reader must take the records in the order written: tag, sizes,
        // ia, ja, a, then the right-hand side if there is one.
        const char* file = wide ? "xx_ija8.bin" : "xx_ija4.bin";
        const auto& ija = c.ija;
        const auto& args = c.args;
        const i4 n = c.n();
        if (c.print >= 1) fio::print(std::string("dorvikm: dump ija to \"") + file + "\"");
        // The count is the length of ja, not ia(n+1)-1, because the whole array is written below;
        // spare room at its end is counted too.
        const P nnz = static_cast<P>(ija.ja.size());
        if constexpr (!wide) fio::print("nnz= ", nnz, "n= ", n, " size(ija%ia)= ", static_cast<i4>(ija.ia.size()));
        // kind is the byte width of one right-hand side value, and 0 says that no such record
        // follows. If both are given, RS8 wins.
        const i4 kind = args.RS8 ? 8 : args.RS ? 4 : 0;
        io::open(dump_channel, file, {.status = io::Status::Replace, .form = io::Form::Unformatted});
        io::write_record(dump_channel, std::string_view(wide ? "ija8" : "ija4"));
        io::write_record(dump_channel, n, nnz, i4{4}, static_cast<i4>(sizeof(P)), i4{8}, kind);
        io::write_record(dump_channel, ija.ia);
        io::write_record(dump_channel, ija.ja);
        io::write_record(dump_channel, ija.a);
        if (kind == 8)
            io::write_record_parts(dump_channel,
                                   std::vector<io::Bytes>{{args.RS8, static_cast<std::size_t>(std::max(n, 0)) * 8}});
        else if (kind == 4)
            io::write_record_parts(dump_channel,
                                   std::vector<io::Bytes>{{args.RS, static_cast<std::size_t>(std::max(n, 0)) * 4}});
        io::close(dump_channel);
    }

    // ---------------------------------------------------------------- stages
    void dorvikmr4_stages() {
        // factor_state marks the progress: -1 needs the set-up, 0 the ordering and symbolic steps,
        // 1 the numeric step, and 2 nothing more. The tests are separate ifs on purpose of falling
        // through: a call that enters at -1 passes through every step, one that enters at 1 only
        // factorizes.
        St& st = c.st;
        // the supernodal solver orders no empty matrix: say so instead of its error
        if (c.kolt() && c.n() == 0 && st.factor_state < 2) kx::stop(c.msg(" (KOLT): the order of the matrix is 0"));
        if (st.factor_state == -1) {
            if constexpr (!wide) {
                // Half the size plus one: the 100 that a reset leaves gives 51 entries.
                const i4 w = st.dorvik_work_size / 2 + 1;
                st.dorvik_work.assign(static_cast<std::size_t>(std::max(w, 0)), 0.0);
                st.work_allocated = w >= 1;
            }
            st.factor_state = 0;
        }
        if (st.factor_state == 0) {
            dorvikmr4_op(Op::ordering);
            dorvikmr4_op(Op::symbolic_fact);
            st.factor_state = 1;
        }
        if (st.factor_state == 1) {
            dorvikmr4_op(Op::numeric_fact);
            st.factor_state = 2;
        }
    }

    // The constexpr test keeps the 64-bit instantiation from naming last_rank, which is used only
    // on the 32-bit state.
    i4 last_rank() const {
        if constexpr (wide)
            return 0;
        else
            return c.st.last_rank;
    }

    // ---------------------------------------------------------------- entry
    [[noreturn]] void illegal(const std::string& why) {
        kx::stop_lines({c.msg(": INPUT ERROR: illegal format of input matrix (ia, ja, a)."), why});
    }
    // Both arrays must be given in the same precision; SOL8 together with RS alone stops the
    // program. load_vec and store_vec rely on this check, since their else branch uses RS or SOL
    // without a test.
    void vector_pair() {
        if ((c.args.SOL8 && c.args.RS8) || (c.args.SOL && c.args.RS)) return;
        kx::stop(c.msg(": optional parameter SOL or RS missing"));
    }
    // The right-hand side is copied, widened to r8 if it came as RS, and the operation works on
    // that copy. All input is read before store_vec writes, so SOL may be the same array as RS.
    void load_vec() {
        const Args& a = c.args;
        c.vec.assign(static_cast<std::size_t>(std::max(c.n(), 0)), 0.0);
        if (a.SOL8 && a.RS8)
            std::copy(a.RS8, a.RS8 + c.vec.size(), c.vec.begin());
        else
            for (std::size_t i = 0; i < c.vec.size(); ++i) c.vec[i] = static_cast<r8>(a.RS[i]);
    }
    // The same test as in load_vec picks the same pair, so a double-precision input is never
    // answered in the r4 array.
    void store_vec() {
        const Args& a = c.args;
        if (a.SOL8 && a.RS8)
            std::copy(c.vec.begin(), c.vec.end(), a.SOL8);
        else
            for (std::size_t i = 0; i < c.vec.size(); ++i) a.SOL[i] = static_cast<r4>(c.vec[i]);
    }

    // Missing vectors and malformed matrices stop the program, while other missing arguments and
    // an unknown word return 1. Otherwise the result is the status the operations left in c. The
    // matrix checks come first because all later steps index by ia and ja.
    int entry(std::string_view word) {
        St& st = c.st;
        sparseop_shared& sh = c.sh;
        const Args& args = c.args;
        auto& ija = c.ija;
        if constexpr (wide) {
            if (!sh.use_kolt) kx::stop("DORVIKM_IA8: IJA8 is supported only in KOLT. Switch from DORVIK to KOLT.");
        }
        // nothing reads past the matrix's arrays; the older package also reads every value
        if (ija.allocated()) {
            const std::string why = size_fault(ija, !c.kolt());
            if (!why.empty()) illegal(why);
        }
        // the structure is reused only for the same order, element count and pattern
        const bool nested = omp_in_parallel() != 0;
        // Taking the minimum with 0 turns 1 or 2 into 0 but keeps -1, so the set-up that -1 stands
        // for is not skipped.
        if (ija.n != st.last_order) {
            st.factor_state = std::min(st.factor_state, 0);
            st.last_order = ija.n;
        }
        // Inside a parallel region the pattern is neither hashed nor compared and the key stays as
        // it was; only a changed order is noticed there.
        if (!nested) {
            const i8 nl = c.nel();
            std::string fault;
            const std::uint64_t h = pattern_hash(ija, fault);
            if (!fault.empty()) illegal(fault);
            // Changed values with an unchanged pattern keep the state, so after new values a
            // caller has to ask for "fac" to get a new numeric factorization.
            if (nl != st.key_nel || h != st.key_hash) st.factor_state = std::min(st.factor_state, 0);
            st.key_nel = nl;
            st.key_hash = h;
            // the solver holds another entry's factorization: order again
            if (c.kolt() && sh.kolt_owner != 0 && sh.kolt_owner != (wide ? 2 : 1))
                st.factor_state = std::min(st.factor_state, 0);
        }
        c.print = args.PRINT.value_or(0);
        c.maxmem = args.MAXMEM.value_or(2147483647);
        c.unit = args.UNIT.value_or(0);
        c.pre = args.preperm.value_or(true);
        c.post = args.postperm.value_or(true);
        // This has to be a named object: the cap lasts until it is destroyed when entry() returns,
        // so it covers the stages and the operation below.
        ThreadScope threads(c.kolt(), sh.num_threads_kolt, c.print);

        // Only the first three characters count, and case matters: "factor" and "fac" are the
        // same, "FAC" is unknown. A shorter word is compared whole and so matches nothing.
        const std::string_view w3 = word.substr(0, std::min<std::size_t>(3, word.size()));
        auto is = [&](const char* p) { return w3 == p; };
        auto vector_op = [&](Op o) {
            vector_pair();
            load_vec();
            dorvikmr4_stages();
            dorvikmr4_op(o);
            store_vec();
        };
        if (is("fac")) {
            // A finished factorization goes back from 2 to 1, so only the numeric step is
            // repeated; a state of 0 or -1 is kept and runs the ordering as well.
            st.factor_state = std::min(st.factor_state, 1);
            dorvikmr4_stages();
        } else if (is("sol")) {
            vector_op(Op::solve);
        } else if (is("m_i") || is("mti")) {
            vector_op(Op::m_inv_fact_t);
        } else if (is("mni")) {
            vector_op(Op::m_inv_fact_n);
        } else if (is("xni")) {
            if (!args.nrhs) kx::stop(c.msg(": nrhs missing"));
            if (!args.MSOL8 || !args.MRS8) kx::stop(c.msg(": optional parameter MSOL8 or MRS8 missing"));
            const i4 k = *args.nrhs;
            // The block has one row per right-hand side and one column per unknown. The copies in
            // and out go through lb1 and lb2, so the caller's arrays may start at any index: with
            // lb1 = 0, block row 1 is the caller's row 0.
            c.block.resize(k, std::max(c.n(), 0));
            for (i4 j = 1; j <= c.n(); ++j)
                for (i4 r = 1; r <= k; ++r)
                    c.block(r, j) = (*args.MRS8)(args.MRS8->lb1() + r - 1, args.MRS8->lb2() + j - 1);
            dorvikmr4_stages();
            dorvikmr4_op(Op::x_inv_fact_n);
            for (i4 j = 1; j <= c.n(); ++j)
                for (i4 r = 1; r <= k; ++r)
                    (*args.MSOL8)(args.MSOL8->lb1() + r - 1, args.MSOL8->lb2() + j - 1) = c.block(r, j);
        } else if (is("m_f")) {
            vector_op(Op::m_fact);
        } else if (is("inv")) {
            dorvikmr4_stages();
            dorvikmr4_op(Op::inverse);
            // With the state at 1, the next operation that needs a factor runs the numeric step
            // again on what ija then holds, while the ordering is kept.
            st.factor_state = 1;
            ija.spare = sparsem::kTrue;
        } else if (is("res")) {
            if (c.kolt()) {
                KoltSide<P, St>{c}.reset();
                // 0 means that neither entry owns the solver; 1 stands for the 32-bit entry and 2
                // for the 64-bit one. Clearing it keeps the ownership test above from forcing a
                // new ordering on the other entry.
                sh.kolt_owner = 0;
            } else if constexpr (!wide) {
                if (st.factor_state >= 0 && st.work_allocated) {
                    st.dorvik_work.clear();
                    st.dorvik_work.shrink_to_fit();
                    st.work_allocated = false;
                }
            }
            // From -1 the next run of the stages allocates the work vector again, and the size set
            // below makes it start small, forgetting any earlier growth.
            st.factor_state = -1;
            if constexpr (!wide) st.dorvik_work_size = 100;
        } else if (is("det") || is("lde")) {
            if (!args.DET) {
                fio::print(c.msg(": optional parameter DET missing").c_str());
                return 1;
            }
            dorvikmr4_stages();
            dorvikmr4_op(is("det") ? Op::det : Op::ldet);
            // a singular matrix gives the value of its kept pivots: say so
            const i4 rank = c.kolt() ? KoltSide<P, St>{c}.rank() : last_rank();
            if (rank < c.n())
                fio::print(c.msg(": singular matrix, the determinant covers the kept pivots; rank =").c_str(), rank,
                           " of", c.n());
        } else if (is("sta")) {
            // No stages run first, so the statistics describe whatever state the earlier calls
            // left.
            dorvikmr4_op(Op::statistics);
        } else if (is("per") || is("inp")) {
            if (!args.PERM) {
                fio::print(c.msg(": optional parameter PERM missing").c_str());
                return 1;
            }
            dorvikmr4_op(is("per") ? Op::export_perm : Op::import_perm);
            // An imported permutation makes the ordering and symbolic results out of date, so they
            // are redone at the next stage run. If the import failed, the state is kept; exporting
            // never changes it.
            if (is("inp") && c.status == 0) st.factor_state = std::min(st.factor_state, 0);
        } else if (is("exp")) {
            if (wide ? !args.factija8 : !args.factija) {
                fio::print(wide ? "DORVIKM_IA8: optional parameter factija missing" : "DORVIKM: optional parameter factija");
                return 1;
            }
            // Export does not factorize on demand, unlike the save operations below, which run the
            // stages first.
            if (st.factor_state < 2) {
                fio::print(c.msg(": no factorization to export").c_str());
                return 1;
            }
            dorvikmr4_op(Op::export_fact);
        } else if (is("sme") || is("sfi")) {
            dorvikmr4_stages();
            dorvikmr4_op(is("sme") ? Op::savem : Op::savef);
            st.saved_state = st.factor_state;
        } else if (is("lme") || is("lfi")) {
            // The state is restored before the load because the load may find nothing or a foreign
            // factorization and set -1; assigning afterwards would hide that.
            st.factor_state = st.saved_state;
            dorvikmr4_op(is("lme") ? Op::loadm : Op::loadf);
        } else if (is("dum")) {
            dorvikmr4_op(Op::dump);
        } else {
            fio::print(std::string("DORVIKM operation ") + std::string(word) + " unknown");
            return 1;
        }
        return c.status;
    }
};

// The arguments of the double-vector wrappers; absent preperm/postperm count as true.
Args vec8_args(const r8* RS8, r8* SOL8, std::optional<i4> UNIT, std::optional<i4> PRINT, std::optional<bool> preperm,
               std::optional<bool> postperm) {
    // Only the double-precision pair is filled in, so vector operations reached through these
    // wrappers take the r8 branch of load_vec and store_vec.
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

// The Entry lives for this one call; what must last between calls is kept in st and sh.
int DORVIKMR4(std::string_view operation, sparse_ija& ija, const Args& args, sparseop_state& st, sparseop_shared& sh) {
    return Entry<i4, sparseop_state>{{ija, args, st, sh}}.entry(operation);
}

int dorvikmr4_vec8(std::string_view operation, sparse_ija& ija, const r8* RS8, r8* SOL8, std::optional<i4> UNIT,
                   std::optional<i4> PRINT, std::optional<bool> preperm, std::optional<bool> postperm, sparseop_state& st, sparseop_shared& sh) {
    return DORVIKMR4(operation, ija, vec8_args(RS8, SOL8, UNIT, PRINT, preperm, postperm), st, sh);
}

// The i8 instantiation sets wide, which leaves out the DORVIK branches at compile time and makes
// entry() stop unless KOLT is selected.
int DORVIKMR4_IA8(std::string_view operation, sparse_ija8& ija, const Args& args, sparseop_state8& st, sparseop_shared& sh) {
    return Entry<i8, sparseop_state8>{{ija, args, st, sh}}.entry(operation);
}

int dorvikmr4_ia8_vec8(std::string_view operation, sparse_ija8& ija, const r8* RS8, r8* SOL8, std::optional<i4> UNIT,
                       std::optional<i4> PRINT, std::optional<bool> preperm, std::optional<bool> postperm, sparseop_state8& st, sparseop_shared& sh) {
    return DORVIKMR4_IA8(operation, ija, vec8_args(RS8, SOL8, UNIT, PRINT, preperm, postperm), st, sh);
}

}  // namespace kx::sparseop
