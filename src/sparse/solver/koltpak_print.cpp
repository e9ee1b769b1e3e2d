// Printers of matrices, vectors, the factor and its permutations, the block layout of
// the factor storage, and the factor dumps.
#include <algorithm>
#include <string>
#include <vector>

#include "sparse/solver/detail/koltpak.hpp"
#include "sparse/solver/koltpak_util.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::kolt {
namespace {

constexpr int OUT = io::STDOUT;

// Without a title nothing is written, not even an empty line.
void put_title(int unit, OptText title) {
    if (title) fio::write(unit, "(A)", text::trim(*title));
}

/// "(" + lead + item + ")" held in 32 characters, item without its outer blanks.
std::string wrapped(std::string_view lead, std::string_view item) {
    std::string f("(");
    f.append(lead).append(text::strip(item)).append(")");
    // The cut also applies to the closing parenthesis: with the lead "100", an item may have at
    // most 27 characters to stay whole.
    if (f.size() > 32) f.resize(32);
    return f;
}

/// Pattern format "(Aw)", w the caller's width in 1..9, else 2.
std::string pattern_format(std::optional<i4> width) {
    // Widths outside 1..9 are replaced rather than clipped: 12 gives "(A2)", not "(A9)".
    const i4 w = (width && *width >= 1 && *width <= 9) ? *width : 2;
    return "(A" + std::to_string(w) + ")";
}

/// Ends the line left open by the non-advancing writes of a row.
void end_row() { fio::write_list(OUT); }

/// Element (r, c) of a symmetric upper-triangle IJA: first match in row min for column max.
template <class IA>
bool ija_lookup(const IA* ia, const i4* ja, i4 r, i4 c, i8& at) {
    // Ordering the pair lets a caller ask for either triangle. at is set only when the element is
    // found.
    const i4 row = std::min(r, c), col = std::max(r, c);
    for (i8 k = ia[row - 1]; k < ia[row]; ++k)
        if (ja[k - 1] == col) {
            at = k;
            return true;
        }
    return false;
}

}  // namespace

// Puts the repeat count 100 before the item, so one format serves a whole row: "F8.3" becomes
// "(100F8.3)". A missing or blank item gives the default.
std::string kolt_row_format(OptText item_format) {
    if (!item_format || text::strip(*item_format).empty()) return "(100F10.5)";
    return wrapped("100", *item_format);
}

// ---------------------------------------------------------------- dense and packed
void kolt_print_matrix(i4 n, const Mat<r8>& a, OptText title, OptText item_format) {
    const std::string fmt = kolt_row_format(item_format);
    put_title(OUT, title);
    // The number of columns comes from the matrix itself while n limits the rows, so n must not
    // exceed the rows of a.
    std::vector<r8> row(static_cast<std::size_t>(a.cols()));
    for (i4 i = 1; i <= n; ++i) {
        for (i8 j = 1; j <= a.cols(); ++j) row[static_cast<std::size_t>(j - 1)] = a(i, j);
        fio::write(OUT, fmt, row);
    }
}

void kolt_print_matrix_n(i4 n, const r8* a, OptText title, OptText item_format) {
    const std::string fmt = kolt_row_format(item_format);
    put_title(OUT, title);
    // A negative n would turn into a huge size in the unsigned cast, hence the lower limit of 0.
    std::vector<r8> row(static_cast<std::size_t>(std::max(n, 0)));
    for (i4 i = 1; i <= n; ++i) {
        // a is n by n, stored by columns. The offset is widened before the product so that it
        // cannot overflow 32 bits.
        for (i4 j = 1; j <= n; ++j) row[static_cast<std::size_t>(j - 1)] = a[(i - 1) + static_cast<i8>(j - 1) * n];
        fio::write(OUT, fmt, row);
    }
}

// Line i, column j of the print is element (p[i], p[j]) of a, so p lists the old numbers in print
// order. A null p prints the matrix as it stands.
void kolt_print_matrix_perm(i4 n, const Mat<r8>& a, const i4* p, OptText title, OptText item_format) {
    const std::string fmt = kolt_row_format(item_format);
    put_title(OUT, title);
    std::vector<r8> row(static_cast<std::size_t>(std::max(n, 0)));
    for (i4 i = 1; i <= n; ++i) {
        for (i4 j = 1; j <= n; ++j) row[static_cast<std::size_t>(j - 1)] = p ? a(p[i - 1], p[j - 1]) : a(i, j);
        fio::write(OUT, fmt, row);
    }
}

