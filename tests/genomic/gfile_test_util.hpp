// Helpers of the genotype file tests: writing small files byte for byte and reading them back.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/kx_test.hpp"

namespace kx::test {

inline void put_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string get_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string fixture(const std::string& name) {
    return std::string(KX_SOURCE_DIR) + "/tests/genomic/fixtures/" + name;
}

/// A scratch directory that writes named files.
struct FileDir {
    TempDir d;
    std::string put(const std::string& name, const std::string& bytes) {
        std::string p = d.file(name);
        put_file(p, bytes);
        return p;
    }
    std::string file(const std::string& name) const { return d.file(name); }
};

}  // namespace kx::test
