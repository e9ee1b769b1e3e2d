// Readers of the relationship-matrix files: the dispatcher that looks at the flags and the
// file, the stream test, and one reader per form.
//
// What every reader checks: a record or line that cannot be read whole is "Wrong file
// format" (never a normal end); an index outside the matrix stops before anything is
// stored; a dense body must hold exactly the values its header announces, and its size is
// compared with the file before memory is taken.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "genomic/relfile/codec.hpp"
#include "genomic/relfile/relfile_dense.hpp"
#include "storage/sparsem.hpp"
#include "util/db_hash.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/lines.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::relfile {

namespace {

using io::ReadStatus;

// Status Old with action Read means that an input is neither created nor changed. A stream is
// requested together with binary, since the stream form holds bare bytes.
io::Unit open_in(const std::string& file, bool binary, bool stream) {
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    o.form = binary ? io::Form::Unformatted : io::Form::Formatted;
    o.access = stream ? io::Access::Stream : io::Access::Sequential;
    return io::Unit::adopt(io::open_new(file, o));
}

std::string name_of(std::string_view file) { return std::string(text::trim(file)); }

[[noreturn]] void wrong_format() { stop(fio::list_text("Wrong file format")); }

[[noreturn]] void outside(const std::string& file, i8 i, i8 j, i8 n) {
    stop_lines({fio::list_text("Wrong file format"),
                fio::list_text("element", i, j, "outside the matrix of order", n, "in", file)});
}

// x += v, except that a -0.0 added to +0.0 stays -0.0, so that a single element is
// stored with its own bits (sums of several are ordinary sums).
void accumulate(r8& x, r8 v) {
    // Both zeros compare equal, so the test holds for either sign. The plain sum of +0.0 and -0.0
    // is +0.0 and would lose the sign bit.
    if (v == 0.0 && x == 0.0)
        x = v;
    else
        x += v;
}

// Indices are 1-based. This has to run before i or j is used as a subscript, because both come
// straight from the file.
void check_index(const std::string& file, i4 i, i4 j, i4 n) {
    if (i < 1 || i > n || j < 1 || j > n) outside(file, i, j, n);
}

// One triangle only: the first off-diagonal element fixes the side.
struct Triangle {
    // 0 until an off-diagonal element has been seen, then 1 for i < j or -1 for i > j.
    int side = 0;
    // The callers mirror each off-diagonal element, so a file holding both (2,5) and (5,2) would
    // count that pair twice; the second of them stops the run instead. Diagonal elements fit
    // either side. For (1,1), (1,2), (2,2), (3,1) the side goes 0, 1, 1, and the last element
    // stops.
    void take(i4 i, i4 j) {
        if (i == j) return;
        const int s = i < j ? 1 : -1;
        if (side == 0) side = s;
        else if (s != side) stop(fio::list_text("Mixed upper and lower diagonals or full storage in old format"));
    }
};

// The count line, and the stop when nothing was read.
void report_count(i8 count, const std::string& file, std::string_view check_line) {
    // The count line comes before the test, so an empty file still shows its 0 and its name ahead
    // of the stop.
    fio::print(count, "elements read from: ", file);
    if (count == 0) stop_lines({fio::list_text(" No elements read from matrix !!!!"), fio::list_text(check_line)});
}
constexpr std::string_view kCheckBinary = " Check file to be in BINARY format with columns: i j val";
constexpr std::string_view kCheckText = " Check file to be in ASCII format delimited with blank with columns: i j val";

// The next line of a text file split into at least `need` words (blanks or commas between
// them); blank lines are passed over.  false at the end of the file.
bool next_words(int unit, std::size_t need, std::vector<std::string_view>& words, std::string& line) {
    // The views in words point into line, so they hold only until line is read over by the next
    // call. Extra words on a line pass; a line with fewer than need stops the run.
    for (;;) {
        if (io::read_line(unit, line) != ReadStatus::Ok) return false;
        words = text::split_words(line, " \t,");
        if (words.empty()) continue;
        if (words.size() < need) wrong_format();
        return true;
    }
}
template <class T>
T word_value(std::string_view w) {
    // The type T picks the conversion, and v is returned only after an Ok status, so the initial
    // zero never stands in for an unreadable word.
    T v{};
    if (fio::read_list_str(w, v) != ReadStatus::Ok) wrong_format();
    return v;
}

// The triplet and five-field forms carry no order of their own, so their readers take it from the
// codec and hold the indices in the file against it.
i4 genotyped_order(const codec& rc) { return rc.ids.ngen; }

const Vec<i4>& codes(i4 n, const codec& rc) {
    // Callers subscript the list with positions up to n, so a shorter list has to stop here. A
    // longer one is accepted.
    if (rc.ids.genid.size() < n)
        stop(fio::list_text("Matrix of order", n, "but", static_cast<i4>(rc.ids.genid.size()),
                            "genotyped animals are known"));
    return rc.ids.genid;
}

// Position among the genotyped animals of an original ID (its first 25 characters).
i4 position_of(std::string_view id, i4 n, const codec& rc) {
    // Padding to 25 characters matches the length of the indexed field set up in origid_hash_init.
    // A short ID from a text line and a blank-padded one from a binary record thus give the same
    // key.
    const std::string key = text::assign_padded(origid_bytes, id);
    db_hash& t = rc.ids.origid_db;
    // The lookup has to come first: get_el_int below is given no key and reads from the entry
    // found here.
    if (!dbh::find_key_char(t, key)) stop(fio::list_text("ERROR Orig_id", key, "not found"));
    i4 code = 0;
    dbh::get_el_int(t, "ren", code);
    const Mat<i4>& ped = rc.ids.ped;
    // The ID leads to a pedigree code and the code to a position: code 812 with ped(812,4) = 37
    // gives 37. A code outside the rows of ped, or a table without a fourth column, yields 0 and
    // ends in the stop below instead of an invalid subscript.
    const i4 pos = (code >= 1 && code <= ped.rows() && ped.cols() >= 4) ? ped(code, 4) : 0;
    if (pos < 1 || pos > n)
        stop(fio::list_text("ERROR Orig_id", key, "is not a genotyped animal of the matrix"));
    return pos;
}

// ---- the headed dense form ----------------------------------------------------------------------

void print_header(const DenseHeader& h, const char* access) {
    // A null access leaves the access line out, as the T factor reader asks for.
    fio::write(io::STDOUT, "(/,A)", " Information from dense full storage binary matrix");
    if (access) fio::write(io::STDOUT, "(A)", std::string("   Access: ") + access);
    fio::write(io::STDOUT, "(A,A)", "   Header: ", h.header);
    fio::write(io::STDOUT, "(A,I0)", "   Size: ", h.n);
    fio::write(io::STDOUT, "(A,5(F6.3,1X))", "   Extra_r_info: ", h.extra_r);
    fio::write(io::STDOUT, "(A,5(I0,1X))", "   Extra_i_info: ", h.extra_i);
}

// Both comparisons are made before stopping, so one message can report a wrong order and a wrong
// tag together. Blanks that pad the tag do not count.
void check_tag_and_order(const DenseHeader& h, i4 expected_order, std::string_view expected_tag) {
    const bool tag_ok = text::trim(h.header) == text::trim(expected_tag);
    const bool order_ok = h.n == expected_order;
    if (tag_ok && order_ok) return;
    std::vector<std::string> lines{fio::list_text("Wrong file or format")};
    if (!order_ok) lines.push_back(fio::list_text("size of A22:", h.n, "; the current genotyped animals", expected_order));
    if (!tag_ok) lines.push_back(fio::list_text("header in the file:", h.header, "; expected header:", expected_tag));
    std::string text;
    for (std::size_t k = 0; k < lines.size(); ++k) text += (k ? "\n" : "") + lines[k];
    stop(text);
}

[[noreturn]] void body_mismatch(const std::string& file, i8 have, i8 want) {
    stop_lines({fio::list_text("Wrong file format; the values do not match the header information."),
                fio::list_text("file", file, "holds", have, "bytes; the header asks for", want)});
}

enum class Access { Sequential, Stream };

// The checks run from cheap to expensive: header, tag and order, file size, and only then memory
// for the matrix. Until the size has passed, m is untouched. A body that fails after that may
// leave m partly overwritten, but the run stops.
void read_dense(densem& m, std::string_view file_arg, i4 expected_order, std::string_view expected_tag, Access access,
                const codec& rc) {
    clk::stopwatch_start("start", rc.timer);
    const std::string file = name_of(file_arg);
    file_exists_or_stop(file);
    const bool stream = access == Access::Stream;
    io::Unit u = open_in(file, true, stream);
    DenseHeader h;
    const ReadStatus st = stream ? read_dense_header_stream(u, h) : read_dense_header(u, h);
    if (st != ReadStatus::Ok) stop(fio::list_text("Wrong file format; failed to read the header information."));
    if (rc.msg > 0) print_header(h, stream ? "stream" : "sequential");
    check_tag_and_order(h, expected_order, expected_tag);
    // The body against the bytes of the file, before the matrix is made.
    const i8 size = io::file_size(file);
    // Widening n first keeps the product out of 32-bit arithmetic: n = 20000 makes body
    // 3,200,000,000. By now n is known to equal expected_order.
    const i8 n = h.n;
    const i8 body = 8 * n * n;
    if (stream) {
        // Bare bytes leave no slack, so the size must match exactly: n = 100 asks for 74 + 80000 =
        // 80074 bytes.
        if (size != dense_header_bytes + body) body_mismatch(file, size, dense_header_bytes + body);
    } else if (size < dense_header_bytes + 8 + body + 8) {
        // Each record is framed by two 4-byte length words, hence 8 for the header and 8 for the
        // body: n = 100 needs at least 80090 bytes. This is a lower bound because a body over 2
        // GiB is split and brings further length words. The exact length is tested after the read.
        body_mismatch(file, size, dense_header_bytes + 8 + body + 8);
    }
    // Every element is read over, so an array of the right order is reused as it is.
    if (m.n != h.n || m.x.rows() != n || m.x.cols() != n) sparsem::init_densem(m, h.n);
    if (stream) {
        // The values go into the array in file order with no rearranging, so the array must be
        // laid out by columns as the file is.
        if (read_dense_values_stream(u, n * n, m.x.data()) != ReadStatus::Ok) body_mismatch(file, size, body);
    } else {
        i8 got = 0;
        const ReadStatus b = read_dense_values(u, n * n, m.x.data(), got);
        // An Ok status is not enough, since a longer record can also read as Ok; got must equal
        // body. The skip must then meet the end of the file, so anything after record 2 is
        // refused.
        if (b != ReadStatus::Ok || got != body || io::skip_record(u) != ReadStatus::End)
            body_mismatch(file, size, dense_header_bytes + 8 + body + 8);
    }
    u.close();
    fio::write(io::STDOUT, "(A,F8.1)", "       elapsed time=", clk::stopwatch_read("stop", rc.timer));
}

// ---- triplet forms ------------------------------------------------------------------------------

// Reads i j value elements of the binary or text triplet form and hands each to add(i, j, v).
template <class Add>
i8 read_triplets(const std::string& file, bool binary, Add&& add) {
    // No index is checked here: add receives the elements in file order and has to test them
    // before it stores. Each call opens the file anew, which lets the T factor reader make two
    // passes. An empty file returns 0.
    io::Unit u = open_in(file, binary, false);
    i8 count = 0;
    i4 i = 0, j = 0;
    r8 v = 0;
    std::string line;
    std::vector<std::string_view> w;
    for (;;) {
        if (binary) {
            const ReadStatus st = read_dense_triplet(u, i, j, v);
            // End between two records is the normal finish. A record too short for the 16 bytes
            // comes back with another status and stops the run.
            if (st == ReadStatus::End) break;
            if (st != ReadStatus::Ok) wrong_format();
        } else {
            // Words after the third are ignored, so the line "1 4 0.25 x" is taken as element
            // (1,4).
            if (!next_words(u, 3, w, line)) break;
            i = word_value<int>(w[0]);
            j = word_value<int>(w[1]);
            v = word_value<double>(w[2]);
        }
        add(i, j, v);
        ++count;
    }
    return count;
}

// Reads the five-field records (i, j, li, lj, value) of the old form, binary or text, for a
// matrix of order n: every index is checked, li and lj must be the codes of i and j
// (with or_other a second line "or other format"); add(i, j, li, lj, v) takes each.
template <class Add>
i8 read_five_fields(const std::string& file, bool binary, i4 n, bool or_other, const codec& rc, Add&& add) {
    // Taken before the file is opened: this guarantees that the code list reaches n, which the
    // subscripts g(i) and g(j) below rely on.
    const Vec<i4>& g = codes(n, rc);
    io::Unit u = open_in(file, binary, false);
    i8 count = 0;
    std::string line;
    std::vector<std::string_view> w;
    for (;;) {
        i4 i = 0, j = 0, li = 0, lj = 0;
        r8 v = 0;
        if (binary) {
            const ReadStatus st = read_five_field(u, i, j, li, lj, v);
            if (st == ReadStatus::End) break;
            if (st != ReadStatus::Ok) wrong_format();
        } else {
            if (!next_words(u, 5, w, line)) break;
            i = word_value<int>(w[0]);
            j = word_value<int>(w[1]);
            li = word_value<int>(w[2]);
            lj = word_value<int>(w[3]);
            v = word_value<double>(w[4]);
        }
        // This must precede the code comparison, which subscripts the list with the indices from
        // the file.
        check_index(file, i, j, n);
        // The codes tie the file to the current genotype order. With g(3) = 120, a record with i =
        // 3 and li = 95 belongs to a different list of animals, and its value would land on the
        // wrong one.
        if (g(i) != li || g(j) != lj) {
            const std::string first = fio::format("(A,A,4(I0,1X))", " READGmA22_DENSEM: vector genId not match data file: ",
                                                  file, i, g(i), j, g(j));
            if (or_other) stop_lines({first, fio::list_text("or other format")});
            stop(first);
        }
        add(i, j, li, lj, v);
        ++count;
    }
    u.close();
    return count;
}

}  // namespace

