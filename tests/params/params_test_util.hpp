// Shared helpers of the parameter-module tests: a scratch directory that is the
// working directory while a test runs, and stop capture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/kx_test.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kxp {

/// Test fixture: a fresh directory as working directory; every channel closed after.
class ScratchDir : public testing::Test {
protected:
    void SetUp() override {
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

/// Runs f, expecting a stop; returns "status|message" (stdout swallowed, or given in out).
inline std::string stop_of(const std::function<void()>& f, std::string* out = nullptr) {
    const kx::test::Run r = kx::test::run_captured(f);
    if (out) *out = r.out;
    if (!r.stopped) return "<no stop>";
    return std::to_string(r.status) + "|" + r.stop;
}

/// Standard output of f.
inline std::string stdout_of(const std::function<void()>& f) { return kx::test::captured(f); }

}  // namespace kxp
