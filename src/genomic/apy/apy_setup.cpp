// APY set-up: record reset, condition grammar, XrefID status column, core-first
// permutation; the module stopwatch; block products and rows.
#include <algorithm>
#include <cmath>
#include <istream>
#include <optional>

#include "dense/la_blas.hpp"
#include "genomic/apy/apy.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::apy {

// The tracker is a function-local static, built on the first call; each later call returns a
// reference to that same object, so what one user records in it is seen by the others.
MemoryTracker& default_memory_tracker() {
    static MemoryTracker st;
    return st;
}

void apy_reset(apy& a, bool gpy_in_memory) {
    Mat<r8> keep;
    if (!gpy_in_memory) keep = std::move(a.Gpy);  // detached, not released
    // Assigning a fresh record puts each field back to its default, so sizes, flags and
    // permutations of an earlier set-up cannot survive. It must come before any field is filled,
    // as apy_setup does.
    a = apy{};
    (void)keep;
}

namespace {

[[noreturn]] void refuse_condition() {
    stop_lines({"ERROR: invalid condition specified",
                " condition: (core|noncore|proven|young)(.ge.|.gt.|.eq.|.ne.|.lt.|.le.)number",
                " example 1: core.eq.1   = core animal has the number equals to 1.",
                " example 2: young.ge.20 = noncore animal has the number greater than or equal to 20.",
                " example 3: proven.ne.0 = core animal has the any number except 0."});
}

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}
std::string_view trim_left(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

// One integer read in free format from a word; false when it is not one.
bool read_integer(std::string_view text, i4& v) {
    int x = 0;
    if (fio::read_list_str(text, x) != io::ReadStatus::Ok) return false;
    // The whole word must be the number (a trailing text is refused).
    std::string_view t = trim_left(trim_right(text));
    // The list read may succeed on the leading part of a word, so each character is checked too:
    // "12abc" is refused although 12 could be read. v is written only on success.
    for (char c : t)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-')) return false;
    v = x;
    return true;
}

}  // namespace

// Splits a condition into subject, operator and number by blanking the subject word, trimming, and
// then cutting four characters for the dotted operator. "young.ge.20" gives "y ", "ge" and 20. A
// text starting with "def" keeps the defaults y, eq, 0, which make an animal core when its number
// is not 0. Anything malformed stops the run.
void apy_parse_condition(std::string_view condition, std::string& subject, std::string& op, i4& value) {
    std::string c(trim_right(condition));
    subject = "y ";
    op = "eq";
    value = 0;
    if (c.rfind("def", 0) == 0) return;
    struct Word { const char* w; const char* s; };
    // The first prefix that matches wins, so the long words must stand before their one-letter
    // forms. With "p" ahead of "proven", the rest would be "roven.eq.1" and the operator test
    // would refuse it.
    static constexpr Word words[] = {{"proven", "p "}, {"young", "y "}, {"p", "p "},       {"y", "y "},
                                     {"core", "p "},   {"nocore", "y "}, {"noncore", "y "}, {"non-core", "y "},
                                     {"c", "p "},      {"n", "y "}};
    bool found = false;
    for (const Word& w : words) {
        const std::size_t n = std::char_traits<char>::length(w.w);
        if (c.compare(0, n, w.w) == 0) {
            subject = w.s;
            c.replace(0, n, n, ' ');
            found = true;
            break;
        }
    }
    if (!found) refuse_condition();
    std::string_view rest = trim_right(trim_left(c));
    // Four characters of operator and at least one of number are needed; this also keeps the two
    // substr calls below within the text.
    if (rest.size() < 5) refuse_condition();
    static constexpr const char* ops[] = {".ge.", ".gt.", ".eq.", ".ne.", ".lt.", ".le."};
    bool op_found = false;
    for (const char* o : ops)
        if (rest.substr(0, 4) == o) {
            op = std::string(o + 1, 2);
            op_found = true;
            break;
        }
    if (!op_found) refuse_condition();
    if (!read_integer(rest.substr(4), value)) refuse_condition();
}