i4 hash_order(std::string_view who, i4 n, const Vec<i4>& genid) {
    // Starting ok from the size test keeps the loop from running on a short list, so genid(k)
    // stays in range. The first code below 1 ends the loop. Codes 4, 9, 2 with n = 3 give order 9;
    // codes 1, 2 with n = 2 give 2.
    bool ok = genid.size() >= n;
    i4 order = n;
    for (i4 k = 1; ok && k <= n; ++k) {
        ok = genid(k) >= 1;
        order = std::max(order, genid(k));
    }
    if (!ok)
        stop(std::string(who) + ": every one of the " + std::to_string(n) +
             " genotyped animals needs a pedigree code (genid)");
    return order;
}

bool is_grm_stream(std::string_view file_arg, const codec& rc) {
    const std::string file = name_of(file_arg);
    file_exists_or_stop(file);
    // Opened as a stream, the file shows its first 4 bytes raw. In a sequential file they are the
    // length word of the 74-byte header record; in a stream file they are the first four tag
    // characters. As characters, 74 would be a "J" followed by three zero bytes, which a
    // blank-padded text tag does not contain. A file with fewer than 4 bytes keeps the default,
    // true.
    std::int32_t first = 0;
    bool stream = true;
    {
        io::Unit u = open_in(file, true, true);
        if (io::stream_read(u, &first, 4) == ReadStatus::Ok) stream = first != static_cast<std::int32_t>(dense_header_bytes);
    }
    if (rc.msg > 0) fio::write(io::STDOUT, "(A,1X,A,1X,L2)", " is_grm_stream file:", file, stream);
    return stream;
}