void kolt_print_packed(i4 n, const r8* packed, OptText title, OptText item_format) {
    Mat<r8> full(std::max(n, 0), std::max(n, 0));
    i8 k = 0;
    // The packed values are the lower triangle column by column: for n = 3 they go to (1,1),
    // (2,1), (3,1), (2,2), (3,2), (3,3). Nothing is assigned above the diagonal.
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = j; i <= n; ++i) full(i, j) = packed[k++];
    kolt_print_matrix_n(n, full.data(), title, item_format);
}

// Prints a lower triangle kept as panels of d columns. Panel h starts at its diagonal block and
// holds c - h + 1 blocks of d rows, stored by columns, so c is the number of blocks along the
// diagonal.
void kolt_print_panels(i4 n, const r8* x, i4 c, i4 d, OptText title, OptText item_format) {
    const std::string fmt = kolt_row_format(item_format);
    put_title(OUT, title);
    for (i4 i = 1; i <= n; ++i) {
        for (i4 j = 1; j <= n; ++j) {
            const i8 g = (i - 1) / d + 1, h = (j - 1) / d + 1;
            r8 v = 0.0;
            // Blocks above the diagonal are not stored and print as 0. Within a diagonal block the
            // whole square is read from storage.
            if (g >= h) {
                const i8 q = (j - 1) % d;
                // Adds the sizes of the earlier panels, the earlier columns of this panel and the
                // row within it. For c = 2, d = 2 and element (4,3): 4 * (1 * 4 / 2) = 8, plus 0,
                // plus 4 - 2 = 2, gives position 10.
                const i8 at = static_cast<i8>(d) * d * ((h - 1) * (2 * c - h + 2) / 2) + q * (c - h + 1) * d + i -
                              (h - 1) * d;
                v = x[at - 1];
            }
            fio::write_na(OUT, fmt, v);
        }
        fio::write(OUT, "(A)", "");
    }
}

// ---------------------------------------------------------------- IJA
template <class IA>
void kolt_print_ija_perm(i4 n, const IA* ia, const i4* ja, const r8* a, const i4* p, OptText title,
                         OptText item_format) {
    const std::string fmt = kolt_row_format(item_format);
    put_title(OUT, title);
    std::vector<r8> row(static_cast<std::size_t>(std::max(n, 0)));
    for (i4 i = 1; i <= n; ++i) {
        for (i4 j = 1; j <= n; ++j) {
            i8 at = 0;
            const i4 r = p ? p[i - 1] : i, c = p ? p[j - 1] : j;
            // The permuted pair may fall in either triangle; ija_lookup orders it, so the full
            // symmetric matrix is printed. Elements not stored show as 0.0, and each printed cell
            // costs a scan of one row.
            row[static_cast<std::size_t>(j - 1)] = ija_lookup(ia, ja, r, c, at) ? a[at - 1] : 0.0;
        }
        fio::write(OUT, fmt, row);
    }
}

template <class IA>
void kolt_print_ija_pattern(i4 n, const IA* ia, const i4* ja, const r8* a, const i4* p, OptText title,
                            std::optional<i4> width) {
    const std::string fmt = pattern_format(width);
    put_title(OUT, title);
    for (i4 i = 1; i <= n; ++i) {
        for (i4 j = 1; j <= n; ++j) {
            i8 at = 0;
            const i4 r = p ? p[i - 1] : i, c = p ? p[j - 1] : j;
            const char* ch = ".";
            // "z" marks an element that is stored but zero, as opposed to "." for one that is not
            // stored. Without values each stored element shows as "o".
            if (ija_lookup(ia, ja, r, c, at)) ch = (a && a[at - 1] == 0.0) ? "z" : "o";
            fio::write_na(OUT, fmt, ch);
        }
        end_row();
    }
}

