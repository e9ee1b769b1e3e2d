// One call of the sparse operation interface as its parts see it: the call block that the
// entry builds (arguments with their defaults, scratch storage, status), the internal
// operations, and the two back ends the dispatcher hands an operation to.
//
//   entry (sparseop.cpp)  -- the word, the stages, the dispatcher and its retry loop
//     KoltSide            -- sparseop_kolt.cpp: one task of the front end per operation,
//                            through kolt::koltpak with a kolt::Task and one KoltpakArgs
//     DorvikSide          -- sparseop_dorvik.cpp: one option of dorvik_main per operation,
//                            the memory growth (32-bit entry only)
#pragma once

#include <string>
#include <vector>

#include "sparse/sparseop.hpp"
#include "util/array.hpp"

namespace kx::sparseop::detail {

/// The internal operations of the dispatcher.
enum class Op {
    ordering, symbolic_fact, numeric_fact, solve, m_inv_fact_t, m_inv_fact_n, x_inv_fact_n, m_fact, det, ldet,
    inverse, statistics, export_perm, import_perm, export_fact, savem, loadm, savef, loadf, dump
};

/// The file of "savef"/"loadf" without a UNIT and the ordering file of the older package.
inline constexpr const char* ord_file = dorvik_ordering_file;
inline constexpr const char* fac_file = "dorvikm.fac";

/// The call block: what the entry resolved for one call of either entry.
template <class P, class St>
struct Call {
    static constexpr bool wide = sizeof(P) == 8;
    using Matrix = sparsem::ija_matrix<P>;
    Call(Matrix& m, const Args& a, St& s, sparseop_shared& h) : ija(m), args(a), st(s), sh(h) {}
    Matrix& ija;
    const Args& args;
    St& st;
    sparseop_shared& sh;
    i4 print = 0;
    i4 maxmem = 2147483647;
    i4 unit = 0;
    bool pre = true, post = true;
    std::vector<r8> vec;  ///< the scratch vector of the one-vector operations
    Mat<r8> block;        ///< the scratch block of "x_inv_fact_n" (nrhs x n)
    int status = 0;       ///< the entry's result

    const char* tag() const { return wide ? "DORVIKM_IA8" : "DORVIKM"; }
    std::string msg(const char* text) const { return std::string(tag()) + text; }
    i4 n() const { return ija.n; }
    P nel() const { return ija.n >= 1 && ija.allocated() ? ija.ia(ija.n + 1) - 1 : 0; }
    bool kolt() const { return wide || sh.use_kolt; }

    /// A body that refuses: its line, status 1.  Returns false (nothing for the failure path).
    bool refuse(const char* why);
    /// A saved factorization of another matrix: nothing of it is used.
    bool mismatch();
    /// "loadf" or "loadm" found nothing: the factorization is gone, a status tells it.
    void nothing_to_load();
};

/// The supernodal back end.  body() runs the operation and leaves KOLT's error code;
/// false when it refused before any task.  failure() is the shared failure path: it
/// returns only for code 0.
template <class P, class St>
struct KoltSide {
    Call<P, St>& c;
    bool body(Op o, i4& err);
    void failure(i4 err);
    /// The rank of the held factorization (integer parameter 51).
    i4 rank();
    /// Releases KOLT's storage and restores its defaults.
    void reset();
    /// Integer and real parameters of the given code (no printing).
    i8 int_param(i4 code);
    r8 real_param(i4 code);
};

/// The older package (32-bit entry only).  body() leaves the driver's flag and the work
/// size it needs; failure() returns false when done, true when the work vector grew and
/// the operation must run again, and stops otherwise.
struct DorvikSide {
    struct Flag {
        i4 flag = 0;
        i4 needed = 0;
    };
    Call<i4, sparseop_state>& c;
    bool body(Op o, Flag& f);
    bool failure(Flag f);
};

extern template struct Call<i4, sparseop_state>;
extern template struct Call<i8, sparseop_state8>;
extern template struct KoltSide<i4, sparseop_state>;
extern template struct KoltSide<i8, sparseop_state8>;

}  // namespace kx::sparseop::detail