// Works in two stages: a probe reads the first record to settle the form, then the chosen reader
// opens the file again from its start. In the choice lorigid_db comes first, then a header that
// was read whole, then lnewfmt.
void read_relationship_matrix(densem& m, const matrix_files& d, i4 expected_order, const codec& rc) {
    const file_form& fo = rc.form;
    if (rc.msg > 0) {
        fio::print("ldense_bin", fo.ldense_bin);
        fio::print("lnewfmt", fo.lnewfmt);
        fio::print("lbin", fo.lbin);
        fio::print("lorigID", fo.lorigID);
        fio::print("lorigid_db", fo.lorigid_db);
        fio::print("lsave_stream", fo.lsave_stream);
    }
    // What the file is, decided for this call alone.
    bool dense = false, stream = false;
    // Text files skip the probe because they have no binary header, and original-ID matrices
    // because they are read from d.orig rather than d.file.
    if (fo.lbin && !fo.lorigid_db) {
        const std::string file = name_of(d.file);
        file_exists_or_stop(file);
        if (fo.ldense_bin) {
            stream = is_grm_stream(file, rc);
            io::Unit u = open_in(file, true, stream);
            DenseHeader h;
            // Blanks replace the default tag of the struct, so the comparison below sees what was
            // read or nothing, never the default.
            h.header.assign(10, ' ');
            const ReadStatus st = stream ? read_dense_header_stream(u, h) : read_dense_header(u, h);
            if (st == ReadStatus::Ok) {
                if (rc.msg > 0) fio::print(stream ? "new format stream" : "new format");
                dense = true;
            } else if (text::trim(h.header) != text::trim(d.tag)) {
                // Reached when the header could not be read whole and the tag is not the expected
                // one. A failed sequential read leaves the blanks set above, so it stops here
                // whenever d.tag is not blank.
                stop(fio::list_text("Wrong format file, recreate it with current version"));
            }
        } else {
            io::Unit u = open_in(file, true, false);
            i4 a = 0, b = 0;
            r8 c = 0;
            // This read decides nothing; it only shows the first record at a message level above
            // 0. Which reader follows depends on lnewfmt, and that reader deals with a bad record
            // itself.
            if (read_dense_triplet(u, a, b, c) == ReadStatus::Ok && rc.msg > 0) {
                fio::print("old format");
                fio::print(a, b, c);
            }
        }
    }
    if (fo.lorigid_db) {
        if (fo.lbin)
            read_matrix_ijv_origid_bin(m, d.orig, true, fo.lorigID, rc);
        else
            read_matrix_ijv_origid_txt(m, d.orig, rc);
    } else if (dense) {
        if (stream)
            read_dense_matrix_stream(m, d.file, expected_order, d.tag, rc);
        else
            read_dense_matrix_seq(m, d.file, expected_order, d.tag, rc);
    } else if (fo.lnewfmt) {
        read_matrix_ijv(m, d.file, fo.lbin, rc);
    } else {
        READGmA22_DENSEM(m, d.file, fo.lbin, rc);
    }
}

