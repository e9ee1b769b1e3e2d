// Writers of the relationship-matrix files: the current writer of a densem, the writer of
// the old five-field forms and the writer of the rectangular T factor.
//
// Each writer first settles what it will write (a refused combination stops before any file
// is touched), then writes the whole file under a temporary name and renames it.
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dense/kernels.hpp"
#include "genomic/relfile/codec.hpp"
#include "genomic/relfile/relfile_dense.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "storage/sparsem.hpp"

namespace kx::relfile {

namespace {

// Width to which original_ids pads each ID. The binary pair records and the text of the old writer
// carry the padded form; the current text writer trims it again.
constexpr std::size_t kOrigIdLength = 25;

// None means that the caller gave no mode at all, Other that the word matched neither known
// prefix. The two must stay apart: without a mode the square writers print a plain text matrix,
// with an unknown word they write nothing.
enum class Mode { None, Internal, Full, Other };

// Only the leading letters count and case matters: "int" and "internal" both give Internal, while
// "Full" gives Other. An empty word that is present is Other too, not None. Words shorter than the
// prefix are fine, because substr from position 0 just returns what there is.
Mode mode_of(const std::optional<std::string_view>& mode) {
    if (!mode) return Mode::None;
    if (mode->substr(0, 3) == "int") return Mode::Internal;
    if (mode->substr(0, 4) == "full") return Mode::Full;
    return Mode::Other;
}

// An absent name stops here, before a writer has opened anything. The result is an own copy, so it
// does not depend on the caller's view.
std::string need_file(const std::optional<std::string_view>& file) {
    if (!file) stop(fio::list_text("error in printGmA22_densem"));
    return std::string(text::trim(*file));
}

// The header of the dense forms from the caller's tag and extra values.
DenseHeader header_of(const matrix_save_args& a) {
    // The order n is not known here; the full binary branch fills it in just before writing.
    DenseHeader h;
    h.header = text::assign_padded(10, a.tag ? std::string_view(*a.tag) : std::string_view("DUMMY"));
    // This test has to come before the two loops, which index the header's extra fields directly
    // by k, from 0 to 4 at most. Fewer than five values leave the remaining fields as DenseHeader
    // initialised them.
    if (a.extra_i.size() > 5 || a.extra_r.size() > 5) stop(fio::list_text("size of extra_information too big"));
    for (std::size_t k = 0; k < a.extra_i.size(); ++k) h.extra_i[k] = a.extra_i[k];
    for (std::size_t k = 0; k < a.extra_r.size(); ++k) h.extra_r[k] = a.extra_r[k];
    return h;
}

// Text lines collected and written in blocks.
class Lines {
public:
    // There is no flush on destruction, so whoever fills a Lines must call flush() while the unit
    // is still open.
    explicit Lines(int unit) : unit_(unit) {}
    void add(const std::string& line) {
        buf_ += line;
        buf_ += '\n';
        // A block goes out once 1,048,576 bytes have gathered. The check follows the append, so a
        // block ends on a complete line and may exceed the limit by part of one.
        if (buf_.size() >= (1u << 20)) flush();
    }
    void flush() {
        if (!buf_.empty()) io::write_lines(unit_, buf_);
        buf_.clear();
    }

private:
    int unit_;
    std::string buf_;
};

// One formatted record of the items with a compiled format.
template <class... Args>
std::string line_of(const std::shared_ptr<const fio::Compiled>& f, const Args&... items) {
    // The format is shared and already compiled, while the writer is new for each record. The
    // comma fold puts the items in argument order, which must match the edit descriptors of the
    // format.
    fio::Writer w(f);
    (fio::detail::put_item(w, items), ...);
    return std::move(w.finish());
}

// The renumbered codes of positions 1..n, checked before anything is written.
const Vec<i4>& codes_for(i4 n, const codec& rc) {
    const Vec<i4>& g = rc.ids.genid;
    // Only a list that is too short stops; a longer one is accepted and its tail ignored. The
    // returned reference points into rc, which must outlive its use.
    if (g.size() < n)
        stop(fio::list_text("Matrix of order", n, "but", static_cast<i4>(g.size()), "genotyped animals are known"));
    return g;
}

// The 25-character original IDs of positions 1..n.
std::vector<std::string> original_ids(i4 n, const codec& rc) {
    // Two lookups lead from a position to an ID: with g(2) = 7, position 2 gets o(7), stored at
    // ids[1] because the result counts from 0. Callers build this list before opening the file, so
    // a missing ID leaves the old file alone.
    const Vec<i4>& g = codes_for(n, rc);
    const Vec<std::string>& o = rc.ids.origid;
    std::vector<std::string> ids(static_cast<std::size_t>(n));
    for (i4 k = 1; k <= n; ++k) {
        const i4 c = g(k);
        // The code is held against the vector's own bounds rather than 1..size, and emptiness is
        // tested first.
        if (o.empty() || c < o.lb() || c > o.ub())
            stop(fio::list_text("No original ID for the genotyped animal", k, "of code", c));
        ids[static_cast<std::size_t>(k - 1)] = text::assign_padded(kOrigIdLength, o(c));
    }
    return ids;
}

// Sequential access frames the data in records, stream access does not, so a reader has to open
// the file the same way. Only the full form of the square matrix asks for stream.
io::OpenOpts binary_opts(bool stream) {
    io::OpenOpts o;
    o.form = io::Form::Unformatted;
    o.access = stream ? io::Access::Stream : io::Access::Sequential;
    o.action = io::Action::Write;
    return o;
}
io::OpenOpts text_opts() {
    io::OpenOpts o;
    o.action = io::Action::Write;
    return o;
}

// Writes file as text, one line per emit(items...) that each(emit) makes, in format fmt.
template <class Each>
void write_text_lines(const std::string& file, std::string_view fmt, Each&& each) {
    // Compiled once here and reused for each line, outside the callback, so the format is handled
    // before the file is opened.
    const auto f = fio::compile(fmt);
    io::write_file_whole(file, text_opts(), [&](int u) {
        Lines out(u);
        each([&](const auto&... items) { out.add(line_of(f, items...)); });
        // Writes the tail that has not reached the block size; without it the last lines, or the
        // whole of a small file, would be lost.
        out.flush();
    });
}

// Closes the timing that the writer began with "start" on the same rc.timer, so the two calls must
// stay paired within one writer.
void elapsed_line(const codec& rc) {
    fio::write(io::STDOUT, "(A,F8.1)", "       elapsed time=", clk::stopwatch_read("stop", rc.timer));
}

void write_text_matrix(const std::string& file, const Mat<r8>& x, std::string_view fmt = "(10000f12.4)") {
    io::write_file_whole(file, text_opts(), [&](int u) { dense::print_matrix_r8(x, std::nullopt, fmt, u); });
}

// The five-field records (i, j, li, lj, value) that each(emit) makes: binary records, or
// text lines "(4i10,f20.12)".
template <class Each>
void write_five_fields(const std::string& file, bool binary, Each&& each) {
    // The same each drives both forms, so record order and field order agree between binary and
    // text. It is a template argument because emit has a different type in each branch.
    if (binary)
        io::write_file_whole(file, binary_opts(false), [&](int u) {
            each([&](i4 i, i4 j, i4 li, i4 lj, r8 v) { write_five_field(u, i, j, li, lj, v); });
        });
    else
        write_text_lines(file, "(4i10,f20.12)", each);
}

}  // namespace

void printGmA22_densem(const densem& m, std::optional<std::string_view> file, const matrix_save_args& a,
                       const codec& rc) {
    clk::stopwatch_start("start", rc.timer);
    const std::string f = need_file(file);
    // Built for every mode, so more than five extra values stop the call even when the chosen form
    // has no header.
    DenseHeader h = header_of(a);
    const Mode mode = mode_of(a.mode);
    const bool stream = rc.form.lsave_stream;
    const i4 n = m.n;
    // The internal binary forms are written as sequential records only, so a request for stream is
    // refused rather than ignored.
    if (mode == Mode::Internal && a.binary && stream) stop(fio::list_text("internal format and stream not valid!!"));
    if (mode == Mode::None && a.binary) stop(fio::list_text("wrong option lbin and matrix not allowed undefined mode"));

    if (mode == Mode::Internal) {
        const auto x = [&](i4 i, i4 j) { return m.x(i, j); };
        // The order of these branches decides which option wins: original IDs come before
        // renumbered ones, and binary without original IDs writes positions even if
        // by_renumbered_id is set. Zeros are left out only in the binary triplets.
        if (a.binary && a.with_original_ids) {
            fio::print("Test option lbin and origID");
            const auto ids = original_ids(n, rc);
            io::write_file_whole(f, binary_opts(false), [&](int u) {
                // Upper triangle, column by column: n = 3 gives (1,1), (1,2), (2,2), (1,3), (2,3),
                // (3,3), that is n(n+1)/2 records. The lower triangle is not read, so the matrix
                // is taken as symmetric.
                for (i4 j = 1; j <= n; ++j)
                    for (i4 i = 1; i <= j; ++i)
                        write_origid_pair(u, ids[static_cast<std::size_t>(i - 1)], ids[static_cast<std::size_t>(j - 1)],
                                          x(i, j));
            });
        } else if (a.binary) {
            io::write_file_whole(f, binary_opts(false), [&](int u) {
                for (i4 j = 1; j <= n; ++j)
                    for (i4 i = 1; i <= j; ++i) {
                        const r8 v = x(i, j);
                        if (a.zeros_left_out && v == 0.0) continue;  // a NaN is not zero: kept
                        write_dense_triplet(u, i, j, v);
                    }
            });
        } else if (a.with_original_ids) {
            // Unlike the binary form, this one writes all n*n pairs, so an off-diagonal element
            // appears as both (i,j) and (j,i).
            const auto ids = original_ids(n, rc);
            write_text_lines(f, "(2(A,1X),F0.8)", [&](auto&& emit) {
                for (i4 j = 1; j <= n; ++j)
                    for (i4 i = 1; i <= n; ++i)
                        emit(text::trim(ids[static_cast<std::size_t>(i - 1)]), text::trim(ids[static_cast<std::size_t>(j - 1)]),
                             x(i, j));
            });
        } else if (a.by_renumbered_id) {
            // Positions need not follow code order, so all pairs are visited and those with the
            // smaller code first are kept. With g = (5, 3) the lines are 5 5, then 3 5 with the
            // value x(2,1), then 3 3. Values may thus come from either triangle, and both must be
            // filled.
            const Vec<i4>& g = codes_for(n, rc);
            write_text_lines(f, "(2(i0,x),f0.12)", [&](auto&& emit) {
                for (i4 j = 1; j <= n; ++j)
                    for (i4 i = 1; i <= n; ++i)
                        if (g(i) <= g(j)) emit(g(i), g(j), x(i, j));
            });
        } else {
            write_text_lines(f, "(2(i0,x),f0.12)", [&](auto&& emit) {
                for (i4 j = 1; j <= n; ++j)
                    for (i4 i = 1; i <= j; ++i) emit(i, j, x(i, j));
            });
        }
    } else if (mode == Mode::Full && a.binary) {
        h.n = n;
        io::write_file_whole(f, binary_opts(stream), [&](int u) {
            // Header and values must use the same framing, so the choice is made once for both.
            // The count is widened to i8 before multiplying: n = 50000 gives 2,500,000,000, which
            // a 32-bit integer cannot hold.
            if (stream) {
                write_dense_header_stream(u, h);
                write_dense_values_stream(u, static_cast<i8>(n) * n, m.x.data());
            } else {
                write_dense_header(u, h);
                write_dense_values(u, static_cast<i8>(n) * n, m.x.data());
            }
        });
    } else if (mode == Mode::Full || mode == Mode::None) {
        // The complete square matrix without header, tag or extra values; original or renumbered
        // IDs have no effect here.
        write_text_matrix(f, m.x);
    }
    // Any other mode word: nothing to write, and the file is left as it was.
    elapsed_line(rc);
}

void printGmA22_densem_old(const densem& m, std::optional<std::string_view> file, std::optional<std::string_view> mode,
                           bool binary, bool with_original_ids, const codec& rc) {
    clk::stopwatch_start("start", rc.timer);
    const std::string f = need_file(file);
    const Mode md = mode_of(mode);
    const i4 n = m.n;
    if (md == Mode::None && binary) stop(fio::list_text("wrong option lbin and matrix not allowed"));
    // The binary five-field record holds integer codes and has no place for a character ID.
    if (md == Mode::Internal && binary && with_original_ids)
        stop(fio::list_text("wrong option lbin and OrigID not allowed"));

    // Only an absent mode and the internal mode produce a file here; with "full" or any other word
    // control falls through to the timing line.
    if (md == Mode::None) {
        write_text_matrix(f, m.x);
    } else if (md == Mode::Internal) {
        if (with_original_ids && !binary) {
            const auto ids = original_ids(n, rc);
            // The IDs go out untrimmed, so they keep their padded width and the columns line up.
            write_text_lines(f, "(2(A,1X),G0.10)", [&](auto&& emit) {
                for (i4 j = 1; j <= n; ++j)
                    for (i4 i = 1; i <= n; ++i)
                        emit(ids[static_cast<std::size_t>(i - 1)], ids[static_cast<std::size_t>(j - 1)], m.x(i, j));
            });
        } else {
            const Vec<i4>& g = codes_for(n, rc);
            write_five_fields(f, binary, [&](auto&& emit) {
                // All n*n elements are written, not one triangle, each with its positions followed
                // by the renumbered codes of the same two animals.
                for (i4 j = 1; j <= n; ++j)
                    for (i4 i = 1; i <= n; ++i) emit(i, j, g(i), g(j), m.x(i, j));
            });
        }
    }
    elapsed_line(rc);
}

void printGmA22_t(const Mat<r8>& t, std::optional<std::string_view> file, const matrix_save_args& a,
                  const codec& rc) {
    clk::stopwatch_start("start", rc.timer);
    const std::string f = need_file(file);
    TDenseHeader h;
    {
        // Going through header_of gives the T header the same tag padding, default tag and limit
        // of five extra values as the square one.
        const DenseHeader d = header_of(a);
        h.header = d.header;
        h.extra_r = d.extra_r;
        h.extra_i = d.extra_i;
    }
    const Mode mode = mode_of(a.mode);
    const i4 rows = static_cast<i4>(t.rows()), cols = static_cast<i4>(t.cols());
    if (mode == Mode::Internal && a.with_original_ids) stop(fio::list_text("Orig ID in T matrix not implemented yet"));
    if (mode == Mode::None && a.binary) stop(fio::list_text("wrong option lbin and matrix not allowed undefined mode"));

    if (mode == Mode::Internal) {
        // Binary is tested first, so by_renumbered_id matters only for text; the binary triplets
        // carry row and column positions.
        if (a.binary) {
            io::write_file_whole(f, binary_opts(false), [&](int u) {
                // Row by row over the full rectangle, since T has no symmetry to exploit: 2 rows
                // and 3 columns give (1,1), (1,2), (1,3), (2,1), (2,2), (2,3).
                for (i4 i = 1; i <= rows; ++i)
                    for (i4 j = 1; j <= cols; ++j) {
                        const r8 v = t(i, j);
                        if (a.zeros_left_out && v == 0.0) continue;
                        write_dense_triplet(u, i, j, v);
                    }
            });
        } else if (a.by_renumbered_id) {
            // This case only reports and goes on to the timing line: no file is written and the
            // run continues, whereas original IDs stop it above.
            fio::print("Renumbered ID in T matrix not implemented yet");
        } else {
            write_text_lines(f, "(2(i0,x),f0.12)", [&](auto&& emit) {
                for (i4 i = 1; i <= rows; ++i)
                    for (i4 j = 1; j <= cols; ++j) emit(i, j, t(i, j));
            });
        }
    } else if (mode == Mode::Full && a.binary) {
        h.rows = rows;
        h.cols = cols;
        // Always sequential: the stream setting in rc.form is not consulted for T. The values go
        // out in one block in the matrix's storage order, not in the row order of the triplets.
        io::write_file_whole(f, binary_opts(false), [&](int u) {
            write_t_header(u, h);
            write_dense_values(u, static_cast<i8>(rows) * cols, t.data());
        });
    }
    // Text in the dense mode, text without a mode, any other mode word: nothing is written.
    elapsed_line(rc);
}

// ---- packed and hashed twins ---------------------------------------------------------------------

namespace {

// each(slot, i, j) for every filled slot of a hash indexed by pedigree codes, in slot order,
// i and j the positions of its row and column codes among the genotyped animals (column 4
// of the module pedigree); a code without a position stops.
template <class Each>
void hash_slots(const sparse_hashm& h, const codec& rc, Each&& each) {
    const Mat<i4>& ped = rc.ids.ped;
    const i4 ngen = rc.ids.ngen;
    // Codes arrive as r8 because the hash keeps them in the same real array as the values. The
    // range is checked before ped is indexed, and a code outside it becomes 0, which the next test
    // rejects together with positions above ngen.
    auto position = [&](r8 code) {
        const i8 c = static_cast<i8>(code);
        const i4 p = (c >= 1 && c <= ped.rows() && ped.cols() >= 4) ? ped(c, 4) : 0;
        if (p < 1 || p > ngen)
            stop("sparse_hashm: code " + std::to_string(c) + " is not one of the " + std::to_string(ngen) +
                 " genotyped animals");
        return p;
    };
    // Row 1 of h.x holds the row code, row 2 the column code and row 3 the value. A zero row code
    // marks an empty slot; filled ones can follow it, hence continue and not break.
    for (i8 s = 1; s <= h.nel && s <= h.x.cols(); ++s) {
        if (h.x(1, s) == 0.0) continue;
        each(s, position(h.x(1, s)), position(h.x(2, s)));
    }
}

}  // namespace

void GmA22_hashm_to_densem(const sparse_hashm& h, densem& out, const codec& rc) {
    // Built in a local matrix and moved out at the end, so out is replaced only after all codes
    // have been accepted.
    densem d;
    sparsem::init_densem(d, rc.ids.ngen);
    hash_slots(h, rc, [&](i8 s, i4 i, i4 j) {
        d.x(i, j) += h.x(3, s);
        // Kind 'u' stores one triangle, so an off-diagonal value is added to its mirror cell as
        // well. A slot at positions (2,1) with 0.2 reaches both d(2,1) and d(1,2). Equal codes are
        // excluded, or a diagonal 1.5 would become 3.0.
        if (h.kind == 'u' && h.x(1, s) != h.x(2, s)) d.x(j, i) += h.x(3, s);
    });
    out = std::move(d);
}

void printGmA22_dense_symm(const dense_symm& m, std::optional<std::string_view> file,
                           std::optional<std::string_view> mode, bool binary, const codec& rc) {
    const std::string f = need_file(file);
    const Mode md = mode_of(mode);
    if (md == Mode::None && binary) stop(fio::list_text("wrong option lbin and matrix not allowed"));
    const i4 n = m.n;
    if (md == Mode::None) {
        // The text form needs a square matrix, so the packed one is expanded first, which takes
        // room for n*n values. The internal form below reads the packed elements directly.
        densem full;
        sparsem::dense_symm_to_densem(full, m);
        write_text_matrix(f, full.x, "(10000(f12.4,x))");
    } else if (md == Mode::Internal) {
        const Vec<i4>& g = codes_for(n, rc);
        write_five_fields(f, binary, [&](auto&& emit) {
            // Upper triangle row by row: n = 3 gives (1,1), (1,2), (1,3), (2,2), (2,3), (3,3). The
            // current densem writer goes through the same triangle by columns.
            for (i4 i = 1; i <= n; ++i)
                for (i4 j = i; j <= n; ++j) emit(i, j, g(i), g(j), sparsem::get_dense_symm(i, j, m));
        });
    }
}

void printGmA22_sparse_hashm(const sparse_hashm& m, std::optional<std::string_view> file,
                             std::optional<std::string_view> mode, bool binary, const codec& rc) {
    const std::string f = need_file(file);
    const Mode md = mode_of(mode);
    if (md == Mode::None && binary) stop(fio::list_text("wrong option lbin and matrix not allowed"));
    if (md == Mode::None) {
        densem full;
        GmA22_hashm_to_densem(m, full, rc);
        // The repeat count is the order itself, so each text line can hold one complete row: order
        // 4 gives "(4(f12.4,x))".
        write_text_matrix(f, full.x, std::string("(").append(std::to_string(full.n)).append("(f12.4,x))"));
    } else if (md == Mode::Internal) {
        // every slot's codes are checked before the file is touched
        std::vector<std::pair<i4, i4>> at;
        // The first pass only collects positions, and a code without one stops here.
        hash_slots(m, rc, [&](i8, i4 pr, i4 pc) { at.emplace_back(pr, pc); });
        write_five_fields(f, binary, [&](auto&& emit) {
            std::size_t k = 0;
            // The second pass skips the same empty slots in the same order, so k stays in step
            // with the list as long as m is unchanged between the passes. Entries go out as
            // stored, zeros included, and a 'u' hash is not mirrored.
            hash_slots(m, rc, [&](i8 s, i4, i4) {
                emit(at[k].first, at[k].second, static_cast<i4>(m.x(1, s)), static_cast<i4>(m.x(2, s)), m.x(3, s));
                ++k;
            });
        });
    }
}

}  // namespace kx::relfile
