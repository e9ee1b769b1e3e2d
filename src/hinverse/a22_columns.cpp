// A22 of the genotyped animals by Colleau's method, one column of A per genotyped animal:
// whole, as the APY blocks in memory, or as the APY blocks written to block files.  One
// column frame serves the four operations: the entry check, the Mendelian-sampling
// variances, the team, the column loop with its statistics and progress, and the means.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "hinverse/a22_blocks.hpp"
#include "pedigree/relprod.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::hinverse {

namespace {

// Seconds that must pass since the last progress line before report_progress prints another.
constexpr r8 kProgressInterval = 30.0;
// The operations set one of these before the check or step it stands for, so a plain return
// reports it; success is the literal 0 assigned at the end.
constexpr i4 kStatusRefused = 1, kStatusChannel = 2, kStatusWrite = 3;

void say(i4 verbose, i4 level, std::string_view text) {
    if (verbose >= level) io::write_text(io::STDOUT, text);
}

// The entry check: F longer than n + nmf and Gamma square, and besides them the
// limits whose breach would read or write outside the arrays: Gamma of order nmf when
// nmf >= 1, genid within 1..n, iperm a permutation of 1..ngen, 0 <= ncore <= ngen, every
// parent code within F (and within 0..n+nmf with metafounders).
bool inputs_ok(i4 ngen, const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, i4 nmf, const Mat<r8>& gamma,
               const Vec<i4>* iperm = nullptr, i4 ncore = 0) {
    // This runs before a Columns object is built, because that constructor already reads ped and F
    // without bounds of its own.
    const i4 n = ped::ncols(ped);
    const i8 m = std::max(nmf, 0);
    // F is indexed from 0 to n + nmf, hence one entry more than the codes: n = 10 and nmf = 2 need
    // at least 13. The sum is taken in 64 bits through m. Gamma has to be square even when nmf < 1
    // and its order is not looked at.
    if (!(F.size() > n + m) || gamma.rows() != gamma.cols()) return false;
    // F must start at 0 because a missing parent has code 0 and F(0) is read for it without a
    // test.
    if (F.lb() != 0 || (nmf >= 1 && gamma.rows() != nmf) || ped.rows() < 2 || (n > 0 && ped.lb1() != 1)) return false;
    // ngen = 0 is accepted; the loops then do nothing and the means come out as 0.
    if (ngen < 0 || genid.size() < ngen || genid.lb() != 1) return false;
    for (i4 k = 1; k <= ngen; ++k)
        if (genid(k) < 1 || genid(k) > n) return false;
    if (iperm) {
        if (ncore < 0 || ncore > ngen || iperm->size() < ngen || iperm->lb() != 1) return false;
        // ngen values that all lie in 1..ngen without a repeat form a permutation, so marking the
        // values seen is enough. Entries of iperm beyond ngen are ignored.
        std::vector<char> seen(static_cast<std::size_t>(ngen) + 1, 0);
        for (i4 p = 1; p <= ngen; ++p) {
            const i4 g = (*iperm)(p);
            if (g < 1 || g > ngen || seen[static_cast<std::size_t>(g)]) return false;
            seen[static_cast<std::size_t>(g)] = 1;
        }
    }
    // Without metafounders a parent code above n is allowed as long as F has an entry for it;
    // mendelian_sampling_variances then counts it as an unknown parent.
    const i8 top = nmf >= 1 ? std::min<i8>(F.ub(), n + m) : F.ub();
    for (i4 i = 1; i <= n; ++i)
        for (i4 r = 1; r <= 2; ++r)
            if (ped(r, i) < 0 || ped(r, i) > top) return false;
    return true;
}

// An empty block accepts whatever array is given, so ncore = 0 or ncore = ngen needs no specially
// shaped argument. Otherwise the array may be larger than the block but must be indexed from 1.
bool fits(const Mat<r8>& a, i8 rows, i8 cols) {
    return (rows <= 0 || cols <= 0) || (a.lb1() == 1 && a.lb2() == 1 && a.rows() >= rows && a.cols() >= cols);
}

// The channel test of the file writers: open, unformatted, sequential records, writable.
bool channel_ok(int unit) {
    const io::ChannelKind c = io::kind_of(unit);
    return c.records() && c.action != io::Action::Read;
}

/// One column of A and its gather into genotyped or APY order.
class Columns {
public:
    // Keeps references to genid, ped, gamma and iperm, so these must outlive the object. A
    // negative nmf counts as 0. With a null iperm, column() may be used but gather_apy() and
    // apy_column() may not.
    Columns(i4 ngen, const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, i4 nmf, const Mat<r8>& gamma,
            const Vec<i4>* iperm)
        : n_(ped::ncols(ped)), m_(std::max(nmf, 0)), ngen_(ngen), genid_(genid), ped_(ped), gamma_(gamma),
          iperm_(iperm) {
        // The variances are the same for all columns and are computed once here. The methods are
        // const and write just to the caller's H and w, which lets a whole team share one object.
        mendelian_sampling_variances(n_, ped, F, nmf >= 1, d_);
    }
    i4 length() const { return n_ + m_; }
    i4 animals() const { return n_; }