void read_matrix_ijv(densem& m, std::string_view file_arg, bool binary, const codec& rc) {
    const std::string file = name_of(file_arg);
    file_exists_or_stop(file);
    const i4 n = genotyped_order(rc);
    // Has to come before the reading, because accumulate adds to what the array holds and pairs
    // absent from the file are never written.
    sparsem::init_densem(m, n);
    Triangle tri;
    // The index is checked before it is used, and the triangle before anything is stored. An
    // off-diagonal element goes to both cells and a diagonal one to its own cell once: "2 5 0.3"
    // followed by "2 5 0.1" leaves 0.4 in (2,5) and (5,2).
    const i8 count = read_triplets(file, binary, [&](i4 i, i4 j, r8 v) {
        check_index(file, i, j, n);
        tri.take(i, j);
        accumulate(m.x(i, j), v);
        if (i != j) accumulate(m.x(j, i), v);
    });
    report_count(count, file, binary ? kCheckBinary : kCheckText);
}

void READGmA22_DENSEM(densem& m, std::string_view file_arg, bool binary, const codec& rc) {
    const std::string file = name_of(file_arg);
    file_exists_or_stop(file);
    const i4 n = genotyped_order(rc);
    sparsem::init_densem(m, n);
    // This form lists all n x n pairs, so each record fills its own cell; mirroring here would
    // double the off-diagonal values. The codes are dropped because read_five_fields has already
    // compared them.
    const i8 count = read_five_fields(file, binary, n, true, rc, [&](i4 i, i4 j, i4, i4, r8 v) { accumulate(m.x(i, j), v); });
    report_count(count, file,
                 binary ? " Check file to be in BINARY format with columns: i j li lj  val"
                        : " Check file to be in ASCII format delimited with blank with columns: i j li lj val");
}

