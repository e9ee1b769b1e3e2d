// Genotype reading: the marker text file (integer codes or real gene contents), PLINK text
// and binary input, into Z, Zt or the packed APY columns; the small helpers of the module.
// The layout scan, read formats and code checks of the marker file are in snp_text.cpp.
//
// The files themselves are read by genomic/gfile (the whole marker file into one byte per
// genotype, .ped lines, .bed rows and the whole .bed into packed words); what is done here
// is the choice of store, the recodings and checks, and the lines checks: a genotype input
// must hold exactly one line (a .bed one row per marker) for each XrefID line.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "genomic/apy/apy.hpp"
#include "genomic/gfile/gfile.hpp"
#include "genomic/gfile/gfile_plink.hpp"
#include "genomic/genoqc/detail/geno_codes.hpp"
#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/g_panels.hpp"
#include "genomic/genoqc/genoqc.hpp"
#include "params/fileutil.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/platform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

namespace kx::grm {

using gpack::g1;

namespace detail {

namespace {

/// Words of one animal's packed column.
i8 packed_words(i8 nsnp) { return gpack::words_per_animal(static_cast<i4>(nsnp), 4); }

/// The packed store of g: stops when its extents differ from ngen and nsnp.
void check_packed(const genotype_state& g, i8 ngen) {
    if (g.packed.rows() != packed_words(g.nsnp) || g.packed.cols() != ngen)
        stop(fio::list_text("packed genotypes of", g.packed.rows(), "x", g.packed.cols(), "words do not match", ngen,
                            "animals and", g.nsnp, "markers"));
}

/// dst := the value of every packed code by its marker's table (value(j, code), four entries a
/// marker), in the layout in use.  A thread writes whole blocks of markers (Z) or animals (Zt).
void decode_packed(const Mat<gpack::w32>& packed, const std::vector<r8>& value, bool per_marker, const zview& z) {
    constexpr i8 k = gpack::codes_per_word<gpack::w32>;
    const i8 n = z.ngen, m = z.nsnp, nw = packed.rows();
    const gpack::w32* words = packed.data();
    auto table = [&](i8 j) { return value.data() + (per_marker ? 4 * (j - 1) : 0); };
    if (z.t) {
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(n * m))
        for (i8 i = 0; i < n; ++i) {
            r8* row = z.p + i * m;
            const gpack::w32* col = words + i * nw;
            for (i8 w = 0; w < nw; ++w) {
                const gpack::w32 x = col[w];
                const i8 j0 = w * k, j1 = std::min(m, j0 + k);
                for (i8 j = j0; j < j1; ++j) row[j] = table(j + 1)[(x >> (2 * (j - j0))) & 3u];
            }
        }
        return;
    }
#pragma omp parallel num_threads(kx::threads_for(n * m))
    {
        std::vector<gpack::w32> buf(static_cast<std::size_t>(animal_block));
#pragma omp for schedule(static)
        for (i8 w = 0; w < nw; ++w) {
            const i8 j0 = w * k, j1 = std::min(m, j0 + k);
            for (i8 i0 = 0; i0 < n; i0 += animal_block) {
                const i8 i1 = std::min(n, i0 + animal_block);
                for (i8 i = i0; i < i1; ++i) buf[static_cast<std::size_t>(i - i0)] = words[i * nw + w];
                for (i8 j = j0; j < j1; ++j) {
                    const r8* t = table(j + 1);
                    const unsigned shift = static_cast<unsigned>(2 * (j - j0));
                    r8* col = z.p + j * n;
                    for (i8 i = i0; i < i1; ++i) col[i] = t[(buf[static_cast<std::size_t>(i - i0)] >> shift) & 3u];
                }
            }
        }
    }
}

}  // namespace

zview genotype_store(genotype_state& g, i4 ngen, bool transposed) {
    if (!g.matrix_pending) return genotype_view(g, ngen, transposed);
    check_packed(g, ngen);
    zview z;
    z.ngen = ngen;
    z.nsnp = g.nsnp;
    z.t = transposed;
    z.codes = &g.packed;
    return z;
}

void build_genotype_matrix(genotype_state& g, i4 ngen, bool transposed) {
    if (!g.matrix_pending) return;
    const i8 n = ngen, m = g.nsnp;
    check_packed(g, n);
    // The value of each code: code 0 missing, 1 two copies, 2 none, 3 one.
    std::vector<r8> value;
    if (g.centre_pending) {
        value = panel_code_values(g, nullptr);
    } else {
        value = {static_cast<r8>(g.missing_code), 2.0, 0.0, 1.0};
    }
    zview z;
    z.ngen = n;
    z.nsnp = m;
    z.t = transposed;
    Mat<r8>& dst = z.t ? g.Zt : g.Z;
    (z.t ? g.Z : g.Zt) = Mat<r8>();
    platform::resize_huge(dst, z.t ? m : n, z.t ? n : m, 0.0);
    z.p = dst.data();
    decode_packed(g.packed, value, g.centre_pending, z);
    g.matrix_pending = false;
    if (g.centre_pending) {
        // Centred: the codes have served their last use.
        g.centre_pending = false;
        g.packed = Mat<gpack::w32>();
        g.centre_twop = g.centre_scale = g.centre_weight = Vec<r8>();
    }
}

zview genotype_view(genotype_state& g, i4 ngen, bool transposed) {
    build_genotype_matrix(g, ngen, transposed);
    zview z;
    z.ngen = ngen;
    z.nsnp = g.nsnp;
    z.t = transposed;
    Mat<r8>& m = z.t ? g.Zt : g.Z;
    const i8 rows = z.t ? z.nsnp : z.ngen, cols = z.t ? z.ngen : z.nsnp;
    if (m.rows() != rows || m.cols() != cols)
        stop(fio::list_text("genotype matrix of", m.rows(), "x", m.cols(), "does not match", z.ngen, "animals and",
                            z.nsnp, "markers"));
    z.p = m.data();
    return z;
}

Mat<gpack::w32> pack_genotype_matrix(const zview& z) {
    const i4 nw = gpack::words_per_animal(static_cast<i4>(z.nsnp), 4);
    Mat<gpack::w32> packed(nw, z.ngen);
    // Words of 16 markers; a block of words per thread, all animals.  Each word is written
    // by the one thread of its block.
    const i8 nb = (nw + 15) / 16;
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(z.ngen * z.nsnp))
    for (i8 b = 0; b < nb; ++b) {
        const i8 w0 = b * 16 + 1, w1 = std::min<i8>(nw, w0 + 15);
        for (i8 i0 = 1; i0 <= z.ngen; i0 += animal_block) {
            const i8 i1 = std::min(z.ngen, i0 + animal_block - 1);
            for (i8 w = w0; w <= w1; ++w) {
                const i8 j0 = (w - 1) * 16 + 1, j1 = std::min(z.nsnp, j0 + 15);
                for (i8 i = i0; i <= i1; ++i) {
                    gpack::w32 word = 0;
                    for (i8 j = j0; j <= j1; ++j)
                        word |= static_cast<gpack::w32>(gpack::code_of(code_byte(z(i, j)))) << (2 * (j - j0));
                    packed(w, i) = word;
                }
            }
        }
    }
    return packed;
}

}  // namespace detail

