// APY G blocks by column chunks, in memory or in three block files; scaling, inversion
// and listing of the block files; the centred genotype table and the block averages.
//
// The block files hold raw doubles without a header, so every operation measures them
// against nCore and nNoncore before it reads or writes anything, and the new-file
// operation rewinds and empties its three files before it writes.  The Gpy file must be a
// stream channel: its column blocks are rewritten where they were read.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dense/la_blas.hpp"
#include "genomic/apy/apy.hpp"
#include "genomic/apy/detail/apy_check.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/lapack.hpp"
#include "util/stop.hpp"
#include "util/threads.hpp"

namespace kx::apy {

using detail::timed_line;
using gpack::w32;

namespace {

// ---------------------------------------------------------------- block files
constexpr i8 kMaxSubrecord = 2147483639;

// One block file: its channel, its form and the number of doubles it holds.
struct BlockFile {
    int unit;
    const char* what;
    i8 values;
    bool stream = true;
    std::string name;

    // Stops on an unconnected channel first, because the form and the name can only be asked of a
    // connected one. Both are read once here and kept for later size checks and messages.
    BlockFile(int u, const char* w, i8 n) : unit(u), what(w), values(n) {
        if (!io::is_open(unit))
            stop(fio::format("(A,I0,3A)", "ERROR: APY block file channel ", unit, " (", what, ") is not connected"));
        stream = io::kind_of(unit).stream();
        name = io::name_of(unit);
    }
    i8 bytes() const { return 8 * values; }
    // A stream file holds the doubles alone. A record file is cut into pieces of at most
    // kMaxSubrecord bytes, each with 8 bytes added. For nCore = 20000, Gpp has 3200000000 bytes,
    // so 2 pieces and 3200000016 bytes on disk. The max with 1 gives an empty block one piece,
    // hence 8 bytes.
    i8 expected_size() const {
        if (stream) return bytes();
        const i8 pieces = std::max<i8>(1, (bytes() + kMaxSubrecord - 1) / kMaxSubrecord);
        return bytes() + 8 * pieces;
    }
    [[noreturn]] void refuse(const std::string& why) const {
        stop("ERROR: APY block file \"" + name + "\" (" + what + ") " + why);
    }
    // The flush comes first so that values still buffered in the channel are counted in the file's
    // size. A mismatch stops the run, whether the file is too long or too short.
    void check_size(i4 nCore, i4 nNoncore) const {
        io::flush(unit);
        const i8 size = io::file_size(name);
        if (size != expected_size())
            refuse("holds " + std::to_string(size) + " bytes; " + std::to_string(expected_size()) +
                   " expected for nCore = " + std::to_string(nCore) + " and nNoncore = " + std::to_string(nNoncore) +
                   (stream ? " (stream)" : " (one record)"));
    }
    // Starts from the beginning whatever the channel's position was, so callers need no rewind of
    // their own. The caller's array must hold `values` doubles.
    void read_whole(r8* data) const {
        io::rewind(unit);
        const io::ReadStatus st =
            stream ? io::stream_read(unit, data, static_cast<std::size_t>(bytes()))
                   : io::read_record_parts(unit, std::span<const io::MutBytes>(
                                                     std::vector<io::MutBytes>{{data, static_cast<std::size_t>(bytes())}}));
        if (st != io::ReadStatus::Ok) refuse("could not be read whole");
    }
    void write_whole(const r8* data) const {
        io::rewind(unit);
        const std::size_t n = static_cast<std::size_t>(bytes());
        if (stream) io::stream_write(unit, data, n);
        else io::write_record_parts(unit, std::span<const io::Bytes>(std::vector<io::Bytes>{{data, n}}));
    }
    // Rewound and emptied, for a file made anew (through its channel: a file written whole
    // is not under its name yet).
    void empty() const {
        // The end-of-file mark is set at the current position, so the rewind has to come first;
        // without it the old contents before that position would stay.
        io::rewind(unit);
        io::end_file(unit);
    }
};

// The three files of a call: distinct files, Gpy a stream.
struct BlockFiles {
    i4 nCore, nNoncore;
    BlockFile gpp, gpy, gyy;
    // The counts are widened to i8 before they are multiplied: nc = 50000 gives 2500000000 values,
    // more than a 32-bit integer holds. The three BlockFile members are built before the body
    // runs, so an unconnected channel is reported ahead of bad counts.
    BlockFiles(i4 nc, i4 ny, int ugpp, int ugpy, int ugyy)
        : nCore(nc), nNoncore(ny), gpp(ugpp, "Gpp", static_cast<i8>(nc) * nc),
          gpy(ugpy, "Gpy", static_cast<i8>(nc) * ny), gyy(ugyy, "Gyy", ny) {
        if (nc < 0 || ny < 0) stop(fio::format("(A,2I12)", "ERROR: APY block files: bad counts", nc, ny));
        // Gpp, Gpy and Gyy are written independently, so two channels on one file would overwrite
        // each other's block. The names are compared as text.
        if (gpp.name == gpy.name || gpp.name == gyy.name || gpy.name == gyy.name)
            stop("ERROR: the APY block files Gpp, Gpy and Gyy must be three different files");
        if (!gpy.stream) gpy.refuse("must be connected for stream access (its blocks are rewritten in place)");
    }
    void check_sizes() const {
        gpp.check_size(nCore, nNoncore);
        gpy.check_size(nCore, nNoncore);
        gyy.check_size(nCore, nNoncore);
    }
    // Columns off+1..off+w of Gpy into buf from the current position; returns the position.
    i8 read_columns(i4 w, r8* buf) const {
        // The position is taken before the read moves it, so the caller can hand it to
        // write_columns and put the changed block back over the same bytes.
        const i8 pos = io::stream_pos(gpy.unit);
        const std::size_t n = static_cast<std::size_t>(8 * static_cast<i8>(nCore) * w);
        if (io::stream_read(gpy.unit, buf, n) != io::ReadStatus::Ok) gpy.refuse("ended early");
        return pos;
    }
    // After this write the channel stands just behind the block, which is where the next
    // read_columns of a read, change and write loop has to start.
    void write_columns(i4 w, const r8* buf, i8 pos) const {
        io::stream_write(gpy.unit, buf, static_cast<std::size_t>(8 * static_cast<i8>(nCore) * w), pos);
    }
};

// Returns 0 when nNoncore is 0. The loops that step by this width then never start, and the
// buffers are sized with max(width, 1). A block size below 1 is refused because a zero step with
// columns left would never end.
i4 block_width(i4 block_size, i4 nNoncore) {
    if (block_size < 1) stop(fio::format("(A,I0)", "ERROR: APY block size must be at least 1; given ", block_size));
    return std::min(block_size, nNoncore);
}

// Progress line at most once a minute (print level 2 and up).
struct Progress {
    i4 verbose;
    // `last` starts equal to t0, so a run shorter than a minute prints no progress line. `last`
    // moves only when a line is printed, while the seconds shown are counted from t0.
    r8 t0 = omp_get_wtime(), last = t0;
    void done(i8 columns) {
        if (verbose < 2) return;
        const r8 now = omp_get_wtime();
        if (now - last <= 60.0) return;
        last = now;
        fio::write(io::STDOUT, "(A,I0,A,F8.1,A)", " Done ", columns, " columns in ", now - t0, " sec.");
    }
};

// ---------------------------------------------------------------- the chunked builder
struct ApygInputs {
    // The struct holds references and copies no genotype data, so the caller's arrays and
    // stopwatch must outlive the apyg_body call. A chunk below 1 selects 2048 columns, and a null
    // marker_weights means no marker weighting.
    i4 nCore, nNoncore, nSNP;
    const Mat<w32>& packed;
    const Vec<r8>& freq;
    r8 weight;
    const Vec<r8>& scaleY;
    i4 chunk;
    const Vec<r8>* marker_weights;
    i4 verbose, threads;
    clk::Stopwatch& sw;
};

// Where the blocks live: the caller's arrays, new files or files to update.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    // apyg_body calls the hooks in a fixed order: before, then gpp for the Gpp product,
    // before_noncore, then chunk and after_chunk around each Gpy product, and finish last. An
    // implementation may rely on that order for its file positions.
    virtual void before() {}
    virtual r8* gpp() = 0;
    virtual r8 beta() const = 0;             // factor of the old Gpp and Gpy
    virtual Vec<r8>& gyy() = 0;
    virtual r8 gyy_old_weight() const = 0;
    virtual void before_noncore() {}
    virtual r8* chunk(i4 j0, i4 nb) = 0;     // columns j0.. of Gpy (leading dimension nCore)
    virtual r8 after_chunk(i4 /*nb*/) { return 0.0; }  // seconds of I/O
    virtual bool files() const { return false; }
    virtual void finish() {}
};

// Adds the new products to the caller's arrays, since both old factors are 1. The arrays must
// therefore hold zeros or earlier sums on entry. Each chunk is a pointer straight into Gpy, so
// nothing has to be copied back.
class DenseSink : public BlockSink {
public:
    DenseSink(Mat<r8>& gpp, Mat<r8>& gpy, Vec<r8>& gyy) : gpp_(gpp), gpy_(gpy), gyy_(gyy) {}
    r8* gpp() override { return gpp_.data(); }
    r8 beta() const override { return 1.0; }
    Vec<r8>& gyy() override { return gyy_; }
    r8 gyy_old_weight() const override { return 1.0; }
    r8* chunk(i4 j0, i4) override { return gpy_.col(j0); }

private:
    Mat<r8>& gpp_;
    Mat<r8>& gpy_;
    Vec<r8>& gyy_;
};

// New files (old_weight < 0 in the constructor) or files updated with old_weight.
class FileSink : public BlockSink {
public:
    // `update` decides between the two uses; when it is false, old_weight is ignored. Gpp and Gyy
    // are held whole in memory and start at zero, while Gpy passes through buf_, which must be as
    // wide as the chunks of apyg_body. The BlockFiles object is kept by reference and must outlive
    // the sink.
    FileSink(const BlockFiles& f, i4 chunk_width, bool update, r8 old_weight, i4 verbose, clk::Stopwatch& sw)
        : f_(f), update_(update), old_(old_weight), verbose_(verbose), sw_(sw), gpp_(f.nCore, f.nCore, 0.0),
          gyy_(f.nNoncore, 0.0), buf_(std::max(f.nCore, 1), std::max(chunk_width, 1)) {}
    // Only an update has old values to load. Gpy is left out here because its columns are read
    // chunk by chunk later.
    void before() override {
        if (!update_) return;
        apy_timer_start("start", sw_);
        if (verbose_ >= 1) fio::print("  reading Gpp and Gyy");
        f_.gpp.read_whole(gpp_.data());
        f_.gyy.read_whole(gyy_.data());
        if (verbose_ >= 1) timed_line("     elapsed time = ", sw_);
    }
    r8* gpp() override { return gpp_.data(); }
    // With a factor of 0, BLAS does not read the target, so whatever the previous chunk left in
    // buf_ has no effect on a new file.
    r8 beta() const override { return update_ ? old_ : 0.0; }
    Vec<r8>& gyy() override { return gyy_; }
    // A new file may use 1 here although its beta is 0, because gyy_ was filled with zeros and
    // each of its entries is updated once.
    r8 gyy_old_weight() const override { return update_ ? old_ : 1.0; }
    // chunk and after_chunk work from the channel's current position, so the Gpy file must stand
    // at its first column before the chunks begin.
    void before_noncore() override { io::rewind(f_.gpy.unit); }
    r8* chunk(i4, i4 nb) override {
        // An update loads the old columns and remembers where they were. A new file has nothing to
        // read and keeps pos_ at 0 for each chunk, so its column order rests on the writes
        // following one another from the rewind.
        pos_ = update_ ? f_.read_columns(nb, buf_.data()) : 0;
        return buf_.data();
    }
    r8 after_chunk(i4 nb) override {
        // Only the write is timed. The read done in chunk falls into the part that the summary
        // line of apyg_body calls expansion.
        const std::int32_t c1 = clk::tick_count();
        f_.write_columns(nb, buf_.data(), pos_);
        return apy_clock_seconds(c1, clk::tick_count());
    }
    bool files() const override { return true; }
    // Gyy is complete only after the last chunk, so Gpp and Gyy are written at the end, when the
    // Gpy file already has its new columns. The size check then confirms that all three files came
    // out at their full length.
    void finish() override {
        f_.gpp.write_whole(gpp_.data());
        f_.gyy.write_whole(gyy_.data());
        f_.check_sizes();
    }

private:
    const BlockFiles& f_;
    bool update_;
    r8 old_;
    i4 verbose_;
    clk::Stopwatch& sw_;
    Mat<r8> gpp_;
    Vec<r8> gyy_;
    Mat<r8> buf_;
    i8 pos_ = 0;
};

// Core animals must occupy the first nCore columns of `packed` and entries of scaleY, with the
// non-core animals right behind them. Longer arrays are accepted, and the row count is tested only
// when there are markers.
void check_inputs(const ApygInputs& in) {
    const i4 ngen = in.nCore + in.nNoncore;
    if (in.nCore < 0 || in.nNoncore < 0 || in.nSNP < 0 || in.packed.cols() < ngen ||
        (in.nSNP > 0 && in.packed.rows() < apy_words_per_animal32(in.nSNP)) || in.freq.size() < in.nSNP ||
        in.scaleY.size() < ngen || (in.marker_weights && in.marker_weights->size() < in.nSNP))
        stop(fio::format("(A,3I12)", "ERROR: APY G blocks: arrays too short for nCore, nNoncore, nSNP", in.nCore,
                         in.nNoncore, in.nSNP));
}

// Decodes the core animals into Zp, forms Gpp, then goes through the non-core animals in chunks
// for Gpy and the diagonal of Gyy. The sink alone decides where the blocks live and how old values
// are weighted, so the arithmetic is the same for arrays and files. The sums for the averages come
// from marker totals, without another pass over G.
void apyg_body(const ApygInputs& in, BlockSink& sink, ApygSums* sums) {
    check_inputs(in);
    // 1. The thread count for Zp, lowered to the default team.
    const i4 threads = std::min(in.threads, threads_for(in.nCore, {.serial_below = 0}));
    const i4 nc = in.nCore, ny = in.nNoncore, m = in.nSNP, v = in.verbose;
    const r8 w = in.weight;
    clk::Stopwatch& sw = in.sw;
    const i4 B = in.chunk < 1 ? 2048 : in.chunk;
    // BLAS demands a leading dimension of at least 1, even when there are no markers.
    const i4 ld = std::max(m, 1);
    Mat<r8> zp(m, nc), zy(m, B);
    Vec<r8> cp(m, 0.0), cy(m, 0.0), twop(m);
    sink.before();
    for (i4 j = 1; j <= m; ++j) twop(j) = 2.0 * in.freq(j);
    r8 sum_sq = 0.0, tyy = 0.0;
    // Phase 1: Zp.
    apy_timer_start("start", sw);
    if (v >= 1) fio::print("  decoding Zp");
    DO_DECODE_ZP(threads, nc, m, 0, in.packed, in.scaleY, twop, zp, cp, sum_sq, in.marker_weights);
    if (v >= 1) timed_line("     elapsed time = ", sw);
    auto dot = [m](const Vec<r8>& a, const Vec<r8>& b) {
        r8 s = 0;
        for (i4 j = 1; j <= m; ++j) s += a(j) * b(j);
        return s;
    };
    // The sum of all elements of Zp'Zp equals the squared length of the marker totals, so no block
    // has to be summed. With one marker and core values 1 and 2, the total 3 gives 9; the diagonal
    // sum is 1 + 4 = 5, which leaves 4 off the diagonal.
    const r8 tpp = w * sum_sq, spp = w * dot(cp, cp);
    // Phase 2: Gpp.
    apy_timer_start("start", sw);
    if (v >= 1) fio::print("  computing Gpp = Zp*Zp'");
    // Animals are the columns of zp, so the product over markers needs the 'T' form. Only the
    // lower triangle of Gpp is computed; the strict upper one is left as the sink supplied it.
    if (nc > 0) dense::INTERFACE_BLAS_DSYRK('L', 'T', nc, m, w, zp.data(), ld, sink.beta(), sink.gpp(), nc);
    if (v >= 1) timed_line("     elapsed time = ", sw);
    // Phase 3: the non-core chunks.
    sink.before_noncore();
    Progress progress{v};
    apy_timer_start("start", sw);
    if (v >= 1) fio::print("  decoding Zy' and computing Gpy & [diagonal of] Gyy");
    r8 dgemm_s = 0.0, io_s = 0.0;
    // j0 counts from 1 and the last chunk may be narrower. For ny = 5000 and B = 2048 the chunks
    // start at 1, 2049 and 4097, with 2048, 2048 and 904 columns.
    for (i4 j0 = 1; j0 <= ny; j0 += B) {
        const i4 nb = std::min(B, ny - j0 + 1);
        // Must come before the product: for an update this call reads the old columns that DGEMM
        // then scales by beta.
        r8* target = sink.chunk(j0, nb);
        apy_decode_zy_chunk(j0, nb, nc, m, 0, in.packed, w, in.scaleY, twop, zy, sink.gyy_old_weight(), sink.gyy(), cy,
                            tyy, in.marker_weights);
        const std::int32_t c1 = clk::tick_count();
        // Skipped without core animals, because nc serves as the leading dimension of the target
        // and BLAS does not accept 0 there.
        if (nc > 0) dense::INTERFACE_BLAS_DGEMM('T', 'N', nc, nb, m, w, zp.data(), ld, zy.data(), ld, sink.beta(), target, nc);
        dgemm_s += apy_clock_seconds(c1, clk::tick_count());
        io_s += sink.after_chunk(nb);
        progress.done(j0 + nb - 1);
    }
    r8 phase = 0;
    apy_timer_stop("stop", &phase, sw);
    if (v >= 1) {
        if (sink.files())
            fio::write(io::STDOUT, "(A,F8.1,' (expansion:',F8.1,' + dgemm:',F8.1,' + I/O',F8.1,')')",
                       "     elapsed time = ", phase, phase - dgemm_s - io_s, dgemm_s, io_s);
        else
            fio::write(io::STDOUT, "(A,F8.1,' (expansion:',F8.1,' + dgemm:',F8.1,')')", "     elapsed time = ", phase,
                       phase - dgemm_s, dgemm_s);
    }
    const r8 syy = w * dot(cy, cy);
    // From here on cp holds the totals over all animals. spp needed the core totals alone and so
    // was computed earlier.
    for (i4 j = 1; j <= m; ++j) cp(j) += cy(j);
    const r8 sall = w * dot(cp, cp);
    if (!sink.files()) fio::print(tyy, tyy);
    sink.finish();
    if (sums) {
        // The sums cover this call's weighted product only, not old block contents, and count both
        // triangles. With one marker, weight 1, core values 1 and 2 and non-core value 3: tpp = 5,
        // tyy = 9, spp = 9, syy = 9 and sall = 36. The off-diagonal sums are then 4, 18 and 0, and
        // the mean is (36 - 14) / 6 = 3.67. The off-diagonal mean needs at least two animals.
        const r8 ngen = static_cast<r8>(nc + ny);
        sums->mean_diag = (tpp + tyy) / ngen;
        sums->mean_offdiag = (sall - tpp - tyy) / (ngen * (ngen - 1.0));
        sums->diag_sums = {tpp, 0.0, tyy};
        sums->offdiag_sums = {spp - tpp, sall - spp - syy, syy - tyy};
    }
}

}  // namespace

