// Seeds of the fuzz targets from the files the tests write: when KX_FUZZ_SEEDS names a
// folder (fuzz/make_seeds.sh sets it to fuzz/seeds), a test keeps a copy of a file it
// wrote as <folder>/<target>/<name>.  Otherwise nothing happens.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kx::test {

/// Keeps bytes as seed `name` of fuzz target `target`.
inline void keep_seed_bytes(const std::string& target, const std::string& name, const std::string& bytes) {
    const char* root = std::getenv("KX_FUZZ_SEEDS");
    if (!root || !*root) return;
    const std::filesystem::path dir = std::filesystem::path(root) / target;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
}

/// Keeps a copy of file as seed `name` of fuzz target `target`.
inline void keep_seed(const std::string& target, const std::string& name, const std::string& file) {
    if (!std::getenv("KX_FUZZ_SEEDS")) return;
    std::ifstream in(file, std::ios::binary);
    keep_seed_bytes(target, name, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

}  // namespace kx::test