    /// H(j) = A(j, id), j = 1..n (w scratch); both of length n + nmf.
    void column(i4 id, r8* H, r8* w) const {
        // The choice must agree with the formula used for d_: both take the metafounder form
        // exactly when nmf >= 1.
        if (m_ < 1)
            ped::a_column_standard(n_, ped_, d_.data(), id, H, w, m_, gamma_);
        else
            ped::a_column_mf(n_, ped_, d_.data(), id, H, w, m_, gamma_);
    }
    /// H(1..ngen) := the column in APY order (w(j) = H(genid(j)), then H(j) = w(iperm(j))).
    void gather_apy(r8* H, r8* w) const {
        // Two passes through w are needed, since permuting H in place would overwrite entries
        // still to be read. With genid = (4, 2, 7) and iperm = (3, 1, 2), w becomes the entries of
        // animals 4, 2, 7 and H then holds those of 7, 4, 2. Entries of H past ngen are leftovers
        // and mean nothing afterwards.
        for (i4 j = 1; j <= ngen_; ++j) w[j - 1] = H[genid_(j) - 1];
        for (i4 j = 1; j <= ngen_; ++j) H[j - 1] = w[(*iperm_)(j) - 1];
    }
    /// The column of the animal at APY position p, in APY order.
    void apy_column(i4 p, r8* H, r8* w) const {
        // Two lookups lead from APY position to genotyped index and from there to pedigree code.
        column(genid_((*iperm_)(p)), H, w);
        gather_apy(H, w);
    }
    /// Sum over the ngen gathered entries of an APY-ordered column.
    r8 apy_sum(const r8* H) const {
        // The diagonal entry is included; Run::done subtracts it again.
        r8 s = 0.0;
        for (i4 j = 0; j < ngen_; ++j) s += H[j];
        return s;
    }

private:
    i4 n_, m_, ngen_;
    const Vec<i4>& genid_;
    const PedArray& ped_;
    const Mat<r8>& gamma_;
    const Vec<i4>* iperm_;
    Vec<r8> d_;
};

/// What a thread of the team carries through the loops.
struct Worker {
    int tid = 0;
    // H and w point into the scratch space of Run, which owns it, so a Worker must not outlive its
    // Run.
    r8* H = nullptr;
    r8* w = nullptr;
    r8 start = 0, last = 0;
    // Private partial sums, which need no locking in the loops; Run::add merges them once per
    // thread.
    r8 diag = 0, offdiag = 0;
};

/// The shared side of a run: the done counter, the progress rule, a failed write.
class Run {
public:
    // One allocation holds two vectors of the given length per thread. Its size is taken from the
    // parameters because length_ is declared after scratch_ and is not yet set at that point.
    Run(i4 verbose, int team, i8 length) : verbose_(verbose), team_(team), scratch_(2 * team * length), length_(length) {}