// Returns whether the animal is core, not whether the comparison holds: for a non-core subject the
// result is inverted. With young.ge.20, the number 25 satisfies the comparison and gives false
// (non-core), while 7 gives true (core).
bool apy_condition_test(i4 x, std::string_view subject, std::string_view op, i4 v) {
    bool holds = false;
    if (op == "ge") holds = x >= v;
    else if (op == "gt") holds = x > v;
    else if (op == "eq") holds = x == v;
    else if (op == "ne") holds = x != v;
    else if (op == "lt") holds = x < v;
    else if (op == "le") holds = x <= v;
    else stop("ERROR: invalid operator in the condition");
    const bool core_subject = subject.size() >= 1 && subject[0] == 'p' && (subject.size() < 2 || subject[1] == ' ');
    return core_subject ? holds : !holds;
}

// Splits at blanks only, so a tab stays inside its word. A word longer than word_length is cut,
// and its tail is skipped rather than becoming the next word: "ab cdef" with a length of 3 gives
// "ab" and "cde". Fewer than max_words come back when the line runs out.
std::vector<std::string> apy_split_words(std::string_view line, std::size_t max_words, std::size_t word_length) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (words.size() < max_words) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::size_t j = line.find(' ', i);
        if (j == std::string_view::npos) j = line.size();
        words.emplace_back(line.substr(i, std::min(j - i, word_length)));
        i = j;
    }
    return words;
}

namespace {

// The reader's preconditions: nGen, is_proven and a column position of at least 1 (word
// pos - 1 of a line is read).
void check_status_reader(const apy& a) {
    if (a.nGen < 1 || a.is_proven.size() < a.nGen)
        stop(fio::list_text("ERROR: apy%nGen is 0 or apy%is_proven is not associated."));
    if (a.pos < 1) stop("ERROR: Invalid apy position");
}

// The status column of the lines that next_line(line) delivers, from the first.
template <class NextLine>
void read_status_lines(apy& a, i4 detail, NextLine&& next_line) {
    // Line i of the file belongs to animal i, so the running line number is also the index into
    // is_proven. The two counts cover the lines read and add up to nGen only when there is one
    // line for each animal.
    i4 line_no = 0, ncore = 0, nnon = 0;
    std::string line;
    while (next_line(line)) {
        line.resize(text::chop_cr(line).size());
        // Text past 1024 characters is dropped before splitting, so a status column that starts
        // beyond it counts as missing.
        if (line.size() > 1024) line.resize(1024);
        ++line_no;
        // This test must come before is_proven is written, since line nGen + 1 would index past
        // the animals. A blank line is not skipped either: it has no words and stops the run at
        // the column test.
        if (line_no > a.nGen)
            stop_lines({"ERROR: The XrefID has more lines than genotyped animals.",
                        fio::format("(A,I10)", "       At line", line_no)});
        const auto words = apy_split_words(line);
        if (static_cast<i4>(words.size()) < a.pos)
            stop_lines({"ERROR: The XrefID has no enough columns.", fio::format("(A,I10)", "       At line", line_no)});
        i4 number = 0;
        if (!read_integer(words[static_cast<std::size_t>(a.pos - 1)], number))
            stop_lines({fio::format("(A,I3,A)", "ERROR: The column ", a.pos, " is not an integer value."),
                        fio::format("(A,I10)", "       At line", line_no)});
        const bool core = apy_condition_test(number, a.subject, a.op, a.value);
        // Core is stored as -1 and non-core as 0. The other routines test only the lowest bit
        // (value & 1), which is set in -1.
        a.is_proven(line_no) = core ? -1 : 0;
        const i4 count = core ? ++ncore : ++nnon;
        if (detail > 0)
            fio::write(io::STDOUT, "(I6,':',A10,A16,A,I6)", line_no, words.size() > 0 ? words[0] : std::string(),
                       words.size() > 1 ? words[1] : std::string(), core ? "; proven" : "; young ", count);
    }
    a.nCore = ncore;
    a.nNoncore = nnon;
}

}  // namespace

void apy_read_xrefid_status(int channel, apy& a, i4 detail) {
    check_status_reader(a);
    io::rewind(channel);
    read_status_lines(a, detail, [&](std::string& line) { return io::read_line(channel, line) == io::ReadStatus::Ok; });
}