namespace {

using detail::zview;

/// What the readers of the genotype input use: the input and quality-control options, the
/// APY record (its packed columns), the number of genotyped animals and the genotype state.
struct reader {
    const input_options& in;
    const qc_options& qc;
    apy::apy& apy;
    i4 ngen;
    genotype_state& g;
};

/// The recodings and the code check of one line of integer genotypes.
void recode_and_check(VecView<g1> row, const reader& r) {
    if (r.qc.QMSim) detail::recode_3_4<g1>(row, 1);
    if (r.qc.missingAIPL) detail::recode_3_4<g1>(row, 5);
    detail::check_genotype_codes_of<g1>(row, r.g.missing_code);
}

[[noreturn]] void lines_mismatch() { stop("ERROR: lines mismatch: snp_file and XrefID"); }

/// A genotype input that could not be opened stops with the reason, never as a short file.
[[noreturn]] void not_opened(std::string_view what, const std::string& file) {
    io::stop_not_opened("ERROR: cannot open " + std::string(what) + " " + file, file);
}

/// Lines of the .fam file of a PLINK binary input: one per animal, or a lines mismatch.
void check_fam_lines(const std::string& stem, i4 ngen) {
    const std::string fam = stem + ".fam";
    const std::optional<int> n = params::try_count_file_records(fam);
    if (!n) not_opened("PLINK fam file", fam);
    if (*n != ngen) lines_mismatch();
}

/// Whether a status of gfile::bed_read_matrix, given letters it takes, says that the .bed
/// could not be opened (3: at its header test; -1: at the read itself).
bool bed_not_opened(i4 st) { return st == 3 || st == -1; }

/// Lines first..first+k-1 (columns 1..k of b, one genotype per byte) into the matrix in use.
void store_lines(const zview& z, const Mat<g1>& b, i8 first, i8 k) {
    if (z.t) {
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(k * z.nsnp))
        for (i8 l = 1; l <= k; ++l) {
            const g1* src = b.col(l);
            r8* dst = z.p + (first + l - 2) * z.nsnp;
            for (i8 j = 0; j < z.nsnp; ++j) dst[j] = src[j];
        }
        return;
    }
    // Tiles of markers x lines: each Z column segment is written by the thread of its
    // marker block.
    const i8 nb = (z.nsnp + detail::marker_block - 1) / detail::marker_block;
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(k * z.nsnp))
    for (i8 bl = 0; bl < nb; ++bl) {
        const i8 j0 = bl * detail::marker_block + 1, j1 = std::min(z.nsnp, j0 + detail::marker_block - 1);
        for (i8 l0 = 1; l0 <= k; l0 += 64) {
            const i8 l1 = std::min(k, l0 + 63);
            for (i8 j = j0; j <= j1; ++j) {
                r8* dst = z.p + (j - 1) * z.ngen + (first - 1);
                for (i8 l = l0; l <= l1; ++l) dst[l - 1] = b(j, l);
            }
        }
    }
}

