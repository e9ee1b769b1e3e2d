// The genomic identity check: pairs of genotyped animals with the same genotypes, within the
// marker file or between it and a second one, over all markers or a subset.
#include <sys/stat.h>

#include <string>

#include "genomic/gpack/gpack.hpp"
#include "qc/detail/qc_files.hpp"
#include "qc/qc_genomic.hpp"
#include "qc/qc_steps.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

void out(std::string_view line) { io::write_text(io::STDOUT, line); }
using detail::quoted;
std::string num(long long v) { return text::itoa(v); }
// Seven decimals in nine characters: 0.99 becomes "0.9900000".
std::string threshold_text(r8 t) { return fio::format("(F9.7)", t); }

i4 count_true(const Vec<i4>& m) {
    i4 n = 0;
    for (i4 v : m) n += is_true(v) ? 1 : 0;
    return n;
}

/// Storage of a record in bytes.
r8 storage_bytes(const qc_context& r) {
    // Bytes per element are 8, 1 and 4. Storages not in use are empty and add nothing, so no case
    // distinction is needed.
    return static_cast<r8>(r.genotypes_real64.size()) * 8 + static_cast<r8>(r.genotypes_int8.size()) +
           static_cast<r8>(r.genotypes_pack32.size()) * 4;
}

/// Runs the kernel of the first record's storage on the two records.
void run_kernel(const qc_context& s, const qc_context& a, const qc_context& b, char mode, i8& pairs, int scratch,
                i4& status) {
    // The storage of s chooses the kernel, so a and b must hold their genotypes in that same
    // storage. Any name other than real64 and int8 means packed. 'N' goes with animals in rows,
    // 'T' with markers in rows.
    const std::string storage(text::trim(s.storage));
    if (storage == "real64")
        QC_CHECK_GENOMIC_IDENTITY_KERNEL_REAL64(a.genotypes_real64, b.genotypes_real64, 'N', mode,
                                                s.identity_threshold, pairs, scratch, status);
    else if (storage == "int8")
        QC_CHECK_GENOMIC_IDENTITY_KERNEL_INT8(a.genotypes_int8, b.genotypes_int8, 'T', mode, s.identity_threshold,
                                              pairs, scratch, status);
    else
        QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(a.genotypes_pack32, b.genotypes_pack32, 'T', mode, s.identity_threshold,
                                            pairs, scratch, status, s.num_threads);
}

/// Removes an older result file of the identity step: a regular file, or a link (never the
/// file it points to).  Anything else of that name (a directory, a device) is not a result
/// file: it is left as it is, with a warning.
void remove_older_result(const qc_context& s, const std::string& name) {
    struct stat st;
    // lstat() looks at a link itself; stat() would follow it and judge the file it points to.
    if (::lstat(name.c_str(), &st) != 0) return;  // none
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        io::remove_file(name);
        return;
    }
    qc_message("   [Warning] " + quoted(name) + " is not a regular file; it is left as it is.", s.screen_level,
               s.log_channel);
}

/// Original ID of animal `position` of a record, trimmed.
std::string id_of(const qc_context& r, i4 position) { return std::string(text::trim(qc_animal_id_text(position, r))); }

}  // namespace

// Copies the genotypes of the marked markers, for all animals, in the storage of the source. Only
// the storage name and one matrix of the subset are set: animal IDs and counts must still be taken
// from the source.
void qc_subset_genotypes(const qc_context& source, qc_context& subset, const Vec<i4>& mask) {
    const i4 k = count_true(mask);
    const i4 n = source.n_genotyped;
    // Source positions of the chosen markers, counted from 1 and ascending: a mask with markers 2
    // and 4 set gives {2, 4}. Marker c of the subset is marker kept[c - 1] of the source.
    std::vector<i4> kept;
    kept.reserve(static_cast<std::size_t>(k));
    for (i4 j = 1; j <= static_cast<i4>(mask.size()); ++j)
        if (is_true(mask(j))) kept.push_back(j);
    const std::string storage(text::trim(source.storage));
    subset.storage = source.storage;
    if (storage == "real64") {
        subset.genotypes_real64 = Mat<r8>(n, k, 5.0);
        // Animals are in rows here, and the inner loop runs down one marker column. In the int8
        // branch the indices are swapped.
        for (i4 c = 1; c <= k; ++c)
            for (i4 a = 1; a <= n; ++a)
                subset.genotypes_real64(a, c) = source.genotypes_real64(a, kept[static_cast<std::size_t>(c - 1)]);
    } else if (storage == "int8") {
        subset.genotypes_int8 = Mat<i1>(k, n, i1{5});
        for (i4 a = 1; a <= n; ++a)
            for (i4 c = 1; c <= k; ++c)
                subset.genotypes_int8(c, a) = source.genotypes_int8(kept[static_cast<std::size_t>(c - 1)], a);
    } else {
        const i4 words_in = source.words_per_animal;
        // A 32-bit word holds 16 genotypes: 16 markers need 1 word, 17 need 2. An empty subset
        // still gets one word, so the matrix has a row.
        const i4 words_out = k > 0 ? (k - 1) / 16 + 1 : 1;
        subset.genotypes_pack32 = Mat<u4>(words_out, n, 0u);
        // Work arrays for one animal, reused for all. They have at least one element even when
        // there are no markers.
        std::vector<gpack::g1> values(static_cast<std::size_t>(std::max(source.n_markers, 1)));
        std::vector<gpack::g1> picked(static_cast<std::size_t>(std::max(k, 1)));
        for (i4 a = 1; a <= n; ++a) {
            // Genotypes share words, so a marker cannot be copied on its own: each animal is
            // unpacked, picked from and packed again.
            gpack::unpack_genotypes_32(source.n_markers, VecView<gpack::g1>(values.data(), source.n_markers),
                                       words_in, VecView<const gpack::w32>(source.genotypes_pack32.col(a), words_in));
            for (i4 c = 1; c <= k; ++c)
                picked[static_cast<std::size_t>(c - 1)] = values[static_cast<std::size_t>(kept[c - 1] - 1)];
            gpack::pack_genotypes_32(k, VecView<const gpack::g1>(picked.data(), k), words_out,
                                     VecView<gpack::w32>(subset.genotypes_pack32.col(a), words_out));
        }
    }
}

