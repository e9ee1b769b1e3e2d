// Principal components of G: the six largest eigenvalues, the first two components of
// every animal, per class of an extra-information file when given, and the plot scripts.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "dense/la_blas.hpp"
#include "genomic/apyg/detail/plot_files.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/apyg/spectra.hpp"
#include "params/params.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::grm {

namespace {

/// The classes of the extra-information file: per line its text and class number, and the
/// class texts in numbering order (order of first appearance).
struct class_table {
    // lines and seqno run in parallel, one entry per row of the file, and keys[seqno[r] - 1] gives
    // back the class text of row r. Numbers start at 1, as the plot script expects.
    std::vector<std::string> lines;
    std::vector<i4> seqno;
    std::vector<std::string> keys;
};

// The column limit is the size of the word buffer. A unit that tests false leaves the table empty,
// and the caller then stops on the row count unless the matrix has order 0.
class_table read_classes(const std::string& file, i4 col, i4 msg) {
    if (col < 1 || col > 20)
        stop(fio::list_text("ERROR: extra_info_pca: the class column must be 1 to 20; given", col));
    class_table t;
    std::map<std::string, i4> number;
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    int st = 0;
    o.iostat = &st;
    io::Unit u = io::Unit::open_free(file, o);
    std::string line;
    std::array<r4, 20> values{};
    std::array<std::string, 20> words;
    while (u && io::read_line(u, line) == io::ReadStatus::Ok) {
        if (line.size() > 1024) line.resize(1024);
        for (auto& w : words) w.clear();
        const int nw = params::nums2(line, values, words, 20);
        // A line with fewer words than col gets the empty text as its key, so such lines share one
        // class; dropping them would shift later rows to other animals.
        std::string key = nw >= col ? words[static_cast<std::size_t>(col - 1)] : std::string();
        // The candidate number is computed before keys grows, and emplace ignores it when the text
        // is already known: the texts B, A, B get the numbers 1, 2, 1 and keys holds B, A.
        auto [it, added] = number.emplace(key, static_cast<i4>(t.keys.size()) + 1);
        if (added) t.keys.push_back(key);
        t.seqno.push_back(it->second);
        t.lines.push_back(line);
    }
    if (msg >= 1)
        fio::print("number of rows from extra information file:", static_cast<i4>(t.lines.size()), "   items:",
                   static_cast<i4>(t.keys.size()));
    return t;
}

/// The class plot script: one series per class, titled by its text.
void write_class_script(const std::string& script, const std::string& data, std::string_view title,
                        const class_table& t, i4 pause) {
    std::string plot = detail::right_justified("plot ", 24);
    for (std::size_t k = 0; k < t.keys.size(); ++k) {
        const std::string key(text::trim(t.keys[k]));
        const std::string label = detail::plot_title(key).value_or("class " + std::to_string(k + 1));
        // Each series reads the whole data file; where the third column is not its number, 1/0 is
        // undefined and gnuplot draws no point. That column is the class number written by row in
        // pca_gmatrix, so the column order there and here must change together. A comma follows
        // each series but the last.
        plot += fio::format("(A,I0,3A)", " '" + data + "' u 1:(($3==", static_cast<i4>(k + 1),
                            " ) ? $2 : 1/0) w points pt 6 ps 1 t '", label, k + 1 < t.keys.size() ? "' , " : "' ");
    }
    io::write_file_whole(script, detail::text_out(), [&](int u) {
        fio::write(u, "(A)", std::string(title));
        io::write_text(u, plot);
        fio::write(u, "(A,1X,I0)", "pause", pause);
        fio::write_list(u, "exit");
    });
}

}  // namespace

