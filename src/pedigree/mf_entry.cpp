// Metafounder and unknown-parent-group set-up of one random effect, and the reader of the
// Gamma and Sigma files.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "dense/kernels.hpp"
#include "pedigree/mf_entry.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::ped {

// Drops the counts and arrays but leaves do_scale_k, metafounder_mode and Scale_k as they are.
// setup calls it when a stage fails after the arrays were sized, so the caller finds zero counts
// rather than partly filled results.
void mf_info_empty(MetafoundersInfo& info) {
    info.nmf = 0;
    info.nanim = 0;
    info.gamma = Mat<r8>();
    info.gammainv = Mat<r8>();
    info.f = Vec<r8>();
    info.d = Vec<r8>();
}

// The unit must be open and info.nmf set beforehand. Only nmf is read from info, so setup can pass
// info.gamma itself as the output. Status is -1 with no groups, 1 for an index outside 1..m, 3 for
// conflicting values, 4 for too few rows and 0 otherwise.
void read_gamma(int unit, std::string_view format_word, i4 n_animals, const MetafoundersInfo& info, Mat<r8>& matrix,
                i4& status) {
    (void)n_animals;
    const i4 m = info.nmf;
    matrix = Mat<r8>(std::max(m, 0), std::max(m, 0), 0.0);
    status = -1;
    io::rewind(unit);
    if (m < 1) return;
    status = 0;
    if (format_word.substr(0, 6) == "matrix") {
        i4 rows = 0;
        std::vector<r8> row(static_cast<size_t>(m));
        for (i4 k = 1; k <= m; ++k) {
            // Each row gets its own reader and is copied only once all m values are in, so a row
            // that fails leaves zeros and is not counted.
            fio::ListReader r(unit);
            bool ok = true;
            for (i4 j = 0; j < m && ok; ++j) ok = r.get(row[j]) == io::ReadStatus::Ok;
            if (!ok) break;
            for (i4 j = 1; j <= m; ++j) matrix(k, j) = row[j - 1];
            ++rows;
        }
        if (rows < m) {
            status = 4;
        } else {
            // A matrix that is not symmetric is refused like a conflicting element.
            for (i4 i = 1; i <= m && status == 0; ++i)
                for (i4 j = i + 1; j <= m; ++j)
                    if (matrix(i, j) != matrix(j, i)) {
                        fio::write(io::STDOUT, "(A,I0,I0,2G12.5)", "different values for  off-diagonals ", i, j,
                                   matrix(i, j), matrix(j, i));
                        // The break leaves only the inner loop; the status test in the outer loop
                        // then ends the search, so one differing pair is reported.
                        status = 3;
                        break;
                    }
        }
    } else {
        // List layout: each record holds row, column and value, and reading ends at the first
        // record that does not yield all three.
        for (;;) {
            i4 i = 0, j = 0;
            r8 v = 0;
            {
                fio::ListReader r(unit);
                if (r.get(i) != io::ReadStatus::Ok || r.get(j) != io::ReadStatus::Ok || r.get(v) != io::ReadStatus::Ok)
                    break;
            }
            // Checked before the matrix is indexed; this return also skips the closing message.
            if (i < 1 || i > m || j < 1 || j > m) {
                status = 1;
                return;
            }
            if (v > 2.0 || v < -2.0) fio::write(io::STDOUT, "(A,I0,I0,G12.5)", "gamma >2 ", i, j, v);
            // An element still at zero counts as not given. Because values are mirrored below, "1
            // 2 0.5" followed by "2 1 0.5" passes, while "2 1 0.6" sets status 3. Reading goes on,
            // so later conflicts are printed too.
            if (matrix(i, j) != 0.0 && matrix(i, j) != v) {
                fio::write(io::STDOUT, "(A,I0,I0,2G12.5)", "different values for  off-diagonals ", i, j, matrix(i, j), v);
                status = 3;
            }
            matrix(i, j) = v;
            matrix(j, i) = v;
        }
    }
    const char* msg = status == 0 ? "success" : status == 3 ? "redundant element" : "incomplete matrix";
    std::string text(msg);
    text.resize(26, ' ');  // the message is a 26-character blank-padded text
    io::write_text(io::STDOUT, " * info in read_gamma: " + text);
}

// Half the mean diagonal, plus one, minus the mean of all elements. For rows (1.0, 0.2) and (0.2,
// 0.6) this is 0.4 + 1 - 0.5 = 0.9. The matrix needs at least one row, since m divides; setup has
// returned by then when there are no groups.
r8 compute_scale_k(const Mat<r8>& gamma) {
    const i4 m = static_cast<i4>(gamma.rows());
    r8 tr = 0, all = 0;
    for (i4 i = 1; i <= m; ++i) {
        tr += gamma(i, i);
        for (i4 j = 1; j <= m; ++j) all += gamma(i, j);
    }
    const i4 m2 = m * m;
    return tr / static_cast<r4>(m) * 0.5 + 1.0 - all / m2;
}

