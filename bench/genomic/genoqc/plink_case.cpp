/*
 * Writes a drawn genotype case as a plink file set and turns such a set back into the context of a
 * timed run. The make side calls write_fam_bim once, then fills bed_rows marker by marker; the run
 * side calls set_plink_case before read_case_genotypes, which relies on the paths and pedigree
 * placed in the context. Failures travel as exceptions to driver_main, which case_main wraps
 * around both sides.
 */
#include "plink_case.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "../../common/driver_main.hpp"
#include "genomic/setup/genoqc_forms.hpp"

namespace kx::bench {

namespace {

/// The file opened for writing, or driver_failure with the system's reason.
std::ofstream output(const std::string& file, std::ios::openmode mode = std::ios::out) {
    std::ofstream f(file, mode);
    if (!f) throw driver_failure(file + ": cannot be written (" + std::strerror(errno) + ")");
    return f;
}

// Stream errors stick and close() flushes what is still buffered, so this one test after closing
// also catches any earlier failed write.
void close_whole(std::ofstream& f, const std::string& file) {
    f.close();
    if (!f) throw driver_failure(file + ": not written whole");
}

}  // namespace

void write_fam_bim(const std::string& dir, const std::vector<std::size_t>& sire, const std::vector<std::size_t>& dam,
                   const std::vector<std::size_t>& sex, std::size_t m, std::size_t chromosomes) {
    const std::string fam_file = dir + "/geno.fam", bim_file = dir + "/geno.bim";
    std::ofstream fam = output(fam_file);
    // Element 0 of the vectors is unused, so their size is the number of animals plus one.
    for (std::size_t a = 1; a < sire.size(); ++a)
        fam << "F " << a << ' ' << sire[a] << ' ' << dam[a] << ' ' << sex[a] << " -9\n";
    close_whole(fam, fam_file);
    std::ofstream bim = output(bim_file);
    // Integer division spreads the markers: with m = 100 and 22 chromosomes, marker 1 gets 1 + 0 =
    // 1 and marker 100 gets 1 + 2178 / 100 = 22.
    for (std::size_t j = 1; j <= m; ++j)
        bim << (1 + (j - 1) * chromosomes / m) << " m" << j << " 0 " << j * 1000 << " A C\n";
    close_whole(bim, bim_file);
}

// Four animals share a byte, rounded up: 5 animals take 2 bytes. file_ is declared before bed_, so
// the path is ready when the stream opens.
bed_rows::bed_rows(const std::string& dir, std::size_t n)
    : file_(dir + "/geno.bed"), bed_(output(file_, std::ios::binary)), row_((n + 3) / 4) {
    // The .bed signature, whose third byte marks SNP-major order.
    bed_.put(0x6c).put(0x1b).put(0x01);
}

void bed_rows::finish() { close_whole(bed_, file_); }

void bed_rows::set(std::size_t a, int g) {
    const unsigned bits = g < 0 ? 1u : g == 0 ? 0u : g == 1 ? 2u : 3u;
    // The bits are ORed in, so each animal may be set only once per row, and end_row() must zero
    // the buffer for the next marker. Animal 6 with g = 1 puts 2 << 2 = 8 into byte 1.
    row_[(a - 1) / 4] = static_cast<char>(row_[(a - 1) / 4] | (bits << (2 * ((a - 1) % 4))));
}

void bed_rows::end_row() {
    bed_.write(row_.data(), static_cast<std::streamsize>(row_.size()));
    std::fill(row_.begin(), row_.end(), 0);
}

void set_plink_case(grm::genomic_context& cx, const std::string& dir, bool with_parents) {
    folder_arg(dir);
    for (const char* ext : {".fam", ".bim", ".bed"}) readable_file(dir + "/geno" + ext);
    std::vector<i4> sire, dam;
    {
        std::ifstream fam(dir + "/geno.fam");
        std::string f, id, sx, ph;
        i4 s = 0, d = 0;
        while (fam >> f >> id >> s >> d >> sx >> ph) sire.push_back(s), dam.push_back(d);
    }
    const i4 n = static_cast<i4>(sire.size());
    if (n == 0) throw driver_failure(dir + "/geno.fam: no animal");
    cx.ped.ped = Mat<i4>(n, 4, 0);
    cx.ped.genid = Vec<i4>(n, 0);
    for (i4 i = 1; i <= n; ++i) {
        cx.ped.ped(i, 1) = i;
        if (with_parents) {
            // Parent numbers serve directly as pedigree rows, because write_fam_bim names the
            // animals 1..n in file order.
            cx.ped.ped(i, 2) = sire[static_cast<std::size_t>(i - 1)];
            cx.ped.ped(i, 3) = dam[static_cast<std::size_t>(i - 1)];
        }
        cx.ped.ped(i, 4) = i;
        cx.ped.genid(i) = i;
    }
    cx.ped.ngen = n;
    cx.genotypes.animal_status = Vec<i4>(n, 0);
    cx.opt.input.plink_binary = true;
    cx.opt.input.plink_bfile = dir + "/geno";
    cx.opt.input.snp_file = dir + "/geno.bed";
}

i4 read_case_genotypes(grm::genomic_context& cx) {
    // Standard output is never restored, which is why print_split reports on standard error.
    std::FILE* keep = std::freopen("/dev/null", "w", stdout);
    (void)keep;
    std::array<std::string, 6> formats;
    i4 nsnp = 0, col = 0, w = 0;
    grm::read_genotypes(-1, nsnp, col, w, formats, cx);
    return nsnp;
}

void print_split(const char* step, double read_seconds, double step_seconds) {
    std::fprintf(stderr, "read %.3f %s %.3f total %.3f\n", read_seconds, step, step_seconds, read_seconds + step_seconds);
}

int case_main(int argc, char** argv, const char* name, int (*make)(const std::string&, std::size_t, std::size_t, bool),
              int (*run)(const std::string&, bool), const char* make_word, const char* run_word) {
    std::vector<std::string> forms{"make DIR ANIMALS MARKERS"};
    if (make_word) forms.push_back(forms.front() + " " + make_word);
    forms.emplace_back("run DIR");
    if (run_word) forms.push_back(forms.back() + " " + run_word);
    return driver_main(argc, argv, name, forms, [&]() -> int {
        const std::string mode = argc > 1 ? argv[1] : "";
        // Whether the last argument, at `at`, is the word w.
        const auto ends_with = [&](int at, const char* w) { return w && argc == at + 1 && std::strcmp(argv[at], w) == 0; };
        // A sixth argument gets this far only if it equals make_word, so argc == 6 alone tells
        // make that the word was given.
        if (mode == "make" && (argc == 5 || ends_with(5, make_word)))
            return make(folder_arg(argv[2]), number_arg(argv[3], "ANIMALS"), number_arg(argv[4], "MARKERS"), argc == 6);
        if (mode == "run" && (argc == 3 || ends_with(3, run_word))) return run(argv[2], argc == 4);
        throw bad_command_line("");
    });
}

}  // namespace kx::bench