template void kolt_print_ija_perm<i4>(i4, const i4*, const i4*, const r8*, const i4*, OptText, OptText);
template void kolt_print_ija_perm<i8>(i4, const i8*, const i4*, const r8*, const i4*, OptText, OptText);
template void kolt_print_ija_pattern<i4>(i4, const i4*, const i4*, const r8*, const i4*, OptText, std::optional<i4>);
template void kolt_print_ija_pattern<i8>(i4, const i8*, const i4*, const r8*, const i4*, OptText, std::optional<i4>);

// ---------------------------------------------------------------- vectors and blocks
void kolt_print_vector(i4 n, const r8* v, OptText title, OptText item_format, std::optional<bool> one_per_line) {
    const std::string fmt = kolt_row_format(item_format);
    put_title(OUT, title);
    // One value per line uses advancing writes; otherwise the values are written without advancing
    // and end_row closes the single line.
    if (one_per_line.value_or(false)) {
        for (i4 i = 1; i <= n; ++i) fio::write(OUT, fmt, v[i - 1]);
        return;
    }
    for (i4 i = 1; i <= n; ++i) fio::write_na(OUT, fmt, v[i - 1]);
    end_row();
}

void kolt_print_vector_perm(i4 n, const r8* v, const i4* p, OptText title, OptText item_format) {
    const std::string fmt = kolt_row_format(item_format);
    put_title(OUT, title);
    // Line i shows entry p[i] of v, or entry i when p is null.
    for (i4 i = 1; i <= n; ++i) fio::write(OUT, fmt, v[(p ? p[i - 1] : i) - 1]);
}

void kolt_print_dense_block(i4 nrow, i4 ncol, const r8* x, i4 ld, OptText title, OptText value_format,
                            std::optional<bool> by_columns) {
    const std::string fmt = kolt_row_format(value_format);
    put_title(OUT, title);
    std::vector<r8> line;
    // With by_columns each column becomes a printed line, so the block appears transposed. x is
    // stored by columns with stride ld in both cases.
    if (by_columns.value_or(false)) {
        for (i4 c = 0; c < ncol; ++c) {
            // The lower limit of 0 keeps the end of the range from falling before its start when
            // nrow is negative.
            line.assign(x + static_cast<i8>(c) * ld, x + static_cast<i8>(c) * ld + std::max(nrow, 0));
            fio::write(OUT, fmt, line);
        }
        return;
    }
    line.resize(static_cast<std::size_t>(std::max(ncol, 0)));
    for (i4 r = 0; r < nrow; ++r) {
        for (i4 c = 0; c < ncol; ++c) line[static_cast<std::size_t>(c)] = x[r + static_cast<i8>(c) * ld];
        fio::write(OUT, fmt, line);
    }
}

// ---------------------------------------------------------------- the factor
namespace {

enum class Show { Positions, Snodes, Pattern };

// Prints an neq by neq grid in factor numbering with one look-up per cell at or below the
// diagonal. What a cell shows depends only on whether the factor has a place for it, not on the
// value there.
void print_factor_grid(const Sx2Ref& f, OptText title, OptText item_format, Show what) {
    std::string fmt;
    if (item_format && !text::strip(*item_format).empty())
        fmt = kolt_row_format(item_format);
    else
        fmt = what == Show::Pattern ? "(A2)" : "(I4)";
    put_title(OUT, title);
    for (i4 i = 1; i <= f.neq; ++i) {
        for (i4 j = 1; j <= f.neq; ++j) {
            // Only the lower triangle is looked up; cells above the diagonal get position 0 and
            // print as not stored.
            const i8 at = j <= i ? sx2_position(f, i, j) : 0;
            switch (what) {
                case Show::Positions: fio::write_na(OUT, fmt, at); break;
                // The supernode shown is that of the column, since a factor element is stored with
                // the supernode its column belongs to.
                case Show::Snodes: fio::write_na(OUT, fmt, at > 0 ? f.sol2snode[j - 1] : 0); break;
                case Show::Pattern: fio::write_na(OUT, fmt, at > 0 ? "o" : "."); break;
            }
        }
        end_row();
    }
}

}  // namespace

void kolt_print_factor_positions(const Sx2Ref& f, OptText title, OptText item_format) {
    print_factor_grid(f, title, item_format, Show::Positions);
}
void kolt_print_factor_snodes(const Sx2Ref& f, OptText title, OptText item_format) {
    print_factor_grid(f, title, item_format, Show::Snodes);
}
void kolt_print_sx2_pattern(const Sx2Ref& f, OptText title, OptText item_format) {
    print_factor_grid(f, title, item_format, Show::Pattern);
}