    int team() const { return team_; }
    Worker worker(int tid) {
        Worker t;
        t.tid = tid;
        // With length 100, thread 1 gets H at offset 200 and w at 300, so threads never share
        // scratch. tid must be below team.
        t.H = scratch_.data() + 2 * tid * length_;
        t.w = t.H + length_;
        // Starting last at the present time makes the first progress line wait a full interval.
        t.start = t.last = clk::wall_seconds();
        return t;
    }
    /// After each column: the statistics, the counter and thread 0's progress line.
    void done(Worker& t, r8 diag, r8 column_sum) {
        t.diag += diag;
        // The sum covers the ngen genotyped entries, so what remains is the off-diagonal part of
        // this column, both triangles being counted over the whole run.
        t.offdiag += column_sum - diag;
        // The atomic increment returns this call's own count, taken over the whole team, so thread
        // 0 reports the progress of all threads and not just its own columns.
        const i4 c = ++done_;
        if (t.tid == 0 && verbose_ >= 2) {
            r8 now;
            report_progress(kProgressInterval, t.start, t.last, now, &c);
        }
    }
    /// A record write inside the shared critical section; a failure is kept, not thrown.
    template <class F>
    void write(F&& f) {
#pragma omp critical(hinverse_block_records)
        {
            // Once a write has failed, later ones are skipped, so the first message is the one
            // kept. The named critical section covers all channels, which keeps records from
            // different threads whole.
            if (!failed_) {
                try {
                    f();
                } catch (const StopError& e) {
                    // The flag is atomic because the loops read it outside the critical section.
                    // The text is read after the team has joined.
                    failed_ = true;
                    failure_ = e.what();
                }
            }
        }
    }
    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }
    void add(const Worker& t) {
#pragma omp critical(hinverse_column_sums)
        {
            // Threads arrive here in no fixed order, so the last digits of the sums can differ
            // between runs.
            diag_ += t.diag;
            offdiag_ += t.offdiag;
        }
    }
    void means(i4 ngen, r8* mean_diag, r8* mean_offdiag) const {
        // Computing in double keeps g * (g - 1) from overflowing a 32-bit integer. For ngen = 3
        // the off-diagonal divisor is 6, matching the sums over full columns. The results are true
        // means only if all ngen columns went through done().
        const r8 g = static_cast<r8>(ngen);
        if (mean_diag) *mean_diag = ngen >= 1 ? diag_ / g : 0.0;
        if (mean_offdiag) *mean_offdiag = ngen >= 2 ? offdiag_ / (g * (g - 1.0)) : 0.0;
    }

private:
    i4 verbose_;
    int team_;
    std::vector<r8> scratch_;
    i8 length_;
    std::atomic<i4> done_{0};
    std::atomic<bool> failed_{false};
    std::string failure_;
    r8 diag_ = 0, offdiag_ = 0;  // summed in team order at the end
};

int team_for(i4 threads, i8 columns, const Columns& c, const hinverse_context& ctx) {
    // A request below 2 settles the matter without consulting the rule of the context.
    if (threads < 2) return 1;
    // The rule is copied so that the cap for this call does not alter the context. The work is
    // measured as columns times column length, in 64 bits.
    ThreadRule rule = ctx.column_rule;
    rule.cap = threads;
    return threads_for(columns * c.length(), rule);
}

void team_lines(const Worker& t, i4 verbose, int team, std::string_view building) {
    // Each thread calls this, but the lines are printed once, by thread 0.
    if (t.tid != 0 || verbose < 1) return;
    fio::write(io::STDOUT, "(A,I0)", " Number of threads = ", team);
    if (!building.empty()) io::write_text(io::STDOUT, building);
}

std::string_view configuration(i4 nmf, bool files) {
    if (files) return nmf >= 1 ? " configuration = metafounders with files" : " configuration = standard with files";
    return nmf >= 1 ? " configuration = metafounders" : " configuration = standard";
}

/// The non-core columns that only feed the statistics (the APY statistics pass).
void statistics_pass(const Columns& c, i4 ncore, i4 nnoncore, i4 verbose, Run& run, Worker& t) {
#pragma omp barrier
    // The loop below is a work-sharing loop bound to the caller's parallel region, so the whole
    // team must call this function, not a single thread.
    if (t.tid == 0) say(verbose, 1, " Computing remaining elements just for statistics");
#pragma omp for schedule(static)
    for (i4 j = 1; j <= nnoncore; ++j) {
        // A work-sharing loop cannot be left with break, so after a failed write the remaining
        // iterations are run through without work.
        if (run.failed()) continue;
        c.apy_column(ncore + j, t.H, t.w);
        // Non-core column j has its diagonal at APY position ncore + j, which is offset ncore + j
        // - 1 in H. With the core columns already counted, this completes all ngen columns.
        run.done(t, t.H[ncore + j - 1], c.apy_sum(t.H));
    }
}