void apy_read_xrefid_status(std::istream& xref, apy& a, i4 detail) {
    check_status_reader(a);
    // An earlier read to the end leaves the stream in a failed state, in which seekg would not
    // move it; the flags are therefore cleared first.
    xref.clear();
    xref.seekg(0);
    read_status_lines(a, detail, [&](std::string& line) { return static_cast<bool>(std::getline(xref, line)); });
}

i4 apy_find_free_unit(std::optional<i4> start, std::optional<i4> start_override, bool downward) {
    // start_override wins over start, and start over the module's first free unit. A start above
    // 10000, the upper end of the search, and a search that finds nothing both give -1.
    const i4 s = start_override.value_or(start.value_or(units::first_free));
    if (s > 10000) return -1;
    const int u = io::free_unit(s, 10000, downward);
    return u == io::NO_UNIT ? -1 : u;
}

// Numbers the core animals 1..nCore and the others from nCore + 1, each group in file order. perm
// maps an animal to its place and iperm maps a place back to the animal. For young, core, core
// (nCore = 2), perm is 3, 1, 2 and iperm is 2, 3, 1. nCore must equal the number of core flags, or
// the two ranges overlap or leave a gap.
void apy_make_permutation(apy& a, i4 detail) {
    if (a.is_proven.size() < a.nGen || a.perm.size() < a.nGen || a.iperm.size() < a.nGen) {
        stop(fio::list_text("ERROR: apy%is_proven, apy%perm, apy%iperm are not associated."));
    }
    a.perm.fill(0);
    i4 c = 0, k = 0;
    for (i4 i = 1; i <= a.nGen; ++i) {
        if (a.is_proven(i) & 1) {
            a.perm(i) = ++c;
            a.iperm(c) = i;
        } else {
            a.perm(i) = a.nCore + ++k;
            a.iperm(a.nCore + k) = i;
        }
    }
    if (detail > 0) {
        fio::write(io::STDOUT, "(4A6)", "orig", "status", "perm", "iperm");
        for (i4 i = 1; i <= a.nGen; ++i)
            fio::write(io::STDOUT, "(I6,A7,I6,I6)", i, (a.is_proven(i) & 1) ? " proven" : " young ", a.perm(i), a.iperm(i));
        fio::write(io::STDOUT, "(A,100I4/(6X,100I4))", "perm: ", a.perm.vec());
        fio::write(io::STDOUT, "(A,100I4/(6X,100I4))", "iperm:", a.iperm.vec());
    }
}

// Builds the record in a fixed order: reset, condition, a first pass over the file to count
// animals, a second pass to set their status, then the permutation, and last the zeroed blocks.
// The second pass needs the arrays sized by the first and the parsed condition; the permutation
// needs nCore from the second.
void apy_setup(const std::string& xref_file, i4 pos, std::string_view condition, bool with_blocks, bool gpy_in_memory,
               apy& a, i4 detail) {
    apy_reset(a, gpy_in_memory);
    a.pos = pos;
    a.state = with_blocks ? 2 : 1;
    apy_parse_condition(condition, a.subject, a.op, a.value);
    if (!io::exists(xref_file)) stop(fio::list_text("ERROR: XrefID file not found."));
    // A file the caller has open is read on its own channel and left open, rewound.
    io::Unit own;
    // A unit number is found only if the file is already open; otherwise the file is opened here
    // and own holds it, so that own.close() below concerns only a file opened by this routine.
    int unit = io::unit_of(xref_file);
    if (unit == io::NO_UNIT) {
        const io::OpenOpts old{.status = io::Status::Old, .action = io::Action::Read};
        const i4 free = apy_find_free_unit();
        own = free > 0 ? io::Unit::open_fixed(free, xref_file, old) : io::Unit::open_free(xref_file, old);
        unit = own.get();
    }
    io::rewind(unit);
    i4 n = 0;
    // Only lines are counted here, with the same reader as the status pass, so both passes see the
    // same number of lines and nGen matches.
    for (std::string line; io::read_line(unit, line) == io::ReadStatus::Ok;) ++n;
    io::rewind(unit);
    a.nGen = n;
    a.is_proven = Vec<i4>(n, -1);
    a.perm = Vec<i4>(n, 0);
    a.iperm = Vec<i4>(n, 0);
    apy_read_xrefid_status(unit, a, detail);
    io::rewind(unit);
    own.close();
    if (detail >= 1) {
        const bool core = a.subject.size() >= 1 && a.subject[0] == 'p';
        fio::write(io::STDOUT, "(A,A,I0,A,I0)", " Algorithm P&Y (APY) condition = ",
                   std::string(core ? "core." : "non-core.") + a.op + ".", a.value, "; position=", a.pos);
        fio::write(io::STDOUT, "(A,I10)", "   core/proven animals    =", a.nCore);
        fio::write(io::STDOUT, "(A,I10)", "   non-core/young animals =", a.nNoncore);
    }
    // Both groups must have at least one animal, so a condition that puts everyone on one side
    // stops the run before the permutation and the blocks are made.
    if (a.nCore < 1 || a.nNoncore < 1) stop(fio::list_text("ERROR: No core (or noncore) animals found."));
    apy_make_permutation(a, detail);
    if (!with_blocks) return;
    if (gpy_in_memory) a.Gpy = Mat<r8>(a.nCore, a.nNoncore, 0.0);
    else if (detail > 0) fio::write(io::STDOUT, "(A)", " NOTE: Gpy will not be loaded in memory.");
    a.Gpp = Mat<r8>(a.nCore, a.nCore, 0.0);
    a.gyy = Vec<r8>(a.nNoncore, 0.0);
}

