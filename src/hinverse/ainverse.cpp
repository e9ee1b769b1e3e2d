// A-inverse from a renumbered pedigree file by Henderson's rules, through a hash matrix
// sized by a pre-read of the file; the matrix printers, the field splitter and the timer.
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "genomic/gfile/gfile_kind.hpp"
#include "hinverse/ainverse.hpp"
#include "params/fileutil.hpp"
#include "pedigree/ped_text.hpp"
#include "storage/sparsem.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/sort_kernels.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

namespace kx::hinverse {

namespace {

using io::ReadStatus;

constexpr r8 k4over3 = static_cast<r8>(4.0f / 3.0f);
constexpr r8 k16over11 = static_cast<r8>(16.0f / 11.0f);
constexpr r8 k16over15 = static_cast<r8>(16.0f / 15.0f);
constexpr r8 kMinusBeesInb = static_cast<r8>(-0.367f);  // type 12's own constant

bool supported(i4 type) { return type == 3 || type == 4 || type == 5 || type == 6 || type == 11 || type == 12 || type == 14; }
// Types 4, 5 and 12 read a fourth item; for the other types it stays at the initial 0 set by the
// reading pass.
i4 items_of(i4 type) { return type == 4 || type == 5 || type == 12 ? 4 : 3; }
// Turns an integer factor item into a factor: k = 1333 gives 1.333, rounded to single precision
// before it is widened.
r8 thousandth(i4 k) { return static_cast<r8>(static_cast<float>(k) / 1000.0f); }

/// The next record of `count` integers in free format, from as many lines as it takes;
/// items a null value or "/" leaves alone keep their values.  End when no item is left,
/// Error for an item that is not an integer or a file that ends inside a record.
ReadStatus next_record(int unit, i4 count, std::array<i4, 4>& v, i4& line) {
    // Counts the items of the record over line breaks, not per line, so blank lines are passed
    // over and a short line is continued by the next one.
    i4 got = 0;
    std::string text;
    while (got < count) {
        if (io::read_line(unit, text) != ReadStatus::Ok) return got == 0 ? ReadStatus::End : ReadStatus::Error;
        ++line;
        fio::ListReader r(text);
        while (got < count) {
            // x starts from the old value because a null item leaves it unchanged. The caller's v
            // survives from record to record, so after 7 2 3 the line "8 /" reads as 8 2 3.
            int x = v[static_cast<std::size_t>(got)];
            const ReadStatus st = r.get(x);
            if (st == ReadStatus::End) break;
            if (st != ReadStatus::Ok) return ReadStatus::Error;
            v[static_cast<std::size_t>(got++)] = x;
            if (r.slashed()) return ReadStatus::Ok;
        }
        // Covers a slash after which the inner loop was left through End. Without this test the
        // loop would take the next line's items for the rest of this record.
        if (r.slashed()) return ReadStatus::Ok;
    }
    return ReadStatus::Ok;
}

void say(i4 verbose, std::string_view text) {
    if (verbose >= 1) io::write_text(io::STDOUT, text);
}
void elapsed(i4 verbose, r8 seconds) {
    if (verbose >= 1) fio::write(io::STDOUT, "(A,F0.2,A)", " elapsed time = ", seconds, " sec.");
}
void bad_line(i4 verbose, i4 line, hinverse_context& ctx) {
    // Stored whatever verbose is, so that a silent caller can still find the line.
    ctx.error_line = line;
    if (verbose >= 1) fio::write(io::STDOUT, "(A,I0)", "ERROR: cannot read the pedigree file at line ", line);
}

}  // namespace

i4 ainverse_contributions(int channel, i4 effect_type, i4& largest_animal, i4& largest_code, sparsem::sparse_hashm& H,
                          const metafounders_info* mf, hinverse_context& ctx) {
    // This ends the run. ainverse_from_pedigree tests the type and mf beforehand, so that it can
    // answer with a status instead.
    if (!supported(effect_type)) stop(fio::list_text("not supported yet"));
    if (effect_type == 14 && !mf) stop("ainverse_contributions: metafounders_info not supplied");
    // Weights and the factor table of the type, indexed by the parent case: 0 both
    // parents known, 1 the first only, 2 the second only, 3 none.
    std::array<r8, 3> W{1.0, -0.5, -0.5};
    // An entry is 1 / (1 - the sum of the squared weights of the known parents): two parents at
    // -1/2 give 1 / (1 - 1/4 - 1/4) = 2, one gives 4/3, none gives 1. Changing W means changing
    // this table as well.
    std::array<r8, 4> by_case{2.0, k4over3, k4over3, 1.0};
    const std::array<r8, 4> by_item{2.0, k4over3, 1.0, 0.0};
    switch (effect_type) {
        case 6:
            // The second parent weighs a quarter here, so both known gives 1 / (1 - 1/4 - 1/16) =
            // 16/11 and the second alone 1 / (1 - 1/16) = 16/15.
            W = {1.0, -0.5, -0.25};
            by_case = {k16over11, k4over3, k16over15, 1.0};
            break;
        case 11: {
            const r8 P = ctx.bees_P;
            W = {1.0, -P, -0.5};
            // Fills by_case in place; the four results have to come in the order of the parent
            // cases, because parent_case indexes them below.
            params::reciprocal_factors4(P, 0.0, 0.0, 0.0, std::span<r8, 4>(by_case));
            fio::print("P: ", P);
            fio::print("W: ", W[0], W[1], W[2]);
            fio::print("Dinv: ", by_case[0], by_case[1], by_case[2], by_case[3]);
            break;
        }
        case 12:
            W = {1.0, kMinusBeesInb, -0.5};
            by_case = {by_item[0], by_item[1], by_item[2], by_item[3]};
            break;
        default:
            break;
    }
    const i4 order = H.n;
    if (effect_type == 14) {
        // Gammainv goes in once, before the records, and record contributions to the metafounder
        // codes are summed on top. Both (i, j) and (j, i) are passed; the upper storage keeps one
        // of them.
        for (i4 i = 1; i <= mf->nmf; ++i)
            for (i4 j = 1; j <= mf->nmf; ++j)
                sparsem::add_hashm(mf->Gammainv(i, j), mf->mf_offset + i, mf->mf_offset + j, H, ctx.storage);
    }
    // The channel may be one the caller has already read from, so the pass has to return to the
    // first record.
    io::rewind(channel);
    largest_animal = largest_code = 0;
    const i4 count = items_of(effect_type);
    std::array<i4, 4> v{0, 0, 0, 0};
    i4 line = 0;
    while (true) {
        const ReadStatus st = next_record(channel, count, v, line);
        if (st == ReadStatus::End) break;
        // Zero means success to the caller, so the line returned is held at 1 or more. Earlier
        // records are already in H by then, which makes H unusable after a nonzero return.
        if (st != ReadStatus::Ok) return std::max(line, 1);
        const std::array<i4, 3> code{v[0], v[1], v[2]};
        const i4 k = v[3];
        // The codes index H directly, so they are tested before use: the animal in 1..order, the
        // parents in 0..order, where 0 is a missing parent.
        if (code[0] < 1 || code[0] > order || code[1] < 0 || code[1] > order || code[2] < 0 || code[2] > order)
            return line;
        largest_animal = std::max(largest_animal, code[0]);
        largest_code = std::max({largest_code, code[0], code[1], code[2]});
        // Codes 8 0 3 give case 2 (second parent only), codes 8 3 0 give case 1. The distinction
        // matters for types whose two parent weights differ.
        const i4 parent_case = code[1] != 0 ? (code[2] != 0 ? 0 : 1) : (code[2] != 0 ? 2 : 3);
        r8 dinv = by_case[static_cast<std::size_t>(parent_case)];
        switch (effect_type) {
            case 4:
                if (k < 1 || k > 4) return line;
                // k counts from 1 and the table from 0: k = 2 picks 4/3. k = 4 picks 0, so the
                // record adds zeros, yet its codes still count in largest_animal and largest_code.
                dinv = by_item[static_cast<std::size_t>(k - 1)];
                break;
            case 5:
                dinv = thousandth(k);
                break;
            case 12:
                if (k != 0) dinv = thousandth(k);
                break;
            case 14:
                // With a parent missing the nine products are zero, so a parentless record of a
                // metafounder does not disturb its Gammainv entry. D is read, and its bounds
                // tested, for records with both parents known.
                if (parent_case != 0) {
                    dinv = 0.0;
                } else {
                    if (code[0] < mf->D.lb() || code[0] > mf->D.ub()) return line;
                    dinv = 1.0 / mf->D(code[0]);
                }
                break;
            default:
                break;
        }
        // Type 3 with codes 5 2 3 has dinv 2: (5,5) gets 2, (2,5) and (3,5) get -1, and (2,2),
        // (3,3) and (2,3) get 0.5. Running over ordered pairs also handles equal parents: the four
        // parent pairs then fall on one diagonal element and sum to (W[1] + W[2])^2 dinv.
        for (std::size_t x = 0; x < 3; ++x)
            for (std::size_t y = 0; y < 3; ++y)
                if (code[x] != 0 && code[y] != 0) sparsem::add_hashm(W[x] * W[y] * dinv, code[x], code[y], H, ctx.storage);
    }
    return 0;
}

void ainverse_from_pedigree(const std::string& pedfile, i4 effect_type, sparsem::sparse_ija& Ainv, i4& status,
                            const metafounders_info* mf, const Mat<r8>* sigmainv, i4 verbose, hinverse_context& ctx) {
    status = ainv_no_file;
    ctx.error_line = 0;
    if (!io::exists(pedfile)) {
        say(verbose, "ERROR: file not found");
        return;
    }
    // The caller's channel when the file is open; else one opened (and closed) here.
    io::Unit owned;
    int unit = io::unit_of(pedfile);
    // The early returns below rely on this value; those with a more specific reason overwrite it
    // first.
    status = ainv_not_built;
    if (unit == io::NO_UNIT) {
        int iostat = 0;
        owned = io::Unit::open_free(pedfile, {.status = io::Status::Old, .action = io::Action::Read, .iostat = &iostat});
        if (!owned || iostat != 0) {
            say(verbose, "ERROR: cannot open the pedigree file");
            return;
        }
        unit = owned.get();
    }
    say(verbose, " pre-reading the pedigree file");
    hinv_timer("start", nullptr, ctx);
    const i4 columns[] = {1, 2, 3};
    i4 n = 0, lines = 0, st = 0;
    // A first pass finds the order n for the hash matrix, and the line count, before anything is
    // allocated. A positive st is the faulty line; for a negative one no line is reported and
    // ctx.error_line stays 0.
    ped::qc_pedigree_parse_text_quick_integer(pedfile, columns, n, lines, 0, st);
    r8 seconds = hinv_timer("end", nullptr, ctx);
    if (st != 0) {
        if (st > 0) bad_line(verbose, st, ctx);
        return;
    }
    if (verbose >= 1) fio::write(io::STDOUT, "(A,I0)", " number of pedigree lines:   ", lines);
    elapsed(verbose, seconds);

    // Five slots per code; a file with very few lines and a huge code gets a table sized by
    // its lines instead (the table grows by itself when it runs full).
    const i8 slots = std::min<i8>(5 * static_cast<i8>(n), 16 * (static_cast<i8>(lines) + 64));
    sparsem::sparse_hashm H;
    sparsem::init_hashm(H, n, slots, "u", ctx.storage);
    if (verbose >= 1) {
        fio::write(io::STDOUT, "(A,I0)", " allocated hash table: ", slots);
        fio::write(io::STDOUT, "(A,F0.2,A)", " allocated hash size:  ", static_cast<r8>(slots) * 2.2351741790771484e-8,
                   " GB");
    }
    say(verbose, " reading the file and computing A-inverse");
    hinv_timer("start", nullptr, ctx);
    if (!supported(effect_type)) {
        status = ainv_unknown_type;
        say(verbose, "ERROR: Unknown effect type");
        return;
    }
    if (effect_type == 14) {
        if (!mf) {
            say(verbose, "ERROR: metafounders_info not supplied");
            return;
        }
        // The metafounder codes must lie within 1..n, since they index H, and Gammainv must cover
        // nmf rows and columns. The sum is taken in i8 so that a large offset cannot overflow.
        if (mf->nmf < 0 || mf->mf_offset < 0 || static_cast<i8>(mf->mf_offset) + mf->nmf > n ||
            mf->Gammainv.rows() < mf->nmf || mf->Gammainv.cols() < mf->nmf) {
            say(verbose, "ERROR: metafounders_info does not fit the pedigree");
            return;
        }
    }
    status = ainv_done;
    i4 largest_animal = 0, largest_code = 0;
    const i4 line = ainverse_contributions(unit, effect_type, largest_animal, largest_code, H, mf, ctx);
    if (line != 0) {
        status = ainv_bad_record;
        bad_line(verbose, line, ctx);
        return;
    }
    seconds = hinv_timer("end", nullptr, ctx);
    // Codes above the largest animal are taken as groups: animals up to 1000 and codes up to 1003
    // give u = 3. It cannot be negative, because largest_code also covers the animal codes.
    const i4 u = largest_code - largest_animal;
    if (verbose >= 1) {
        fio::write(io::STDOUT, "(A,I0)", "number of pedigree entries: ", largest_animal);
        fio::write(io::STDOUT, "(A,I0)", "maximum pedigree code:      ", largest_code);
        fio::write(io::STDOUT, "(A,I0)", "possible number of UPGs:    ", u);
    }
    elapsed(verbose, seconds);
    if (sigmainv) {
        if (sigmainv->rows() != u || sigmainv->cols() != u) {
            status = ainv_sigma_shape;
            return;
        }
        if (verbose >= 1) {
            say(verbose, "adding sigmainv to A-inverse");
            print_matrix_title(u, u, *sigmainv, "Sigma inv:");
        }
        // Element (i, j) of sigmainv belongs to codes largest_animal + i and largest_animal + j,
        // which stay within n because u ends at largest_code.
        for (i4 i = 1; i <= u; ++i)
            for (i4 j = 1; j <= u; ++j)
                sparsem::add_hashm((*sigmainv)(i, j), largest_animal + i, largest_animal + j, H, ctx.storage);
    }
    say(verbose, "converting hash to ija");
    hinv_timer("start", nullptr, ctx);
    // Built in a local, so the caller's Ainv keeps its contents on the error returns above and is
    // replaced in one move at the end.
    sparsem::sparse_ija result;
    sparsem::CONVERT_HASH_IJA(result, H);
    elapsed(verbose, hinv_timer("end", nullptr, ctx));
    say(verbose, "sorting indix");
    hinv_timer("start", nullptr, ctx);
    // Entries come out of the hash table in no useful order within a row; ja and a are sorted
    // together so that each value stays with its column.
    sort_ija_rows(result.n, VecView<const i4>(result.ia), VecView<i4>(result.ja), VecView<r8>(result.a));
    elapsed(verbose, hinv_timer("end", nullptr, ctx));
    sparsem::default_hashm(H);
    Ainv = std::move(result);
    status = ainv_done;
}

// ---- text helpers -------------------------------------------------------------------------------

namespace {
void print_rows(i4 m, i4 n, const Mat<r8>& A, std::optional<std::string_view> title, std::string_view fmt) {
    if (title) {
        std::string t(*title);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        fio::write(io::STDOUT, "(A)", t);
    }
    std::string f(fmt);
    while (!f.empty() && f.back() == ' ') f.pop_back();
    // The unlimited repeat keeps a row of any length in one record: "F8.3" becomes "(*(F8.3))".
    // Trailing blanks were cut above, so padded text gives the same format.
    const std::string format = "(*(" + f + "))";
    std::vector<r8> row(static_cast<std::size_t>(std::max(n, 0)));
    for (i4 i = 1; i <= m; ++i) {
        // Gathers row i into a contiguous buffer, which is written as one list of values.
        for (i4 j = 1; j <= n; ++j) row[static_cast<std::size_t>(j - 1)] = A(i, j);
        fio::write(io::STDOUT, format, row);
    }
}
constexpr std::string_view kDefaultFormat = "G12.4";
}  // namespace

void print_matrix_plain(i4 m, i4 n, const Mat<r8>& A) { print_rows(m, n, A, std::nullopt, kDefaultFormat); }
void print_matrix_title(i4 m, i4 n, const Mat<r8>& A, std::string_view title) { print_rows(m, n, A, title, kDefaultFormat); }
void print_matrix_fmt(i4 m, i4 n, const Mat<r8>& A, std::string_view fmt) { print_rows(m, n, A, std::nullopt, fmt); }
void print_matrix_title_fmt(i4 m, i4 n, const Mat<r8>& A, std::string_view title, std::string_view fmt) {
    print_rows(m, n, A, title, fmt);
}

void print_matrix_text(i4 n, const Mat<r8>& A, std::optional<std::string_view> title, std::optional<std::string_view> fmt) {
    if (title && fmt)
        print_matrix_title_fmt(n, n, A, *title, *fmt);
    else if (title)
        print_matrix_title(n, n, A, *title);
    else if (fmt)
        print_matrix_fmt(n, n, A, *fmt);
    else
        print_matrix_plain(n, n, A);
}

void hinv_split_fields(std::string_view text, i4& count, std::vector<std::string>& fields, std::optional<char> separator) {
    count = gfile::split_words(text, fields, 0, separator);
}

r8 hinv_timer(std::string_view key, r8* seconds, hinverse_context& ctx) {
    const r8 s = clk::stopwatch_read(key, ctx.timer);
    // The time is returned in both ways; a null seconds means the caller uses the return value
    // alone.
    if (seconds) *seconds = s;
    return s;
}

}  // namespace kx::hinverse
