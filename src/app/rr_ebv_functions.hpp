// rr_ebv_functions: the random-regression EBV computations of KALDERIX as one library
// call.  The caller fills the module inputs (state()), adds trait groups with
// append_trait_group, and calls funcebv_driver once; the driver prints the time-point,
// cumulative and user-coefficient tables and returns EBV, reliabilities, heritabilities
// and their denominators in arrays.  It writes no file.
//
// Every routine works on an rr_ebv_context, its last argument: the model (read, never
// changed) and the module's variables.  The forms without it are one-line forwarders to
// the process default context() (the model params::model(), the variables state()).
//
// The Legendre basis, the (co)variance tables and the accuracy formulas are those of
// app/rr_core.hpp, shared with the program; only the printing and the layout of the
// returned arrays are the module's own.
//
// Columns of the returned arrays (ntp time points, T traits, G trait groups; each kind
// that is asked for keeps its own columns, in the order time points, cumulative, user):
//   without trait groups: time point j of trait t at (t-1)*ntp + j; then the cumulative
//     values at T*ntp + t (when asked for); then the user values after those (T*ntp + T + t
//     when both are asked for, else T*ntp + t).  n_col = T * (ntp + max(1, kinds)), kinds
//     = number of the cumulative and user kinds asked for.
//   with trait groups (time points are not supported there): cumulative group g at g,
//     user group g after them.  n_col = G * max(1, kinds).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/rr_core.hpp"
#include "params/params.hpp"
#include "util/array.hpp"

namespace kx::rr_ebv_functions {

/// Real array with bounds (lb1:ub1, 1:n2, 1:n3), column-major.
class Array3 {
public:
    Array3() = default;
    Array3(i8 lb1, i8 ub1, i8 n2, i8 n3) { allocate(lb1, ub1, n2, n3); }
    void allocate(i8 lb1, i8 ub1, i8 n2, i8 n3) {
        lb1_ = lb1;
        n1_ = std::max<i8>(ub1 - lb1 + 1, 0);
        n2_ = std::max<i8>(n2, 0);
        n3_ = std::max<i8>(n3, 0);
        d_.assign(static_cast<std::size_t>(n1_ * n2_ * n3_), 0.0);
    }
    void clear() { d_.clear(); n1_ = n2_ = n3_ = 0; }
    bool allocated() const { return !d_.empty() || n1_ > 0; }
    double& operator()(i8 i, i8 j, i8 k) { return d_[idx(i, j, k)]; }
    double operator()(i8 i, i8 j, i8 k) const { return d_[idx(i, j, k)]; }
    i8 extent(int dim) const { return dim == 1 ? n1_ : dim == 2 ? n2_ : n3_; }
    i8 lbound1() const { return lb1_; }

private:
    std::size_t idx(i8 i, i8 j, i8 k) const {
        KX_CHECK_INDEX(i >= lb1_ && i - lb1_ < n1_ && j >= 1 && j <= n2_ && k >= 1 && k <= n3_);
        return static_cast<std::size_t>((i - lb1_) + n1_ * ((j - 1) + n2_ * (k - 1)));
    }
    std::vector<double> d_;
    i8 lb1_ = 0, n1_ = 0, n2_ = 0, n3_ = 0;
};

/// The module's variables.
struct module_state {
    // ---- inputs (set by the caller)
    std::vector<i4> include_effects;
    std::optional<std::vector<r8>> timepoints;  ///< present: time-point values are asked for
    r8 mintime = 0, maxtime = 0;
    r8 cum_from = 0, cum_to = 0;                ///< cumulative values when cum_to > 0
    std::optional<std::vector<r8>> user_coeff;  ///< present: user-coefficient values
    Mat<r8> total_covar;                        ///< sum of all random blocks, from (1,1)
    rr::TraitGroups groups;                     ///< group_traits / group_weights
    i4 nanim = 0;
    Vec<r8> inbreeding;                         ///< F of animals 1..nanim

    // ---- scalars set by the driver
    i4 ninc = 0;
    i4 ntp1 = 0;