void create_mmap_gpy(apy&) {
    stop(fio::list_text("create_mmap_gpy only available in Unix systems"));
}

// ---------------------------------------------------------------- timers
void apy_timer_start(std::string_view key, clk::Stopwatch& sw) { clk::stopwatch_start(key, sw); }

void apy_timer_stop(std::string_view key, r8* seconds, clk::Stopwatch& sw) {
    // The stopwatch is read even when seconds is null; a null pointer only means the caller does
    // not want the value.
    const r8 s = clk::stopwatch_read(key, sw);
    if (seconds) *seconds = s;
}

// ---------------------------------------------------------------- products and rows
void apy_blocks_times_matrix(r8 alpha, const apy& a, const Mat<r8>& X, r8 beta, Mat<r8>& Y, bool permute) {
    const i4 p = a.nCore, q = a.nNoncore;
    const i4 r = static_cast<i4>(X.rows()), m = static_cast<i4>(X.cols());
    if (r != p + q || Y.rows() != r || Y.cols() < m) stop("apy_blocks_times_matrix: rows of X or Y differ from nGen");
    if (q > 0 && a.Gpy.rows() != p) stop("apy_blocks_times_matrix: Gpy is not in memory");
    if (m == 0) return;
    const bool beta_zero = beta == 0.0;  // NaN counts as not 0
    Mat<r8> xp, yp;
    const r8* B = X.data();
    r8* C = Y.data();
    if (permute) {
        // Row k of the work copy is animal iperm(k). Y is gathered the same way only if beta is
        // not 0; otherwise its old values are not needed, and Y itself serves as the work area for
        // the core-first result.
        xp = Mat<r8>(r, m);
        for (i4 c = 1; c <= m; ++c)
            for (i4 k = 1; k <= r; ++k) xp(k, c) = X(a.iperm(k), c);
        B = xp.data();
        if (!beta_zero) {
            yp = Mat<r8>(r, m);
            for (i4 c = 1; c <= m; ++c)
                for (i4 k = 1; k <= r; ++k) yp(k, c) = Y(a.iperm(k), c);
            C = yp.data();
        }
    }
    const r8 b = permute && beta_zero ? 0.0 : beta;
    // Only the lower triangle of Gpp is read. This call applies beta to the core rows, so the next
    // product into those rows must use 1.0, or beta would count twice.
    if (p > 0) dense::INTERFACE_BLAS_DSYMM('L', 'L', p, m, alpha, a.Gpp.data(), p, B, r, b, C, r);
    if (p > 0 && q > 0) {
        dense::INTERFACE_BLAS_DGEMM('N', 'N', p, m, q, alpha, a.Gpy.data(), p, B + p, r, 1.0, C, r);
        // The non-core rows start at C + p and receive beta here for the first time, together with
        // the transposed Gpy times the core rows of X.
        dense::INTERFACE_BLAS_DGEMM('T', 'N', q, m, p, alpha, a.Gpy.data(), p, B, r, b, C + p, r);
    } else if (q > 0 && b != 1.0) {
        // Without core animals no BLAS call has scaled the non-core rows, so beta is applied by
        // hand. A beta of 0 stores 0 instead of multiplying, because 0 times an old NaN would
        // remain NaN.
        for (i4 c = 0; c < m; ++c)
            for (i4 i = 0; i < q; ++i) C[p + i + static_cast<i8>(c) * r] = b == 0.0 ? 0.0 : b * C[p + i + static_cast<i8>(c) * r];
    }
    // The non-core block is diagonal, so it adds one term per row. This must follow the scaling by
    // beta, which would otherwise multiply these terms as well.
    for (i4 c = 0; c < m; ++c)
        for (i4 i = 1; i <= q; ++i) C[p + i - 1 + static_cast<i8>(c) * r] += alpha * a.gyy(i) * B[p + i - 1 + static_cast<i8>(c) * r];
    if (permute) {
        if (beta_zero) {
            // The core-first result lies in Y itself, and scattering it in place would overwrite
            // rows not yet moved. It goes to xp first, whose gathered X is no longer needed by
            // this point.
            xp.vec().assign(Y.vec().begin(), Y.vec().begin() + static_cast<i8>(r) * m);
            C = xp.data();
        }
        for (i4 c = 0; c < m; ++c)
            for (i4 k = 1; k <= r; ++k) Y(a.iperm(k), c + 1) = C[k - 1 + static_cast<i8>(c) * r];
    }
}

