// Platform: command line, environment, processors, cache sizes and huge-page advice.
#pragma once

#include <cstddef>
#include <string>

#include "util/array.hpp"

namespace kx::platform {

/// Stores the command line; call once at the start of main.
void set_args(int argc, char** argv);
/// Number of arguments after the program name.
int arg_count();
/// The n-th argument (0 = program name), "" when absent.
std::string arg(int n);
/// All arguments after the program name joined by single blanks.
std::string command_line();

/// Value of an environment variable, "" when unset.
std::string env(const char* name);
/// "/" or "\": the first of them found in PATH, else windir, else HOME, else "/".
char path_separator();
/// TMPPATH, TEMP or TMP (the first that is set), else "".
std::string temp_dir();

/// Number of processors available to this process.
int num_procs();
/// Size in bytes of the data (or unified) cache of a level (1, 2, 3); a fixed fallback
/// (32 KiB, 1 MiB, 8 MiB) when the system does not tell.
long long cache_size(int level);

/// Asks the system to back the whole 2 MB pages inside [p, p + bytes) with huge pages, for
/// regions of at least 8 MB; advice only, without effect where the system has none.  The
/// first touch of fresh memory costs one page fault per 4 KB page otherwise, which dominates
/// filling a matrix of hundreds of megabytes on a virtual machine.
void advise_huge_pages(void* p, std::size_t bytes);

/// m := rows x cols of v, 1-based.  The storage is reserved first and, when large, marked for
/// huge pages before it is filled (advise_huge_pages).
template <class T>
void resize_huge(Mat<T>& m, i8 rows, i8 cols, const T& v = T{}) {
    m = Mat<T>();
    const std::size_t n = static_cast<std::size_t>(std::max<i8>(rows, 0) * std::max<i8>(cols, 0));
    if (n * sizeof(T) >= (std::size_t{8} << 20)) {
        m.vec().reserve(n);
        advise_huge_pages(m.vec().data(), n * sizeof(T));
    }
    m.resize(rows, cols, v);
}

}  // namespace kx::platform
