// Model summary.
#include <cmath>
#include <string>
#include <vector>

#include "dense/kernels.hpp"
#include "params/detail/common.hpp"
#include "params/params.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::params {

using detail::ff;
using detail::rtrim;

// Prints the model held in a parameter_data and checks its (co)variance matrices on the way, so a
// run with an unusable matrix stops in the middle of the summary. The effects table comes first,
// then the residual matrix, then one block per random group. Each matrix goes through check_matrix
// before it is printed or skipped. The summary_state carries the choice to print matrices from one
// call to the next. A separate check serves programs that can handle only one weight for all
// traits.
summary_state& summary() {
    static summary_state s;
    return s;
}

namespace {

constexpr int out = io::STDOUT;

// A null text marks a code without a description, on which the summary stops.
struct RandomTypeText {
    const char* text;
    const char* file_label;  // null: no second line
};

// By random-type code 2..17.
RandomTypeText random_type_text(int code) {
    // The codes are those random_type_code assigns to the keywords, so a new keyword code needs a
    // case here too. Code 15 serves both add_an_auto and add_an_exact.
    switch (code) {
        case 2: return {"diagonal", nullptr};
        case 3: return {"additive animal", " Pedigree File:"};
        case 4: return {"additive animal with unknown parent groups", " Pedigree File:"};
        case 5: return {"additive animal with unknown parent groups and inbreeding", " Pedigree File:"};
        case 6: return {"additive sire", " Pedigree File:"};
        case 7: return {"parental dominance", " Pedigree File:"};
        case 8: return {"user defined from file", " User File:"};
        case 9: return {"user defined from file and inverted", " User File:"};
        case 10: return {"additive animal unsymmetric", " Pedigree File:"};
        case 11: return {"additive animal for BEES", " Pedigree File:"};
        case 12: return {"additive animal for BEES and inbreeding", " Pedigree File:"};
        case 13: return {"additive animal with metafounders", " Pedigree File:"};
        case 14: return {"additive animal with metafounders (new)", " Pedigree File:"};
        case 15:
            return {"additive animal with detection of unknown parent groups (if any) and inbreeding computed "
                    "internally",
                    " Pedigree File:"};
        case 16: return {"AR(1)", nullptr};
        case 17: return {"additive animal with self-breeding generations", " Pedigree File:"};
        default: return {nullptr, nullptr};
    }
}

// The numbers 0 and 1 are the ones the reader stores for cro and cov.
std::string effect_type_text(int t) {
    return detail::padded(t == 0 ? "cross-classified" : t == 1 ? "covariable" : "???", 20);
}

template <class T>
std::vector<T> row_of(const Mat<T>& m, i8 i, i8 n) {
    // Row and columns count from 1; n must not exceed the number of columns of m.
    std::vector<T> r;
    for (i8 j = 1; j <= n; ++j) r.push_back(m(i, j));
    return r;
}

// The first entry of a that is not a finite number, as a line naming it and its block
// ("" when every entry is finite).
std::string not_finite(const Mat<r8>& a, const std::string& block) {
    // The search goes down column by column, so the entry reported is the topmost one in the
    // leftmost affected column. NaN has to be tested before the sign, since NaN > 0 is false and
    // would be reported as -Infinity.
    for (i8 j = 1; j <= a.cols(); ++j)
        for (i8 i = 1; i <= a.rows(); ++i)
            if (!std::isfinite(a(i, j)))
                return ff("ERROR: the " + block + " holds a value that is not finite (" +
                          (std::isnan(a(i, j)) ? std::string("NaN") : a(i, j) > 0 ? "+Infinity" : "-Infinity") +
                          ") in row " + std::to_string(i) + ", column " + std::to_string(j));
    return {};
}

// Symmetry and positive-definiteness checks of one (co)variance matrix; stops on failure.
// A value that is not finite fails one of them too: the stop then says so first, naming
// the block, before the check's own text.
void check_matrix(Mat<r8>& a, const std::string& block, const char* not_symmetric, const char* not_pd) {
    // Searched before the tests because the definiteness test may change the matrix in place, and
    // the message must name the entry as it was given.
    const std::string bad = not_finite(a, block);
    const char* failed = nullptr;
    if (!dense::is_symmetric_r8(a)) {
        failed = not_symmetric;
    } else if (dense::check_pd(a, std::nullopt, 1e-18)) {
        // The test runs quietly; its message is the text of the stop.  (A failing matrix
        // is repaired in place by the test, which no longer matters.)
        failed = not_pd;
    }
    // Should both tests let a value that is not finite through, the run still stops, with the
    // definiteness text as the second line.
    if (!bad.empty()) kx::stop_lines({bad, ff(failed ? failed : not_pd)});
    if (failed) kx::stop(ff(failed));
}

}  // namespace