// ---------------------------------------------------------------- decoding
void DO_DECODE_ZP(i4 threads, i4 nCore, i4 nSNP, i4, const Mat<w32>& packed, const Vec<r8>& scaleY, const Vec<r8>& twop,
                  Mat<r8>& Zp, Vec<r8>& cp, r8& sumsq, const Vec<r8>* marker_weights) {
    const r8* f = marker_weights ? marker_weights->data() : nullptr;
    std::vector<r8> sums(static_cast<std::size_t>(std::max(nSNP, 0)), 0.0);
    r8 total = 0.0;
    auto decode = [&](i4 i, std::vector<r8>& s, r8& ss) {
        const auto mult = apy_multiplier_table(scaleY(i));
        // The decoder's own running value is not needed here, since the sum of squares is
        // accumulated in ss together with the marker totals.
        r8 unused = 0;
        r8* z = Zp.col(i);
        apy_decode_centred<w32>(as_view(packed).col(i), nSNP, mult.data(), twop.data(), f, z, unused);
        for (i4 j = 0; j < nSNP; ++j) {
            s[static_cast<std::size_t>(j)] += z[j];
            ss += z[j] * z[j];
        }
    };
    const int team = threads_for(nCore, {.serial_below = 0, .cap = std::max(threads, 1)});
    if (team < 2) {
        for (i4 i = 1; i <= nCore; ++i) decode(i, sums, total);
    } else {
#pragma omp parallel num_threads(team)
        {
            // Each thread keeps its own totals, and each column of Zp is written by one thread
            // only, so the decoding loop needs no locking.
            std::vector<r8> s(sums.size(), 0.0);
            r8 ss = 0.0;
#pragma omp for schedule(static)
            for (i4 i = 1; i <= nCore; ++i) decode(i, s, ss);
#pragma omp critical(kx_apy_decode_zp)
            {
                // Threads arrive here in no fixed order, so the rounding of the totals may differ
                // in the last digits between parallel runs.
                for (std::size_t j = 0; j < s.size(); ++j) sums[j] += s[j];
                total += ss;
            }
        }
    }
    // cp is overwritten while sumsq is added to, so the caller has to start sumsq at zero, as
    // apyg_body does.
    for (i4 j = 1; j <= nSNP; ++j) cp(j) = sums[static_cast<std::size_t>(j - 1)];
    sumsq += total;
}