// Prints the numeric factor held in the state in one of three forms. When both flags are set,
// positions win over supernodes; with neither, the values are printed by supernode.
void kolt_print_factor(OptText title, OptText item_format, std::optional<bool> positions, std::optional<bool> snodes,
                       kolt_state& st) {
    st.ensure_init();
    const bool pos = positions.value_or(false);
    const bool sn = !pos && snodes.value_or(false);
    // Before the numeric factorization there is nothing to print, and the call returns without a
    // message.
    if (st.status() < STAT_NUM) return;
    // t is a string and not an optional, so the grid printers write a title line even when the
    // caller gave no title.
    const std::string t = detail::text80(title);
    std::string item = (pos || sn) ? "I5" : "F11.5";
    if (item_format) item = detail::text80(item_format);
    const Sx2Ref f = detail::state_sx2(st);
    if (pos)
        kolt_print_factor_positions(f, t, item);
    else if (sn)
        kolt_print_factor_snodes(f, t, item);
    else
        print_snode_block(f, t, item);
}

void kolt_print_perm(OptText title, OptText format, kolt_state& st) {
    st.ensure_init();
    // The permutations are wanted from the symbolic stage on, so this works before any numeric
    // values exist.
    if (st.status() < STAT_SYMB || !st.perm || !st.iperm) return;
    const std::string fmt = format ? std::string(text::trim(detail::text80(format))) : std::string("(30I3)");
    fio::write(OUT, "(A)", text::trim(detail::text80(title)));
    // The permutation comes first and its inverse second, both with the same format.
    fio::write(OUT, fmt, *st.perm);
    fio::write(OUT, fmt, *st.iperm);
}

// ---------------------------------------------------------------- block layout
void print_sx2_layout(i4 unit, const Sx2Ref& f, OptText title) {
    constexpr std::string_view H = "(A,2I3,A,I5,A,2I4,A,2I3,A,I5)";
    put_title(unit, title);
    const i4 ns = detail::walked_snodes(f);
    const i8 p = f.p;
    for (i4 s = 1; s <= ns; ++s) {
        const i4 first = f.first(s), last = f.last(s);
        const i8 w = f.width(s), nb = f.nrows(s), b = f.extlnz[s - 1];
        // extlnz holds 1-based positions, so b - 1 is the offset of the first value of this
        // supernode.
        const r8* block = f.elnz + (b - 1);
        // A packed supernode is a series of panels p columns wide, each p rows shorter than the
        // one before: with K = 3 and p = 4 they have 12, 8 and 4 rows. Each panel is printed as
        // its own block with its own header.
        if (f.packed(s)) {
            const i8 K = snode_panel_count(w, p);
            for (i8 J = 0; J < K; ++J) {
                // Offset from the start of the supernode; adding b gives the 1-based position
                // shown as posT.
                const i8 at = panel_start(J, K, p);
                fio::write(OUT, H, "D nt,nb=", w, (K - J) * p, ";  SN=", s, ";  jfst-jlst", first, last,
                           ";  BI,BJ=", 0, J + 1, ";  posT=", b + at);
                kolt_print_dense_block(static_cast<i4>((K - J) * p), static_cast<i4>(p), block + at,
                                       static_cast<i4>((K - J) * p), std::nullopt, "F6.2");
            }
            continue;
        }
        // Otherwise the supernode has two parts: a square of w by w for its own columns, then the
        // nb rows below it, each stored by columns.
        fio::write(OUT, H, "T nt,nb=", w, nb, ";  SN=", s, ";  jfst-jlst", first, last, ";  BI,BJ=", 0, 0,
                   ";  posT=", b);
        kolt_print_dense_block(static_cast<i4>(w), static_cast<i4>(w), block, static_cast<i4>(w), std::nullopt,
                               "F6.2");
        // The lower part follows the square directly: with b = 10 and w = 3 it starts at 10 + 9 =
        // 19.
        fio::write(OUT, H, "B nt,nb=", w, nb, ";  SN=", s, ";  jfst-jlst", first, last, ";  BI,BJ=", 0, 0,
                   ";  posB=", b + w * w);
        // With no rows below the square nothing is printed, but the stride is still kept at 1 or
        // more.
        kolt_print_dense_block(static_cast<i4>(nb), static_cast<i4>(w), block + w * w,
                               static_cast<i4>(std::max<i8>(nb, 1)), std::nullopt, "F6.2");
    }
}