/// The genotype matrix in use, allocated for ngen animals and nsnp markers: rows x cols of
/// zeros, its memory marked for huge pages before it is zeroed (the first touch of a matrix of
/// gigabytes otherwise costs one page fault per 4 KB, which dominates the reading).
void allocate_zeroed(Mat<r8>& m, i8 rows, i8 cols) { platform::resize_huge(m, rows, cols, 0.0); }

zview allocate_store(const reader& r, i4 nsnp) {
    genotype_state& g = r.g;
    const i4 ngen = r.ngen;
    if (r.in.transpose_markers) {
        g.Z = Mat<r8>();
        allocate_zeroed(g.Zt, nsnp, ngen);
    } else {
        g.Zt = Mat<r8>();
        allocate_zeroed(g.Z, ngen, nsnp);
    }
    return detail::genotype_view(g, ngen, r.in.transpose_markers);
}

void print_array_size(const reader& r) {
    fio::write(io::STDOUT, "(A,I0,A,I0)", "    array size: ", r.apy.nWords, " x ", r.ngen);
}

/// Packs column l of b (one genotype per byte) into APY column perm(line).
void pack_line(const reader& r, const g1* col, i4 nsnp, i4 line) {
    apy::apy& a = r.apy;
    const i4 target = a.perm(line);
    apy::apy_pack_genotypes32_bytes(VecView<gpack::w32>(a.Mp.col(target), a.nWords), a.nWords,
                                    VecView<const g1>(col, nsnp), nsnp);
}

// ---- the marker text file ------------------------------------------------------------------