// Decodes nb non-core animals into the first nb columns of Zy and updates their Gyy entries. cy
// and diag_sum grow from chunk to chunk, so the caller zeroes them once before the first chunk and
// must not clear them in between.
void apy_decode_zy_chunk(i4 j0, i4 nb, i4 nCore, i4 nSNP, i4, const Mat<w32>& packed, r8 weight, const Vec<r8>& scaleY,
                         const Vec<r8>& twop, Mat<r8>& Zy, r8 old_weight, Vec<r8>& gyy, Vec<r8>& cy, r8& diag_sum,
                         const Vec<r8>* marker_weights) {
    const r8* f = marker_weights ? marker_weights->data() : nullptr;
    for (i4 i = 1; i <= nb; ++i) {
        // Column of the animal in `packed`, behind the core animals: with nCore = 100 and j0 =
        // 2049, the first animal of the chunk is column 2149.
        const i4 a = nCore + j0 + i - 1;
        const auto mult = apy_multiplier_table(scaleY(a));
        r8 t = 0;
        r8* z = Zy.col(i);
        apy_decode_centred<w32>(as_view(packed).col(a), nSNP, mult.data(), twop.data(), f, z, t);
        for (i4 j = 1; j <= nSNP; ++j) cy(j) += z[j - 1];
        r8& g = gyy(j0 + i - 1);
        // The old entry is scaled and the new share added: t = 10, weight 0.5, old weight 0.9 and
        // an old value of 2 give 5 + 1.8 = 6.8. diag_sum receives only the new share, 5.
        g = t * weight + old_weight * g;
        diag_sum += t * weight;
    }
}

