// Line readers and word splitters of the text input files (namespace kx::lines): the
// parameter file, the pedigree and map files and the relationship files in text share them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/array.hpp"

namespace kx::lines {

/// Length of the text records of the line readers.
inline constexpr int line_length = 8000;

/// The first w characters of word (default 12) read as a real with zero implied
/// decimals, blanks ignored; all blanks read as 0.  nullopt when it is no number.
std::optional<float> read_real_field(std::string_view word, std::size_t w = 12);

/// Refuses a text file (open on channel) whose lines hold a carriage return or a TAB;
/// returns with the channel rewound.
void check_text_format(int channel);

/// Splits line at blanks into words (cut to word_len) and their 12-character real
/// values; stops when a given array is too small.  Returns the word count.
int nums2(std::string_view line, std::span<r4> values, std::span<std::string> words,
          std::size_t word_len = 5000);

/// Reads the next line of channel, drops comment lines ("#" first), cuts at a later
/// "#" and splits it with nums().  count = -1 at end of file (arrays untouched).
void read_par_line(int channel, std::span<i4> ints, std::span<std::string> words, int& count,
                   std::size_t width = 40);
void read_line_words(int channel, std::span<i4> ints, std::span<std::string> words, int& count,
                     bool keep_hash = false, std::size_t width = 40);
void read_line_words_plain(int channel, std::span<i4> ints, std::span<std::string> words, int& count,
                           std::size_t width = 40);
/// Splits the next line into words and 12-character real values (no comments).
void read_line_reals(int channel, std::span<r4> reals, std::span<std::string> words, int& count,
                     std::size_t width = 40);
/// The splitter: capacity = ints.size(); words cut to width; ints(k) = word_to_int of
/// words of 1..10 characters (longer words leave ints(k) as it was).
void nums(std::string_view line, std::span<i4> ints, std::span<std::string> words, int& count,
          std::size_t width = 40);
/// Leading-digit integer of the first length characters of word ("-12"->-12, "7.5"->7,
/// "abc"->0).  Accumulates with 32-bit wrap-around.
i4 word_to_int(std::string_view word, int length);

}  // namespace kx::lines