void read_marker_file(const std::string& file, i4 nsnp, i4 first_col, i4 lines, bool packed, const reader& r) {
    const i4 ngen = r.ngen;
    genotype_state& g = r.g;
    if (g.real_genotypes) {
        // Real gene contents straight into the store (Zt line by line, Z row by row).
        if (packed) stop(" \"Apy 2\" does not support real genotypes. Use integer genotypes.");
        io::write_text(io::STDOUT, "    Format: whole double-precision");
        // Each field is read as a double: the value keeps the decimals it was written with.
        if (lines != ngen) lines_mismatch();
        const zview z = allocate_store(r, nsnp);
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.action = io::Action::Read;
        io::Unit u = io::Unit::open_free(file, o);
        const std::size_t c = static_cast<std::size_t>(first_col - 1), w = static_cast<std::size_t>(g.real_width);
        std::string_view line;
        for (i4 l = 1; l <= ngen; ++l) {
            bool ok = io::read_line_view(u, line) == io::ReadStatus::Ok && line.size() >= c + w * nsnp;
            for (i4 j = 1; ok && j <= nsnp; ++j) {
                const std::string_view field = line.substr(c + w * static_cast<std::size_t>(j - 1), w);
                r8 v = 0;
                ok = field.find_first_not_of(' ') != std::string_view::npos &&
                     fio::read_real_field(field, g.real_decimals, v) == io::ReadStatus::Ok;
                z(l, j) = v;
            }
            if (!ok) lines_mismatch();
        }
        return;
    }
    io::write_text(io::STDOUT, packed ? "    Format: integer genotypes (0 to 5) to packed-integer array"
                                      : "    Format: integer genotypes (0 to 5) to double-precision array");
    if (packed) print_array_size(r);
    // One byte per genotype, a column per line; lines that fail to read end the reading
    // (status = that line), and the lines before it are checked in order first.
    Mat<g1> b(nsnp, ngen);
    i4 st = 0;
    gfile::read_genotypes_int8(file, "T", "C", first_col - 1, nsnp, ngen, b, st);
    if (st == -4) not_opened("SNP file", file);
    if (st < 0) lines_mismatch();
    const i4 good = st == 0 ? ngen : st - 1;
    for (i4 l = 1; l <= good; ++l) recode_and_check(VecView<g1>(b.col(l), nsnp), r);
    if (good < ngen || lines > ngen) lines_mismatch();
    if (packed) {
        for (i4 l = 1; l <= ngen; ++l) pack_line(r, b.col(l), nsnp, l);
        return;
    }
    if (g.missing_code == 5) {
        // As a .bed: the packed codes only, the double matrix built when a step needs it.
        g.Z = Mat<r8>();
        g.Zt = Mat<r8>();
        const i4 nw = gpack::words_per_animal(nsnp, 4);
        platform::resize_huge(g.packed, nw, ngen, gpack::w32{0});
#pragma omp parallel for schedule(static) num_threads(kx::threads_for(static_cast<i8>(ngen) * nsnp))
        for (i4 l = 1; l <= ngen; ++l)
            gpack::pack_genotypes_32(nsnp, VecView<const g1>(b.col(l), nsnp), nw, VecView<gpack::w32>(g.packed.col(l), nw));
        g.matrix_pending = true;
        return;
    }
    store_lines(allocate_store(r, nsnp), b, 1, ngen);
}

// ---- PLINK text ------------------------------------------------------------------------------

void read_ped_file(const std::string& file, i4 nsnp, bool packed, const reader& r) {
    const i4 ngen = r.ngen;
    io::write_text(io::STDOUT, packed ? "    Format: PLINK text (ped) to packed-integer array"
                                      : "    Format: PLINK text (ped) to double-precision array");
    if (packed) print_array_size(r);
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    io::Unit ch = io::Unit::open_free(file, o);
    gfile::AlleleTable table(nsnp, std::array<char, 2>{' ', ' '});
    constexpr i4 block = 64;
    Mat<g1> b(nsnp, block);
    zview z;
    if (!packed) z = allocate_store(r, nsnp);
    i4 line = 0, held = 0;
    for (;;) {
        i4 st = 0;
        gfile::read_ped_line_alleles(ch, nsnp, table, VecView<g1>(b.col(held + 1), nsnp), st);
        if (st < 0) break;
        if (st > 0) stop(fio::format("(A,I0,1X,I10)", "ERROR: wrong format in line=", line + 1, st));
        ++line;
        if (line > ngen) lines_mismatch();
        recode_and_check(VecView<g1>(b.col(held + 1), nsnp), r);
        if (packed) {
            pack_line(r, b.col(held + 1), nsnp, line);
            continue;
        }
        if (++held == block) {
            store_lines(z, b, line - held + 1, held);
            held = 0;
        }
    }
    if (held > 0) store_lines(z, b, line - held + 1, held);
    if (line < ngen) lines_mismatch();
}