// The caller sizes d for n animals. Parent codes go in unchanged, including those above n, so f
// must also hold the group coefficients behind the animals.
void compute_mendelian_d(const PedArray& ped, i4 n, const Vec<r8>& f, Vec<r8>& d) {
    for (i4 i = 1; i <= n; ++i) d(i) = mendelian_variance_mf(ped(1, i), ped(2, i), f);
}

// Reorders the date as MM-DD-CCYY. Position 6 of the time text is the decimal point, so the
// milliseconds start at 7.
void print_wall_time() {
    const std::string dt = clk::date_text(), tm = clk::time_text();  // CCYYMMDD, hhmmss.sss
    fio::print("   Wall time: " + dt.substr(4, 2) + "-" + dt.substr(6, 2) + "-" + dt.substr(0, 4) + "  " + tm.substr(0, 2) +
               "h " + tm.substr(2, 2) + "m " + tm.substr(4, 2) + "s " + tm.substr(7, 3));
}

namespace {

// Prints the leading square of at most limit rows and columns. A row longer than per_line is
// continued: 250 columns at 100 per line give lines of 100, 100 and 50 values.
void print_block(const Mat<r8>& a, i4 limit, i4 per_line) {
    const i4 m = static_cast<i4>(a.rows());
    const i4 r = std::min(m, limit);
    for (i4 i = 1; i <= r; ++i) {
        std::string line = "   ";
        for (i4 j = 1; j <= r; ++j) {
            line += fio::format("(G12.4)", a(i, j));
            // Without the j < r test, a row whose length is an exact multiple of per_line would be
            // followed by an empty line.
            if (j % per_line == 0 && j < r) {
                io::write_text(io::STDOUT, line);
                line = "   ";
            }
        }
        io::write_text(io::STDOUT, line);
    }
}

void print_values(const char* title, const Vec<r8>& v, i8 from, i8 to) {
    io::write_text(io::STDOUT, title);
    for (i8 i = from; i <= to; ++i) fio::write(io::STDOUT, "(3X,G16.8)", v(i));
}

// Declared ahead because setup calls it before its definition below.
void read_inbreeding_upg_impl(const std::string& f_file, i4 n, i4 c, const Mat<r8>& sigma, Vec<r8>& f, i4& status);

/// Number of distinct parent codes above n (groups or metafounders) that the pedigree uses.
i4 groups_used(const PedArray& ped, i4 n) {
    std::vector<i4> codes;
    for (i4 i = 1; i <= n; ++i)
        for (i4 r = 1; r <= 2; ++r)
            if (ped(r, i) > n) codes.push_back(ped(r, i));
    // Sorting comes first because unique drops only neighbouring duplicates. With n = 10, the
    // codes 12, 11, 12 become 11, 12 and count as 2.
    std::sort(codes.begin(), codes.end());
    return static_cast<i4>(std::unique(codes.begin(), codes.end()) - codes.begin());
}

/// Order of the matrix that a Gamma (Sigma) file gives, read as read_gamma reads it: the
/// largest index of the list records, or the whole square of values in the matrix layout.
/// 0 when the file cannot be opened.
i4 matrix_file_order(const std::string& file, std::string_view word) {
    int iostat = 0;
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    o.iostat = &iostat;
    const io::Unit u = io::Unit::open_free(file, o);
    if (!u || iostat != 0) return 0;
    // Kept in 64 bits so that the square in the search below does not overflow; the result is
    // capped to 32 bits on return.
    i8 order = 0;
    if (word.substr(0, 6) == "matrix") {
        // One reader runs through the whole file, so only the number of values matters here, not
        // how they are split into rows.
        fio::ListReader r(u);
        i8 values = 0;
        // The order is the largest whole square that fits: 10 values give 3, because 9 fits and 16
        // does not.
        for (r8 x; r.get(x) == io::ReadStatus::Ok;) ++values;
        while ((order + 1) * (order + 1) <= values) ++order;
    } else {
        for (;;) {
            i4 i = 0, j = 0;
            r8 x = 0;
            fio::ListReader r(u);
            if (r.get(i) != io::ReadStatus::Ok || r.get(j) != io::ReadStatus::Ok || r.get(x) != io::ReadStatus::Ok) break;
            order = std::max<i8>({order, i, j});
        }
    }
    return static_cast<i4>(std::min<i8>(order, std::numeric_limits<i4>::max()));
}

/// The steps shared by the two entries.
void setup(bool upg, const std::string& pedigree_file, const std::string& gamma_file, MetafoundersInfo& info,
           i4& status, const MfOptions& opt) {
    const i4 v = opt.verbosity;
    // Only the first six characters are compared later: a word beginning with "matrix" selects the
    // square layout, any other word the list layout.
    std::string word = opt.format_word;
    word.resize(10, ' ');
    // A group run resets do_scale_k unless the option asks for it; a metafounder run keeps the
    // value already in info when the option is absent.
    if (upg) {
        info.do_scale_k = opt.scale_k.value_or(false);
        info.metafounder_mode = false;
    } else if (opt.scale_k) {
        info.do_scale_k = *opt.scale_k;
    }
    // A name made only of blanks counts as not given. Both flags stay false in a group run, which
    // tests f_file separately further down.
    const bool f_from_file = !upg && opt.f_file.find_first_not_of(' ') != std::string::npos;
    const bool save = !upg && opt.save_file.find_first_not_of(' ') != std::string::npos;
    // A pedigree the caller already has open is read through the caller's unit and stays open
    // afterwards; otherwise a unit is opened here and closed by leave.
    int unit = io::unit_of(pedigree_file);
    const bool was_open = unit != io::NO_UNIT;
    if (!was_open) {
        unit = pedsub_free_channel(10, 9999);
        int iostat = 0;
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.iostat = &iostat;
        io::open(unit, pedigree_file, o);
        if (iostat != 0) kx::stop(fio::list_text("cant open pedfile", pedigree_file, "iostat= ", iostat));
    }
    // Every return made while the pedigree is still in use must go through this, so that the unit
    // is rewound and, if opened here, closed.
    auto leave = [&] {
        io::rewind(unit);
        if (!was_open) io::close(unit);
    };
    // A line the reader cannot take is refused with its number: read past, it would drop the
    // animals after it, shift the records of a short line, or lose a repeated id's record.
    auto refuse = [&](const PedTextFault& f) {
        io::write_text(io::STDOUT, "ERROR: pedigree file \"" + std::string(text::trim(pedigree_file)) + "\" line " +
                                       std::to_string(f.line) + ": " + f.what + ": " + f.text);
        // Refusals happen before the arrays in info are replaced, so those keep their earlier
        // contents.
        status = 4;
        leave();
    };
    // Status is set ahead of each stage, so an early return reports where the work stopped: 1 no
    // groups, -2 matrix file not opened, 2 matrix not accepted, 3 coefficients not obtained. Zero
    // is set only at the very end.
    status = -1;
    i4 n = 0, c = 0;
    PedTextFault fault;
    scan_pedigree_file(unit, n, c, &fault);
    if (fault.line > 0) return refuse(fault);
    status = 1;
    // Codes 1..n are animals and n+1..c are groups: n = 100 and c = 103 give three groups, 101 to
    // 103.
    const i4 m = c - n;
    if (m < 1) return leave();
    PedArray ped(2, n, 0);
    read_pedigree_columns(unit, ped, &fault);
    if (fault.line > 0) return refuse(fault);
    // The groups are those the pedigree uses and those the Gamma (Sigma) matrix gives: a code
    // far beyond both would size Gamma, its inverse and F by itself, so it is refused.
    const i4 bound = std::max(groups_used(ped, n), opt.read_matrix ? matrix_file_order(gamma_file, word)
                                                   : upg               ? 0
                                                                       : static_cast<i4>(info.gamma.rows()));
    // With n = 100 and a single group coded 5000, m is 4900 while only one group is used; if no
    // matrix supports more, bound is 1 and the pedigree is refused.
    if (m > bound) {
        // Read again with n + bound as the highest accepted code, so that fault describes the
        // offending line for the message.
        read_pedigree_columns(unit, ped, &fault, n + bound);
        return refuse(fault);
    }
    // Arrays sized for this pedigree on every call; f(0) = 0.
    info.nmf = m;
    // Copied before info.gamma is replaced by zeros, because a run that reads no file may take the
    // caller's Gamma back.
    const Mat<r8> kept_gamma = info.gamma;
    info.gamma = Mat<r8>(m, m, 0.0);
    info.gammainv = Mat<r8>(m, m, 0.0);
    // Animals occupy 1..n and group k sits at n + k.
    info.f = Vec<r8>::bounds(0, n + m, 0.0);
    info.d = Vec<r8>(n, 0.0);
    if (v > 0) {
        fio::write(io::STDOUT, "(A30,I10)", " * the number of real animals ", n);
        fio::write(io::STDOUT, "(A30,I10)", " * the number of IDs          ", c);
        fio::write(io::STDOUT, "(A30,I10)", upg ? " * the number of UPGs         " : " * the number of metafounders ", m);
    }
    if (v > 1 && n < 20)
        for (i4 i = 1; i <= n; ++i) fio::write(io::STDOUT, "(3I4)", i, ped(1, i), ped(2, i));
    // The pedigree is now held in ped, so the unit can be released before the other files are
    // opened.
    leave();
    auto fail = [&] { mf_info_empty(info); };
    if (opt.read_matrix) {
        status = -2;
        const int gu = pedsub_free_channel(10, 9999);
        int iostat = 0;
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.action = io::Action::Read;
        o.iostat = &iostat;
        if (gu < 0 || io::open(gu, gamma_file, o) != 0 || iostat != 0) {
            fail();  // nothing half-filled is left behind
            return;
        }
        status = 2;
        i4 rs = 0;
        read_gamma(gu, word, n, info, info.gamma, rs);
        io::close(gu);
        if (upg)
            fio::print(rs, "info from reading sigma");
        else
            fio::print("   status info from reading gamma", rs);
        // Any nonzero result from read_gamma rejects the matrix, and status stays 2.
        if (rs != 0) {
            fail();
            return;
        }
        if (!upg && v >= 0) {
            io::write_text(io::STDOUT, " * Gamma [max 20 lines and rows]=");
            print_block(info.gamma, 20, 20);
        }
    } else if (upg) {
        fio::print("not reading sigma - identity matrix");
        for (i4 k = 1; k <= m; ++k) info.gamma(k, k) = 1.0;
    } else {
        fio::print("not reading gamma");
        // The caller's Gamma is used only if its order equals the number of groups in this
        // pedigree; otherwise the zeros stay.
        if (kept_gamma.rows() == m && kept_gamma.cols() == m) info.gamma = kept_gamma;
    }
    if (upg && v >= 0) {
        io::write_text(io::STDOUT, " * Sigma =");
        print_block(info.gamma, m, 100);
    }
    // The check precedes the inversion because it may alter the matrix, as its message says;
    // gammainv must belong to the matrix that is kept.
    if (upg)
        dense::check_pd(info.gamma, "  --> Warning !!! Sigma not positive definite: fixed <-- ", 1e-50, true);
    else
        dense::check_pd(info.gamma, "  --> Warning !!! Gamma not positive definite: fixed <-- ", 0.0, true);
    info.gammainv = dense::ginv_fn_r8(info.gamma);
    if (v > 1) {
        io::write_text(io::STDOUT, upg ? " * Sigma inverse =" : " * Gamma inverse [max 20 lines and rows]=");
        print_block(info.gammainv, upg ? m : 20, upg ? 100 : 20);
    }
    status = 3;
    i4 cs = 0;
    if (!upg) {
        if (v > 0) io::write_text(io::STDOUT, " * computing inbreeding coefficients");
        io::write_text(io::STDOUT, "actual inbreeding computation, start", false);
        print_wall_time();
        InbOptions o;
        o.verbosity = v;
        // The solver receives a pointer to info.gamma, so this must be the final, checked matrix.
        o.gamma = &info.gamma;
        if (f_from_file) {
            if (opt.new_codes) kx::stop(" invperm and read f with MF from file not implemented");
            o.method = 9;  // the file's coefficients over a cleared vector
        } else {
            o.method = 6;
            o.new_codes = opt.new_codes;
        }
        compute_inbreeding_coefficients(ped, info.f, cs, o);
        // The solver has had the vector to write to; this restores the rule f(0) = 0 before
        // compute_mendelian_d receives it.
        info.f(0) = 0.0;
        io::write_text(io::STDOUT, "actual inbreeding computation,  end", false);
        print_wall_time();
    } else if (opt.f_file.find_first_not_of(' ') != std::string::npos) {
        read_inbreeding_upg_impl(opt.f_file, n, c, info.gamma, info.f, cs);
    } else {
        if (v > 1) io::write_text(io::STDOUT, " * computing inbreeding coefficients");
        InbOptions o;
        o.new_codes = opt.new_codes;
        compute_inbreeding_coefficients(ped, info.f, cs, o);
        // The groups' own coefficients follow from the diagonal of Sigma: 1.3 gives 0.3, and the
        // identity matrix gives 0.
        if (cs == 0)
            for (i4 k = 1; k <= m; ++k) info.f(n + k) = info.gamma(k, k) - 1.0;
    }
    if (cs != 0) {
        if (v > 0)
            fio::write(io::STDOUT, "(A,I0)",
                       upg ? " > Error in inbreeding computations/reading = " : " > Error in inbreeding computations = ", cs);
        fail();
        return;
    }
    if (v > 1) print_values(" * inbreeding coefficients =", info.f, 1, n + m);
    // Saving is optional output: if the file cannot be opened, a message is printed and the run
    // still succeeds.
    if (save) {
        io::write_text(io::STDOUT, " * saving inbreeding coefficients to \"" + opt.save_file + "\"");
        int iostat = 0;
        io::OpenOpts o;
        o.status = io::Status::Replace;
        o.iostat = &iostat;
        const int su = io::open_new(opt.save_file, o);
        if (su == io::NO_UNIT || iostat != 0) {
            io::write_text(io::STDOUT, "   failed - skip.");
        } else {
            for (i4 i = 1; i <= n + m; ++i) fio::write(su, "(I0,1X,G16.8,1X,I0)", i, info.f(i), i > n ? 1 : 0);
            io::close(su);
        }
    }
    // A group run skips this block, so Scale_k is not touched and D keeps its zeros.
    if (!upg) {
        // Without do_scale_k the value already in info stays, and that value is what gets printed.
        if (info.do_scale_k) info.Scale_k = compute_scale_k(info.gamma);
        if (v >= 0) fio::write(io::STDOUT, "(A,G12.4)", " * Scale_k =", info.Scale_k);
        compute_mendelian_d(ped, n, info.f, info.d);
        if (v > 1) print_values(" * D =", info.d, 1, n);
    }
    // Filled only after all stages have succeeded.
    info.nanim = n;
    status = 0;
}

// Expects f to be indexed 0..c. Status is -1 when the file cannot be opened, -2 for a code outside
// 1..c, 3 for a value outside 0..1 and 0 otherwise.
void read_inbreeding_upg_impl(const std::string& f_file, i4 n, i4 c, const Mat<r8>& sigma, Vec<r8>& f, i4& status) {
    status = -1;
    for (i4 i = 0; i <= c; ++i) f(i) = 0.0;
    // Marks groups that have no value yet; accepted file values lie in 0..1, so -2 cannot be
    // confused with one.
    for (i4 i = n + 1; i <= c; ++i) f(i) = -2.0;
    const int u = pedsub_free_channel(10, 9999);
    int iostat = 0;
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    o.iostat = &iostat;
    if (u < 0 || io::open(u, f_file, o) != 0 || iostat != 0) {
        // Takes the markers back so that none is left in f when there is no file to read.
        for (i4 i = n + 1; i <= c; ++i) f(i) = 0.0;
        return;
    }
    status = 0;
    for (;;) {
        i4 code = 0;
        r8 v = 0;
        {
            fio::ListReader r(u);
            if (r.get(code) != io::ReadStatus::Ok || r.get(v) != io::ReadStatus::Ok) break;
        }
        if (code < 1 || code > c) {
            status = -2;
            break;
        }
        // Written as a negated range so that NaN, which fails every comparison, is rejected as
        // well.
        if (!(v >= 0.0 && v <= 1.0)) {
            status = 3;
            break;
        }
        // If a code occurs more than once, its last value stands.
        f(code) = v;
    }
    io::close(u);
    // This also runs after a rejected record, so no marker survives. A group given in the file
    // keeps that value; the others get the Sigma diagonal minus one, for example 1.2 gives 0.2.
    for (i4 k = 1; k <= c - n; ++k)
        if (f(n + k) < -1.0) f(n + k) = sigma(k, k) - 1.0;
}

}  // namespace

// Makes the reader in the unnamed namespace callable from outside, with the same status codes.
void read_inbreeding_upg(const std::string& f_file, i4 n, i4 c, const Mat<r8>& sigma, Vec<r8>& f, i4& status) {
    read_inbreeding_upg_impl(f_file, n, c, sigma, f, status);
}

// In this mode Gamma enters the inbreeding computation itself, and Scale_k and D are derived
// afterwards.
void compute_inbreeding_mf(const std::string& pedigree_file, const std::string& gamma_file, MetafoundersInfo& info,
                           i4& status, const MfOptions& opt) {
    setup(false, pedigree_file, gamma_file, info, status, opt);
}

// In this mode the solver runs without Sigma, which supplies only the groups' coefficients and the
// inverse.
void compute_inbreeding_upg(const std::string& pedigree_file, const std::string& sigma_file, MetafoundersInfo& info,
                            i4& status, const MfOptions& opt) {
    setup(true, pedigree_file, sigma_file, info, status, opt);
}

}  // namespace kx::ped