void READGmA22_DENSE_SYMM(dense_symm& m, std::string_view file_arg, bool binary, const codec& rc) {
    const std::string file = name_of(file_arg);
    file_exists_or_stop(file);
    const i4 n = genotyped_order(rc);
    // Filled aside and moved into m after the last record, so m keeps its old content while the
    // file is being read.
    dense_symm s;
    sparsem::init_dense_symm(s, n);
    const i8 count = read_five_fields(file, binary, n, false, rc, [&](i4 i, i4 j, i4, i4, r8 v) {
        // A full file brings a pair twice, as (2,5) and (5,2), and only the first of these is
        // stored. The count still includes both.
        if (j >= i) sparsem::add_dense_symm(v, i, j, s);
    });
    m = std::move(s);
    fio::print(count, "elements read from: ", file);
}

void READGmA22_SPARSE_HASHM(sparse_hashm& m, std::string_view file_arg, bool binary, sparsem::storage_settings& storage,
                            const codec& rc) {
    const std::string file = name_of(file_arg);
    file_exists_or_stop(file);
    const i4 n = genotyped_order(rc);
    // indexed by pedigree codes, as the builder and the writer index it
    sparse_hashm h;
    sparsem::default_hashm(h);
    // The hash is subscripted by codes, so its order is the largest code rather than n: three
    // animals with codes 4, 9, 2 need order 9.
    sparsem::init_hashm(h, hash_order("READGmA22_SPARSE_HASHM", n, rc.ids.genid), std::nullopt, {}, storage);
    const i8 count = read_five_fields(file, binary, n, false, rc, [&](i4, i4, i4 li, i4 lj, r8 v) {
        // The test is on codes, not positions, because genotype order need not follow code order.
        // With g(1) = 9 and g(2) = 4, the record kept for that pair is i = 2, j = 1, whose codes
        // are 4 and 9.
        if (lj >= li) sparsem::add_hashm(v, li, lj, h, storage);  // an upper hash keeps j >= i only
    });
    m = std::move(h);
    fio::print(count, "elements read from: ", file);
}

