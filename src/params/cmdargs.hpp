// Command line: the run's argument list and the registry of long options.
//
// The arguments themselves are the run's command line (kx::platform::set_args, called
// once by the program's main, a process-wide, locked list); the registry is a
// command_args_state passed last to the routines that use it (the forms without it use
// the process default command_args()).  Arguments are taken as texts of 250 characters
// (longer ones are cut); comparisons ignore trailing blanks.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/array.hpp"

namespace kx::params {

/// One entry of a help text: the option line, and the lines under it, '\n' between two
/// (a line starting with ". " is one of the values the option takes).
struct help_entry {
    std::string option;
    std::string lines;
};
/// A titled section of a help text.
struct help_section {
    std::string title;
    std::vector<help_entry> entries;
};

struct command_args_state {
    std::vector<std::string> arg_names;  ///< registered option names (cut to 250)
    std::vector<std::string> arg_docs;   ///< their documentation texts (blank when none)
    /// The sections of the genomic help, entered with the genomic option names.
    std::vector<help_section> genomic_help;
};
/// The process default registry.
command_args_state& command_args();

/// Replaces the run's command arguments (tests, embedding programs).
void set_command_args(std::vector<std::string> args);
/// Number of command arguments and the n-th (1-based; empty when absent), as given.
int command_arg_count();
std::string command_arg(int n);

void register_arg(std::string_view name, std::string_view doc, command_args_state& st);
inline void register_arg(std::string_view name, std::string_view doc = {}) { register_arg(name, doc, command_args()); }
/// 1-based position of the first argument equal to text; 0 when none.
int find_command_arg(std::string_view text);
/// found = option present; value = the next argument (blank when option is last).
void get_arg_value(std::string_view option, bool& found, std::string* value = nullptr);
/// Values after option up to the next "--" argument; -1 when option is absent.
/// Values beyond the lists are counted but not stored.
int get_arg_values(std::string_view option, std::span<i4> ints = {}, std::span<std::string> words = {},
                   std::size_t word_len = 250);
/// Stops at the first argument beginning with "-" that is not registered.
void check_command_args(const command_args_state& st);
inline void check_command_args() { check_command_args(command_args()); }
/// Prints the help line of entry index (1-based) when its group mark matches.
void show_doc(int index, char group, int width, bool long_help, const command_args_state& st);
inline void show_doc(int index, char group, int width, bool long_help = false) {
    show_doc(index, group, width, long_help, command_args());
}
/// "    option value1 value2 ..." on channel (standard output when channel == 0).
void echo_option_values(std::string_view option, int count, std::span<const std::string> words = {},
                        int channel = 0);

}  // namespace kx::params