// ---------------------------------------------------------------- builders
void COMPUTE_DENSE_APYG(i4 nCore, i4 nNoncore, i4 nSNP, i4, const Mat<w32>& packed, const Vec<r8>& freq, r8 weight,
                        const Vec<r8>& scaleY, i4 chunk, Mat<r8>& Gpp, Mat<r8>& Gpy, Vec<r8>& gyy,
                        const Vec<r8>* marker_weights, ApygSums* sums, i4 verbose, i4 threads, clk::Stopwatch& sw) {
    // The shapes must match exactly, since the BLAS calls take nCore as the leading dimension of
    // both Gpp and Gpy.
    if (Gpp.rows() != nCore || Gpp.cols() != nCore || Gpy.rows() != nCore || Gpy.cols() != nNoncore ||
        gyy.size() != nNoncore)
        stop(fio::format("(A,2I12)", "ERROR: APY G blocks: block sizes differ from nCore, nNoncore", nCore, nNoncore));
    DenseSink sink(Gpp, Gpy, gyy);
    apyg_body({nCore, nNoncore, nSNP, packed, freq, weight, scaleY, chunk, marker_weights, verbose, threads, sw}, sink,
              sums);
}

void COMPUTE_NEWFILE_APYG(i4 nCore, i4 nNoncore, i4 nSNP, i4, const Mat<w32>& packed, const Vec<r8>& freq, r8 weight,
                          const Vec<r8>& scaleY, i4 chunk, int unit_gpp, int unit_gpy, int unit_gyy,
                          const Vec<r8>* marker_weights, ApygSums* sums, i4 verbose, i4 threads, clk::Stopwatch& sw) {
    const BlockFiles files(nCore, nNoncore, unit_gpp, unit_gpy, unit_gyy);
    const ApygInputs in{nCore, nNoncore, nSNP, packed, freq, weight, scaleY, chunk, marker_weights, verbose, threads, sw};
    // apyg_body repeats this test, but it has to pass here already: the next lines destroy the old
    // contents, and a call with short arrays should stop before that.
    check_inputs(in);
    files.gpp.empty();
    files.gpy.empty();
    files.gyy.empty();
    // The buffer width follows the same default of 2048 as the chunk width in apyg_body. The two
    // must be changed together, or a chunk would overrun the buffer.
    FileSink sink(files, chunk < 1 ? 2048 : chunk, false, 1.0, verbose, sw);
    apyg_body(in, sink, sums);
}