// ---- PLINK binary ----------------------------------------------------------------------------

/// The .bed checks: SNP-major, 3 + nsnp x row bytes, one .fam line per animal.
void check_bed(const std::string& file, const std::string& stem, i4 nsnp, i4 ngen) {
    bool snp_major = false;
    i8 size = 0;
    i4 st = 0;
    gfile::bed_open_check(file, snp_major, size, st);
    if (st == 3) not_opened("PLINK bed file", file);
    if (st != 0 || !snp_major || size != gfile::bed_file_size8(nsnp, ngen, true))
        stop("ERROR: invalid PLINK bed");
    check_fam_lines(stem, ngen);
}

void read_bed_file(const std::string& file, const std::string& stem, i4 nsnp, bool packed, const reader& r) {
    const i4 ngen = r.ngen;
    if (packed) {
        io::write_text(io::STDOUT, "    Format: PLINK binary (bed) to packed-integer array");
        print_array_size(r);
        check_fam_lines(stem, ngen);
        // The reader puts file animal k straight into column perm(k).
        i4 st = 0;
        gfile::bed_read_matrix(file, nsnp, ngen, "T", "P", r.apy.Mp, st, &r.apy.perm);
        if (bed_not_opened(st)) not_opened("PLINK bed file", file);
        if (st != 0) stop("ERROR: failed to read PLINK bed");
        io::write_text(io::STDOUT, "    permuting core/noncore genotypes using a tempotary file");
        return;
    }
    check_bed(file, stem, nsnp, ngen);
    genotype_state& g = r.g;
    if (g.missing_code == 5) {
        // The packed codes only; the double matrix is built from them when first needed.
        io::write_text(io::STDOUT, "    Format: PLINK binary (bed) to double-precision array");
        g.Z = Mat<r8>();
        g.Zt = Mat<r8>();
        platform::resize_huge(g.packed, gpack::words_per_animal(nsnp, 4), ngen, gpack::w32{0});
        i4 st = 0;
        gfile::bed_read_matrix(file, nsnp, ngen, "T", "P", g.packed, st);
        if (bed_not_opened(st)) not_opened("PLINK bed file", file);
        if (st != 0) stop("ERROR: lines mismatch: PLINK_bfile and bim");
        g.matrix_pending = true;
        return;
    }
    zview z = allocate_store(r, nsnp);
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.form = io::Form::Unformatted;
    o.access = io::Access::Stream;
    o.action = io::Action::Read;
    io::Unit ch = io::Unit::open_free(file, o);
    gfile::bed_read_header(ch);
    io::write_text(io::STDOUT, "    Format: PLINK binary (bed) to double-precision array");
    std::vector<g1> row(static_cast<std::size_t>(ngen));
    i4 rows = 0;
    for (;;) {
        i4 st = 0;
        gfile::bed_read_row(ch, ngen, VecView<g1>(row.data(), ngen), st);
        if (st < 0) break;
        if (++rows > nsnp) stop("ERROR: lines mismatch: PLINK_bfile and bim");
        for (i4 i = 1; i <= ngen; ++i) z(i, rows) = row[static_cast<std::size_t>(i - 1)];
    }
    if (rows < nsnp) stop("ERROR: lines mismatch: PLINK_bfile and bim");
}