/// The core columns in APY order, each written as its A22pp record (and its A22py record
/// when py is a channel) inside the shared critical section.
void core_records(const Columns& c, i4 ncore, i4 nnoncore, const Vec<i4>& iperm, int pp, int py, Run& run,
                  Worker& t) {
#pragma omp for schedule(static)
    for (i4 k = 1; k <= ncore; ++k) {
        // The columns still to come are skipped once a write has failed, since the files are
        // incomplete anyway.
        if (run.failed()) continue;
        c.apy_column(k, t.H, t.w);
        const i4 g = iperm(k);
        // Both records go out under one entry to the critical section, so A22pp and A22py have
        // their records in the same order of k, even though that order depends on the threads.
        run.write([&] {
            // The gathered column starts with the ncore core entries, a column of App. The
            // nnoncore entries after them serve as row k of Apy because A is symmetric.
            io::write_record(pp, k, g, std::span<const r8>(t.H, static_cast<std::size_t>(ncore)));
            if (py != io::NO_UNIT)
                io::write_record(py, k, g, std::span<const r8>(t.H + ncore, static_cast<std::size_t>(nnoncore)));
        });
        run.done(t, t.H[k - 1], c.apy_sum(t.H));
    }
}

/// The diagonal file: 1 + F of each non-core animal, serially.  False on a failed write.
bool write_diagonal_file(int unit, i4 ncore, i4 nnoncore, const Vec<i4>& iperm, const Vec<i4>& genid,
                         const Vec<r8>& F, std::string& failure) {
    try {
        // These records carry no index, so their order is the only link to the animals: record j
        // belongs to position ncore + j. Writing them serially keeps that order.
        for (i4 j = 1; j <= nnoncore; ++j) io::write_record(unit, 1.0 + F(genid(iperm(ncore + j))));
    } catch (const StopError& e) {
        failure = e.what();
        return false;
    }
    return true;
}

/// Writes out what the channels hold in their buffers: false (failure set) when that fails.
bool flush_all(std::initializer_list<int> units, const Vec<i4>* more, std::string& failure) {
    try {
        // Output may still sit in buffers when the record writes have returned, so a full disk can
        // show up only here. The callers therefore flush before they report success.
        for (int u : units) io::flush(u);
        if (more)
            for (i4 u : *more) io::flush(u);
    } catch (const StopError& e) {
        failure = e.what();
        return false;
    }
    return true;
}

void report_failure(i4 verbose, const std::string& failure, i4& status) {
    // The message needs verbose >= 1, but the status is set at any level.
    say(verbose, 1, failure);
    status = kStatusWrite;
}

}  // namespace

// ---- helpers -------------------------------------------------------------------------------

void mendelian_sampling_variances(i4 n, const PedArray& ped, const Vec<r8>& F, bool with_metafounders, Vec<r8>& d) {
    // An array that is already long enough and starts at 1 is reused; entries beyond n are then
    // left as they were.
    if (d.size() < n || d.lb() != 1) d.resize(n);
    for (i4 i = 1; i <= n; ++i) {
        const i4 s = ped(1, i), t = ped(2, i);
        if (with_metafounders) {
            // A metafounder's code is above n and its F entry is read like that of an animal. Two
            // parents with F = 0 give 0.5.
            d(i) = 0.5 - (F(s) + F(t)) / 4.0;
        } else {
            // u counts the parents outside 1..n. With F = 0 throughout, two known parents give 2/4
            // = 0.5, one gives 0.75 and none gives 1; with parents of F = 0.1 and 0 it is 0.475. F
            // is still read at a missing parent's code, which is why F(0) has to be 0.
            const i4 u = (ped::is_animal(s, n) ? 0 : 1) + (ped::is_animal(t, n) ? 0 : 1);
            d(i) = (2.0 + u - F(s) - F(t)) / 4.0;
        }
    }
}

void report_progress(r8 interval, r8 start, r8& last, r8& now, const i4* count) {
    // The caller gets the time in now even when no line is due, while last moves only with a
    // printed line.
    now = clk::wall_seconds();
    if (!(interval < now - last)) return;
    last = now;
    if (count)
        fio::write(io::STDOUT, "(A,I0,A,F8.1,A)", " Done ", *count, " columns in ", now - start, " sec.");
    else
        fio::write(io::STDOUT, "(A,F8.1,A)", " Elapsed", now - start, " sec.");
}

