/*
 * Turns random-regression solutions into breeding values, reliabilities and heritabilities for
 * time points, a cumulative range of days or a user vector, per trait or per weighted trait group.
 * The driver clears earlier results, checks the inputs and sets the coefficient count before it
 * builds the variance tables, because the table functions read that count. The animal loops then
 * combine those tables with the solutions and with one prediction-error entry per animal, read in
 * animal order. Trait groups have to be appended before the driver runs; with them present, the
 * trait values become an intermediate result and the outputs are resized to group columns. All
 * steps share the state held in the context.
 */
#include "app/rr_ebv_functions.hpp"

#include <utility>
#include <algorithm>

#include "params/params.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::rr_ebv_functions {

namespace {

constexpr int kOut = units::standard_output;

std::string I0(long long v) { return text::itoa(v); }

// An unset list of time points counts as 0, so loops over time points and column arithmetic need
// no separate test.
int ntp_of(const module_state& s) { return s.timepoints ? static_cast<int>(s.timepoints->size()) : 0; }

// The returned accessor keeps a reference to the model, so it must not outlive it. Indices i and j
// follow the G-block order, traits fastest.
rr::BlockAccess group_block(const params::parameter_data& m, int e) {
    return [&m, e](int i, int j) { return m.g(e, i, j); };
}

rr::BlockAccess total_block(const module_state& s) {
    return [&s](int i, int j) { return s.total_covar(i, j); };
}

// Copies columns 1..nt only, which leaves out the zero column 0 that trait tables carry.
std::vector<r8> row_of(const Mat<r8>& X, int i, int nt) {
    std::vector<r8> r(static_cast<std::size_t>(nt));
    for (int j = 1; j <= nt; ++j) r[static_cast<std::size_t>(j - 1)] = X(i, j);
    return r;
}

// Tests for a free channel before opening, so that running out of units gives its own message
// instead of looking like a problem with the file.
io::Unit open_pev(std::string_view pev_file) {
    if (io::free_unit() == io::NO_UNIT) stop("ERROR: rr_ebv_functions: no free channel for the prediction-error file");
    int ios = 0;
    io::Unit u = io::Unit::open_free(std::string(pev_file),
                                     {.status = io::Status::Old, .action = io::Action::Read, .iostat = &ios});
    if (ios != 0 || !u) {
        const std::string file(pev_file);
        io::stop_not_opened("ERROR: rr_ebv_functions: cannot open the prediction-error file " + file, file);
    }
    return u;
}

// Checks made at the driver's entry.
void check_inputs(const rr_ebv_context& cx) {
    const module_state& s = cx.state;
    const auto& m = cx.model;
    if (s.include_effects.empty()) stop("ERROR: rr_ebv_functions: include_effects is empty");
    const int e1 = s.include_effects[0];
    if (e1 < 1 || e1 > m.neff) stop("ERROR: rr_ebv_functions: effect " + I0(e1) + " is outside 1.." + I0(m.neff));
    const int ninc = static_cast<int>(s.include_effects.size());
    // The group may be smaller than include_effects, in which case the remaining coefficients
    // count as 0, but not larger: the solution table has only ninc rows and is filled for k up to
    // ncorr(e1).
    if (m.ncorr(e1) > ninc)
        stop("ERROR: rr_ebv_functions: the random group of effect " + I0(e1) + " has " + I0(m.ncorr(e1)) +
             " coefficients, more than the " + I0(ninc) + " of include_effects");
    // Standardizing a time divides by maxtime - mintime, so equal bounds would divide by zero.
    // Written as a negated comparison, the test also rejects NaN bounds. A user vector alone does
    // not need the range.
    if ((s.timepoints || s.cumulative_asked()) && !(s.maxtime > s.mintime))
        stop("ERROR: rr_ebv_functions: maxtime must be above mintime when time points or cumulative values are "
             "asked for");
    if (s.user_coeff && static_cast<int>(s.user_coeff->size()) != ninc)
        stop("ERROR: rr_ebv_functions: user_coeff has " + I0(static_cast<long long>(s.user_coeff->size())) +
             " values; it needs " + I0(ninc));
    // Order of the block that the accessor reaches: with 2 traits and 3 correlated effects, rows
    // and columns run to 6. The max keeps at least one effect's worth of traits.
    const int W = m.ntrait * std::max(m.ncorr(e1), 1);
    if (s.total_covar.rows() < W || s.total_covar.cols() < W)
        stop("ERROR: rr_ebv_functions: total_covar must be at least of order " + I0(W));
    for (int g = 1; g <= s.groups.ngroups(); ++g)
        for (int k = 1; k <= s.groups.maxgt(); ++k) {
            const int t = s.groups.traits(g, k);
            // Trait 0 is accepted because it marks the padding slots of groups shorter than the
            // widest one.
            if (t < 0 || t > m.ntrait)
                stop("ERROR: rr_ebv_functions: trait group " + I0(g) + " holds trait " + I0(t) + ", outside 1.." +
                     I0(m.ntrait));
        }
    if (s.inbreeding.size() < s.nanim)
        stop("ERROR: rr_ebv_functions: inbreeding holds " + I0(s.inbreeding.size()) + " values for " + I0(s.nanim) +
             " animals");
}

}  // namespace