void apy_blocks_times_vector(r8 alpha, const apy& a, const Vec<r8>& x, r8 beta, Vec<r8>& y, bool permute) {
    // The vectors become one-column matrices, so the matrix routine does all size checks. y is
    // copied in as well because beta may need its old values.
    Mat<r8> X(x.size(), 1), Y(y.size(), 1);
    std::copy(x.begin(), x.end(), X.data());
    std::copy(y.begin(), y.end(), Y.data());
    apy_blocks_times_matrix(alpha, a, X, beta, Y, permute);
    std::copy(Y.data(), Y.data() + y.size(), y.begin());
}

// Fills row in animal order with the relationships of animal ia, looking up each pair by its
// core-first places. With perm 3, 1, 2 and nCore = 2, the row of animal 1 is gyy(1), Gpy(1,1),
// Gpy(2,1). Two different non-core animals get 0, since no value is stored for them. ia is not
// checked here, and row must hold nCore + nNoncore values.
void apy_get_row_arrays(i4 ia, i4 nCore, i4 nNoncore, const Vec<i4>& is_proven, const Vec<i4>& perm,
                        const Mat<r8>& Gpp, const Mat<r8>& Gpy, const Vec<r8>& gyy, Vec<r8>& row) {
    const i4 k = perm(ia);
    const bool a_core = is_proven(ia) & 1;
    for (i4 j = 1; j <= nCore + nNoncore; ++j) {
        const i4 kj = perm(j);
        const bool j_core = is_proven(j) & 1;
        // The larger place goes first, so the element is taken from the lower triangle of Gpp, the
        // part the products use too.
        if (a_core && j_core) row(j) = Gpp(std::max(k, kj), std::min(k, kj));
        else if (a_core) row(j) = Gpy(k, kj - nCore);
        else if (j_core) row(j) = Gpy(kj, k - nCore);
        else row(j) = j == ia ? gyy(k - nCore) : 0.0;
    }
}

void apy_get_row(const apy& a, i4 ia, Vec<r8>& row) {
    // The range is tested before perm and is_proven are indexed with ia, which the array form does
    // without a test of its own.
    if (ia < 1 || ia > a.nGen) stop(fio::format("(A,I0,A)", "index ", ia, ": out of range"));
    apy_get_row_arrays(ia, a.nCore, a.nNoncore, a.is_proven, a.perm, a.Gpp, a.Gpy, a.gyy, row);
}

}  // namespace kx::apy