void COMPUTE_UPDATEDFILE_APYG(i4 nCore, i4 nNoncore, i4 nSNP, i4, const Mat<w32>& packed, const Vec<r8>& freq,
                              r8 weight, const Vec<r8>& scaleY, i4 chunk, r8 old_weight, int unit_gpp, int unit_gpy,
                              int unit_gyy, const Vec<r8>* marker_weights, ApygSums* sums, i4 verbose, i4 threads,
                              clk::Stopwatch& sw) {
    const BlockFiles files(nCore, nNoncore, unit_gpp, unit_gpy, unit_gyy);
    // Sizes are checked before the sink is built, so files made with other counts are refused
    // before their values are read or mixed with new ones.
    files.check_sizes();
    FileSink sink(files, chunk < 1 ? 2048 : chunk, true, old_weight, verbose, sw);
    apyg_body({nCore, nNoncore, nSNP, packed, freq, weight, scaleY, chunk, marker_weights, verbose, threads, sw}, sink,
              sums);
}

// ---------------------------------------------------------------- scaling
namespace {

// Gpp_rule receives the whole matrix, because its diagonal may need other treatment than the rest;
// the other two rules map single values. Gpp and Gyy are rewritten whole from memory, Gpy in
// blocks of at most block_size columns at their old positions.
template <class GppRule, class GyyRule, class GpyRule>
void scale_files(i4 nCore, i4 nNoncore, int ugpp, int ugpy, int ugyy, i4 block_size, i4 verbose, bool with_gpy,
                 GppRule gpp_rule, GyyRule gyy_rule, GpyRule gpy_rule, clk::Stopwatch& sw) {
    const BlockFiles files(nCore, nNoncore, ugpp, ugpy, ugyy);
    const i4 width = block_width(block_size, nNoncore);
    files.check_sizes();
    Mat<r8> gpp(nCore, nCore);
    Vec<r8> gyy(nNoncore);
    Mat<r8> gb(std::max(nCore, 1), std::max(width, 1));
    apy_timer_start("start", sw);
    if (verbose >= 1) fio::print(" ... reading and scaling Gpp and Gyy");
    files.gpp.read_whole(gpp.data());
    gpp_rule(gpp);
    files.gyy.read_whole(gyy.data());
    for (r8& x : gyy) x = gyy_rule(x);
    if (verbose >= 1) timed_line("     elapsed time = ", sw);
    apy_timer_start("start", sw);
    if (verbose >= 1) fio::print(" ... writing Gpp and Gyy to files");
    files.gpp.write_whole(gpp.data());
    files.gyy.write_whole(gyy.data());
    if (verbose >= 1) timed_line("     elapsed time = ", sw);
    // Gpy holds no diagonal elements of G, so a change to the diagonal alone leaves it as it is
    // and the pass over the largest loop can be saved.
    if (!with_gpy) return;
    apy_timer_start("start", sw);
    if (verbose >= 1) fio::print(" ... reading, scaling, and writing Gpy");
    io::rewind(ugpy);
    for (i4 off = 0; off < nNoncore; off += width) {
        const i4 w = std::min(width, nNoncore - off);
        const i8 pos = files.read_columns(w, gb.data());
        for (i8 k = 0; k < static_cast<i8>(nCore) * w; ++k) gb.data()[k] = gpy_rule(gb.data()[k]);
        files.write_columns(w, gb.data(), pos);
    }
    if (verbose >= 1) timed_line("     elapsed time = ", sw);
}

}  // namespace

