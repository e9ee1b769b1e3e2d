/*
 * Evaluates normalized Legendre polynomials, turns them into variances for trait pairs and trait
 * groups, and reads prediction-error entries from text. function_tables sends each coefficient
 * column through trait_tables, then weights the results by group. Matrices order traits within
 * coefficients, so fill_block and pev_form step by nt to pick out a trait pair. An entry is read
 * either by read, which stops with a message on bad input, or by entry_lines, gather, parse_entry
 * and take in turn, where failure shows only as 0 or false.
 */
#include "app/rr_core.hpp"
#include "app/detail/char_class.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/threads.hpp"

namespace kx::rr {

double fact(int n) {
    if (n < 0) stop(" error in fact");
    double p = 1.0;
    for (int k = 2; k <= n; ++k) p *= static_cast<double>(k);
    return p;
}

// Maps tmin to -1 and tmax to 1: with tmin 5 and tmax 305, x = 155 gives 150, 300, 1 and then 0.
// Nothing is clamped, so a time outside the range lands outside [-1, 1]; tmin must differ from
// tmax.
double standardize_time(double x, double tmin, double tmax) {
    double d = x - tmin;
    d = d * 2.0;
    d = d / (tmax - tmin);
    return d - 1.0;
}

namespace {
// x**k for integer k >= 0 by repeated multiplication (x**0 = 1 also for x = 0 or non-finite).
double ipow(double x, int k) {
    double r = 1.0;
    for (int i = 0; i < k; ++i) r *= x;
    return r;
}
}  // namespace

// Sums (-1)^i (2n-2i)! / (i! (n-i)! (n-2i)!) x^(n-2i), divides by 2^n and scales by
// sqrt((2n+1)/2). For n = 2 and x = 1 the terms are 24/4 = 6 and -2/1 = -2; their sum 4 over 4 is
// 1, and the result is sqrt(2.5), about 1.5811.
double legendre_norm(double x, int n) {
    const int m = n / 2;
    double s = 0.0;
    for (int i = 0; i <= m; ++i) {
        const double a = fact(2 * n - 2 * i);
        const double b = fact(i);
        const double c = fact(n - i);
        const double d = fact(n - 2 * i);
        const int sg = (i % 2 == 0) ? 1 : -1;
        const double p = ipow(x, n - 2 * i);
        s = s + p * ((static_cast<double>(sg) * a) / ((b * c) * d));
    }
    float dn = 1.0f;
    if (n >= 0) {
        for (int k = 0; k < n; ++k) dn *= 2.0f;
    } else {
        for (int k = 0; k < -n; ++k) dn /= 2.0f;
    }
    s = s / static_cast<double>(dn);
    // The scale factor is rounded to single precision before it is widened, so results carry about
    // seven correct digits; taking the root in double would shift their later digits.
    const float f = std::sqrt((2.0f * static_cast<float>(n) + 1.0f) * 0.5f);
    return static_cast<double>(f) * s;
}

Vec<double> legendre_vector(double t, double tmin, double tmax, int ninc) {
    Vec<double> phi(ninc);
    const double s = standardize_time(t, tmin, tmax);
    for (int k = 1; k <= ninc; ++k) phi(k) = legendre_norm(s, k - 1);
    return phi;
}

// Adds up the basis vectors at whole times, both ends included: 5.7 to 8.2 truncates to 5 and 8
// and sums the times 5, 6, 7 and 8. If the truncated end lies before the start, the result is all
// zeros.
Vec<double> cumulative_vector(double from, double to, double tmin, double tmax, int ninc) {
    Vec<double> phi(ninc, 0.0);
    const long long d0 = static_cast<long long>(std::trunc(from));
    const long long d1 = static_cast<long long>(std::trunc(to));
    for (long long d = d0; d <= d1; ++d) {
        const double s = standardize_time(static_cast<double>(d), tmin, tmax);
        for (int k = 1; k <= ninc; ++k) phi(k) += legendre_norm(s, k - 1);
    }
    return phi;
}

// Gathers the coefficient block of traits i and j. With nt = 3, coefficient n = 2 of trait 1 is
// row (2-1)*3+1 = 4 of the large matrix. Only the first min(c, ninc) coefficients are asked of
// acc; the rest stay zero, so the block always fits a phi of length ninc.
void fill_block(Mat<double>& B, int ninc, int c, int nt, int i, int j, const BlockAccess& acc) {
    if (B.rows() != ninc || B.cols() != ninc) B.resize(ninc, ninc);
    B.fill(0.0);
    const int cc = std::min(c, ninc);
    for (int m = 1; m <= cc; ++m)
        for (int n = 1; n <= cc; ++n) B(n, m) = acc((n - 1) * nt + i, (m - 1) * nt + j);
}

double block_form(const double* phi, const Mat<double>& B, int ninc, Vec<double>& work) {
    for (int m = 1; m <= ninc; ++m) {
        double y = 0.0;
        for (int n = 1; n <= ninc; ++n) y += phi[n - 1] * B(n, m);
        work(m) = y;
    }
    double v = 0.0;
    for (int m = 1; m <= ninc; ++m) v += phi[m - 1] * work(m);
    return v;
}

void trait_tables(const double* phi, int ninc, int c, int nt, const BlockAccess& g, const BlockAccess& s,
                  const Mat<double>* resid, Mat<double>& var, Mat<double>& total) {
    // Index 0 exists and holds zeros because TraitGroups pads short groups with trait 0:
    // weighted_form can then look up row or column 0 without a test.
    var = Mat<double>::bounds(0, nt, 0, nt, 0.0);
    total = Mat<double>::bounds(0, nt, 0, nt, 0.0);
    Mat<double> gb(ninc, ninc), sb(ninc, ninc);
    Vec<double> work(ninc);
    for (int i = 1; i <= nt; ++i) {
        for (int j = i; j <= nt; ++j) {
            fill_block(gb, ninc, c, nt, i, j, g);
            fill_block(sb, ninc, c, nt, i, j, s);
            const double v = block_form(phi, gb, ninc, work);
            double w = block_form(phi, sb, ninc, work);
            if (resid && !resid->empty()) w = w + (*resid)(i, j);
            var(i, j) = v;
            var(j, i) = v;
            total(i, j) = w;
            total(j, i) = w;
        }
    }
}

void function_tables(Mat<double> coef, int c, int nt, const BlockAccess& g, const BlockAccess& s,
                     const Mat<double>* resid, const TraitGroups& groups, FunctionTables& t) {
    const int ninc = static_cast<int>(coef.rows()), n = static_cast<int>(coef.cols());
    t.var.assign(static_cast<std::size_t>(n), Mat<double>());
    t.total.assign(static_cast<std::size_t>(n), Mat<double>());
    for (int p = 1; p <= n; ++p)
        trait_tables(coef.col(p), ninc, c, nt, g, s, resid, t.var[p - 1], t.total[p - 1]);
    t.coef = std::move(coef);
    // Cleared before the early return, so group tables of an earlier call do not survive in t when
    // there are no groups.
    t.group_var.clear();
    t.group_total.clear();
    if (!groups.present()) return;
    const int ng = groups.ngroups();
    t.group_var = Mat<double>(ng, n, 0.0);
    t.group_total = Mat<double>(ng, n, 0.0);
    for (int gr = 1; gr <= ng; ++gr)
        for (int p = 1; p <= n; ++p) {
            t.group_var(gr, p) = weighted_form(t.var[p - 1], groups, gr, gr);
            t.group_total(gr, p) = weighted_form(t.total[p - 1], groups, gr, gr);
        }
}

Mat<double> timepoint_coefficients(const std::vector<double>& points, double tmin, double tmax, int ninc) {
    Mat<double> coef(ninc, static_cast<i8>(points.size()), 0.0);
    for (std::size_t p = 0; p < points.size(); ++p) {
        const Vec<double> phi = legendre_vector(points[p], tmin, tmax, ninc);
        std::copy(phi.data(), phi.data() + ninc, coef.col(static_cast<i8>(p) + 1));
    }
    return coef;
}

Mat<double> one_column(const double* phi, int ninc) {
    Mat<double> coef(ninc, 1, 0.0);
    std::copy(phi, phi + ninc, coef.col(1));
    return coef;
}

// Appends a group as row G+1 and rebuilds both tables, as wide as the longest list. Unused places
// hold trait 0 with weight 0: adding traits 1, 2, 3 to a table of width 2 makes it 3 wide and
// gives the earlier rows a zero third place.
void TraitGroups::add(const std::vector<int>& tr, const std::vector<double>& w) {
    const int G = ngroups();
    const int M = maxgt();
    const int n = static_cast<int>(std::max(tr.size(), w.size()));
    const int newm = std::max(n, M);
    Mat<int> nt(G + 1, newm, 0);
    Mat<double> nw(G + 1, newm, 0.0);
    for (int r = 1; r <= G; ++r)
        for (int k = 1; k <= M; ++k) {
            nt(r, k) = traits(r, k);
            nw(r, k) = weights(r, k);
        }
    for (int k = 1; k <= static_cast<int>(tr.size()); ++k) nt(G + 1, k) = tr[k - 1];
    for (int k = 1; k <= static_cast<int>(w.size()); ++k) nw(G + 1, k) = w[k - 1];
    traits = std::move(nt);
    weights = std::move(nw);
}

// Computes the sum over u and l of weight(g, u) * X(trait u, trait l) * weight(h, l), where the
// traits come from groups g and h. Padded places look up row or column 0, so X must have that
// index, as the tables from trait_tables do.
double weighted_form(const Mat<double>& X, const TraitGroups& grp, int g, int h) {
    const int m = grp.maxgt();
    double v = 0.0;
    for (int u = 1; u <= m; ++u) {
        double z = 0.0;
        for (int l = 1; l <= m; ++l) z += X(grp.traits(g, u), grp.traits(h, l)) * grp.weights(h, l);
        v += grp.weights(g, u) * z;
    }
    return v;
}

double weighted_form_plain(const Mat<double>& X, const TraitGroups& grp, int g, int h) {
    const int m = grp.maxgt();
    double v = 0.0;
    for (int u = 1; u <= m; ++u) {
        // Serves an X whose indices start at 1: a padded trait 0 contributes 0.0 without X being
        // read, where weighted_form would read index 0.
        const int tu = grp.traits(g, u);
        double z = 0.0;
        for (int l = 1; l <= m; ++l) {
            const int tl = grp.traits(h, l);
            const double x = (tu >= 1 && tl >= 1) ? X(tu, tl) : 0.0;
            z += x * grp.weights(h, l);
        }
        v += grp.weights(g, u) * z;
    }
    return v;
}

std::string group_label(const TraitGroups& grp, int g, int width) {
    std::string s;
    for (int k = 1; k <= grp.maxgt(); ++k) {
        s += std::to_string(grp.traits(g, k));
        s += ' ';
    }
    // The cut comes before trailing blanks go: traits 1, 3, 0 give "1 3 0 " and then 1_3_0, while
    // width 4 keeps "1 3 " and gives 1_3. Padding zeros are part of the label, and a cut may fall
    // inside a number.
    if (width > 0 && static_cast<int>(s.size()) > width) s.resize(static_cast<std::size_t>(width));
    const auto last = s.find_last_not_of(' ');
    if (last == std::string::npos) return std::string();
    s.resize(last + 1);
    std::replace(s.begin(), s.end(), ' ', '_');
    return s;
}

// r is the prediction error as a share of (1+f)v. With pev = 3, f = 0 and v = 4, r is 0.75: type 2
// gives 0.5, type 3 about 0.134 and other types 0.25. An r above 1 makes type 2 return NaN.
double accuracy(double pev, double f, double v, int acctype) {
    const double r = pev / ((1.0 + f) * v);
    switch (acctype) {
        case 2: return std::sqrt(1.0 - r);
        case 3: return 1.0 - std::sqrt(r);
        default: return 1.0 - r;
    }
}

// packed holds L(L+1)/2 values, the upper triangle row by row: for L = 3 the order is (1,1),
// (1,2), (1,3), (2,2), (2,3), (3,3).
void unpack_upper_rows(const double* packed, int L, Mat<double>& full) {
    if (full.rows() != L || full.cols() != L) full.resize(L, L);
    std::size_t m = 0;
    for (int i = 1; i <= L; ++i)
        for (int j = i; j <= L; ++j) {
            full(i, j) = packed[m];
            full(j, i) = packed[m];
            ++m;
        }
}

// The size of packed sets how much is read: six values need seven tokens, the level first. An
// entry may run over several lines but must start on a fresh one, since the line that completes it
// is scanned to its end and further values are refused.
void PevReader::read(i8 a, std::vector<double>& packed) {
    const std::string A = text::itoa(a);
    auto at_line = [&](const std::string& why) {
        stop("ERROR: prediction-error file " + file_ + ", line " + text::itoa(line_) + ": " + why);
    };
    const std::size_t need = packed.size() + 1;  // the level, then the values
    std::size_t got = 0;
    long long level = 0;
    std::string_view line;
    bool comma_pending = false, any = false;  // a line end between values is a blank
    while (got < need) {
        const io::ReadStatus st = feed_.next(line);
        if (st == io::ReadStatus::End)
            stop("ERROR: prediction-error file " + file_ + " ends before the entry of animal " + A);
        if (st != io::ReadStatus::Ok)
            stop("ERROR: prediction-error file " + file_ + ": the entry of animal " + A + " cannot be read");
        ++line_;
        for (std::size_t i = 0; i < line.size();) {
            const char ch = line[i];
            if (ch == ' ' || ch == '\t' || ch == '\r') {
                ++i;
                continue;
            }
            if (ch == ',') {
                if (comma_pending || !any) at_line("the entry of animal " + A + " holds an empty (null) value");
                comma_pending = true;
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != ',' && line[j] != '\t' && line[j] != '\r') ++j;
            const std::string_view tok = line.substr(i, j - i);
            i = j;
            any = true;
            comma_pending = false;
            // This test must come before the conversion: with got == need, packed[got - 1] would
            // lie one past the end.
            if (got == need)
                at_line("values are left over after the entry of animal " + A + " (" + text::itoa(static_cast<long long>(packed.size())) +
                        " values follow the level)");
            if (tok.find('*') != std::string_view::npos || tok.find('/') != std::string_view::npos)
                at_line("the entry of animal " + A + " holds a repeat count or slash (\"" + std::string(tok) + "\")");
            const io::ReadStatus r = got == 0 ? fio::read_list_str(tok, level)
                                              : fio::read_real_field(tok, 0, packed[got - 1]);
            if (r != io::ReadStatus::Ok)
                stop("ERROR: prediction-error file " + file_ + ": the entry of animal " + A + " cannot be read");
            if (got > 0 && !std::isfinite(packed[got - 1]))
                at_line("the entry of animal " + A + " holds a value that is not a finite number");
            ++got;
        }
    }
    if (level != a)
        stop("ERROR: prediction-error file " + file_ + ": entry " + A + " is for level " + text::itoa(level) + ", expected " +
             A + " (one entry per animal, in animal order)");
}

namespace {

constexpr std::uint32_t kOddLine = 0xffffffffu;

bool pev_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }

// Number of values on a line of the prediction-error file, or kOddLine for a line that
// the one-by-one reader must judge: a repeat count or slash, a comma first or last on the
// line, or two commas with nothing between them.
std::uint32_t pev_line_values(std::string_view line) {
    std::uint32_t n = 0;
    bool comma_pending = false, any = false;
    for (std::size_t i = 0; i < line.size();) {
        const char ch = line[i];
        if (pev_blank(ch)) {
            ++i;
        } else if (ch == ',') {
            if (comma_pending || !any) return kOddLine;
            comma_pending = true;
            ++i;
        } else {
            for (; i < line.size() && !pev_blank(line[i]) && line[i] != ','; ++i)
                if (line[i] == '*' || line[i] == '/') return kOddLine;
            ++n;
            any = true;
            comma_pending = false;
        }
    }
    // read lets a comma wait for its value on the next line, which this line alone cannot show, so
    // a trailing comma is left for read to settle.
    return comma_pending ? kOddLine : n;
}

}  // namespace

