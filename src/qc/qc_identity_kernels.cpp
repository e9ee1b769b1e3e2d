// Identity kernels: pairs of animals whose genotypes match over more than a threshold share
// of the markers called in both.
//
// The animals of set 1 are taken in blocks; inside a block the team shares the animals
// (dynamic schedule: in mode "S" the number of partners falls with i) and each animal's
// records are kept apart, then written in animal order.  So the output is that of one thread
// whatever the team, and a block bounds the memory the records take.
#include <omp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "genomic/gpack/gpack.hpp"
#include "genomic/gpack/gunpacked.hpp"
#include "qc/qc_genomic.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/threads.hpp"

namespace kx::qc {

namespace {

// Compares animals pair by pair and writes one line for each pair whose share of matching
// genotypes passes the threshold. The public functions differ in element type, accepted layout and
// progress text; the packed ones go through packed_kernel, the others through unpacked_kernel.
// Both turn the matrices into columns of animals and hand identity_frame a callback that counts
// one pair. The frame checks the mode and layout, shares out the work and writes the records; a
// refused call returns with a negative status, no pairs and no output.
enum class Progress { Elapsed, Checked, None };

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// The common frame.  count(i, j, matched, compared) counts one pair; cost = work of one pair.
template <class Count>
void identity_frame(i8 a1, i8 a2, bool layout_ok, char mode, r8 threshold, i8& pairs, int out, i4& status,
                    i4 threads, i8 cost, Progress progress, Count&& count) {
    // Zeroed ahead of the checks, so a refused call does not leave an old count behind.
    pairs = 0;
    const char m = upper(mode);
    // The mode is tested before the layout: when both are bad the status is -2, not -1.
    if (m != 'S' && m != 'D') {
        status = -2;
        return;
    }
    if (!layout_ok) {
        status = -1;
        return;
    }
    status = 0;
    const bool within = m == 'S';
    // Used only to choose the team size. Within one set of 4 animals there are 4 * 3 / 2 = 6
    // pairs; between sets of 4 and 5 there are 20.
    const i8 total_pairs = within ? a1 * (a1 - 1) / 2 : a1 * a2;
    // The cost is raised to at least 1, so that sets without rows do not turn the work estimate
    // into zero.
    const int team = threads < 2 ? 1 : threads_for(total_pairs * std::max<i8>(cost, 1), {.cap = threads});
    // A team gets 64 animals per thread: 8 threads take blocks of 512, one thread takes 256.
    const i8 block = team == 1 ? 256 : 64 * static_cast<i8>(team);
    const double start = omp_get_wtime();
    double last = start;
    i8 lines = 0;
    std::vector<std::string> records;
    for (i8 i0 = 1; i0 <= a1; i0 += block) {
        const i8 i1 = std::min(a1, i0 + block - 1);
        // Empties the texts of the block before and gives each animal its own string. Two threads
        // thus never append to the same one, and no lock is needed.
        records.assign(static_cast<std::size_t>(i1 - i0 + 1), std::string());
        i8 found = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) reduction(+ : found) if (team > 1)
        for (i8 i = i0; i <= i1; ++i) {
            std::string& rec = records[static_cast<std::size_t>(i - i0)];
            // Starting at i + 1 meets each unordered pair once and never compares an animal with
            // itself.
            for (i8 j = within ? i + 1 : 1; j <= a2; ++j) {
                i4 matched = 0, compared = 0;
                count(i, j, matched, compared);
                // A pair with nothing compared (0/0) is never above the threshold.
                if (compared == 0) continue;
                const r8 ratio = static_cast<r8>(matched) / static_cast<r8>(compared);
                // The comparison is strict: 3 matches out of 4 give 0.75, which a threshold of
                // 0.75 does not report.
                if (!(threshold < ratio)) continue;
                ++found;
                rec += fio::format("(4I10,F8.5)", i, j, matched, compared, ratio);
                rec += '\n';
            }
        }
        // From here on the block is finished and a single thread runs, so the total and the output
        // unit need no protection.
        pairs += found;
        for (const std::string& rec : records)
            if (!rec.empty()) io::write_lines(out, rec);
        const double now = omp_get_wtime();
        // The clock is read only between blocks, so the animals and pairs reported belong to
        // completed blocks.
        if (now - last > 60.0) {
            last = now;
            ++lines;
            if (progress == Progress::Elapsed)
                fio::write(io::STDOUT, "(A,I0,A,I0,A,I0,A)", "   elapsed ", lines, " min. ", i1, " checked, ", pairs,
                           " duplications found.");
            else if (progress == Progress::Checked)
                fio::write(io::STDOUT, "(A,I0,A,I0,A)", "   Checked ", i1, " individuals in ", 60 * lines,
                           " seconds.");
        }
    }
}

template <gpack::Word W>
void packed_kernel(const Mat<W>& s1, const Mat<W>& s2, char layout, char mode, r8 threshold, i8& pairs, int out,
                   i4& status, i4 threads, Progress progress) {
    // Only the words present in both sets are compared; the same number serves as the cost of a
    // pair.
    const i4 nw = static_cast<i4>(std::min(s1.rows(), s2.rows()));
    // Packed data are accepted only with animals in columns, layout T in either case.
    identity_frame(s1.cols(), s2.cols(), upper(layout) == 'T', mode, threshold, pairs, out, status, threads, nw,
                   progress, [&](i8 i, i8 j, i4& m, i4& c) {
                       gpack::identity_counts<W>(VecView<const W>(s1.col(i), nw), VecView<const W>(s2.col(j), nw), nw,
                                                 m, c);
                   });
}

template <gpack::Element T>
void unpacked_kernel(const Mat<T>& s1, const Mat<T>& s2, char layout, char mode, r8 threshold, i8& pairs, int out,
                     i4& status, i4 threads) {
    const char l = upper(layout);
    const bool rows = l == 'N';
    // With layout N the animals are rows, and the transposed view makes them columns for the
    // counting below. An unknown layout also gets a view here, but the frame refuses it before a
    // column is read.
    const MatView<const T> v1 = rows ? as_cview(s1).t() : as_cview(s1);
    const MatView<const T> v2 = rows ? as_cview(s2).t() : as_cview(s2);
    const i4 n = static_cast<i4>(std::min(v1.rows(), v2.rows()));
    identity_frame(v1.cols(), v2.cols(), l == 'T' || l == 'N', mode, threshold, pairs, out, status, threads, n,
                   Progress::Checked, [&](i8 i, i8 j, i4& m, i4& c) {
                       gpack::identity_counts<T>(n, v1.col(i), v2.col(j), m, c);
                   });
}

}  // namespace

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(const Mat<u4>& set1, const Mat<u4>& set2, char layout, char mode,
                                         r8 threshold, i8& pairs, int out, i4& status, i4 threads) {
    packed_kernel(set1, set2, layout, mode, threshold, pairs, out, status, threads, Progress::Elapsed);
}

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_64(const Mat<std::uint64_t>& set1, const Mat<std::uint64_t>& set2, char layout,
                                         char mode, r8 threshold, i8& pairs, int out, i4& status, i4 threads) {
    packed_kernel(set1, set2, layout, mode, threshold, pairs, out, status, threads, Progress::None);
}

// Does the same work on the same word type as QC_CHECK_GENOMIC_IDENTITY_KERNEL_32, but without
// progress lines.
void QC_CHECK_GENOMIC_IDENTITY_KERNEL_32_V1(const Mat<u4>& set1, const Mat<u4>& set2, char layout, char mode,
                                            r8 threshold, i8& pairs, int out, i4& status, i4 threads) {
    packed_kernel(set1, set2, layout, mode, threshold, pairs, out, status, threads, Progress::None);
}

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_INT8(const Mat<i1>& set1, const Mat<i1>& set2, char layout, char mode,
                                           r8 threshold, i8& pairs, int out, i4& status, i4 threads) {
    unpacked_kernel(set1, set2, layout, mode, threshold, pairs, out, status, threads);
}

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_REAL64(const Mat<r8>& set1, const Mat<r8>& set2, char layout, char mode,
                                             r8 threshold, i8& pairs, int out, i4& status, i4 threads) {
    unpacked_kernel(set1, set2, layout, mode, threshold, pairs, out, status, threads);
}

}  // namespace kx::qc