// Drops derived values only; the requests, groups and covariances set by the caller stay. Clearing
// the offsets forces equation_position to rebuild them, which is needed when the model's effects,
// levels or traits have changed.
void module_state::reset_results() {
    ninc = ntp1 = 0;
    tables = rr::EbvTables{};
    offsets.clear();
}

// One context for the whole process, created at the first call. Functions that work on it see each
// other's changes.
rr_ebv_context& context() {
    static rr_ebv_context cx;
    return cx;
}

module_state& state() { return context().state; }

double fact(int n) { return rr::fact(n); }
void funcebv_legendre(double& x, int n) { x = rr::legendre_norm(x, n); }
void funcebv_standardize(double& x, double mintime, double maxtime) { x = rr::standardize_time(x, mintime, maxtime); }

// ---- tables ----------------------------------------------------------------------------------

namespace {
// The tables of one kind for the coefficient vectors in the columns of coef (no residual).
void kind_tables(Mat<r8> coef, rr::FunctionTables& t, const rr_ebv_context& cx) {
    const auto& s = cx.state;
    const auto& m = cx.model;
    const int e1 = s.include_effects[0];
    // The null residual keeps residual variance out of the total tables. The driver adds it later,
    // since its multiplier differs by kind: once for a time point, and by a length of time for
    // cumulative and user values.
    rr::function_tables(std::move(coef), m.ncorr(e1), m.ntrait, group_block(m, e1), total_block(s), nullptr, s.groups,
                        t);
}
}  // namespace

void funcebv_timepoint_tables(rr_ebv_context& cx) {
    auto& s = cx.state;
    // Returning here leaves the table empty, which is how a kind that was not asked for is
    // represented.
    if (!s.timepoints) return;
    const int nt = cx.model.ntrait, ninc = s.ninc;
    const int ntp = ntp_of(s);
    auto& T = s.tables.timepoints;
    // The tables must be filled before the printing below, which reads coefficients and variances
    // back from T.
    kind_tables(rr::timepoint_coefficients(*s.timepoints, s.mintime, s.maxtime, ninc), T, cx);
    fio::print("Timepoint coefficients");
    for (int j = 1; j <= ntp; ++j)
        fio::write(kOut, "(1X,'Day',1X,F8.2,1X,'Coefficients',20F12.4)", (*s.timepoints)[j - 1],
                   std::vector<r8>(T.phi(j), T.phi(j) + ninc));
    fio::print("Timepoint variances");
    for (int j = 1; j <= ntp; ++j) {
        fio::write(kOut, "(1X,'Day',1X,F8.2)", (*s.timepoints)[j - 1]);
        for (int t = 1; t <= nt; ++t) fio::write(kOut, "(TR3,20F12.4)", row_of(T.var[j - 1], t, nt));
    }
    fio::print();
    if (!s.groups.present()) return;
    for (int g = 1; g <= s.groups.ngroups(); ++g) {
        fio::print("Weighted timepoint variances for trait group ", rr::group_label(s.groups, g, 0));
        for (int j = 1; j <= ntp; ++j)
            fio::write(kOut, "(1X,'Day',1X,F8.2,1X,'Variance',(20F12.4))", (*s.timepoints)[j - 1], T.group_var(g, j));
    }
}

