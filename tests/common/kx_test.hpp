// Helpers shared by the test suites of every folder: capture of standard output, the
// message of a fatal stop, the seed of random cases, scratch directories (one past the
// system's limit of an absolute name among them), and whole files read and written byte for
// byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::test {

/// What f wrote on standard output (rethrows anything f throws).
inline std::string captured(const std::function<void()>& f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (...) {
        std::fflush(stdout);
        (void)testing::internal::GetCapturedStdout();
        throw;
    }
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

/// Output of f and the message of the stop it ended with (empty when it did not stop).
struct Run {
    std::string out;
    bool stopped = false;  ///< f ended with a StopError (status 0 for an orderly end)
    std::string stop;
    int status = 0;
};

inline Run run_captured(const std::function<void()>& f) {
    Run r;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (const kx::StopError& e) {
        kx::report_stop(e);  // as the program's top level does: print, close the channels
        r.stopped = true;
        r.stop = e.what();
        r.status = e.status();
    } catch (...) {
        std::fflush(stdout);
        (void)testing::internal::GetCapturedStdout();
        throw;
    }
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

/// Runs f, which should stop; returns the stop message ("<no stop>" when it did not).
inline std::string stop_message(const std::function<void()>& f) {
    Run r = run_captured(f);
    return r.stopped ? r.stop : std::string("<no stop>");
}

/// Expects f to stop with exactly msg, carried by the exception and printed as the last
/// line(s) of its output.
inline void expect_stop(const std::function<void()>& f, const std::string& msg) {
    const Run r = run_captured(f);
    if (!r.stopped) {
        ADD_FAILURE() << "no stop, expected: " << msg;
        return;
    }
    EXPECT_EQ(r.stop, msg);
    EXPECT_EQ(r.out.substr(r.out.size() >= msg.size() + 1 ? r.out.size() - msg.size() - 1 : 0), msg + "\n");
}

/// Largest absolute difference of two vectors of the same length.
inline double max_abs_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

/// Seed of the random cases: KX_TEST_SEED overrides the fixed default; printed once.
inline unsigned test_seed(const char* suite) {
    static const unsigned v = [] {
        const char* e = std::getenv("KX_TEST_SEED");
        return e ? static_cast<unsigned>(std::strtoul(e, nullptr, 10)) : 20261216u;
    }();
    static bool told = false;
    if (!told) {
        std::printf("%s: random seed %u (set KX_TEST_SEED to override)\n", suite, v);
        told = true;
    }
    return v;
}

/// A fresh directory under the system temporary directory, removed on destruction.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kxtest-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

/// A file named `name` holding text in the process's scratch directory (removed at exit);
/// returns its path.  One directory per process: the tests of one file may run at once in
/// several processes.
inline std::string scratch_file(const std::string& name, std::string_view text) {
    static const TempDir dir;
    std::filesystem::create_directories(dir.path());
    const std::filesystem::path f = dir.path() / name;
    spit(f, text);
    return f.string();
}

/// A chain of folders made one level at a time from the working folder, each named by 200
/// letters, and the working folder moved to its end (21 levels: an absolute name past the
/// system's limit, while every name relative to it is short); its destructor empties the last
/// folder and removes the chain by short relative names, ending in the folder it started from.
class DeepFolder {
public:
    explicit DeepFolder(int levels) : levels_(levels) {
        for (int k = 0; k < levels_; ++k) {
            EXPECT_EQ(::mkdir(kLevel.c_str(), 0700), 0);
            EXPECT_EQ(::chdir(kLevel.c_str()), 0);
        }
    }
    ~DeepFolder() {
        for (const std::string& n : names_in(".")) {
            std::error_code ec;
            std::filesystem::remove_all(n, ec);
        }
        for (int k = 0; k < levels_; ++k) {
            if (::chdir("..") != 0 || ::rmdir(kLevel.c_str()) != 0) break;
        }
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;
    static inline const std::string kLevel = std::string(200, 'd');

private:
    int levels_;
};

/// Test fixture: a fresh directory as the working directory while a test runs; every
/// channel closed after.
class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::string tmpl = (std::filesystem::temp_directory_path() / "kxscratch-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        kx::io::close_all();
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    static void write_file(const std::string& name, const std::string& text) { spit(name, text); }
    std::filesystem::path old_, dir_;
};

}  // namespace kx::test