// Counts the lines of the entry that starts skip lines past the cursor, without taking them. With
// nvalues = 6, lines of 1, 3 and 3 values add up to 1, 4 and 7, so the answer is 3. 0 means no
// answer: the lines ran out, one is odd, or one overshoots the count.
std::size_t PevReader::entry_lines(std::size_t skip, std::size_t nvalues) {
    const std::size_t need = nvalues + 1;
    std::size_t acc = 0;
    for (std::size_t k = skip;; ++k) {
        feed_.fill(k + 1);
        if (feed_.buffered() <= k) return 0;
        const std::uint32_t c = pev_line_values(feed_.line(k));
        if (c == kOddLine) return 0;
        acc += c;
        if (acc > need) return 0;
        if (acc == need) return k + 1 - skip;
    }
}

// The views last only until these lines are taken and a later fill runs, so parsing must finish
// before that. On false the channel ended too soon and out is unchanged.
bool PevReader::gather(std::size_t skip, std::size_t n, std::vector<std::string_view>& out) {
    feed_.fill(skip + n);
    if (feed_.buffered() < skip + n) return false;
    out.resize(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = feed_.line(skip + k);
    return true;
}

void PevReader::take(std::size_t n) {
    feed_.take(n);
    line_ += static_cast<i8>(n);
}

// The lines are one entry as read takes it when their values end the entry on the last
// line and not before (read stops an entry at the line that completes it), no line is one
// read must judge (see pev_line_values: a token with a repeat count or slash does not read
// as a number either), and every value reads and is finite.  One pass over each line.
bool PevReader::parse_entry(const std::string_view* lines, std::size_t nlines, i8 a, std::size_t nvalues,
                            double* out) {
    // Works only on its arguments and leaves the feed and line_ alone. out may be partly
    // overwritten when false is returned, so its values count only after true.
    const std::size_t need = nvalues + 1;
    std::size_t got = 0;
    long long level = 0;
    for (std::size_t k = 0; k < nlines; ++k) {
        const std::string_view line = lines[k];
        const std::size_t size = line.size();
        bool comma_pending = false, any = false;
        for (std::size_t p = 0; p < size;) {
            const unsigned c = app::detail::char_class(line[p]);
            if (c & app::detail::kBlank) {
                ++p;
                continue;
            }
            if (c & app::detail::kComma) {
                if (comma_pending || !any) return false;
                comma_pending = true;
                ++p;
                continue;
            }
            std::size_t q = p + 1;
            while (q < size && !(app::detail::char_class(line[q]) & (app::detail::kBlank | app::detail::kComma))) ++q;
            const std::string_view tok = line.substr(p, q - p);
            p = q;
            if (got == need) return false;  // values left over
            if (got == 0) {
                if (fio::read_int_field(tok, level) != io::ReadStatus::Ok) return false;
            } else if (fio::read_real_field(tok, 0, out[got - 1]) != io::ReadStatus::Ok || !std::isfinite(out[got - 1])) {
                return false;
            }
            ++got;
            any = true;
            comma_pending = false;
        }
        // The entry must become complete exactly on the last line: with nlines = 3, got reaches
        // need at k = 2. Complete at k = 1 or still short at k = 2 makes the two sides differ and
        // fails.
        if (comma_pending || (got == need) != (k + 1 == nlines)) return false;
    }
    return got == need && level == a;
}

namespace {

// phi' B phi for the n x n block B at base (rows `row`, columns `col` apart): w(k1) = sum of
// B(k1, k2) phi(k2), then the sum of phi(k1) w(k1), in that order.  N > 0 fixes n.
template <int N>
double full_form(const double* base, i8 row, i8 col, const double* phi, int n) {
    if constexpr (N > 0) n = N;
    double p = 0.0;
    for (int k1 = 0; k1 < n; ++k1) {
        double w = 0.0;
        const double* r = base + k1 * row;
        for (int k2 = 0; k2 < n; ++k2) w += r[k2 * col] * phi[k2];
        p += phi[k1] * w;
    }
    return p;
}

}  // namespace

double pev_form(const Mat<double>& pec, int nt, int ninc, int nc, int t1, int t2, const double* phi,
                Mat<double>& /*blk*/, Vec<double>& /*work*/) {
    // w = blk * phi, then phi' w, with blk(k1, k2) = pec((k1-1)*nt+t1, (k2-1)*nt+t2) for
    // k1, k2 <= cc and 0 beyond: the same products and sums in the same order, read in
    // place (pec is column-major: a step of nt rows is nt, one of nt columns nt * ld).
    const int cc = std::min(nc, ninc);
    const double* base = &pec(t1, t2);
    // The next coefficient is nt elements down or nt whole columns across. With nt = 3 and ld = 12
    // the steps are 3 and 36, so k1 = 2, k2 = 3 (counted from 1) sits 3 + 72 = 75 elements past
    // base.
    const i8 row = nt, col = static_cast<i8>(nt) * pec.ld();
    double p = 0.0;
    if (cc == ninc) {  // no zero padding: the same sums without the test, unrolled for small orders
        switch (ninc) {
            case 1: return full_form<1>(base, row, col, phi, ninc);
            case 2: return full_form<2>(base, row, col, phi, ninc);
            case 3: return full_form<3>(base, row, col, phi, ninc);
            case 4: return full_form<4>(base, row, col, phi, ninc);
            case 5: return full_form<5>(base, row, col, phi, ninc);
            case 6: return full_form<6>(base, row, col, phi, ninc);
            default: return full_form<0>(base, row, col, phi, ninc);
        }
    }
    for (int k1 = 1; k1 <= ninc; ++k1) {
        double w = 0.0;
        const double* r = base + (k1 - 1) * row;
        for (int k2 = 1; k2 <= ninc; ++k2) {
            // Past cc the block counts as zero and pec is not read. The zero is still multiplied
            // by phi, so a NaN or infinity there reaches the sum as it would through a block
            // padded with zeros.
            const double b = k1 <= cc && k2 <= cc ? r[(k2 - 1) * col] : 0.0;
            w += b * phi[k2 - 1];
        }
        p += phi[k1 - 1] * w;
    }
    return p;
}

}  // namespace kx::rr