void funcebv_cumulative_tables(rr_ebv_context& cx) {
    auto& s = cx.state;
    if (!s.cumulative_asked()) return;
    // The limits are inclusive: a range equal to mintime..maxtime passes, while one reaching past
    // either end stops the run before any coefficients are summed.
    if (s.cum_to > s.maxtime || s.cum_from < s.mintime) stop(fio::list_text("Cumulative values outside of minmax range"));
    const int nt = cx.model.ntrait;
    auto& T = s.tables.cumulative;
    const Vec<r8> phi = rr::cumulative_vector(s.cum_from, s.cum_to, s.mintime, s.maxtime, s.ninc);
    // A cumulative range is a single coefficient vector, so its results sit in var[0], total[0]
    // and column 1 of the group tables.
    kind_tables(rr::one_column(phi.data(), s.ninc), T, cx);
    fio::print("Cumulative coefficients");
    fio::write(kOut, "(20(F12.4,1X))", phi.vec());
    fio::print("Cumulative variances");
    for (int i = 1; i <= nt; ++i) fio::write(kOut, "(20(F12.4,1X))", row_of(T.var[0], i, nt));
    fio::print();
    for (int g = 1; g <= s.groups.ngroups() && s.groups.present(); ++g) {
        fio::print("Weighted cumulative variance for trait group ", rr::group_label(s.groups, g, 0));
        fio::write(kOut, "(F12.4)", T.group_var(g, 1));
        fio::print();
    }
}

void funcebv_user_tables(rr_ebv_context& cx) {
    auto& s = cx.state;
    if (!s.user_coeff) return;
    const int nt = cx.model.ntrait;
    auto& T = s.tables.user;
    // The user vector is used as given, without standardizing or summing; check_inputs has made
    // sure that it holds ninc values.
    kind_tables(rr::one_column(s.user_coeff->data(), s.ninc), T, cx);
    fio::print("User variances");
    for (int i = 1; i <= nt; ++i) fio::write(kOut, "(20F12.4)", row_of(T.var[0], i, nt));
    fio::print();
    for (int g = 1; g <= s.groups.ngroups() && s.groups.present(); ++g) {
        fio::print("Weighted user variance for trait group ", rr::group_label(s.groups, g, 0));
        fio::write(kOut, "(F12.4)", T.group_var(g, 1));
        fio::print();
    }
}

// ---- solutions and trait groups --------------------------------------------------------------

i8 equation_position(int effect, int level, int trait, rr_ebv_context& cx) {
    auto& s = cx.state;
    const auto& m = cx.model;
    // The offsets are built on first use and kept until reset_results clears them. Each is the
    // previous one plus traits times levels, formed in i8 so that large models do not overflow an
    // int.
    if (s.offsets.empty() && m.neff > 0) {
        s.offsets.assign(static_cast<std::size_t>(m.neff), 0);
        for (int e = 2; e <= m.neff; ++e)
            s.offsets[static_cast<std::size_t>(e - 1)] =
                s.offsets[static_cast<std::size_t>(e - 2)] + static_cast<i8>(m.ntrait) * m.nlevels(e - 1);
    }
    return s.offsets[static_cast<std::size_t>(effect - 1)] + static_cast<i8>(m.ntrait) * (level - 1) + trait;
}

// The first word joins the trait numbers with underscores and each further word is one weight, so
// the word count fixes the group size. The words "1_2", "0.5", "0.5" with nwords = 3 give n = 2,
// traits 1 and 2, and weights 0.5 and 0.5.
void append_trait_group(std::vector<std::string>& words, int nwords, rr_ebv_context& cx) {
    auto& s = cx.state;
    const int ntrait = cx.model.ntrait;
    const int n = nwords - 1;
    std::vector<int> tr;
    std::vector<double> w;
    if (nwords >= 1) {
        std::string& w1 = words[0];
        const std::size_t last = text::len_trim(w1);
        // Blanks let the list read below see separate numbers. The change is made in the caller's
        // word, so the error messages further down show it with blanks too.
        std::replace(w1.begin(), w1.begin() + static_cast<std::ptrdiff_t>(last), '_', ' ');
    }
    if (n > 0) {
        tr.assign(static_cast<std::size_t>(n), 0);
        if (fio::read_list_str(words[0], tr) != io::ReadStatus::Ok)
            stop("ERROR: rr_ebv_functions: trait group \"" + std::string(text::trim(words[0])) + "\" holds fewer than " +
                 I0(n) + " trait numbers");
        for (int t : tr)
            if (t < 1 || t > ntrait)
                stop("ERROR: rr_ebv_functions: trait group trait " + I0(t) + " is outside 1.." + I0(ntrait));
        std::string rest;
        // The line end after each word keeps neighbouring weights from running together into one
        // number.
        for (int k = 1; k < nwords; ++k) rest += words[static_cast<std::size_t>(k)] + "\n";
        w.assign(static_cast<std::size_t>(n), 0.0);
        if (fio::read_list_str(rest, w) != io::ReadStatus::Ok)
            stop("ERROR: rr_ebv_functions: trait group \"" + std::string(text::trim(words[0])) + "\" has fewer than " +
                 I0(n) + " weights");
    }
    s.groups.add(tr, w);
}