void read_matrix_ijv_origid_bin(densem& m, std::string_view file_arg, bool binary, bool with_ids,
                                const codec& rc) {
    const std::string file = name_of(file_arg);
    file_exists_or_stop(file);
    const i4 n = genotyped_order(rc);
    sparsem::init_densem(m, n);
    i8 count = 0;
    if (binary && with_ids) {
        io::Unit u = open_in(file, true, false);
        std::string a, b;
        r8 v = 0;
        for (;;) {
            const ReadStatus st = read_origid_pair(u, a, b, v);
            if (st == ReadStatus::End) break;
            if (st != ReadStatus::Ok) wrong_format();
            // position_of returns only positions within 1..n, so no index check follows. There is
            // no triangle test either: positions come from the current genotype order, and a pair
            // written with i <= j under another order may now fall on either side. Since both
            // cells are added to, the file must hold each pair once.
            const i4 i = position_of(a, n, rc), j = position_of(b, n, rc);
            accumulate(m.x(i, j), v);
            if (i != j) accumulate(m.x(j, i), v);
            ++count;
        }
    } else {
        Triangle tri;
        // Without IDs the records are plain triplets and follow the same rules as in
        // read_matrix_ijv, including the stop on mixed triangles.
        count = read_triplets(file, binary, [&](i4 i, i4 j, r8 v) {
            check_index(file, i, j, n);
            tri.take(i, j);
            accumulate(m.x(i, j), v);
            if (i != j) accumulate(m.x(j, i), v);
        });
    }
    report_count(count, file, binary ? kCheckBinary : kCheckText);
}

