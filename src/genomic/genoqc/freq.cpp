// Allele frequencies and marker statistics of the quality-control driver: the first pass
// over the genotypes, "freqdata.count" and the heterozygosity files, the frequency file,
// the centring and scale frequencies by source, and the frequencies of the kept animals
// after the checks.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "genomic/gpack/gpack_kernels.hpp"
#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "genomic/relops/vector_stats.hpp"
#include "genomic/grm/relfile.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"
#include "util/units.hpp"

namespace kx::grm::detail {

namespace {

/// One (I10,F10.6) record of a frequency report: marker and frequency.
void append_frequency(std::string& block, i4 j, r8 p) {
    char line[21];
    fio::edit_i(line, j, 10);
    fio::edit_f(line + 10, p, 10, 6);
    block.append(line, 20);
}

template <bool T>
void first_pass_impl(const zview& z, r8 missing, bool pack, first_pass_counts& fp) {
    const i8 n = z.ngen, m = z.nsnp;
    const i4 nw = gpack::words_per_animal(static_cast<i4>(m), 4);
    fp.missing = Vec<i4>(m, 0);
    fp.het = Vec<i4>(m, 0);
    fp.sum = Vec<r8>(m, 0.0);
    fp.anim_missing = Vec<i4>(n, 0);
    fp.anim_het = Vec<i4>(n, 0);
    if (pack) fp.packed = Mat<gpack::w32>(nw, n);
    const r8* p = z.p;
    i4* miss = fp.missing.data();
    i4* het = fp.het.data();
    r8* sum = fp.sum.data();
    gpack::w32* words = pack ? fp.packed.data() : nullptr;
    bool codes = true;
    // A thread owns blocks of 16 words (256 markers) and walks every animal in ascending
    // order for them: each marker's sums are formed in animal order by one thread.  The
    // per-animal counts are integers, merged after.
    const i8 nb = (nw + 15) / 16;
    const int team = kx::threads_for(n * m);
#pragma omp parallel num_threads(team)
    {
        std::vector<i4> am(static_cast<std::size_t>(n), 0), ah(static_cast<std::size_t>(n), 0);
        std::vector<gpack::w32> word_buf(static_cast<std::size_t>(animal_block));
        bool local_codes = true;
#pragma omp for schedule(static)
        for (i8 b = 0; b < nb; ++b) {
            const i8 w0 = b * 16, w1 = std::min<i8>(nw, w0 + 16);
            for (i8 i0 = 0; i0 < n; i0 += animal_block) {
                const i8 i1 = std::min(n, i0 + animal_block);
                for (i8 w = w0; w < w1; ++w) {
                    const i8 j0 = w * 16, j1 = std::min<i8>(m, j0 + 16);
                    if constexpr (!T) {
                        // Z: a marker is a contiguous column; the words of the block's
                        // animals gather their markers one column after the other.
                        std::fill(word_buf.begin(), word_buf.end(), 0u);
                        for (i8 j = j0; j < j1; ++j) {
                            const r8* col = p + j * n;
                            const unsigned shift = static_cast<unsigned>(2 * (j - j0));
                            i4 mi = 0, hi = 0, ti = 0, other = 0;
                            for (i8 i = i0; i < i1; ++i) {
                                const r8 v = col[i];
                                const bool is_miss = v == missing, zero = v == 0.0, one = v == 1.0, two = v == 2.0;
                                other += !(is_miss || zero || one || two);
                                mi += is_miss;
                                hi += one;
                                ti += two;
                                am[static_cast<std::size_t>(i)] += is_miss;
                                ah[static_cast<std::size_t>(i)] += one;
                                const gpack::w32 code = zero ? 2u : one ? 3u : two ? 1u : 0u;
                                word_buf[static_cast<std::size_t>(i - i0)] |= code << shift;
                            }
                            miss[j] += mi;
                            het[j] += hi;
                            if (other == 0 && sum[j] == std::floor(sum[j])) {
                                // Whole numbers onto a whole running sum: exact, the same as
                                // adding them one at a time.
                                sum[j] += static_cast<r8>(hi) + 2.0 * static_cast<r8>(ti);
                            } else {
                                r8 sj = sum[j];
                                for (i8 i = i0; i < i1; ++i)
                                    if (col[i] != missing) sj += col[i];
                                sum[j] = sj;
                            }
                            local_codes = local_codes && other == 0;
                        }
                        if (words)
                            for (i8 i = i0; i < i1; ++i) words[i * nw + w] = word_buf[static_cast<std::size_t>(i - i0)];
                        continue;
                    }
                    for (i8 i = i0; i < i1; ++i) {
                        gpack::w32 word = 0;
                        i4 mi = 0, hi = 0;
                        for (i8 j = j0; j < j1; ++j) {
                            const r8 v = p[i * m + j];
                            const bool is_miss = v == missing, zero = v == 0.0, one = v == 1.0, two = v == 2.0;
                            local_codes = local_codes && (is_miss || zero || one || two);
                            miss[j] += is_miss;
                            het[j] += one;
                            mi += is_miss;
                            hi += one;
                            if (!is_miss) sum[j] += v;
                            const gpack::w32 code = zero ? 2u : one ? 3u : two ? 1u : 0u;
                            word |= code << (2 * (j - j0));
                        }
                        am[static_cast<std::size_t>(i)] += mi;
                        ah[static_cast<std::size_t>(i)] += hi;
                        if (words) words[i * nw + w] = word;
                    }
                }
            }
        }
#pragma omp critical(kx_grm_first_pass)
        {
            codes = codes && local_codes;
            for (i8 i = 0; i < n; ++i) {
                fp.anim_missing.data()[i] += am[static_cast<std::size_t>(i)];
                fp.anim_het.data()[i] += ah[static_cast<std::size_t>(i)];
            }
        }
    }
    fp.codes_only = codes;
    if (!codes) fp.packed = Mat<gpack::w32>();
}

/// The counts of the first pass from the packed store in one pass over the columns: per
/// marker through the byte lanes of the counting kernel, per animal (with per_animal) by
/// population counts (integers: the order does not matter).
void first_pass_packed(const Mat<gpack::w32>& pk, i8 n, i8 m, bool per_animal, first_pass_counts& fp) {
    using gpack::w32;
    Vec<i4> called(m, 0), alleles(m, 0), animal_called(per_animal ? n : 0, 0);
    fp.het = Vec<i4>(m, 0);
    fp.anim_het = Vec<i4>(per_animal ? n : 0, 0);
    if (gpack::marker_animal_counts<w32>(pk, "T", called, alleles, fp.het, animal_called, fp.anim_het,
                                         kx::threads_for(n * m)) != 0)
        stop("first pass: packed genotypes do not match the markers");
    fp.missing = Vec<i4>(m, 0);
    fp.sum = Vec<r8>(m, 0.0);
    for (i8 j = 1; j <= m; ++j) {
        fp.missing(j) = static_cast<i4>(n - called(j));
        fp.sum(j) = static_cast<r8>(alleles(j));
    }
    fp.anim_missing = Vec<i4>(animal_called.size(), 0);
    for (i8 i = 1; i <= animal_called.size(); ++i) fp.anim_missing(i) = static_cast<i4>(m - animal_called(i));
    fp.codes_only = true;
}

/// Half the mean of the called values.
r8 half_mean(r8 sum, i8 called) { return called > 0 ? (sum / static_cast<r8>(called)) / 2.0 : 0.0; }

}  // namespace

first_pass_counts first_pass(const zview& z, r8 missing, bool pack, bool per_animal) {
    first_pass_counts fp;
    if (z.packed_only())
        first_pass_packed(*z.codes, z.ngen, z.nsnp, per_animal, fp);
    else if (z.t)
        first_pass_impl<true>(z, missing, pack, fp);
    else
        first_pass_impl<false>(z, missing, pack, fp);
    return fp;
}

std::string origid25(const pedigree_side& ped, i4 code) {
    const Vec<std::string>& o = ped.origid;
    std::string s = (code >= o.lb() && code <= o.ub()) ? o(code) : std::string();
    s.resize(25, ' ');
    return s;
}

i4 genid_of(const pedigree_side& ped, i4 i) {
    const Vec<i4>& g = ped.genid;
    return (i >= g.lb() && i <= g.ub()) ? g(i) : 0;
}

void print_frequency_statistics(const Vec<r8>& p) {
    r8 lo = 0, hi = 0;
    if (!p.empty()) {
        lo = *std::min_element(p.begin(), p.end());
        hi = *std::max_element(p.begin(), p.end());
    }
    fio::write(io::STDOUT, "(A,1X,I10,1X,4(/,A,1X,F10.3,1X))", "    N:    ", static_cast<i4>(p.size()), "    Mean: ",
               vector_mean(p), "    Min:  ", lo, "    Max:  ", hi, "    Var:  ", vector_var(p));
}

void current_frequencies(const first_pass_counts& fp, frequency_set& f, i4 msg, const snp_options& snp,
                         const file_options& files, const pedigree_side& ped, const genotype_state& g) {
    const i4 nsnp = g.nsnp, ngen = ped.ngen;
    f.current = Vec<r8>(nsnp, 0.0);
    for (i4 j = 1; j <= nsnp; ++j) f.current(j) = half_mean(fp.sum(j), ngen - fp.missing(j));
    io::write_file_whole("freqdata.count", text_out(), [&](int u) {
        std::string block;
        block.reserve(static_cast<std::size_t>(nsnp) * 21);
        for (i4 j = 1; j <= nsnp; ++j) {
            append_frequency(block, j, f.current(j));
            block.push_back('\n');
            if (msg >= 500)
                block.append(fio::format("(a,i0,a,i6,a,f10.4)", "@ snp ", j, " errors in file (5): ", fp.missing(j),
                                         " mu: ", f.current(j)))
                    .push_back('\n');
        }
        io::write_lines(u, block);
    });
    if (snp.hete) {
        io::write_file_whole("hete.count", text_out(), [&](int u) {
            for (i4 j = 1; j <= nsnp; ++j) {
                const i4 mj = fp.missing(j), hj = fp.het(j), cj = ngen - mj;
                const r4 ratio = cj > 0 ? static_cast<r4>(hj) / static_cast<r4>(cj) : 0.0f;
                fio::write(u, "(4I10,F10.6)", j, mj, hj, cj, ratio);
            }
        });
        io::write_file_whole("hete.count.anim", text_out(), [&](int u) {
            for (i4 i = 1; i <= ngen; ++i) {
                const i4 mi = fp.anim_missing(i), hi = fp.anim_het(i), ci = nsnp - mi;
                const r4 ratio = ci > 0 ? static_cast<r4>(hi) / static_cast<r4>(ci) : 0.0f;
                if (files.readOrigId)
                    fio::write(u, "(A,3I10,F10.6)", origid25(ped, genid_of(ped, i)), mi, hi, ci, ratio);
                else
                    fio::write(u, "(4I10,F10.6)", i, mi, hi, ci, ratio);
            }
        });
    }
    io::write_text(io::STDOUT, "");
    io::write_text(io::STDOUT, " Statistics of alleles frequencies in the current population");
    print_frequency_statistics(f.current);
}

namespace {

void read_frequency_file(Vec<r8>& out, const std::string& freq_file, i4 nsnp) {
    const std::string file(rtrim(freq_file));
    io::write_text(io::STDOUT, "");
    fio::print("Reading alleles frequencies from file:", file);
    file_exists_or_stop(file);
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    io::Unit u = io::Unit::open_free(file, o);
    out = Vec<r8>(nsnp, 0.0);
    i4 count = 0;
    for (;;) {
        int k = 0;
        r8 v = 0;
        if (fio::read_list(u, k, v) != io::ReadStatus::Ok) break;
        ++count;
        if (k != count) stop(fio::list_text("frequency file not in order"));
        if (count <= 10) fio::write(io::STDOUT, "(I10,F10.6)", k, v);
        // A frequency is a share: outside [0, 1] it would give a negative 2p(1-p).
        if (!(v >= 0.0 && v <= 1.0))
            stop(fio::list_text("frequency outside [0, 1] in record", count, "of file:", file));
        if (count <= nsnp) out(count) = v;
    }
    if (count != nsnp) stop(fio::list_text("Error reading alle frequencies", count, nsnp));
    fio::print(count, " records of allele frequencies read");
}

/// The frequencies of one source for every marker (5: zero; a custom constant for 4).
void fill_source(i4 src, const frequency_set& f, r8 custom, Vec<r8>& out, i4 nsnp) {
    out = Vec<r8>(nsnp, 0.0);
    switch (src) {
        case freqsrc_file: out = f.file; break;
        case freqsrc_half: out.fill(0.5); break;
        case freqsrc_current: out = f.current; break;
        case 3: out.fill(vector_mean(f.current)); break;
        case 4: out.fill(custom); break;
        default: break;  // 5: zero
    }
}

}  // namespace

void choose_frequencies(i4 whichfreq, frequency_set& f, const g_options& gopt, genotype_state& g) {
    const i4 scale = gopt.whichfreqScale;
    if (whichfreq == freqsrc_file || scale == freqsrc_file) read_frequency_file(f.file, gopt.FreqFile, g.nsnp);
    if (whichfreq < 0 || whichfreq > 5) stop(fio::list_text("Wrong value estfreq", whichfreq));
    fill_source(whichfreq, f, gopt.freq_center, g.freq_centre, g.nsnp);
    f.qc = whichfreq == freqsrc_file ? f.file : f.current;
    g.allele_freq = g.freq_centre;
    if (scale < 0 || scale > 4) stop(fio::list_text("Wrong value estfreq", scale));
    fill_source(scale, f, gopt.freq_scale, g.freq_scale, g.nsnp);
}

void kept_animal_frequencies(const marker_status_t& ms, const Mat<gpack::w32>& packed, Vec<r8>& p,
                             const input_options& in, i4 ngen, genotype_state& g) {
    const zview z = genotype_store(g, ngen, in.transpose_markers);
    const Vec<i4>& st = g.animal_status;
    const r8 missing = g.missing_code;
    p = Vec<r8>(z.nsnp, 0.0);
    // The packed store holds every marker as it is now (removed ones wiped); a packed copy
    // only the markers still in use.
    const Mat<gpack::w32>& source = z.packed_only() ? *z.codes : packed;
    const bool use_packed = !source.empty();
    Vec<i4> called(z.nsnp, 0);
    Vec<r8> sum(z.nsnp, 0.0);
    if (use_packed) {
        Vec<i4> mu(z.nsnp, 0), au(z.ngen, 0), alleles(z.nsnp, 0);
        for (i8 j = 1; j <= z.nsnp; ++j) mu(j) = z.packed_only() || ms(j) == 0;
        for (i8 i = 1; i <= z.ngen; ++i) au(i) = st(i) == 0;
        if (gpack::allele_counts2<gpack::w32>(source, "T", mu, au, called, alleles, kx::threads_for(z.ngen * z.nsnp)) != 0)
            stop("frequencies of the kept animals: packed genotypes do not match the markers");
        for (i8 j = 1; j <= z.nsnp; ++j) sum(j) = alleles(j);
        if (z.packed_only()) {
            for (i8 j = 1; j <= z.nsnp; ++j) p(j) = half_mean(sum(j), called(j));
            return;
        }
    }
    // Every other marker (all of them without the packed copy) from the matrix itself.
    each_marker(z, [&](i8 j) { return use_packed && ms(j) == 0; },
                [&](i8 j, i8 i, r8 v) {
                    if (st(i) != 0 || v == missing) return;
                    sum(j) += v;
                    ++called(j);
                });
    for (i8 j = 1; j <= z.nsnp; ++j) p(j) = half_mean(sum(j), called(j));
}

namespace {

/// kept_animal_frequencies on the packed store from the counts of its first pass: the
/// animals whose status is not 0 are counted and taken off, and a marker whose status is not
/// 0 has no called genotype left (its codes were wiped).  False, leaving p alone, when the
/// genotypes are not packed only.
bool kept_frequencies_from_first_pass(const marker_status_t& ms, const first_pass_counts& fp, Vec<r8>& p,
                                      const input_options& in, i4 ngen, genotype_state& g) {
    const zview z = genotype_store(g, ngen, in.transpose_markers);
    if (!z.packed_only()) return false;
    const Vec<i4>& st = g.animal_status;
    Vec<i4> all(z.nsnp, 1), removed(z.ngen, 0), called(z.nsnp, 0), alleles(z.nsnp, 0);
    i8 nremoved = 0;
    for (i8 i = 1; i <= z.ngen; ++i) {
        removed(i) = st(i) != 0;
        nremoved += removed(i);
    }
    // A few removed animals are counted on the calling thread: a team would cost more to
    // start and to wait for than the work.
    const int team = 8 * nremoved > z.ngen ? kx::threads_for(nremoved * z.nsnp) : 1;
    if (nremoved > 0 && gpack::allele_counts2<gpack::w32>(*z.codes, "T", all, removed, called, alleles, team) != 0)
        stop("frequencies of the kept animals: packed genotypes do not match the markers");
    p = Vec<r8>(z.nsnp, 0.0);
    for (i8 j = 1; j <= z.nsnp; ++j)
        if (ms(j) == 0) p(j) = half_mean(fp.sum(j) - alleles(j), z.ngen - fp.missing(j) - called(j));
    return true;
}

}  // namespace

void after_clean_frequencies(const marker_status_t& ms, const Mat<gpack::w32>& packed, const first_pass_counts* fp,
                             frequency_set& f, const input_options& in, i4 ngen, genotype_state& g) {
    if (!fp || !kept_frequencies_from_first_pass(ms, *fp, f.current, in, ngen, g))
        kept_animal_frequencies(ms, packed, f.current, in, ngen, g);
    const i4 nsnp = g.nsnp;
    io::write_file_whole("freqdata.count.after.clean", text_out(), [&](int u) {
        // The status names once, not a string a marker.
        std::string names[11];
        for (i4 c = 0; c <= 10; ++c) names[c] = marker_status_name(c);
        std::string block;
        block.reserve(static_cast<std::size_t>(nsnp) * 42);
        for (i4 j = 1; j <= nsnp; ++j) {
            append_frequency(block, j, f.current(j));
            block.push_back(' ');
            const i4 c = ms(j);
            block.append(c >= 0 && c <= 10 ? names[c] : marker_status_name(c)).push_back('\n');
        }
        io::write_lines(u, block);
    });
    i4 kept_markers = 0, kept_animals = 0;
    std::vector<r8> kv;
    for (i4 j = 1; j <= nsnp; ++j)
        if (ms(j) == 0) {
            ++kept_markers;
            kv.push_back(f.current(j));
        }
    for (i8 i = 1; i <= g.animal_status.size(); ++i) kept_animals += g.animal_status(i) == 0;
    fio::write(io::STDOUT, "(/,A,I0)", " Number of effective SNPs (after QC): ", kept_markers);
    fio::write(io::STDOUT, "(/,A,I0)", " Number of effective Individuals (after QC): ", kept_animals);
    io::write_text(io::STDOUT, "");
    fio::write(io::STDOUT, "(A,/,A)", " Statistics of alleles frequencies in the current population after",
               " Quality Control (MAF, monomorphic, call rate, HWE, Mendelian conflicts)");
    print_frequency_statistics(Vec<r8>::from(std::move(kv)));
}

}  // namespace kx::grm::detail