void apy_scale_block_files(i4 nCore, i4 nNoncore, int ugpp, int ugpy, int ugyy, i4 block_size, r8 d, r8 c, i4 verbose,
                           clk::Stopwatch& sw) {
    // With nothing to add, the call returns before the channels are looked at, so neither the
    // files nor the block size are checked.
    if (d == 0.0 && c == 0.0) return;
    scale_files(
        nCore, nNoncore, ugpp, ugpy, ugyy, block_size, verbose, c != 0.0,
        [&](Mat<r8>& g) {
            if (d != 0.0)
                for (i4 i = 1; i <= nCore; ++i) g(i, i) += d;
            // c goes to the full square, diagonal included: with d = 0.5 and c = 0.1 a diagonal
            // value of 1.0 becomes 1.6, and an off-diagonal 0.2 becomes 0.3.
            if (c != 0.0)
                for (r8& x : g.vec()) x += c;
        },
        [&](r8 x) { return d != 0.0 ? x + d : x; }, [&](r8 x) { return x + c; }, sw);
}

void apy_scale_block_files_ab(i4 nCore, i4 nNoncore, int ugpp, int ugpy, int ugyy, i4 block_size, r8 a, r8 b,
                              i4 verbose, clk::Stopwatch& sw) {
    // a = 0 and b = 1 is the identity, so the files need not be touched.
    if (a == 0.0 && b == 1.0) return;
    // Multiplies first, then shifts: with b = 0.95 and a = 0.05, a value of 1.0 stays 1.0 and 0.0
    // becomes 0.05. The same map is used for all three blocks.
    auto ab = [&](r8 x) { return x * b + a; };
    scale_files(
        nCore, nNoncore, ugpp, ugpy, ugyy, block_size, verbose, true,
        [&](Mat<r8>& g) {
            for (r8& x : g.vec()) x = ab(x);
        },
        ab, ab, sw);
}

