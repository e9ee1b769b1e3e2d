// Platform: command line, environment, processors and cache sizes.
#pragma once

#include <string>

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

}  // namespace kx::platform