void pca_gmatrix(const sparsem::densem& G, bool print, i4 msg, const snp_options& o, const genotype_state& genotypes,
                 clk::Stopwatch& stopwatch) {
    const i4 n = static_cast<i4>(G.x.rows());
    // MYEIGEN works in place and leaves the eigenvectors in the matrix, so it gets a copy and G
    // stays as it was.
    Mat<r8> V = G.x;
    std::vector<r8> W(static_cast<std::size_t>(n));
    clk::stopwatch_start("start", stopwatch);
    fio::print();
    fio::print("Calculating PCA ");
    if (n > 0) dense::MYEIGEN(V.data(), W.data(), n);
    r8 total = 0.0;
    for (r8 v : W) total += v;
    if (msg >= 1) fio::write(io::STDOUT, "(A,F10.2)", " Sum Eigenvalues", total);
    fio::print("First 6 PC");
    fio::print("         Eigenvalue  % Explained");
    for (i4 k = 1; k <= std::min(6, n); ++k) {
        // Eigenvalues come in ascending order, so the largest sit at the end: with n = 8, k = 1
        // reads W[7] and k = 6 reads W[2]. The percentage is of the sum over all n, not over the
        // six shown.
        const r8 l = W[static_cast<std::size_t>(n - k)];
        fio::write(io::STDOUT, "(A,I6,2G11.4)", "   PC:", k, l, 100.0 * l / total);
    }
    fio::print("  PCA elapsed time:", clk::stopwatch_read("stop", stopwatch));

    // PC1 and PC2 of animal i (PC2 is 0 for a matrix of order 1).
    auto pc1 = [&](i4 i) { return V(i, n); };
    auto pc2 = [&](i4 i) { return n >= 2 ? V(i, n - 1) : 0.0; };

    if (!o.extra_info_pca) {
        io::write_file_whole("pc1vspc2", detail::text_out(), [&](int u) {
            for (i4 i = 1; i <= n; ++i) fio::write_list(u, pc1(i), pc2(i));
        });
        io::write_file_whole("f2", detail::text_out(), [&](int u) {
            fio::write(u, "(A)", "set title '  PC1 vs PC2'");
            fio::write_list(u, "set nokey");
            fio::write(u, "(2A)", detail::right_justified("plot 'pc1vspc2'", 24), " using 1:2 w points pt 6 ps .5 t '");
            fio::write(u, "(A,1X,I0)", "pause", o.graphics_pause);
            fio::write_list(u, "exit");
        });
        if (print) detail::start_plot("f2");
        return;
    }

    const class_table t = read_classes(std::string(text::trim(o.extra_info_pca_file)), o.extra_info_pca_col, msg);
    // Rows are paired with animals by position alone, and row below indexes the table by animal
    // number, so a different count must end the run here.
    if (static_cast<i4>(t.lines.size()) != n)
        stop(fio::list_text(
            "Error number of rows from extra information file for PCA does not match number of Genotyped Animals"));
    const Vec<i4>& flags = genotypes.animal_status;
    // An animal beyond the end of the status array, or any animal when the array is empty, counts
    // as status 0 and is thus written to the first file.
    auto flag = [&](i4 i) { return flags.size() >= i ? flags(i) : 0; };
    auto row = [&](i4 i) {
        return fio::format("(2(G11.4,1X),2(I0,1X),A)", pc1(i), pc2(i), t.seqno[static_cast<std::size_t>(i - 1)], flag(i),
                           std::string(text::trim(t.lines[static_cast<std::size_t>(i - 1)]))) +
               "\n";
    };
    io::write_file_whole("pc1vspc2t", detail::text_out(), [&](int u) {
        std::string block;
        // Only status 0 goes to this file; the _all file below takes every animal, with the status
        // in column 4 to tell them apart.
        for (i4 i = 1; i <= n; ++i)
            if (flag(i) == 0) block += row(i);
        io::write_lines(u, block);
    });
    if (o.plotpca_all)
        io::write_file_whole("pc1vspc2t_all", detail::text_out(), [&](int u) {
            std::string block;
            for (i4 i = 1; i <= n; ++i) block += row(i);
            io::write_lines(u, block);
        });
    write_class_script("f3", "pc1vspc2t", "set title '  PC1 vs PC2'", t, o.graphics_pause);
    if (print) detail::start_plot("f3");
    if (o.plotpca_all) {
        write_class_script("f4", "pc1vspc2t_all", "set title '  PC1 vs PC2 (included removed individuals)'", t,
                           o.graphics_pause);
        if (print) detail::start_plot("f4");
    }
}

}  // namespace kx::grm