/// Markers of a PLINK map (.map or .bim); stops when there are none, or when it cannot be opened.
i4 plink_markers(const std::string& map) {
    const std::optional<int> lines = params::try_count_file_records(map);
    if (!lines) not_opened("PLINK map file", map);
    const i4 n = *lines;
    if (n <= 0) stop(fio::list_text("Map file \"", map, "\" is empty."));
    fio::write(io::STDOUT, "(A,I0)", "    Number of SNPs: ", n);
    return n;
}

}  // namespace

// ---- the named helpers ------------------------------------------------------------------------

Mat<r8>& genotype_matrix(const input_options& in, i4 ngen, genotype_state& g) {
    detail::build_genotype_matrix(g, ngen, in.transpose_markers);
    return in.transpose_markers ? g.Zt : g.Z;
}

r4 genomic_cpu_seconds() { return static_cast<r4>(clk::cpu_seconds()); }

r8 vector_mean(VecView<const r8> x) {
    if (x.empty()) return 0.0;
    r8 s = 0;
    for (i8 k = x.lb(); k <= x.ub(); ++k) s += x(k);
    return s / static_cast<r8>(x.size());
}

void read_genotypes(int channel, i4& nsnp, i4& first_col, i4& real_width, std::array<std::string, 6>& formats,
                    const input_options& in, qc_options& qc, const apy_options& apy_opt, apy::apy& apy,
                    clk::Stopwatch& stopwatch, i4 ngen, genotype_state& g) {
    const bool packed = apy_opt.apy && apy.state >= 2;
    std::string file = io::is_open(channel) ? io::name_of(channel) : in.snp_file;
    i4 lines = 0;
    // Step 1: input form and marker count.
    if (in.plink_text) {
        first_col = 20;
        real_width = 0;
        g.real_genotypes = false;
        fio::print("Reading \"", in.plink_file + ".map", "\" to find the number of markers.");
        nsnp = plink_markers(in.plink_file + ".map");
    } else if (in.plink_binary) {
        first_col = 20;
        real_width = 0;
        g.real_genotypes = false;
        nsnp = plink_markers(in.plink_bfile + ".bim");
    } else {
        io::Unit own;
        int ch = channel;
        if (!io::is_open(ch)) {
            io::OpenOpts o;
            o.status = io::Status::Old;
            o.action = io::Action::Read;
            own = io::Unit::open_free(file, o);
            ch = own;
        }
        real_width = 0;
        lines = detect_snp_layout(ch, nsnp, first_col, real_width, std::nullopt, std::nullopt, in, qc, g);
        print_snp_formats(first_col, formats, real_width, nsnp, in, g);
        g.formats = formats;
    }
    g.nsnp = nsnp;
    g.packed = Mat<gpack::w32>();
    g.matrix_pending = g.centre_pending = false;
    g.first_col = first_col;
    g.real_width = real_width;
    if (g.real_genotypes && packed) stop(" \"Apy 2\" does not support real genotypes. Use integer genotypes.");
    if (io::is_open(channel)) io::rewind(channel);

    // Step 3: the store.
    if (packed) {
        clk::stopwatch_start("start", stopwatch);
        apy::apy& a = apy;
        a.nMarkers = nsnp;
        a.nWords = (nsnp - 1) / 16 + 1;
        a.Mp = Mat<gpack::w32>(a.nWords, ngen);
        if (a.perm.size() < ngen) stop("ERROR: lines mismatch: snp_file and XrefID");
    }
    const reader r{in, qc, apy, ngen, g};
    if (in.plink_text)
        read_ped_file(file, nsnp, packed, r);
    else if (in.plink_binary)
        read_bed_file(file, in.plink_bfile, nsnp, packed, r);
    else
        read_marker_file(file, nsnp, first_col, lines, packed, r);
    if (packed) {
        const r8 elapsed = clk::stopwatch_read("stop", stopwatch);
        fio::write(io::STDOUT, "(A,F8.1)", "       elapsed time=", elapsed);
    }
    if (io::is_open(channel)) io::rewind(channel);
}

}  // namespace kx::grm