// Lays out columns as time points, then cumulative, then user values. With 2 traits, 3 time points
// and both other kinds, time points take 1..6, cum0 = 6 gives 7..8 and user0 = 8 gives 9..10. An
// offset is the column before the first one, so 0 is valid and callers test for >= 0.
Columns trait_columns(const rr_ebv_context& cx) {
    const auto& s = cx.state;
    const int nt = cx.model.ntrait, ntp = ntp_of(s);
    Columns c;
    i8 next = static_cast<i8>(nt) * ntp;
    if (s.cumulative_asked()) {
        c.cum0 = next;
        next += nt;
    }
    if (s.user_coeff) {
        c.user0 = next;
        next += nt;
    }
    // Keeps room for at least ntp + 1 values per trait: with time points alone, 2 traits and 3
    // points, that is 8 columns although only 6 are filled.
    c.n_col = std::max<i8>(next, static_cast<i8>(nt) * (ntp + 1));
    return c;
}

// Same scheme as trait_columns, but with one column per group and none for time points. With 3
// groups and both kinds, cum0 = 0, user0 = 3 and n_col = 6.
Columns group_columns(const rr_ebv_context& cx) {
    const auto& s = cx.state;
    const int ng = s.groups.ngroups();
    Columns c;
    i8 next = 0;
    if (s.cumulative_asked()) {
        c.cum0 = next;
        next += ng;
    }
    if (s.user_coeff) {
        c.user0 = next;
        next += ng;
    }
    c.n_col = std::max<i8>(next, ng);
    return c;
}

// For each animal, gathers its regression solutions by coefficient and trait, unpacks its
// prediction-error matrix, and evaluates both against every requested coefficient vector. The
// variance tables must already be filled, and ebv and rel must have the size given by
// trait_columns.
void compute_trait_ebv(const Vec<r8>& sol, Array3& ebv, Array3& rel, std::string_view pev_file, rr_ebv_context& cx) {
    auto& s = cx.state;
    const auto& m = cx.model;
    const int nt = m.ntrait, ninc = s.ninc, e1 = s.include_effects[0], nc = m.ncorr(e1);
    const int ntp = ntp_of(s), L = ninc * nt;
    const Columns col = trait_columns(cx);
    io::Unit unit = open_pev(pev_file);
    rr::PevReader pev(unit, std::string(pev_file));
    Mat<r8> A(ninc, nt, 0.0), C(L, L, 0.0), blk(ninc, ninc, 0.0);
    Vec<r8> work(ninc, 0.0);
    // One triangle of the L x L matrix including its diagonal: 3 coefficients and 2 traits give L
    // = 6 and 21 values. This size also tells the reader how many values to expect per entry.
    std::vector<r8> packed(static_cast<std::size_t>(L) * (L + 1) / 2);
    // The breeding value is the product of the animal's coefficients for trait t with the vector
    // c. Reliability is 1 - PEV / ((1 + F) V), so PEV 0.3, F 0 and V 1 give 0.7. Only slot 1 of
    // the third dimension is written.
    auto value = [&](i8 i, int t, const double* c, r8 V, i8 column) {
        r8 e = 0.0;
        for (int k = 1; k <= ninc; ++k) e += A(k, t) * c[k - 1];
        ebv(i, column, 1) = e;
        const r8 pev = rr::pev_form(C, nt, ninc, nc, t, t, c, blk, work);
        rel(i, column, 1) = rr::accuracy(pev, s.inbreeding(i), V, 1);
    };
    for (i8 i = 1; i <= s.nanim; ++i) {
        // Rows beyond nc are not assigned below, so they must be 0 for the sum over all ninc
        // coefficients to come out right.
        A.fill(0.0);
        for (int k = 1; k <= nc; ++k)
            for (int t = 1; t <= nt; ++t) {
                const i8 p = equation_position(e1 + k - 1, static_cast<int>(i), t, cx);
                if (p < 1 || p > sol.size())
                    stop("ERROR: rr_ebv_functions: the solution vector has no equation " + I0(p) + " (effect " +
                         I0(e1 + k - 1) + ", level " + I0(i) + ", trait " + I0(t) + ")");
                A(k, t) = sol(p);
            }
        // The file is read sequentially and each entry must carry the expected animal number, so
        // the loop has to read exactly one entry per animal, in ascending order.
        pev.read(i, packed);
        rr::unpack_upper_rows(packed.data(), L, C);
        const auto& T = s.tables;
        for (int t = 1; t <= nt; ++t) {
            // Time points run fastest within a trait: with 3 points, trait 2 at point 1 goes to
            // column 1*3 + 1 = 4. The heritabilities in the driver use the same numbering.
            for (int j = 1; j <= ntp; ++j)
                value(i, t, T.timepoints.phi(j), T.timepoints.var[j - 1](t, t), static_cast<i8>(t - 1) * ntp + j);
            if (col.cum0 >= 0) value(i, t, T.cumulative.phi(1), T.cumulative.var[0](t, t), col.cum0 + t);
            if (col.user0 >= 0) value(i, t, T.user.phi(1), T.user.var[0](t, t), col.user0 + t);
        }
    }
    unit.close();
}