// ---------------------------------------------------------------- inverse on block files
void apy_inverse_kernel_files(i4 nCore, i4 nNoncore, int ugpp, int ugpy, int ugyy, i4 block_size, i4 verbose,
                              i4 method, r8 value, clk::Stopwatch& sw) {
    const BlockFiles files(nCore, nNoncore, ugpp, ugpy, ugyy);
    const i4 width = block_width(block_size, nNoncore);
    files.check_sizes();
    const NegativeDiag neg{method, value};
    if (verbose >= 1) fio::write(io::STDOUT, "(A,I0)", " Kernel of APY-inverse [v1] with files; block size = ", width);
    const i4 bw = std::max(width, 1), ldc = std::max(nCore, 1);
    Mat<r8> gpp(nCore, nCore);
    Vec<r8> gyy(nNoncore);
    apy_timer_start("start", sw);
    if (verbose >= 1) fio::print(" ... reading Gpp and Gyy");
    files.gpp.read_whole(gpp.data());
    files.gyy.read_whole(gyy.data());
    if (verbose >= 1) timed_line("     elapsed time = ", sw);
    // Every M from a factor of Gpp, reading Gpy once, before any file is written.
    apy_timer_start("start", sw);
    io::rewind(ugpy);
    // The column offset is ignored, so the blocks must be requested in order from the first
    // column, starting at the rewind above.
    auto load = [&](i4, i4 w, r8* t) { (void)files.read_columns(w, t); };
    // Only the lower triangle of the stored Gpp is used; clearing the rest keeps whatever the file
    // has there out of the factorization.
    for (i4 j = 1; j <= nCore; ++j)
        for (i4 i = 1; i < j; ++i) gpp(i, j) = 0.0;
    // gpp is moved into the check and must not be used afterwards; its storage role passes to
    // ck.inv.
    detail::Checked ck = detail::check_mendelian_sampling(nCore, nNoncore, std::move(gpp), load, gyy, bw, neg,
                                                          "zero or negative Mendelian sampling=", true);
    Mat<r8>& inv = ck.inv;  // inv(Gpp): lower triangle; mirrored into the upper one below
    // From now on the two triangles have different jobs: the lower one stays the plain inverse
    // that DSYMM reads, and the upper one collects the updates from DSYRK. The mirror gives the
    // upper one its starting values.
    for (i4 j = 1; j <= nCore; ++j)
        for (i4 i = j + 1; i <= nCore; ++i) inv(j, i) = inv(i, j);
    if (verbose >= 1) timed_line(" ... Inversion of Gpp elapsed time", sw);
    detail::print_nonpositive_summary(ck, nNoncore, neg);
    // One pass over Gpy: P = inv(Gpp) Gb (lower triangle), the upper triangle gains
    // P inv(M) P' (its diagonal kept apart while DSYMM reads the plain one), and the
    // block is written back as -P inv(M).
    std::vector<r8> dinv(static_cast<std::size_t>(nCore)), dcur(static_cast<std::size_t>(nCore));
    // The triangles share one diagonal, so two copies are kept: dinv is the plain inverse and
    // stays fixed, dcur is the running sum.
    for (i4 i = 1; i <= nCore; ++i) dinv[static_cast<std::size_t>(i - 1)] = dcur[static_cast<std::size_t>(i - 1)] = inv(i, i);
    Mat<r8> gb(ldc, bw), pb(ldc, bw);
    Progress progress{verbose};
    r8 syrk_s = 0, update_s = 0;
    apy_timer_start("start", sw);
    io::rewind(ugpy);
    for (i4 off = 0; off < nNoncore; off += width) {
        const i4 w = std::min(width, nNoncore - off);
        const i8 pos = files.read_columns(w, gb.data());
        if (nCore > 0) {
            dense::INTERFACE_BLAS_DSYMM('L', 'L', nCore, w, 1.0, inv.data(), nCore, gb.data(), nCore, 0.0, pb.data(), nCore);
            for (i4 j = 1; j <= w; ++j) {
                const i4 c = off + j;
                const r8 M = ck.m(c);
                // An M of exactly 0 gets the inverse 0, so that animal adds nothing to Gpp and its
                // Gpy column becomes zero. M must not be negative here because of the square root
                // below.
                gyy(c) = M == 0.0 ? 0.0 : 1.0 / M;
                const r8 root = std::sqrt(gyy(c));
                // Scaling by the root lets DSYRK form P inv(M) P' as a plain product of one matrix
                // with itself. For M = 4, gyy is 0.25 and the root 0.5, so the product carries 0.5
                // * 0.5 = 0.25.
                for (i4 k = 1; k <= nCore; ++k) pb(k, j) *= root;
            }
            const std::int32_t c1 = clk::tick_count();
            // The running diagonal is put in place for DSYRK, then saved again and replaced by the
            // plain one, so that DSYMM of the next block does not see an updated diagonal.
            for (i4 i = 1; i <= nCore; ++i) inv(i, i) = dcur[static_cast<std::size_t>(i - 1)];
            dense::INTERFACE_BLAS_DSYRK('U', 'N', nCore, w, 1.0, pb.data(), nCore, 1.0, inv.data(), nCore);
            for (i4 i = 1; i <= nCore; ++i) {
                dcur[static_cast<std::size_t>(i - 1)] = inv(i, i);
                inv(i, i) = dinv[static_cast<std::size_t>(i - 1)];
            }
            const std::int32_t c2 = clk::tick_count();
            for (i4 j = 1; j <= w; ++j) {
                // pb already carries one root, so the second one completes the factor: for M = 4
                // the column becomes -0.5 * 0.5 P = -0.25 P.
                const r8 f = -std::sqrt(gyy(off + j));
                for (i4 k = 1; k <= nCore; ++k) gb(k, j) = f * pb(k, j);
            }
            syrk_s += apy_clock_seconds(c1, c2);
            update_s += apy_clock_seconds(c2, clk::tick_count());
        } else {
            // Without core animals there is nothing to condition on: Gyy alone is inverted and the
            // Gpy blocks are empty.
            for (i4 j = 1; j <= w; ++j) gyy(off + j) = ck.m(off + j) == 0.0 ? 0.0 : 1.0 / ck.m(off + j);
        }
        files.write_columns(w, gb.data(), pos);
        progress.done(off + w);
    }
    r8 pass = 0;
    apy_timer_stop("stop", &pass, sw);
    if (verbose >= 1) {
        fio::write(io::STDOUT, "(A,F8.1)", " ... Built Gpp, Gpy, Gyy elapsed time", pass - syrk_s - update_s);
        fio::write(io::STDOUT, "(A,F8.1)", " ... DSYRK elapsed time", syrk_s);
        fio::write(io::STDOUT, "(A,F8.1)", " ... Updated Gpy elapsed time", update_s);
    }
    // Lower triangle := inv(Gpp) + P inv(M) P', strict upper := inv(Gpp).
    for (i4 j = 1; j <= nCore; ++j) {
        // The accumulated diagonal goes in for good, and the swap then moves the accumulated
        // triangle from above the diagonal to below it. Doing the swap before the last block would
        // break the DSYMM input.
        inv(j, j) = dcur[static_cast<std::size_t>(j - 1)];
        for (i4 i = j + 1; i <= nCore; ++i) std::swap(inv(i, j), inv(j, i));
    }
    files.gpp.write_whole(inv.data());
    files.gyy.write_whole(gyy.data());
    io::flush(ugpp);
    io::flush(ugpy);
    io::flush(ugyy);
}

