// Histogram of a vector in equal classes, with the data file and plot script for the
// outside plotting program.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "genomic/apyg/detail/plot_files.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/apyg/spectra.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::grm {

void histogram_gnuplot(VecView<const r8> x, std::string_view title, bool plot, std::optional<i4> classes,
                       std::optional<i4> lo_given, std::optional<i4> hi_given, std::optional<i4> width,
                       i4 graphics_pause, spectra_state& spectra) {
    if (classes) spectra.histogram_classes = *classes;
    const i4 nc = spectra.histogram_classes;
    const i8 n = x.size();
    r8 xmin = std::numeric_limits<r8>::max(), xmax = -std::numeric_limits<r8>::max(), sum = 0.0;
    // A NaN fails both comparisons and leaves the bounds alone, but it does enter the sum and
    // makes the mean NaN.
    for (i8 k = x.lb(); k <= x.ub(); ++k) {
        xmin = std::min(xmin, x(k));
        xmax = std::max(xmax, x(k));
        sum += x(k);
    }
    r8 lo = xmin, hi = xmax;
    // The upper bound decides: with it both bounds come from the caller, a missing lower one being
    // 0; a lower bound alone is ignored and the extremes of the data stand.
    if (hi_given) {
        lo = static_cast<r8>(lo_given.value_or(0));
        hi = static_cast<r8>(*hi_given);
        fio::print("max given", *hi_given, "max in vector", xmax);
        fio::print("min given", lo_given.value_or(0), "min in vector", xmin);
    }
    // A given width replaces the division, and hi then has no influence on the classes. Otherwise
    // bounds 0 and 10 with 5 classes give a width of 2.
    const r8 w = width ? static_cast<r8>(*width) : (hi - lo) / nc;

    fio::write(io::STDOUT, "(/,2A)", " Frequency - ", std::string(title));
    fio::write(io::STDOUT, "(A,1X,I6,1X,4(/,A,1X,F10.3,1X),/,A,I6)", "    N:     ", static_cast<i4>(n), "    Mean:  ",
               n > 0 ? sum / static_cast<r8>(n) : 0.0, "    Min:   ", lo, "    Max:   ", hi, "    Range: ", w,
               "    Class: ", nc);

    // One row more than there are classes, holding the right edge of the last class; its count
    // stays 0. With nc at or below 0 that row is the only one.
    const i4 rows = std::max(nc, 0) + 1;
    std::vector<r8> b(static_cast<std::size_t>(rows));
    std::vector<i4> count(static_cast<std::size_t>(rows), 0);
    for (i4 j = 0; j < rows; ++j) b[static_cast<std::size_t>(j)] = j == 0 ? lo : lo + j * w;  // b(0) = lo for any w
    if (nc >= 1) {
        for (i8 k = x.lb(); k <= x.ub(); ++k) {
            const r8 v = x(k);
            i4 cls = -1;
            // Classes are closed on the left and open on the right. With edges 0, 2, 4, 6, 8, 10
            // the value 4 goes to index 2, while 10 matches none here and is put in the last class
            // below, as are larger values; values under lo join the first.
            for (i4 j = 0; j < nc && cls < 0; ++j)
                if (b[static_cast<std::size_t>(j)] <= v && v < b[static_cast<std::size_t>(j) + 1]) cls = j;
            if (cls < 0 && v < b[0]) cls = 0;
            if (cls < 0 && v >= b[static_cast<std::size_t>(nc)]) cls = nc - 1;
            if (cls >= 0) ++count[static_cast<std::size_t>(cls)];  // a NaN fits no class
        }
    }

    std::string table;
    for (i4 k = 1; k <= rows; ++k) {
        table += fio::format("(I8,G12.4,I8)", k, b[static_cast<std::size_t>(k - 1)], count[static_cast<std::size_t>(k - 1)]);
        table.push_back('\n');
    }
    if (plot) io::write_file_whole("histout", detail::text_out(), [&](int u) { io::write_lines(u, table); });
    fio::print();
    fio::write(io::STDOUT, "(A8,A12,A8)", "#Class", "Class", "Count");
    io::write_lines(io::STDOUT, table);
    fio::print();
    if (!plot) return;

    const std::optional<std::string> t = detail::plot_title(title);
    io::write_file_whole("f1", detail::text_out(), [&](int u) {
        fio::write(u, "(3A)", "set title '", t.value_or(""), " - Histogram '");
        fio::write_list(u, "set nokey");
        // The boxes stand at column 2, the lower edge, with column 3, the count, as height;
        // histout is already written by now.
        fio::write(u, "(2A)", detail::right_justified("plot 'histout'", 24), " using 2:3 w boxes");
        fio::write(u, "(A,1X,I0)", "pause", graphics_pause);
        fio::write_list(u, "exit");
    });
    detail::start_plot("f1");
}

}  // namespace kx::grm
