// Throughput of the formatted-output and free-format-read layer against plain
// snprintf / std::from_chars loops over the same data.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../common/bench_main.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace {

// The fixed seed makes each call restart the same sequence, so the benchmarks being compared work
// on identical numbers, and a longer request begins with the values of a shorter one.
std::vector<double> values(std::size_t n) {
    std::mt19937_64 g(42);
    std::uniform_real_distribution<double> u(-1000.0, 1000.0);
    std::vector<double> v(n);
    for (auto& x : v) x = u(g);
    return v;
}

// The loops step by this amount and take a full group at each step, so the data size must be a
// multiple of it: 10000 values make 1000 lines. A remainder would make the last group read past
// the end of the vector. The repeat count 10 in the format strings has to change with it.
constexpr std::size_t kPerLine = 10;

// One line of 10 values with "(10F12.4)" per write.
void BM_FormatF12_4(benchmark::State& st) {
    auto v = values(10000);
    // Summed over all iterations, so it goes to SetBytesProcessed as it stands, while the item
    // count is per pass and is multiplied by the iterations.
    std::size_t bytes = 0;
    for (auto _ : st) {
        for (std::size_t i = 0; i < v.size(); i += kPerLine) {
            std::string s = kx::fio::format("(10F12.4)", std::span<const double>(v.data() + i, kPerLine));
            bytes += s.size();
            benchmark::DoNotOptimize(s);
        }
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * v.size()));
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FormatF12_4);

void BM_SnprintfF12_4(benchmark::State& st) {
    auto v = values(10000);
    std::size_t bytes = 0;
    for (auto _ : st) {
        for (std::size_t i = 0; i < v.size(); i += kPerLine) {
            // Built anew for each line, as the string returned by format is, so both sides pay for
            // one result string per line.
            std::string s;
            char buf[32];
            for (std::size_t k = 0; k < kPerLine; ++k) {
                // The width 12 is a minimum, but the values reach at most 1000 in magnitude:
                // -1000.0000 takes 10 characters. Each field is therefore exactly 12 long, a line
                // is 120 bytes, and n stays below the buffer size, which the append relies on.
                int n = std::snprintf(buf, sizeof buf, "%12.4f", v[i + k]);
                s.append(buf, static_cast<std::size_t>(n));
            }
            bytes += s.size();
            benchmark::DoNotOptimize(s);
        }
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * v.size()));
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SnprintfF12_4);

// General editing "(10G13.5)" against "%13.5g" (not the same text, same work).
void BM_FormatG13_5(benchmark::State& st) {
    auto v = values(10000);
    for (auto _ : st) {
        for (std::size_t i = 0; i < v.size(); i += kPerLine) {
            std::string s = kx::fio::format("(10G13.5)", std::span<const double>(v.data() + i, kPerLine));
            benchmark::DoNotOptimize(s);
        }
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * v.size()));
}
BENCHMARK(BM_FormatG13_5);

void BM_SnprintfG13_5(benchmark::State& st) {
    auto v = values(10000);
    for (auto _ : st) {
        for (std::size_t i = 0; i < v.size(); i += kPerLine) {
            std::string s;
            char buf[32];
            for (std::size_t k = 0; k < kPerLine; ++k) {
                int n = std::snprintf(buf, sizeof buf, "%13.5g", v[i + k]);
                s.append(buf, static_cast<std::size_t>(n));
            }
            benchmark::DoNotOptimize(s);
        }
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * v.size()));
}
BENCHMARK(BM_SnprintfG13_5);

// Mixed record like a solution line: "(3I10,1X,A,1X,F20.8)".
void BM_FormatSolutionLine(benchmark::State& st) {
    auto v = values(10000);
    const std::string id = "ANIMAL000123";
    for (auto _ : st) {
        // One record per value here, so an item in the reported rate is a whole line, not a single
        // number.
        for (std::size_t i = 0; i < v.size(); ++i) {
            std::string s = kx::fio::format("(3I10,1X,A,1X,F20.8)", 1, 2, static_cast<int>(i), id, v[i]);
            benchmark::DoNotOptimize(s);
        }
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * v.size()));
}
BENCHMARK(BM_FormatSolutionLine);

void BM_SnprintfSolutionLine(benchmark::State& st) {
    auto v = values(10000);
    const std::string id = "ANIMAL000123";
    for (auto _ : st) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            // The record is 30 characters of integers, a blank, the 12 of the id, a blank and 20
            // for the value: 64 in all, plus the terminator. A longer id must still fit, because n
            // is used as the length of the string below.
            char buf[96];
            int n = std::snprintf(buf, sizeof buf, "%10d%10d%10d %s %20.8f", 1, 2, static_cast<int>(i), id.c_str(), v[i]);
            std::string s(buf, static_cast<std::size_t>(n));
            benchmark::DoNotOptimize(s);
        }
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * v.size()));
}
BENCHMARK(BM_SnprintfSolutionLine);