// ---------------------------------------------------------------- printing and averages
void apy_print_block_files(i4 nCore, i4 nNoncore, int ugpp, int ugpy, int ugyy, i4 block_size, i4 mode) {
    const BlockFiles files(nCore, nNoncore, ugpp, ugpy, ugyy);
    // For mode 2 and up Gpy is read and printed as one block, so block_size is not consulted and
    // the buffer takes nCore by nNoncore doubles.
    const i4 width = mode < 2 ? block_width(block_size, nNoncore) : nNoncore;
    files.check_sizes();
    Mat<r8> gpp(nCore, nCore);
    Vec<r8> gyy(nNoncore);
    files.gpp.read_whole(gpp.data());
    apy_print_block(nCore, nCore, gpp.data(), std::max(nCore, 1), "Gpp");
    fio::write(io::STDOUT, "(A)", "Gyy");
    files.gyy.read_whole(gyy.data());
    for (i4 j = 1; j <= nNoncore; ++j) fio::write(io::STDOUT, "(ES13.5)", gyy(j));
    Mat<r8> gb(std::max(nCore, 1), std::max(width, 1));
    io::rewind(ugpy);
    for (i4 off = 0; off < nNoncore; off += width) {
        const i4 w = std::min(width, nNoncore - off);
        (void)files.read_columns(w, gb.data());
        apy_print_block(nCore, w, gb.data(), std::max(nCore, 1), mode < 2 ? "Gpy block" : "Gpy");
    }
}

// Column j holds 0, 1 and 2 less twice p(j) in rows 1 to 3; p = 0.3 gives -0.6, 0.4 and 1.4. Row 4
// is 0, so a code that selects it adds nothing to a sum. T needs at least four rows and n columns.
void apy_centred_genotype_table(i4 n, const Vec<r8>& p, Mat<r8>& T) {
    for (i4 j = 1; j <= n; ++j) {
        const r8 q = p(j);
        T(1, j) = -q - q;
        T(2, j) = (1.0 - q) - q;
        T(3, j) = (2.0 - q) - q;
        T(4, j) = 0.0;
    }
}

void apy_stat_averages(apy& a) {
    // The counts are turned into r8 before they are multiplied, since 50000 squared would overflow
    // a 32-bit integer. The off-diagonal divisors count both triangles, and py counts twice, so
    // the sums must do the same. The averages are meaningful only with at least two animals in
    // each group.
    const r8 nc = a.nCore, ny = a.nNoncore;
    // sumG / meanG order: diag pp, diag yy, offd pp, offd yy, py.
    const r8 div[5] = {nc, ny, nc * nc - nc, ny * ny - ny, 2.0 * nc * ny};
    for (int k = 0; k < 5; ++k) a.meanG[static_cast<std::size_t>(k)] = a.sumG[static_cast<std::size_t>(k)] / div[k];
}

}  // namespace kx::apy