std::vector<BlockRange> block_split(i4 nnoncore, i4 nch) {
    std::vector<BlockRange> b;
    if (nch < 1) return b;
    // With fewer positions than channels the size below would be 0, so one block takes all and the
    // channels after the first get no record. nnoncore = 0 gives the block 1..0 of length 0.
    if (nnoncore < nch) {
        b.push_back({1, nnoncore});
        return b;
    }
    // 10 positions over 3 channels give size 3 and the blocks 1..3, 4..6 and 7..10, so the last
    // block is the longest.
    const i4 size = nnoncore / nch;
    for (i4 k = 1; k <= nch; ++k) b.push_back({(k - 1) * size + 1, k < nch ? k * size : nnoncore});
    return b;
}

// ---- columns in memory -----------------------------------------------------------------------

void COMPUTE_DENSE_A22_EX(i4 ngen, const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, i4 nmf,
                          const Mat<r8>& Gamma, Mat<r8>& A22, i4& status, r8* mean_diag, r8* mean_offdiag,
                          i4 threads, i4 verbose, hinverse_context& ctx) {
    // Set first, so that the early return below reports a refusal with A22 still untouched.
    status = kStatusRefused;
    if (!inputs_ok(ngen, genid, ped, F, nmf, Gamma) || !fits(A22, ngen, ngen)) return;
    const Columns c(ngen, genid, ped, F, nmf, Gamma, nullptr);
    A22.fill(0.0);
    say(verbose, 1, configuration(nmf, false));
    // The scratch is sized for the requested team. OpenMP may start fewer threads than that but
    // not more, so each thread number stays within it.
    Run run(verbose, team_for(threads, ngen, c, ctx), c.length());
#pragma omp parallel num_threads(run.team())
    {
        Worker t = run.worker(omp_get_thread_num());
        team_lines(t, verbose, run.team(), "");
#pragma omp for schedule(static)
        // Each thread fills its own columns k, so A22 needs no lock. Both triangles are computed;
        // symmetry is not used to halve the work.
        for (i4 k = 1; k <= ngen; ++k) {
            c.column(genid(k), t.H, t.w);
            r8 sum = 0.0;
            for (i4 i = 1; i <= ngen; ++i) {
                // H is ordered by pedigree code and counted from 0, hence genid(i) - 1.
                A22(i, k) = t.H[genid(i) - 1];
                sum += A22(i, k);
            }
            run.done(t, A22(k, k), sum);
        }
        run.add(t);
    }
    run.means(ngen, mean_diag, mean_offdiag);
    status = 0;
}

void COMPUTE_APYBLOCK_A22_EX(i4 ngen, i4 ncore, const Vec<i4>& iperm, const Vec<i4>& genid, const PedArray& ped,
                             const Vec<r8>& F, i4 nmf, const Mat<r8>& Gamma, Mat<r8>& App, Vec<r8>& ayy, Mat<r8>& Apy,
                             i4& status, r8* mean_diag, r8* mean_offdiag, i4 threads, i4 verbose,
                             hinverse_context& ctx) {
    status = kStatusRefused;
    if (!inputs_ok(ngen, genid, ped, F, nmf, Gamma, &iperm, ncore)) return;
    const i4 nnoncore = ngen - ncore;
    if (!fits(App, ncore, ncore) || !fits(Apy, ncore, nnoncore) ||
        (nnoncore > 0 && (ayy.lb() != 1 || ayy.size() < nnoncore)))
        return;
    const Columns c(ngen, genid, ped, F, nmf, Gamma, &iperm);
    // The outputs are cleared after all checks have passed, so a refused call leaves them as they
    // were.
    App.fill(0.0);
    Apy.fill(0.0);
    ayy.fill(0.0);
    // The means need all ngen columns while the blocks need just the ncore core ones, so asking
    // for either mean can lengthen the run greatly when the core is small.
    const bool stats = mean_diag || mean_offdiag;
    say(verbose, 1, configuration(nmf, false));
    // The diagonal of A is 1 + F, so the non-core diagonal needs no column of A.
    for (i4 j = 1; j <= nnoncore; ++j) ayy(j) = 1.0 + F(genid(iperm(ncore + j)));
    Run run(verbose, team_for(threads, stats ? ngen : ncore, c, ctx), c.length());
#pragma omp parallel num_threads(run.team())
    {
        Worker t = run.worker(omp_get_thread_num());
        team_lines(t, verbose, run.team(), " Building App and Apy");
#pragma omp for schedule(static)
        for (i4 k = 1; k <= ncore; ++k) {
            c.apy_column(k, t.H, t.w);
            for (i4 i = 1; i <= ncore; ++i) App(i, k) = t.H[i - 1];
            // Core column k supplies row k of Apy by symmetry. Threads have different k and so
            // write different elements.
            for (i4 j = 1; j <= nnoncore; ++j) Apy(k, j) = t.H[ncore + j - 1];
            run.done(t, t.H[k - 1], c.apy_sum(t.H));
        }
        if (stats) statistics_pass(c, ncore, nnoncore, verbose, run, t);
        run.add(t);
    }
    // Without the statistics pass the sums cover the core alone, but then both pointers are null
    // and nothing is stored.
    run.means(ngen, mean_diag, mean_offdiag);
    status = 0;
}

