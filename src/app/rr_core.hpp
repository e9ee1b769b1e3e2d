// Random-regression EBV computations shared by the program KALDERIX and the library
// module rr_ebv_functions.
//
// Vocabulary
//   nt      number of traits
//   ninc    number of random-regression coefficients per trait (= size of include_effects)
//   c       number of effects of the random group that begins at the first included
//           effect (ncorr(e1)); blocks hold c x c entries, the rest of ninc x ninc is 0
//   phi     a coefficient vector of length ninc (Legendre values, cumulated Legendre
//           values or a user vector)
//   G-block order: in a random group's (co)variance block the row of effect n of the
//           group and trait i is (n-1)*nt + i (traits fastest).
//   trait table: a (0..nt) x (0..nt) matrix; row and column 0 hold 0 so that the empty
//           slots of a trait group (trait 0, weight 0) contribute nothing.
//
// Every routine here is written once and serves both the program and the module; where
// the two behave differently a parameter says which way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/line_feed.hpp"
#include "util/array.hpp"

namespace kx::rr {

/// Accessor of a square (co)variance block in G-block order: value of element (i, j), 1-based.
using BlockAccess = std::function<double(int, int)>;

// ----------------------------------------------------------------------------------------
// Basis

/// n! as a product of doubles; a negative n prints "error in fact" and stops the run.
double fact(int n);

/// 2 (x - tmin) / (tmax - tmin) - 1, in double and in this order (no range test).
double standardize_time(double x, double tmin, double tmax);

/// Normalized Legendre polynomial of order n at x: sqrt((2n+1)/2) P_n(x), with the
/// factor and 2^n formed in single precision.  Order -1 stops with "error in fact".
double legendre_norm(double x, int n);

/// phi(k) = legendre_norm(standardize_time(t), k-1), k = 1..ninc.
Vec<double> legendre_vector(double t, double tmin, double tmax, int ninc);

/// Sum of legendre_vector over the whole days trunc(from)..trunc(to) (empty when to < from).
Vec<double> cumulative_vector(double from, double to, double tmin, double tmax, int ninc);

// ----------------------------------------------------------------------------------------
// Block and weighted forms

/// Fills the ninc x ninc block B(n,m) = acc((n-1)*nt+i, (m-1)*nt+j) for n, m <= c, 0 beyond.
void fill_block(Mat<double>& B, int ninc, int c, int nt, int i, int j, const BlockAccess& acc);

/// phi' B phi over n, m = 1..ninc, evaluated as y(m) = sum_n phi(n) B(n,m), then sum_m phi(m) y(m).
/// work must hold ninc elements.
double block_form(const double* phi, const Mat<double>& B, int ninc, Vec<double>& work);

/// Trait tables of one coefficient vector:
///   var(i,j)   = phi' Gb_ij phi                    (the random-regression group alone)
///   total(i,j) = phi' Sb_ij phi [+ resid(i,j)]     (all random groups [+ residual])
/// var and total are (0..nt) x (0..nt) with row and column 0 zero.  resid may be empty
/// (no residual term).
void trait_tables(const double* phi, int ninc, int c, int nt, const BlockAccess& g, const BlockAccess& s,
                  const Mat<double>* resid, Mat<double>& var, Mat<double>& total);

/// Trait groups: row g of traits/weights (ngroups x maxgt), trait 0 / weight 0 padding.
struct TraitGroups {
    Mat<int> traits;
    Mat<double> weights;
    int ngroups() const { return static_cast<int>(traits.rows()); }
    int maxgt() const { return static_cast<int>(traits.cols()); }
    bool present() const { return !weights.empty(); }
    /// Appends a row; widens both tables when the row is longer than maxgt.
    void add(const std::vector<int>& tr, const std::vector<double>& w);
};

/// sum_{u,l} w(g,u) X(tr(g,u), tr(h,l)) w(h,l), evaluated as z(u) then sum_u w(g,u) z(u).
double weighted_form(const Mat<double>& X, const TraitGroups& grp, int g, int h);

/// The tables of one kind of EBV function: the time points (one coefficient vector each),
/// the cumulative range or the user vector (one vector).  Function p has the vector
/// phi = coef(1..ninc, p); its trait tables are var[p-1] and total[p-1] (see trait_tables)
/// and, with trait groups, the weighted forms group_var(g, p) and group_total(g, p).
/// Empty (size 0) when the kind is not asked for.
struct FunctionTables {
    Mat<double> coef;                     ///< (ninc, n)
    std::vector<Mat<double>> var, total;  ///< n tables, each (0..nt, 0..nt)
    Mat<double> group_var, group_total;   ///< (ngroups, n); empty without trait groups
    int size() const { return static_cast<int>(var.size()); }
    bool asked() const { return !var.empty(); }
    const double* phi(int p) const { return coef.col(p); }
};

/// The tables of every kind, computed once and read by the EBV writers.
struct EbvTables {
    FunctionTables timepoints, cumulative, user;
};

/// Fills t for the coefficient vectors in the columns of coef (ninc rows): trait_tables of
/// each (resid as there), and with trait groups present the weighted forms of every group.
void function_tables(Mat<double> coef, int c, int nt, const BlockAccess& g, const BlockAccess& s,
                     const Mat<double>* resid, const TraitGroups& groups, FunctionTables& t);

/// Columns of legendre_vector at each time point.
Mat<double> timepoint_coefficients(const std::vector<double>& points, double tmin, double tmax, int ninc);

/// One coefficient vector as a one-column matrix.
Mat<double> one_column(const double* phi, int ninc);

/// Same with a plain nt x nt matrix indexed 1..nt (trait 0 counts 0), for the residual.
double weighted_form_plain(const Mat<double>& X, const TraitGroups& grp, int g, int h);

/// Group label: the maxgt trait numbers of row g, each in minimal width followed by one
/// blank, blanks before the last non-blank replaced by "_".  width > 0 cuts the label to
/// that many characters (fixed text field); width <= 0 keeps it whole.
std::string group_label(const TraitGroups& grp, int g, int width);

// ----------------------------------------------------------------------------------------
// Accuracies

enum class AccType : int { Reliability = 1, Accuracy = 2, Bif = 3 };

/// From r = PEV / ((1 + F) V): 1 - r, sqrt(1 - r) or 1 - sqrt(r); not clipped.
double accuracy(double pev, double f, double v, int acctype);

/// Unpacks the upper triangle stored row by row (L(L+1)/2 values) into the full L x L matrix.
void unpack_upper_rows(const double* packed, int L, Mat<double>& full);

/// Reads prediction-error entries, one per animal in order, from the text file open on a
/// unit: an entry is the level, then packed.size() values, separated by blanks or commas,
/// spanning as many lines as it needs and ending at a line end.  A short file, an
/// unreadable entry or another level stops naming file and animal; a slash, a null value,
/// a repeat count or values left over on the entry's last line stop naming the line.
///
/// Blocks of entries: when every entry spans the same number of lines (entry_lines), a
/// block's lines can be gathered ahead (gather), parsed on several threads (parse_entry)
/// and then taken (take).  parse_entry accepts an entry only when read would give the same
/// values from the same lines; otherwise the caller reads the block's entries one by one
/// with read, which stops at the first fault with its message.
class PevReader {
public:
    PevReader(int unit, std::string file) : feed_(unit), file_(std::move(file)) {}
    /// packed := the values of the entry of animal a.
    void read(i8 a, std::vector<double>& packed);
    /// Lines of the entry that starts skip buffered lines past the cursor, nvalues values
    /// after the level; 0 when they cannot be counted without reading it (a line read
    /// judges one by one, or the end of the file).
    std::size_t entry_lines(std::size_t skip, std::size_t nvalues);
    /// Views of the lines skip .. skip+n-1 past the cursor into out (valid until they are
    /// taken and the reader reads on); false when the file ends before.
    bool gather(std::size_t skip, std::size_t n, std::vector<std::string_view>& out);
    /// Takes n lines (gathered and parsed) past the cursor.
    void take(std::size_t n);
    /// The entry of animal a from its nlines lines, nvalues values to out; false when the
    /// lines are not exactly one clean entry of animal a (thread-safe).
    static bool parse_entry(const std::string_view* lines, std::size_t nlines, i8 a, std::size_t nvalues,
                            double* out);

private:
    app::LineFeed feed_;
    std::string file_;
    i8 line_ = 0;
};

/// Prediction-error covariance of the EBVs of traits t1 and t2 for coefficient vector phi:
/// phi' P phi with P(k1,k2) = pec((k1-1)*nt+t1, (k2-1)*nt+t2) for k1, k2 <= nc, 0 beyond.
/// Computed in place: blk and work are not touched (they stay in the signature for callers
/// that keep them as working storage).
double pev_form(const Mat<double>& pec, int nt, int ninc, int nc, int t1, int t2, const double* phi,
                Mat<double>& blk, Vec<double>& work);

}  // namespace kx::rr