    // ---- results of the tables (the shared form of the program): tables.timepoints holds
    // tp_coeff (coef), tp_var (var), tp_var_total (total) and tp_var_group (group_var);
    // tables.cumulative the cumulative coefficients, cum_var, cum_var_total and the group
    // forms; tables.user the same for the user vector.  The totals have no residual term.
    rr::EbvTables tables;

    // ---- equation offsets (64-bit), built at the first equation_position call
    std::vector<i8> offsets;

    bool cumulative_asked() const { return cum_to > 0; }
    /// Releases every result (the inputs stay).
    void reset_results();
};

/// Everything one computation works on (see the file comment).
struct rr_ebv_context {
    const params::parameter_data& model = params::model();  ///< read, never changed
    module_state state;                                     ///< the module's variables
};

/// The process default context and its variables (context().state).
rr_ebv_context& context();
module_state& state();

// Basis (the shared implementations, under the module's names).
double fact(int n);
void funcebv_legendre(double& x, int n);
void funcebv_standardize(double& x, double mintime, double maxtime);

// Tables (print on standard output, keep their results in the context's variables).
void funcebv_timepoint_tables(rr_ebv_context& cx);
void funcebv_cumulative_tables(rr_ebv_context& cx);
void funcebv_user_tables(rr_ebv_context& cx);

/// Index of (effect, level, trait) in the whole solution vector (1-based).
i8 equation_position(int effect, int level, int trait, rr_ebv_context& cx);

/// Adds one trait group from the words of its definition: word 1 the trait numbers joined
/// by "_" (changed in place: blanks for underscores), words 2..nwords the weights.
void append_trait_group(std::vector<std::string>& words, int nwords, rr_ebv_context& cx);

/// Column layout of the returned arrays for the current requests (see the file comment).
struct Columns {
    i8 n_col = 0;
    i8 cum0 = -1;   ///< first column - 1 of the cumulative block (-1: not asked for)
    i8 user0 = -1;  ///< the same for the user block
};
Columns trait_columns(const rr_ebv_context& cx);
Columns group_columns(const rr_ebv_context& cx);

void compute_trait_ebv(const Vec<r8>& sol, Array3& ebv, Array3& rel, std::string_view pev_file, rr_ebv_context& cx);
void compute_group_ebv(const Array3& trait_ebv, Array3& group_ebv, Array3& group_rel, std::string_view pev_file,
                       rr_ebv_context& cx);

/// The whole computation.  h2 is (1:2, 1:n_col) with row 1 set; phen_var (1:n_col).
void funcebv_driver(const Vec<r8>& sol, Array3& ebv, Array3& rel, std::string_view pev_file, Mat<r8>& h2,
                    Vec<r8>& phen_var, rr_ebv_context& cx);

// ---- the forms on the process default context
inline void funcebv_timepoint_tables() { funcebv_timepoint_tables(context()); }
inline void funcebv_cumulative_tables() { funcebv_cumulative_tables(context()); }
inline void funcebv_user_tables() { funcebv_user_tables(context()); }
inline i8 equation_position(int effect, int level, int trait) { return equation_position(effect, level, trait, context()); }
inline void append_trait_group(std::vector<std::string>& words, int nwords) { append_trait_group(words, nwords, context()); }
inline Columns trait_columns() { return trait_columns(context()); }
inline Columns group_columns() { return group_columns(context()); }
inline void compute_trait_ebv(const Vec<r8>& sol, Array3& ebv, Array3& rel, std::string_view pev_file) {
    compute_trait_ebv(sol, ebv, rel, pev_file, context());
}
inline void compute_group_ebv(const Array3& trait_ebv, Array3& group_ebv, Array3& group_rel, std::string_view pev_file) {
    compute_group_ebv(trait_ebv, group_ebv, group_rel, pev_file, context());
}
inline void funcebv_driver(const Vec<r8>& sol, Array3& ebv, Array3& rel, std::string_view pev_file, Mat<r8>& h2,
                           Vec<r8>& phen_var) {
    funcebv_driver(sol, ebv, rel, pev_file, h2, phen_var, context());
}

}  // namespace kx::rr_ebv_functions