// The kernel compares the animals and leaves the pairs it finds in a scratch file. They are read
// back at the end and written with the original IDs, once their number is known.
void qc_check_genomic_identity(qc_context& s) {
    if (!detail::checks_identity(s)) return;
    const i4 sl = s.screen_level, log = s.log_channel;
    qc_message("Check identical genotypes among genotyped animals", sl, log, 1);
    const bool file_mode = text::trim(s.identity_subset_mode) == "file";
    if (s.dry_run) {
        out("  (Dry run) Check identical genotypes.");
        out("            Identical genotypes will be saved to a file " + quoted(s.identity_file) + ".");
        if (file_mode)
            out("            A subset of markers, defined with the file " + quoted(s.identity_subset_file) +
                " will be used for the check.");
        else if (s.identity_random_markers > 0)
            out("            A subset of markers (" + num(s.identity_random_markers) + " will be used for the check.");
        out("            Threshold = \"" + threshold_text(s.identity_threshold) + "\".");
        return;
    }
    const bool two_files = !text::trim(s.identity_marker_file).empty();
    // Stays empty unless a second marker file is given.
    qc_context second;
    if (two_files) {
        qc_timer("start", s.timer);
        const std::string rule(76, '-');
        qc_message(rule, sl, log, 1);
        qc_message("* Reading secondary marker file " + quoted(s.identity_marker_file) + ":", sl, log);
        i4 st = 0;
        qc_read_secondary_genomic_data(s, second, st);
        qc_message(rule, sl, log);
        qc_explain_error(s, "qc_read_secondary_genomic_data", st);
    }
    // Within a single file the second record is s itself, so the code below can look up the
    // partner of a pair in other in both cases.
    const qc_context& other = two_files ? second : s;
    const char mode = two_files ? 'D' : 'S';

    io::OpenOpts so;
    so.status = io::Status::Scratch;
    // Carries the pairs from the kernel to the result file, so they need not be held in memory.
    io::Unit scratch = io::Unit::open_free("", so);
    qc_timer("start", s.timer);
    qc_message("* Genomic identity checks:", sl, log, 1);
    if (two_files) {
        qc_message("   comparison between two files", sl, log);
        qc_message("   number of genotyped animals = " + num(s.n_genotyped) + " vs " + num(other.n_genotyped), sl, log);
    } else {
        qc_message("   comparison among animals within the same genomic data", sl, log);
        qc_message("   number of genotyped animals = " + num(s.n_genotyped), sl, log);
    }
    qc_message("   number of threads           = " + num(s.num_threads), sl, log);
    qc_message("   threshold of identity       = " + threshold_text(s.identity_threshold), sl, log);

    bool use_subset = false;
    if (file_mode) {
        i4 lines = 0, st = 0;
        qc_count_line(s.identity_subset_file, lines, sl, st, -1);
        qc_explain_error(s, "qc_count_line", st, qc_failed_open(s.identity_subset_file));  // its one failure: the open
        // The subset must have at least one marker and fewer than all. Its line count replaces the
        // number of random markers, so that the messages and the check of the mask below serve
        // both kinds of subset.
        if (lines > 0 && lines < s.n_markers) {
            s.identity_random_markers = lines;
            use_subset = true;
        } else {
            qc_explain_error(s, "qc_check_genomic_identity", 252);
        }
    } else {
        // A random subset as large as the marker set, or larger, is no subset: all markers are
        // then compared.
        use_subset = s.identity_random_markers > 0 && s.identity_random_markers < s.n_markers;
    }

    // Held in 64 bits because pairs grow with the square of the animals: 100000 animals form
    // 4999950000 pairs, beyond a 32-bit integer.
    i8 pairs = 0;
    i4 status = 0;
    if (use_subset) {
        // One entry per marker of the first file. The same mask is applied to the second file, so
        // a position must stand for the same marker in both.
        Vec<i4> mask(s.n_markers, qc_false);
        if (file_mode) {
            qc_message("   using only user-supplied samples (" + num(s.identity_random_markers) + " markers)", sl, log);
            i4 count = 0, st = 0;
            // With a map file the entries of the list are looked up in the map; without one they
            // are taken as marker positions.
            if (s.map_file_given) {
                qc_message("   Check the map file", sl, log);
                qc_mark_markers_by_map_entry(s.identity_subset_file, s.map_file, s.map_has_header, s.n_markers, mask,
                                             count, sl, st, log);
            } else {
                qc_mark_markers_by_position(s.identity_subset_file, s.n_markers, mask, count, 0, st, log);
            }
            // The subset file is a marker list: a list or a map that cannot be opened is said as for the user's lists.
            if (st == -1 || st == -2)
                qc_explain_error(s, "qc_additional_file_checks", st, qc_failed_open({s.identity_subset_file, s.map_file}));
            if (st != 0) qc_explain_error(s, "qc_check_genomic_identity", 254);
        } else {
            qc_message("   using only random samples (" + num(s.identity_random_markers) + " markers)", sl, log);
            qc_random_subset(mask, s.identity_random_markers);
        }
        const i4 marked = count_true(mask);
        // Each line of a subset file must mark a marker of its own. If 500 lines name one marker
        // twice, only 499 are marked and the numbers differ.
        if (marked != s.identity_random_markers) {
            fio::print(marked, s.identity_random_markers);
            qc_explain_error(s, "qc_check_genomic_identity", 253);
        }
        // These records live only to the end of this block and hold genotypes alone; the IDs for
        // the result file come from s and other.
        qc_context sub1, sub2;
        qc_subset_genotypes(s, sub1, mask);
        if (detail::run_writes(s, detail::qc_output::identity_markers)) {
            qc_message("   saving marker IDs used in the identity checks", sl, log);
            detail::OutFile f(s, detail::qc_output::identity_markers);
            if (detail::output_ready(f, s)) {
                // Writes the positions of the markers used, one per line, which also records what
                // a random draw has chosen.
                for (i4 j = 1; j <= s.n_markers; ++j)
                    if (is_true(mask(j))) io::write_text(f, num(j));
                f.commit();
            }
        }
        if (two_files) qc_subset_genotypes(other, sub2, mask);
        // Memory of the copies alone, as the full genotypes stay loaded. For 1000 markers and 2000
        // animals in packed form that is 63 words * 4 bytes * 2000 = 504000 bytes, or 0.48 MB.
        const r8 bytes = storage_bytes(sub1) + (two_files ? storage_bytes(sub2) : 0.0);
        qc_message("   additional memory usage     = " + std::string(text::strip(qc_real_to_text(bytes / 1048576.0))) +
                       " MB",
                   sl, log);
        // For a single file the subset is passed twice, just as s is in the branch without a
        // subset.
        run_kernel(s, sub1, two_files ? sub2 : sub1, mode, pairs, scratch, status);
    } else {
        run_kernel(s, s, other, mode, pairs, scratch, status);
    }
    // Taken before the result is written, so the elapsed time reported last does not include the
    // output.
    const r8 seconds = qc_timer("end", s.timer);
    qc_explain_error(s, "qc_check_genomic_identity", status);
    qc_message("   number of identical pairs   = " + num(pairs), sl, log);

    // The result file holds this run's pairs only: when none is found, an older one is removed.
    const std::string name = detail::output_name(s, detail::qc_output::identity);
    if (pairs == 0) {
        remove_older_result(s, name);
    } else {
        qc_message("   [Warning] animals with the identical genotypes found.", sl, log);
        qc_message("   [Warning] See the file " + quoted(s.identity_file) + " for details.", sl, log);
        // The scratch file must be read from its start, since the kernel has just written to it.
        io::rewind(scratch);
        detail::OutFile f(s, detail::qc_output::identity);
        if (!f.ok()) qc_explain_error(s, "qc_write_identity_file", -1, f.failure());
        // Seven titles, each followed by one blank: the line ends in a blank.
        std::string titles;
        for (std::string_view t : {"GenID1", "GenID2", "OrigID1", "OrigID2", "#match", "#compared", "ratio"})
            titles.append(t).append(" ");
        io::write_text(f, titles);
        for (;;) {
            i4 i = 0, j = 0, matched = 0, compared = 0;
            r8 ratio = 0;
            // Reading stops at the first record that cannot be read, normally the end of the file.
            // The number of pairs is not used as a limit.
            if (fio::read_list(scratch, i, j, matched, compared, ratio) != io::ReadStatus::Ok) break;
            // Animal i belongs to the first record and j to the other, which matters with two
            // files. The ratio is computed again from the counts, 990 of 1000 giving 0.99000; the
            // one read from the scratch file is not used.
            fio::write(f, "(I0,1X,I0,TR1,A,TR1,A,TR1,I0,TR1,I0,F8.5)", i, j, id_of(s, i), id_of(other, j), matched,
                       compared, static_cast<r8>(matched) / static_cast<r8>(compared));
        }
        f.commit();
    }
    qc_message("   elapsed time                = " + std::string(text::strip(qc_real_to_text(seconds))) + " sec.", sl,
               log);
}

}  // namespace kx::qc