// Combines trait values that compute_trait_ebv has already produced. The prediction-error file is
// opened afresh and read a second time, because group reliabilities also need the covariances
// between traits.
void compute_group_ebv(const Array3& trait_ebv, Array3& group_ebv, Array3& group_rel, std::string_view pev_file,
                       rr_ebv_context& cx) {
    auto& s = cx.state;
    if (!s.groups.present()) return;
    const auto& m = cx.model;
    const int nt = m.ntrait, ninc = s.ninc, e1 = s.include_effects[0], nc = m.ncorr(e1), L = ninc * nt;
    const int ng = s.groups.ngroups(), mg = s.groups.maxgt();
    const Columns tcol = trait_columns(cx), gcol = group_columns(cx);
    io::Unit unit = open_pev(pev_file);
    rr::PevReader pev(unit, std::string(pev_file));
    Mat<r8> C(L, L, 0.0), blk(ninc, ninc, 0.0);
    // Index 0 exists in both M and v and stays 0, so padding slots with trait 0 add nothing to the
    // sums. The loops below fill only 1..nt.
    Mat<r8> M = Mat<r8>::bounds(0, nt, 0, nt, 0.0);
    Vec<r8> v = Vec<r8>::bounds(0, nt, 0.0);
    Vec<r8> work(ninc, 0.0);
    std::vector<r8> packed(static_cast<std::size_t>(L) * (L + 1) / 2);
    // t0 is the kind's offset in the trait layout and g0 its offset in the group layout. Both are
    // needed because time point columns shift the former only.
    auto kind = [&](i8 i, const rr::FunctionTables& T, i8 t0, i8 g0) {
        const double* c = T.phi(1);
        for (int t = 1; t <= nt; ++t) v(t) = trait_ebv(i, t0 + t, 1);
        for (int t1 = 1; t1 <= nt; ++t1)
            for (int t2 = 1; t2 <= nt; ++t2) M(t1, t2) = rr::pev_form(C, nt, ninc, nc, t1, t2, c, blk, work);
        for (int g = 1; g <= ng; ++g) {
            r8 e = 0.0;
            for (int k = 1; k <= mg; ++k) e += s.groups.weights(g, k) * v(s.groups.traits(g, k));
            group_ebv(i, g0 + g, 1) = e;
            // The error variance of a weighted sum includes the cross terms: weights 0.5 and 0.5
            // with variances 4 and 2 and covariance 1 give 0.25 * (4 + 2 + 2) = 2.
            const r8 pev = rr::weighted_form(M, s.groups, g, g);
            group_rel(i, g0 + g, 1) = rr::accuracy(pev, s.inbreeding(i), T.group_var(g, 1), 1);
        }
    };
    for (i8 i = 1; i <= s.nanim; ++i) {
        pev.read(i, packed);
        rr::unpack_upper_rows(packed.data(), L, C);
        if (s.timepoints) {
            unit.close();
            stop(fio::list_text("funcebv not implemented for timepoints"));
        }
        if (gcol.cum0 >= 0) kind(i, s.tables.cumulative, tcol.cum0, gcol.cum0);
        if (gcol.user0 >= 0) kind(i, s.tables.user, tcol.user0, gcol.user0);
    }
    unit.close();
}

// ---- driver ----------------------------------------------------------------------------------