void read_matrix_ijv_origid_txt(densem& m, std::string_view file_arg, const codec& rc) {
    const std::string file = name_of(file_arg);
    file_exists_or_stop(file);
    const i4 n = genotyped_order(rc);
    sparsem::init_densem(m, n);
    io::Unit u = open_in(file, false, false);
    std::vector<std::string> words(64);
    std::string line;
    i8 count = 0;
    while (io::read_line(u, line) == ReadStatus::Ok) {
        // Splitting is confined to the first 1024 characters; a shorter line is taken whole.
        const std::string_view part = std::string_view(line).substr(0, 1024);
        const int nw = lines::nums2(part, {}, words, 128);
        // Blank lines are passed over, while a line of one or two words is an error, as in
        // next_words.
        if (nw == 0) continue;
        if (nw < 3) wrong_format();
        const r8 v = word_value<double>(words[2]);
        // The cut to 25 characters matches the key length, so a longer ID is looked up by its
        // beginning.
        const i4 i = position_of(std::string_view(words[0]).substr(0, origid_bytes), n, rc);
        const i4 j = position_of(std::string_view(words[1]).substr(0, origid_bytes), n, rc);
        // Not mirrored, because the text form lists all pairs: (a,b) and (b,a) each fill their own
        // cell. A file with one triangle would leave the other cells unfilled.
        accumulate(m.x(i, j), v);
        ++count;
    }
    u.close();
    report_count(count, file, kCheckText);
}

void read_dense_matrix_stream(densem& m, std::string_view file, i4 expected_order, std::string_view expected_tag,
                              const codec& rc) {
    read_dense(m, file, expected_order, expected_tag, Access::Stream, rc);
}

void read_dense_matrix_seq(densem& m, std::string_view file, i4 expected_order, std::string_view expected_tag,
                           const codec& rc) {
    read_dense(m, file, expected_order, expected_tag, Access::Sequential, rc);
}

void read_t_matrix_bin(Mat<r8>& T, std::string_view file_arg, i4 expected_columns, std::string_view expected_tag,
                       const codec& rc) {
    // The old factor is given up before the new one is allocated, so the two do not occupy memory
    // together.
    T = Mat<r8>();
    clk::stopwatch_start("start", rc.timer);
    const std::string file = name_of(file_arg);
    file_exists_or_stop(file);
    io::Unit u = open_in(file, true, false);
    TDenseHeader h;
    if (read_t_header(u, h) != ReadStatus::Ok) wrong_format();
    if (rc.msg > 0) {
        // print_header takes the header of the square form, so the fields are copied across. Its
        // size line then shows the columns; the rows are not printed.
        DenseHeader shown;
        shown.header = h.header;
        shown.n = h.cols;
        shown.extra_r = h.extra_r;
        shown.extra_i = h.extra_i;
        print_header(shown, nullptr);
    }
    // The number of rows is accepted from the file, so only the tag and the columns are compared.
    if (text::trim(h.header) != text::trim(expected_tag) || h.cols != expected_columns)
        stop(fio::list_text("Wrong file or format"));
    const i8 size = io::file_size(file);
    // The cast makes the whole product 64-bit: 50000 rows by 20000 columns give 8,000,000,000
    // bytes.
    const i8 body = 8 * static_cast<i8>(h.rows) * h.cols;
    // A negative row count needs its own test, because it would make body negative and let the
    // size comparison pass.
    if (h.rows < 0 || size < t_header_bytes + 8 + body + 8) body_mismatch(file, size, t_header_bytes + 8 + body + 8);
    T = Mat<r8>(h.rows, h.cols, 0.0);
    i8 got = 0;
    // As in read_dense, the record must have exactly the announced length and be the last one in
    // the file.
    if (read_dense_values(u, static_cast<i8>(h.rows) * h.cols, T.data(), got) != ReadStatus::Ok || got != body ||
        io::skip_record(u) != ReadStatus::End)
        body_mismatch(file, size, t_header_bytes + 8 + body + 8);
    u.close();
    fio::write(io::STDOUT, "(A,F8.1)", "       elapsed time=", clk::stopwatch_read("stop", rc.timer));
}

