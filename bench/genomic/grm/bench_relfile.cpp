// The dense headed relationship-matrix file (sequential and stream) written and read back,
// in interleaved pairs with `cp` of the same file.
//
// Workload: a dense G of order KX_RELFILE_N (default 20,000: 3.2 GB of values), made once
// outside the timed part, saved with printGmA22_densem (mode "full", binary; stream when
// the form is "stream") into KX_RELFILE_DIR (default /tmp/kx_relfile_bench) and read back
// with read_dense_matrix_seq / read_dense_matrix_stream.  Each of KX_RELFILE_ROUNDS rounds
// (default 3) runs both forms, the sequential one first in odd rounds and the stream one
// first in even rounds; for each form, in this order: our write, cp of that file to a fresh
// name, a plain write() of the matrix's bytes to a fresh name, our read, cp again.  A write
// is timed against the cp after it (and against the plain write), a read against the cp
// after it.  Every timed step starts from a file system with nothing left to write back
// (sync, not timed), and both writers write to a new name: ext4 flushes the data of a file
// renamed or truncated over an existing one, which would time the disk rather than the
// writer.  One untimed write and cp come before the rounds, so that no form pays alone for
// the first touch of memory (slow on this virtual machine).
// Counters, per form (seq_..., stream_...): MB/s (10^6 bytes of the file per second) of our
// write, our read, cp and the plain write, and the medians of the pair ratios ours/cp and
// ours/plain write; the load average (1 minute) before and after.
// Baseline: `cp` (GNU coreutils, started without a shell), the same file, the same disk.
// The read goes back into the written matrix (the reader reuses an array of the right
// order), so the run holds one matrix: about 3.2 GB of memory and 2 x 3.2 GB of disk; not run
// in CI.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../../common/bench_env.hpp"
#include "../../common/bench_main.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "params/params.hpp"

extern char** environ;

using namespace kx;
using namespace kx::grm;

namespace {


double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// cp from to, started with a fixed argument vector.
void cp(const std::string& from, const std::string& to) {
    std::filesystem::remove(to);
    std::vector<std::string> args{"cp", from, to};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("cp");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cp failed");
}

// The bytes of the matrix written to a new file with plain write() calls of 64 MB: what
// the machine gives a writer from user memory, with no record layer in between.
void raw_write(const std::string& to, const densem& G) {
    std::filesystem::remove(to);
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("open");
    const char* p = reinterpret_cast<const char*>(G.x.data());
    const std::size_t n = static_cast<std::size_t>(G.x.size()) * sizeof(r8);
    for (std::size_t off = 0; off < n;) {
        const ssize_t k = ::write(fd, p + off, std::min<std::size_t>(std::size_t{64} << 20, n - off));
        if (k <= 0) throw std::runtime_error("write");
        off += static_cast<std::size_t>(k);
    }
    if (::close(fd) != 0) throw std::runtime_error("close");
}


// The figures of one form: MB/s of each step and the pair ratios of each round.
struct FormFigures {
    std::vector<double> w, r, c, raw, wr, rr, wraw;
};

void BM_DenseForms(benchmark::State& st) {
    const i4 n = static_cast<i4>(bench::env_or<i8>("KX_RELFILE_N", 20000));
    const i8 rounds = bench::env_or<i8>("KX_RELFILE_ROUNDS", 3);
    const std::filesystem::path dir = bench::scratch_dir("KX_RELFILE_DIR", "kx_relfile_bench");
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "G").string(), copy = (dir / "G.cp").string();

    params::parameter_data pd;
    genomic_context cx(pd);
    matrix_save_args a;
    a.mode = "full";
    a.binary = true;
    a.tag = "GMATRIX";
    densem G;
    G.n = n;
    G.x = Mat<r8>(n, n);
    for (i4 j = 1; j <= n; ++j)
        for (i4 i = 1; i <= n; ++i) G.x(i, j) = 1.0 / (1.0 + std::abs(i - j)) + (i == j ? 1.0 : 0.0);

    // One untimed write and cp first.  On this virtual machine memory the guest has not used
    // lately is slow to touch (the host backs it page by page), so the first writer of a
    // process paid for the page cache alone.  Then the two forms take turns within each round
    // (the first of a round alternates), so that neither meets the machine's state alone.
    // The cp of a pair copies src, a file of the same bytes written before the rounds, so
    // that the cp can come first: within each pair the order alternates from round to round
    // (and between the forms).
    const std::string src = (dir / "G.src").string();
    std::filesystem::remove(file);
    printGmA22_densem(G, file, a, cx);
    cp(file, copy);
    std::filesystem::remove(copy);