void funcebv_driver(const Vec<r8>& sol, Array3& ebv, Array3& rel, std::string_view pev_file, Mat<r8>& h2,
                    Vec<r8>& phen_var, rr_ebv_context& cx) {
    auto& s = cx.state;
    const auto& m = cx.model;
    s.reset_results();
    check_inputs(cx);
    // Set after the reset, which zeroes it, and before the table functions, which use it as the
    // length of the coefficient vectors.
    s.ninc = static_cast<i4>(s.include_effects.size());
    funcebv_timepoint_tables(cx);
    funcebv_cumulative_tables(cx);
    funcebv_user_tables(cx);
    const int nt = m.ntrait, ntp = ntp_of(s);
    s.ntp1 = ntp + 1;
    const Columns tcol = trait_columns(cx);
    ebv = Array3(0, s.nanim, tcol.n_col, 2);
    rel = Array3(0, s.nanim, tcol.n_col, 2);
    compute_trait_ebv(sol, ebv, rel, pev_file, cx);
    const bool grp = s.groups.present();
    const Columns gcol = grp ? group_columns(cx) : tcol;
    if (grp) {
        // The copy keeps the trait values readable while ebv is replaced by the array that
        // receives the group values.
        const Array3 trait_copy = ebv;
        ebv = Array3(0, s.nanim, gcol.n_col, 2);
        rel = Array3(0, s.nanim, gcol.n_col, 2);
        compute_group_ebv(trait_copy, ebv, rel, pev_file, cx);
    }
    const i8 n_col = gcol.n_col;
    h2 = Mat<r8>(2, n_col, 0.0);
    phen_var = Vec<r8>(n_col, 0.0);
    // Length of time by which the residual variance is multiplied for user values. Equal bounds
    // fall back to 1, so the residual then counts once instead of vanishing.
    const r8 sc = s.maxtime != s.mintime ? s.maxtime - s.mintime : 1.0;
    if (!grp) {
        if (n_col <= 0) return;
        if (s.timepoints)
            for (int t = 1; t <= nt; ++t)
                for (int j = 1; j <= ntp; ++j)
                    h2(1, static_cast<i8>(t - 1) * ntp + j) =
                        s.tables.timepoints.var[j - 1](t, t) / (s.tables.timepoints.total[j - 1](t, t) + m.r_matrix(t, t));
        if (tcol.cum0 >= 0)
            for (int t = 1; t <= nt; ++t) {
                const i8 c = tcol.cum0 + t;
                // The residual variance is scaled by the length of the range: residual 5 over 300
                // days plus a total of 900 gives 2400, and a genetic variance of 600 then gives h2
                // = 0.25.
                phen_var(c) = m.r_matrix(t, t) * (s.cum_to - s.cum_from) + s.tables.cumulative.total[0](t, t);
                h2(1, c) = s.tables.cumulative.var[0](t, t) / phen_var(c);
            }
        if (tcol.user0 >= 0)
            for (int t = 1; t <= nt; ++t) {
                const i8 c = tcol.user0 + t;
                phen_var(c) = m.r_matrix(t, t) * sc + s.tables.user.total[0](t, t);
                h2(1, c) = s.tables.user.var[0](t, t) / phen_var(c);
            }
        return;
    }
    const int ng = s.groups.ngroups();
    // Residual variance of the weighted trait sum. The plain form is needed because r_matrix has
    // no zero row and column for padding traits.
    auto rg = [&](int g) { return rr::weighted_form_plain(m.r_matrix, s.groups, g, g); };
    if (gcol.cum0 >= 0 && n_col > 0)
        for (int g = 1; g <= ng; ++g) {
            const i8 c = gcol.cum0 + g;
            phen_var(c) = (s.cum_to - s.cum_from) * rg(g) + s.tables.cumulative.group_total(g, 1);
            h2(1, c) = s.tables.cumulative.group_var(g, 1) / phen_var(c);
        }
    if (gcol.user0 >= 0) {
        fio::print();
        fio::print("*** Warning ***");
        fio::print("h2 for user_coeff is calculated using resvar *(maxtime-mintime)");
        fio::print("use OPTION minmaxrr mintime maxtime to specify cumulative residual variance");
        fio::print();
        if (n_col > 0)
            for (int g = 1; g <= ng; ++g) {
                const i8 c = gcol.user0 + g;
                phen_var(c) = sc * rg(g) + s.tables.user.group_total(g, 1);
                h2(1, c) = s.tables.user.group_var(g, 1) / phen_var(c);
            }
    }
}

}  // namespace kx::rr_ebv_functions