void read_t_matrix_ijv_orig(Mat<r8>& T, std::string_view file_arg, bool binary, bool orig, const codec& rc) {
    T = Mat<r8>();
    const std::string file = name_of(file_arg);
    file_exists_or_stop(file);
    const i4 cols = genotyped_order(rc);
    // T has one row per marker: a row index above the marker limit is not taken.
    const i4 max_rows = rc.form.maxsnp;
    i4 rows = 0;
    auto outside_t = [&](i4 i, i4 j, i4 r) {
        stop_lines({fio::list_text("Wrong file format"),
                    fio::list_text("element", i, j, "outside the T factor of", r, "rows and", cols, "columns in", file)});
    };
    // The first pass stores no values and only finds the largest row index, since the triplets
    // have no header to give it. The limits are tested here, before the allocation, so that a
    // stray index such as 2,000,000,000 cannot set the size of T.
    const i8 count = read_triplets(file, binary, [&](i4 i, i4 j, r8) {
        if (i < 1 || i > max_rows || j < 1 || j > cols) outside_t(i, j, max_rows);
        rows = std::max(rows, i);
    });
    // Elements the file does not mention stay 0.0. An empty file gives T no rows, and the count of
    // 0 stops the run at the end.
    T = Mat<r8>(rows, cols, 0.0);
    if (orig && binary) {
        // original IDs in a binary T file are not read: nothing is stored
        fio::print("Orig ID in T matrix not implemented yet");
        // Passing 0 makes report_count stop the run, so the second pass is not reached.
        report_count(0, file, kCheckBinary);
    }
    // The second pass reads the file again from the start and checks each index against the size T
    // really has, so no write can fall outside it.
    read_triplets(file, binary, [&](i4 i, i4 j, r8 v) {
        if (i < 1 || i > rows || j < 1 || j > cols) outside_t(i, j, rows);  // the file changed in between
        T(i, j) = v;
    });
    report_count(count, file, binary ? kCheckBinary : kCheckText);
}

void read_t_matrix_ijv(Mat<r8>& T, std::string_view file, bool binary, const codec& rc) {
    read_t_matrix_ijv_orig(T, file, binary, false, rc);
}

bool read_dense_matrix_header(std::string_view file_arg, i4* order, std::string* tag, std::array<r8, 5>* extra_r,
                              std::array<i4, 5>* extra_i, std::string* access, i4 verbosity, const codec& rc) {
    // A missing file stops the run here; the false return is kept for a file that exists but whose
    // header cannot be read whole.
    const std::string file = name_of(file_arg);
    file_exists_or_stop(file);
    const bool stream = is_grm_stream(file, rc);
    const std::string word = stream ? "stream" : "sequential";
    // A short stream read still changes the tag of the header it is given. Reading into this local
    // and copying out after the status check keeps the caller's outputs unchanged on failure.
    DenseHeader h;
    h.header.assign(10, ' ');
    ReadStatus st;
    {
        io::Unit u = open_in(file, true, stream);
        st = stream ? read_dense_header_stream(u, h) : read_dense_header(u, h);
    }
    if (st != ReadStatus::Ok) return false;  // the outputs keep what they held
    if (verbosity > 0) {
        fio::write(io::STDOUT, "(/,A)", " Information from dense full storage binary matrix");
        fio::write(io::STDOUT, "(A,A)", "   Access: ", word);
        fio::write(io::STDOUT, "(A,A)", "   Header: ", h.header);
        fio::write(io::STDOUT, "(A,I0)", "   Size: ", h.n);
        fio::write(io::STDOUT, "(A,5(F6.3,1X))", "   Extra_r_info: ", h.extra_r);
        fio::write(io::STDOUT, "(A,5(I0,1X))", "   Extra_i_info: ", h.extra_i);
    }
    // A null output is skipped, so a caller can ask for just the fields it needs.
    if (order) *order = h.n;
    if (tag) *tag = h.header;
    if (extra_r) *extra_r = h.extra_r;
    if (extra_i) *extra_i = h.extra_i;
    if (access) *access = word;
    return true;
}

void origid_hash_init(db_hash& t) {
    // Whatever the table held before is discarded, so this must run before any ID is entered.
    t = db_hash{};
    dbh::init_db(t);
    // The width must stay equal to the length position_of pads its keys to, or the lookups would
    // miss.
    dbh::add_fields(t, "OrigID", "cha", static_cast<i4>(origid_bytes));
    dbh::add_fields(t, "ren", "int");
    // The index names a field, so it is set after the field has been added.
    dbh::set_index(t, "OrigID");
}

}  // namespace kx::relfile
