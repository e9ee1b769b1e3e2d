// Stored files for tests that build one by hand or change one value in a file a writer
// made: the whole file as bytes, and sequential binary files as a list of records (each
// record is its bytes framed by its length as a 4-byte little-endian integer before and
// after; records under 2 GiB).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kx::test {

/// The whole content of a file ("" when it cannot be read).
inline std::string file_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
/// Writes a file with exactly these bytes.
inline void put_bytes(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

/// The bytes of records, each framed by its length.
inline std::string framed(const std::vector<std::string>& records) {
    std::string out;
    for (const std::string& r : records) {
        const auto n = static_cast<std::int32_t>(r.size());
        const std::string m(reinterpret_cast<const char*>(&n), 4);
        out += m + r + m;
    }
    return out;
}

/// The records of a file (a cut last record is dropped).
inline std::vector<std::string> read_records(const std::string& file) {
    const std::string bytes = file_bytes(file);
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        std::int32_t n;
        std::memcpy(&n, bytes.data() + at, 4);
        if (n < 0 || at + 8 + static_cast<std::size_t>(n) > bytes.size()) break;
        out.push_back(bytes.substr(at + 4, static_cast<std::size_t>(n)));
        at += static_cast<std::size_t>(n) + 8;
    }
    return out;
}

inline void write_records(const std::string& file, const std::vector<std::string>& records) {
    put_bytes(file, framed(records));
}

/// Entry k (1-based) of a record holding values of type T.
template <class T>
T record_entry(const std::string& rec, std::int64_t k) {
    T v;
    std::memcpy(&v, rec.data() + (k - 1) * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
    return v;
}
template <class T>
void set_record_entry(std::string& rec, std::int64_t k, T v) {
    std::memcpy(rec.data() + (k - 1) * static_cast<std::int64_t>(sizeof(T)), &v, sizeof(T));
}

/// A record of the given values.
template <class T>
std::string record_of(std::initializer_list<T> values) {
    std::string s;
    for (const T& v : values) s.append(reinterpret_cast<const char*>(&v), sizeof(T));
    return s;
}

}  // namespace kx::test