    const double load_before = bench::load1();
    FormFigures fig[2];  // sequential, stream
    const auto one_form = [&](bool stream, bool cp_first, FormFigures& f) {
        cx.opt.files.lsave_stream = stream;
        std::filesystem::remove(src);
        printGmA22_densem(G, src, a, cx);  // untimed: the same bytes as the timed write
        std::filesystem::remove(file);     // both write to a new name (see the header)
        std::filesystem::remove(copy);
        sync();
        // ours and theirs (the cp) timed in the pair's order, each after a sync; after_cp (not
        // timed) runs when the cp goes first
        const auto in_order = [&](const std::function<void()>& ours, const std::function<void()>& theirs,
                                  const std::function<void()>& after_cp) {
            double t_ours = 0, t_theirs = 0;
            if (cp_first) {
                t_theirs = seconds_of(theirs);
                after_cp();
                sync();
                t_ours = seconds_of(ours);
            } else {
                t_ours = seconds_of(ours);
                sync();
                t_theirs = seconds_of(theirs);
            }
            return std::pair{t_ours, t_theirs};
        };
        const auto [tw, tc1] = in_order([&] { printGmA22_densem(G, file, a, cx); }, [&] { cp(src, copy); }, [] {});
        const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
        std::filesystem::remove(copy);
        std::filesystem::remove(src);
        sync();
        const double traw = seconds_of([&] { raw_write(copy, G); });
        std::filesystem::remove(copy);
        sync();
        const auto [tr, tc2] = in_order(
            [&] {
                if (stream)
                    read_dense_matrix_stream(G, file, n, "GMATRIX", cx);
                else
                    read_dense_matrix_seq(G, file, n, "GMATRIX", cx);
            },
            [&] { cp(file, copy); }, [&] { std::filesystem::remove(copy); });
        if (G.n != n || G.x(n, n) != 2.0 || G.x(1, n) != 1.0 / n || G.x(n, 1) != 1.0 / n)
            st.SkipWithError("read back differs");
        f.w.push_back(mb / tw);
        f.r.push_back(mb / tr);
        f.c.push_back(mb / tc1);
        f.c.push_back(mb / tc2);
        f.raw.push_back(mb / traw);
        f.wr.push_back(tc1 / tw);
        f.wraw.push_back(traw / tw);
        f.rr.push_back(tc2 / tr);
        std::fprintf(stderr, "%s, %s first: write %.3f s, cp %.3f s, plain write %.3f s, read %.3f s, cp %.3f s\n",
                     stream ? "stream" : "sequential", cp_first ? "cp" : "ours", tw, tc1, traw, tr, tc2);
    };
    // On this machine a step's place in its pair changes its time (the state of memory the
    // steps before it left), so a pair's ratio carries that factor one way or the other.  Two
    // successive rounds of a form have the two orders: the geometric mean of their ratios
    // cancels it.
    const auto by_order_pairs = [](const std::vector<double>& v) {
        std::vector<double> g;
        for (std::size_t k = 0; k + 1 < v.size(); k += 2) g.push_back(std::sqrt(v[k] * v[k + 1]));
        return bench::median(g.empty() ? v : g);
    };
    for (auto _ : st) {
        for (i8 k = 0; k < rounds; ++k) {
            const bool stream_first = k % 2 == 1;
            one_form(stream_first, k % 4 >= 2, fig[stream_first ? 1 : 0]);
            one_form(!stream_first, k % 4 < 2, fig[stream_first ? 0 : 1]);
        }
    }
    std::filesystem::remove(copy);
    std::filesystem::remove(file);
    std::filesystem::remove(src);
    for (int k = 0; k < 2; ++k) {
        const std::string form = k == 0 ? "seq_" : "stream_";
        const FormFigures& f = fig[k];
        st.counters[form + "write_MBps"] = bench::median(f.w);
        st.counters[form + "read_MBps"] = bench::median(f.r);
        st.counters[form + "cp_MBps"] = bench::median(f.c);
        st.counters[form + "raw_write_MBps"] = bench::median(f.raw);
        st.counters[form + "write_vs_cp"] = by_order_pairs(f.wr);
        st.counters[form + "write_vs_raw"] = bench::median(f.wraw);
        st.counters[form + "read_vs_cp"] = by_order_pairs(f.rr);
    }
    st.counters["load_before"] = load_before;
    st.counters["load_after"] = bench::load1();
}

}  // namespace

BENCHMARK(BM_DenseForms)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
KX_BENCHMARK_MAIN();
