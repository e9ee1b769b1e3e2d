// Shared helpers of the parameter-module tests: a scratch directory that is the
// working directory while a test runs, and stop capture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kxp {

/// True once the channel layer works (I/O tests are skipped before).
inline bool io_ready() {
    static const bool ok = [] {
        testing::internal::CaptureStdout();
        bool r = true;
        try {
            (void)kx::io::exists("x");
            (void)kx::fio::list_text(1);
        } catch (const kx::StopError&) {
            r = false;
        }
        testing::internal::GetCapturedStdout();
        return r;
    }();
    return ok;
}

/// Test fixture: a fresh directory as working directory; every channel closed after.
class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
        if (!io_ready()) GTEST_SKIP() << "channel layer not available yet";
        old_ = std::filesystem::current_path();
        char tmpl[] = "params_XXXXXX";
        char* d = mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        dir_ = std::filesystem::absolute(d);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        kx::io::close_all();
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    static void write_file(const std::string& name, const std::string& text) {
        std::ofstream f(name, std::ios::binary);
        f << text;
    }
    std::filesystem::path old_, dir_;
};

/// Runs f, expecting a stop; returns "status|message" (stdout swallowed).
inline std::string stop_of(const std::function<void()>& f, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    std::string r = "<no stop>";
    try {
        f();
    } catch (const kx::StopError& e) {
        r = std::to_string(e.status()) + "|" + e.what();
    }
    std::string o = testing::internal::GetCapturedStdout();
    if (out) *out = o;
    return r;
}

/// Standard output of f.
inline std::string stdout_of(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

}  // namespace kxp