// ---- columns into block files ----------------------------------------------------------------

void COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(i4 ngen, i4 ncore, const Vec<i4>& iperm, const Vec<i4>& genid,
                                       const PedArray& ped, const Vec<r8>& F, i4 nmf, const Mat<r8>& Gamma,
                                       int pp_channel, int py_channel, int diag_channel, i4& status, r8* mean_diag,
                                       r8* mean_offdiag, i4 threads, i4 verbose, hinverse_context& ctx) {
    status = kStatusRefused;
    if (!inputs_ok(ngen, genid, ped, F, nmf, Gamma, &iperm, ncore)) return;
    // From here a plain return means a channel was turned down.
    status = kStatusChannel;
    if (diag_channel == pp_channel || pp_channel == py_channel || diag_channel == py_channel) return;
    if (!channel_ok(pp_channel) || !channel_ok(py_channel) || !channel_ok(diag_channel)) return;
    // The channels are rewound after all three have passed, so a refusal does not move them.
    for (int u : {pp_channel, py_channel, diag_channel}) io::rewind(u);
    const i4 nnoncore = ngen - ncore;
    const Columns c(ngen, genid, ped, F, nmf, Gamma, &iperm);
    const bool stats = mean_diag || mean_offdiag;
    say(verbose, 1, configuration(nmf, true));
    std::string failure;
    // Done before the team starts: a diagonal file that cannot be written ends the call before any
    // column is computed.
    if (!write_diagonal_file(diag_channel, ncore, nnoncore, iperm, genid, F, failure))
        return report_failure(verbose, failure, status);
    Run run(verbose, team_for(threads, stats ? ngen : ncore, c, ctx), c.length());
#pragma omp parallel num_threads(run.team())
    {
        Worker t = run.worker(omp_get_thread_num());
        team_lines(t, verbose, run.team(), " Building A22pp and A22py");
        core_records(c, ncore, nnoncore, iperm, pp_channel, py_channel, run, t);
        if (stats) statistics_pass(c, ncore, nnoncore, verbose, run, t);
        run.add(t);
    }
    // The means are stored after the failure checks, so with status 3 the caller's mean variables
    // keep their old values.
    if (run.failed()) return report_failure(verbose, run.failure(), status);
    if (!flush_all({pp_channel, py_channel, diag_channel}, nullptr, failure))
        return report_failure(verbose, failure, status);
    run.means(ngen, mean_diag, mean_offdiag);
    status = 0;
}

void COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(i4 ngen, i4 ncore, const Vec<i4>& iperm, const Vec<i4>& genid,
                                         const PedArray& ped, const Vec<r8>& F, i4 nmf, const Mat<r8>& Gamma,
                                         int pp_channel, const Vec<i4>& py_channels, int diag_channel, i4& status,
                                         r8* mean_diag, r8* mean_offdiag, i4 threads, i4 verbose,
                                         hinverse_context& ctx) {
    status = kStatusRefused;
    if (!inputs_ok(ngen, genid, ped, F, nmf, Gamma, &iperm, ncore)) return;
    status = kStatusChannel;
    if (py_channels.empty()) return;  // no channel to take the non-core blocks
    if (!channel_ok(pp_channel)) return;
    io::rewind(pp_channel);
    if (!channel_ok(diag_channel)) return;
    io::rewind(diag_channel);
    for (i4 py : py_channels) {
        // Block records and the A22pp or diagonal records would mix in one file if they shared a
        // channel.
        if (!channel_ok(py) || diag_channel == pp_channel || py == pp_channel || py == diag_channel) return;
        io::rewind(py);
    }
    const i4 nnoncore = ngen - ncore;
    const Columns c(ngen, genid, ped, F, nmf, Gamma, &iperm);
    const std::vector<BlockRange> blocks = block_split(nnoncore, static_cast<i4>(py_channels.size()));
    const i4 nb = static_cast<i4>(blocks.size());
    // The longest block sets the buffer size, so a thread can take whichever block it is given.
    i4 lmax = 0;
    for (const BlockRange& b : blocks) lmax = std::max(lmax, b.length());
    say(verbose, 1, configuration(nmf, true));
    std::string failure;
    if (!write_diagonal_file(diag_channel, ncore, nnoncore, iperm, genid, F, failure))
        return report_failure(verbose, failure, status);
    // All ngen columns are computed here whether or not a mean is wanted: the core ones for A22pp,
    // the others for the blocks.
    Run run(verbose, team_for(threads, ngen, c, ctx), c.length());
    // The factors are widened before multiplying, since ncore = lmax = 50000 already gives 2.5e9
    // elements, more than a 32-bit integer holds. Memory grows with the team, as each thread has a
    // full block buffer.
    std::vector<r8> buffers(static_cast<std::size_t>(run.team()) * static_cast<std::size_t>(ncore) *
                            static_cast<std::size_t>(lmax));
#pragma omp parallel num_threads(run.team())
    {
        Worker t = run.worker(omp_get_thread_num());
        team_lines(t, verbose, run.team(), " Building A22pp");
        // NO_UNIT leaves out the A22py records; the non-core part is written as blocks below
        // instead.
        core_records(c, ncore, nnoncore, iperm, pp_channel, io::NO_UNIT, run, t);
#pragma omp barrier
        r8* buf = buffers.data() + static_cast<std::size_t>(t.tid) * static_cast<std::size_t>(ncore) *
                                       static_cast<std::size_t>(lmax);
        if (t.tid == 0 && verbose >= 1)
            fio::write(io::STDOUT, "(3(A,I0))", " Building A22py with ", nb, " blocks; buffer size ", ncore, " x ",
                       lmax);
#pragma omp for schedule(static)
        // The unit of work is a block, so no more than nb threads have anything to do here,
        // however large the team.
        for (i4 b = 1; b <= nb; ++b) {
            const BlockRange& r = blocks[static_cast<std::size_t>(b - 1)];
            // If a failure cuts this loop short, the buffer is incomplete, but Run::write below
            // then skips the record because the flag stays set.
            for (i4 p = r.start; p <= r.end && !run.failed(); ++p) {
                c.apy_column(ncore + p, t.H, t.w);
                // The core entries of non-core column p are a column of Apy. With r.start = 4,
                // ncore = 5 and p = 6 they go to offset 10, the third column of the block.
                std::copy(t.H, t.H + ncore, buf + static_cast<std::size_t>(p - r.start) * static_cast<std::size_t>(ncore));
                // Core and non-core columns together make up all ngen, so the means need no
                // separate statistics pass.
                run.done(t, t.H[ncore + p - 1], c.apy_sum(t.H));
            }
            const std::size_t len = static_cast<std::size_t>(ncore) * static_cast<std::size_t>(r.length());
            run.write([&] { io::write_record(py_channels(b), std::span<const r8>(buf, len)); });
        }
        run.add(t);
    }
    if (run.failed()) return report_failure(verbose, run.failure(), status);
    if (!flush_all({pp_channel, diag_channel}, &py_channels, failure)) return report_failure(verbose, failure, status);
    run.means(ngen, mean_diag, mean_offdiag);
    status = 0;
}

}  // namespace kx::hinverse