void print_parameter_summary(parameter_data& pd, std::string_view title, std::optional<int> quiet,
                             summary_state& st) {
    // Only the value 1 turns the matrices off. Nothing here turns them on again, so the choice
    // holds for later summaries that use the same state.
    if (quiet && *quiet == 1) st.print_matrices = false;
    const i4 nt = pd.ntrait;

    fio::print("    " + std::string(title));
    fio::write(out, "(/,' Parameter file:',T30,A)", std::string(rtrim(pd.parfile)));
    fio::write(out, "(' Data file:',T30,A)", std::string(rtrim(pd.datafile)));
    fio::write(out, "(' Number of Traits',T30,I2)", pd.ntrait);
    fio::write(out, "(' Number of Effects',T30,I2)", pd.neff);
    fio::write(out, "(' Position of Observations',T30,20I3)", pd.obs_pos.vec());
    fio::write(out, "(' Position of Weights ',T30,20I3)", pd.weight_pos.vec());
    fio::write(out, "(' Value of Missing Trait/Observation',T40,I8)", pd.miss_code);
    fio::write(out, "(/,'EFFECTS')");
    fio::write(out, "(' #  type',T25,'position (2)',T45,'levels   [positions for nested]')");
    // The trait count is written into the format as a repeat factor: with two traits it reads 2I5
    // for the positions and 2i4 for the nesting columns, apart from blanks that a Fortran format
    // ignores.
    const std::string row_fmt = "(i5,2x,a19," + fio::format("(I5)", nt) + "i5,i10,2x," + fio::format("(I5)", nt) + "i4)";
    for (i4 e = 1; e <= pd.neff; ++e) {
        const std::string type = effect_type_text(pd.eff_type(e));
        const auto pos = row_of(pd.eff_pos, e, nt);
        // Both calls share one format; when the nested positions are not passed, output ends after
        // the levels because no item is left for the next descriptor.
        if (pd.nested_pos(e, 1) != 0)
            fio::write(out, row_fmt, e, type, pos, pd.nlevels(e), row_of(pd.nested_pos, e, nt));
        else
            fio::write(out, row_fmt, e, type, pos, pd.nlevels(e));
    }

    fio::write(out, "(/,' Residual (co)variance Matrix')");
    // The check does not depend on print_matrices: a quiet run stops on a bad matrix just the
    // same.
    check_matrix(pd.r_matrix, "residual (co)variance matrix", "R Matrix not symmetric", "R  Matrix not positive definite");
    if (st.print_matrices)
        dense::print_matrix_r8(pd.r_matrix, std::nullopt, "(20g12.5)");
    else
        fio::print("Residual matrix skipped from log");

    for (i4 e = 1; e <= pd.neff; ++e) {
        const i4 s = pd.ncorr(e);
        // Size 0 means either an effect outside any random group or a later member of one, which
        // is covered by the block of the group's first effect.
        if (s == 0) continue;
        if (s == 1) {
            fio::write(out, "(/,' Random Effect(s)',T20,I3)", e);
        } else {
            std::vector<i4> effs;
            for (i4 k = 0; k < s; ++k) effs.push_back(e + k);
            fio::write(out, "(/,' correlated random effects',T30,20I3)", effs);
        }
        const RandomTypeText tt = random_type_text(pd.rand_type(e));
        if (!tt.text) kx::stop(ff("unknown RANDOM-TYPE"));
        fio::write(out, "(' Type of Random Effect:',T30,A)", std::string(tt.text));
        if (tt.file_label)
            fio::write(out, "(A,T30,A)", std::string(tt.file_label), detail::padded(pd.rand_file(e), 250));
        // The check and the printed rows both use this local block of nt * s rows.
        Mat<r8> b = pd.g_block(e);
        check_matrix(b, "(co)variance matrix of random effect " + std::to_string(e), "G Matrix not symmetric",
                     "G  Matrix not positive definite");
        fio::write(out, "(A)", " trait   effect    (CO)VARIANCES");
        const i4 w = nt * s;
        if (st.print_matrices) {
            // Rows are ordered by trait within effect: with two traits, trait 1 of the second
            // effect (k = 1, t = 1) is row 1 * 2 + 1 = 3.
            for (i4 k = 0; k < s; ++k)
                for (i4 t = 1; t <= nt; ++t)
                    fio::write(out, "(I3,I8,TR2,70G12.4)", t, e + k, row_of(b, k * nt + t, w));
        } else {
            fio::print("G Matrix skipped from log");
        }
    }

    fio::write(out, "(/,' REMARKS')");
    fio::print(" (1) Weight position 0 means no weights utilized");
    fio::print(" (2) Effect positions of 0 for some effects and traits means that such");
    fio::print("     effects are missing for specified traits");
    fio::print();
}

void print_parameter_summary(std::string_view title, std::optional<int> quiet) {
    print_parameter_summary(model(), title, quiet);
}

void check_same_weights(const parameter_data& pd) {
    // Compares each position with that of trait 1, so a model without weights, all positions being
    // 0, passes as well.
    for (const i4 w : pd.weight_pos)
        if (w != pd.weight_pos(1))
            kx::stop_lines({ff("This program does not support separate weights per each trait"),
                            ff("Use a single weight or the same weight for all of them")});
    fio::print("This program uses same weight for all traits");
}

}  // namespace kx::params