void kolt_print_factor_layout(i4 unit, OptText title, kolt_state& st) {
    st.ensure_init();
    if (st.status() < STAT_NUM) return;
    print_sx2_layout(unit, detail::state_sx2(st), detail::text80(title));
}

// ---------------------------------------------------------------- dumps
namespace {

// Gives the dump routines one way to write an element, either as a formatted line or as an
// unformatted record, with the same four fields in the same order.
struct DumpSink {
    int unit;
    bool binary;
    std::string fmt;

    DumpSink(int u, OptText value_format, std::optional<bool> unformatted)
        : unit(u), binary(unformatted.value_or(false)) {
        if (value_format && !text::strip(*value_format).empty()) {
            // The caller's format covers only the value; the three index fields are fixed. "F11.5"
            // gives "(I8,2I10,F11.5)", and the result is cut at 32 characters.
            fmt = "(I8,2I10," + std::string(text::strip(*value_format)) + ")";
            if (fmt.size() > 32) fmt.resize(32);
        } else {
            fmt = "(I8,2I10,ES12.4)";
        }
    }
    // In binary mode the title goes to standard output, so that the unit holds nothing but
    // records.
    void title(OptText t) const { put_title(binary ? OUT : unit, t); }
    void element(i4 s, i4 i, i4 j, r8 v) const {
        if (binary)
            io::write_record(unit, s, i, j, v);
        else
            fio::write(unit, fmt, s, i, j, v);
    }
};

}  // namespace

void dump_sx2_factor(i4 unit, const Sx2Ref& f, OptText title, OptText value_format, std::optional<bool> unformatted) {
    const DumpSink out(unit, value_format, unformatted);
    out.title(title);
    const i4 ns = detail::walked_snodes(f);
    for (i4 s = 1; s <= ns; ++s)
        detail::walk_snode(f, s, [&](i8 c, i8, i4 i, i8 pos) {
            out.element(s, i, static_cast<i4>(f.first(s) + c), f.elnz[pos - 1]);
        });
}

void dump_sx2_snode(i4 unit, i4 s, const Sx2Ref& f, OptText title, OptText value_format,
                    std::optional<bool> unformatted) {
    const DumpSink out(unit, value_format, unformatted);
    out.title(title);
    const i4 w = f.width(s);
    const i4 nb = static_cast<i4>(f.nrows(s));
    // A leading record gives the supernode, its width and the number of rows below. The text form
    // reuses the element format, so 0.0 fills the value field.
    if (out.binary)
        io::write_record(unit, s, w, nb);
    else
        fio::write(unit, out.fmt, s, w, nb, 0.0);
    const bool packed = f.packed(s);
    detail::walk_snode(f, s, [&](i8 c, i8 r, i4 i, i8 pos) {
        const r8 v = f.elnz[pos - 1];
        const i4 lc = static_cast<i4>(c + 1), lr = static_cast<i4>(r + 1);
        // Packed supernodes and the rows below the square are given by their 1-based place within
        // the supernode: with w = 3, the first row below the square has r = 3 and is written as 4.
        if (packed || r >= w)
            out.element(s, lr, lc, v);
        else
            out.element(s, i, out.binary ? lc : static_cast<i4>(f.first(s) + c), v);
    });
}

void kolt_dump_factor(i4 unit, OptText title, OptText value_format, std::optional<bool> unformatted, kolt_state& st) {
    st.ensure_init();
    if (st.status() < STAT_NUM) return;
    // Supplying F11.5 here means that a missing format does not reach the ES12.4 default of
    // DumpSink.
    const std::string fmt = value_format ? detail::text80(value_format) : detail::text80("F11.5");
    dump_sx2_factor(unit, detail::state_sx2(st), detail::text80(title), fmt, unformatted.value_or(false));
}

}  // namespace kx::kolt
