// The call context of one DORVIK option, shared by the option files of the package.
#pragma once

#include <climits>
#include <span>

#include "sparse/detail/work.hpp"
#include "sparse/dorvik.hpp"

namespace kx::dorvik::detail {

struct Ctx {
    i4 option;
    i4 n;
    i4* ia;
    std::span<i4> ja;
    std::span<r8> a;
    r8* x;
    i4& flag;
    int io_unit;
    int ioor;
    i4 work_size;
    i4& work_needed;
    Work w;
    i4* ibuf;
    r8* wbuf;
    i4 n_rhs_nz;
    i4 n_sol_req;
    const r8* rhs_values;
    i4 same_list;
    i4& rank;
    dorvik_state& st;
    i8 M = 0;
    Layout L{};
    bool skip_total = false;  ///< the step stopped at a size or layout check

    i4 IA(i8 i) const { return ia[i - 1]; }
    i4 JA(i8 k) const { return ja[static_cast<std::size_t>(k - 1)]; }
    r8 AV(i8 k) const { return a[static_cast<std::size_t>(k - 1)]; }

    // persistent arrays
    i4a& perm(i8 k) const { return w.i(k); }
    i4a& inv_perm(i8 i) const { return w.i(L.inv_perm + i - 1); }
    i4a& col_ptr(i8 j) const { return w.i(L.col_ptr + j - 1); }
    i4a& sub_ptr(i8 j) const { return w.i(L.sub_ptr + j - 1); }
    i4a& subs(i8 k) const { return w.i(L.subs + k - 1); }
    r8a& ipiv(i8 j) const { return w.d(L.P + 2 * (j - 1)); }
    r8a& fv(i8 k) const { return w.d(L.Q + 2 * (k - 1)); }
    /// Row index of factor position p in column j.
    i4 row_of(i8 j, i8 p) const { return subs(sub_ptr(j) + p - col_ptr(j)); }

    /// The memory check: stores needed in work_needed, raises state word 2, and sets flag
    /// option*100+1 when the work vector is too small (option*10+1 when the size passes
    /// the 32-bit range).  Returns true when the step may go on.
    bool check_memory(i8 needed) {
        if (needed > INT_MAX) {
            flag = option * 10 + 1;
            skip_total = true;
            return false;
        }
        work_needed = static_cast<i4>(needed);
        if (needed > st.geti(W_MAXNEED)) st.seti(W_MAXNEED, static_cast<i4>(needed));
        if (work_size < needed) {
            flag = option * 100 + 1;
            skip_total = true;
            return false;
        }
        return true;
    }
};

// option bodies
/// The matrix as the options read it: ia(1) = 1, ia never decreasing, ia(n+1)-1 within ja
/// (and a, with values), every column in 1..n.
bool matrix_ok(i4 n, const i4* ia, std::span<const i4> ja, std::span<const r8> a, bool values);
void opt_order(Ctx& c);         // 10
void opt_read_order(Ctx& c);    // 70
void opt_symbolic(Ctx& c);      // 20
void opt_numeric(Ctx& c);       // 40
void opt_solve(Ctx& c);         // 50
void opt_inv_fact_t(Ctx& c);    // 90-93
void opt_inv_fact(Ctx& c);      // 95-98
void opt_fact(Ctx& c);          // 100
void opt_inv_fact_block(Ctx& c);  // 115-118
void opt_sparse_setup(Ctx& c);  // 51
void opt_sparse_solve(Ctx& c);  // 52
void opt_det(Ctx& c, bool log); // 54, 55
void opt_checkb(Ctx& c);        // 56
void opt_inverse_full(Ctx& c);  // 60
void opt_inverse_inplace(Ctx& c);  // 61
void opt_save_mem(Ctx& c);      // 72
void opt_load_mem(Ctx& c);      // 73
void opt_save_file(Ctx& c);     // 74
void opt_load_file(Ctx& c);     // 75
void opt_statistics(Ctx& c);    // 80
void opt_layout(Ctx& c);        // 81

}  // namespace kx::dorvik::detail