// Free-format reading: lines of 10 numbers.
std::vector<std::string> lines() {
    auto v = values(10000);
    std::vector<std::string> out;
    char buf[64];
    for (std::size_t i = 0; i < v.size(); i += kPerLine) {
        std::string l;
        for (std::size_t k = 0; k < kPerLine; ++k) {
            // The leading blank separates the numbers and also starts each line, so a reader has
            // to skip blanks before the first number too. Ten significant digits make the text
            // close to the original values, not an exact round trip.
            int n = std::snprintf(buf, sizeof buf, " %.10g", v[i + k]);
            l.append(buf, static_cast<std::size_t>(n));
        }
        out.push_back(l);
    }
    return out;
}

void BM_ReadListNumbers(benchmark::State& st) {
    auto ls = lines();
    std::vector<double> x(kPerLine);
    for (auto _ : st) {
        for (const auto& l : ls) {
            auto r = kx::fio::read_list_str(l, x);
            benchmark::DoNotOptimize(r);
            benchmark::DoNotOptimize(x.data());
        }
    }
    // ls.size() counts lines, so the factor kPerLine turns it back into numbers: 1000 lines give
    // 10000 items per pass.
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * ls.size() * kPerLine));
}
BENCHMARK(BM_ReadListNumbers);

void BM_FromCharsNumbers(benchmark::State& st) {
    auto ls = lines();
    std::vector<double> x(kPerLine);
    for (auto _ : st) {
        for (const auto& l : ls) {
            const char* p = l.data();
            const char* e = p + l.size();
            // from_chars does not skip white space itself, so blanks are passed over first. It
            // returns the position after the number, where the search for the next one starts.
            for (std::size_t k = 0; k < kPerLine; ++k) {
                while (p < e && *p == ' ') ++p;
                auto r = std::from_chars(p, e, x[k]);
                p = r.ptr;
            }
            benchmark::DoNotOptimize(x.data());
        }
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * ls.size() * kPerLine));
}
BENCHMARK(BM_FromCharsNumbers);

// Whole path through a channel: write lines of 10 values to a file, then read them back
// with free-format reads, against fprintf / fgets + from_chars.
const std::string kFile = (std::filesystem::temp_directory_path() / "kx_bench_fio.txt").string();

void BM_ChannelWriteRead(benchmark::State& st) {
    auto v = values(100000);
    std::vector<double> x(kPerLine);
    // Opening, writing, rewinding, reading and closing are all inside the timed loop.
    for (auto _ : st) {
        kx::io::OpenOpts o;
        o.status = kx::io::Status::Replace;
        kx::io::open(60, kFile, o);
        for (std::size_t i = 0; i < v.size(); i += kPerLine)
            kx::fio::write(60, "(10F12.4)", std::span<const double>(v.data() + i, kPerLine));
        kx::io::rewind(60);
        for (std::size_t i = 0; i < v.size(); i += kPerLine) {
            auto r = kx::fio::read_list(60, x);
            benchmark::DoNotOptimize(r);
        }
        kx::io::close(60, true);
    }
    // Each value counts once, although it is both written and read back.
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * v.size()));
}
BENCHMARK(BM_ChannelWriteRead);

void BM_StdioWriteRead(benchmark::State& st) {
    auto v = values(100000);
    std::vector<double> x(kPerLine);
    for (auto _ : st) {
        // Mode w+ empties an existing file and allows reading as well as writing. The rewind below
        // is also required by C between output and input on the same stream.
        std::FILE* f = std::fopen(kFile.c_str(), "w+");
        for (std::size_t i = 0; i < v.size(); i += kPerLine) {
            for (std::size_t k = 0; k < kPerLine; ++k) std::fprintf(f, "%12.4f", v[i + k]);
            std::fputc('\n', f);
        }
        std::rewind(f);
        // A line is 120 characters plus newline and terminator, 122 in all, so one fgets call
        // takes it whole. A wider format or more values per line must keep within this size, or a
        // line would be split across two reads.
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            const char* p = line;
            const char* e = line + std::strlen(line);
            for (std::size_t k = 0; k < kPerLine; ++k) {
                while (p < e && *p == ' ') ++p;
                p = std::from_chars(p, e, x[k]).ptr;
            }
            benchmark::DoNotOptimize(x.data());
        }
        std::fclose(f);
        // The file is deleted within the timed loop, so the next iteration creates it again.
        std::remove(kFile.c_str());
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * v.size()));
}
BENCHMARK(BM_StdioWriteRead);

}  // namespace

KX_BENCHMARK_MAIN();
