// Build queries, the common-value test and the text histogram of ZETQON.
#include <spawn.h>
#include <sys/types.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "genomic/gfile/gzip_layer.hpp"
#include "qc/detail/qc_files.hpp"
#include "qc/qc_utils.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/plot_script.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

// POSIX leaves the declaration of environ to the program; start_plot() passes it on so that the
// child gets the same environment.
extern char** environ;

namespace kx::qc {

// Settled when this file is compiled: compilers define _OPENMP only when OpenMP is switched on.
bool qc_openmp_supported() {
#ifdef _OPENMP
    return true;
#else
    return false;
#endif
}

void qc_zlib_version(bool& available, std::string& version) {
    version = gfile::zlib_version_string();
    // An empty text, or one starting with "0" or a blank, means no library: "1.2" is available,
    // "0" is not.
    available = !version.empty() && version[0] != '0' && version[0] != ' ';
}

bool qc_zlib_available() {
    bool a = false;
    std::string v;
    qc_zlib_version(a, v);
    return a;
}

// Compares every pair, so the cost is the product of the two lengths. An empty list gives false.
bool qc_any_common(std::span<const i4> a, std::span<const i4> b) {
    for (i4 x : a)
        for (i4 y : b)
            if (x == y) return true;
    return false;
}

// One shared state for the whole program, created at the first call; a class count stored in it
// stays for later calls.
histogram_state& default_histogram() {
    static histogram_state s;
    return s;
}

namespace {

/// Starts the plot program on the script in the background, without a shell.
void start_plot(const char* script) {
    pid_t pid = 0;
    char prog[] = "gnuplot";
    std::string arg(script);
    // The argument list needs writable strings and a closing null pointer, hence the local copies.
    // The call does not wait for the plot program, and a failed start is ignored.
    char* argv[] = {prog, arg.data(), nullptr};
    (void)posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ);
}

}  // namespace

void qc_histogram(std::span<const r8> values, std::string_view title, bool save, std::optional<i4> classes,
                  std::optional<i4> lower, std::optional<i4> upper, std::optional<i4> width, histogram_state& st) {
    // A class count given once is kept in st for later calls without one. Values below 1 are
    // treated as one class, which also avoids a division by zero for the class width.
    if (classes) st.classes = *classes;
    const i4 c = std::max(st.classes, 1);
    const i8 n = static_cast<i8>(values.size());
    r8 lo = 0, hi = 0, sum = 0;
    // With an upper limit the range is the caller's, and a missing lower limit is 0. Otherwise it
    // spans the data; without data it stays 0 to 0.
    if (upper) {
        lo = static_cast<r8>(lower.value_or(0));
        hi = static_cast<r8>(*upper);
    } else if (n > 0) {
        lo = std::numeric_limits<r8>::infinity();
        hi = -lo;
        for (r8 x : values) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    }
    for (r8 x : values) sum += x;
    const r8 w = width ? static_cast<r8>(*width) : (hi - lo) / c;

    fio::write(io::STDOUT, "(/,2A)", " Frequency - ", title);
    fio::write(io::STDOUT, "(A,1X,I6,1X,4(/,A,1X,F10.3,1X),/,A,I6)", "    N:     ", n, "    Mean:  ",
               n > 0 ? sum / static_cast<r8>(n) : 0.0, "    Min:   ", lo, "    Max:   ", hi, "    Range: ", w,
               "    Class: ", c);

    // c classes have c + 1 boundaries: lo = 0, hi = 10 and c = 5 give a width of 2 and the
    // boundaries 0, 2, 4, 6, 8, 10.
    std::vector<r8> b(static_cast<std::size_t>(c) + 1);
    std::vector<i4> count(static_cast<std::size_t>(c) + 1, 0);
    for (i4 k = 1; k <= c + 1; ++k) b[static_cast<std::size_t>(k - 1)] = lo + (k - 1) * w;
    for (r8 x : values) {
        if (std::isnan(x)) continue;
        i4 k = 1;
        // Classes include their lower boundary only, so 4 falls in class 3 of the example above.
        // Values at or above the last boundary go into the last class, values below the first into
        // class 1; nothing is dropped for being out of range.
        if (x >= b[static_cast<std::size_t>(c)]) {
            k = c;
        } else {
            while (k < c && !(b[static_cast<std::size_t>(k - 1)] <= x && x < b[static_cast<std::size_t>(k)])) ++k;
            if (x < b[0]) k = 1;
        }
        ++count[static_cast<std::size_t>(k - 1)];
    }

    // The title goes inside a single-quoted string of the plot script: text that the
    // script must not carry is refused before anything is written.
    const std::optional<std::string> script_title = save ? plot::script_text(title) : std::nullopt;
    if (save && !script_title)
        kx::stop("ERROR: The histogram title cannot go into a plot script (a backslash, \"!\", a backquote or a "
                 "line end): " + std::string(title));
    std::optional<detail::OutFile> out;
    if (save) {
        out.emplace("histout");
        if (!out->ok()) kx::stop("ERROR: " + qc_with_reason("The file \"histout\" cannot be written.", out->failure()));
    }
    fio::write(io::STDOUT, "(A)", "");
    fio::write(io::STDOUT, "(A8,A12,A8)", "#Class", "Class", "Count");
    // The extra row shows the last boundary; its count is always 0.
    for (i4 k = 1; k <= c + 1; ++k) {
        const std::string line = fio::format("(I8,G12.4,I8)", k, b[static_cast<std::size_t>(k - 1)],
                                             count[static_cast<std::size_t>(k - 1)]);
        if (out) io::write_text(*out, line);
        io::write_text(io::STDOUT, line);
    }
    fio::write(io::STDOUT, "(A)", "");
    if (!out) return;
    // The data file is committed before the script that reads it is written, and the plot program
    // starts only after both.
    out->commit();

    detail::OutFile script("f1");
    if (!script.ok()) kx::stop("ERROR: " + qc_with_reason("The file \"f1\" cannot be written.", script.failure()));
    fio::write(script, "(3A)", "set title '", *script_title, " - Histogram '");
    fio::write_list(script, "set nokey");
    // Column 2 of the data file is the lower boundary of a class, column 3 its count.
    fio::write(script, "(A24,A)", "plot 'histout'", " using 2:3 w boxes");
    fio::write(script, "(A,1X,I0)", "pause", 0);
    fio::write_list(script, "exit");
    script.commit();
    start_plot("f1");
}

}  // namespace kx::qc
