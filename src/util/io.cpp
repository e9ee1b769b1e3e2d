#include "util/io.hpp"

#include "util/stop.hpp"

namespace kx::io {
int open(int, std::string, OpenOpts) { not_yet_implemented("io::open"); }
int new_unit() { not_yet_implemented("io::new_unit"); }
int open_new(std::string, OpenOpts) { not_yet_implemented("io::open_new"); }
void close(int, bool) { not_yet_implemented("io::close"); }
void close_all() {}
void rewind(int) { not_yet_implemented("io::rewind"); }
void flush(int) { not_yet_implemented("io::flush"); }
bool is_open(int) { not_yet_implemented("io::is_open"); }
std::string name_of(int) { not_yet_implemented("io::name_of"); }
int unit_of(std::string_view) { not_yet_implemented("io::unit_of"); }
bool exists(std::string_view) { not_yet_implemented("io::exists"); }
i8 file_size(std::string_view) { not_yet_implemented("io::file_size"); }
int free_unit(int, int, bool) { not_yet_implemented("io::free_unit"); }
void remove_file(std::string_view) { not_yet_implemented("io::remove_file"); }
ReadStatus read_line(int, std::string&) { not_yet_implemented("io::read_line"); }
void write_text(int, std::string_view, bool) { not_yet_implemented("io::write_text"); }
bool line_pending(int) { not_yet_implemented("io::line_pending"); }
void end_line(int) { not_yet_implemented("io::end_line"); }
void write_record_parts(int, std::span<const Bytes>) { not_yet_implemented("io::write_record"); }
ReadStatus read_record_parts(int, std::span<const MutBytes>) { not_yet_implemented("io::read_record"); }
ReadStatus read_record_raw(int, std::vector<char>&) { not_yet_implemented("io::read_record_raw"); }
ReadStatus skip_record(int) { not_yet_implemented("io::skip_record"); }
void stream_write(int, const void*, std::size_t, i8) { not_yet_implemented("io::stream_write"); }
ReadStatus stream_read(int, void*, std::size_t, i8) { not_yet_implemented("io::stream_read"); }
i8 stream_pos(int) { not_yet_implemented("io::stream_pos"); }
}  // namespace kx::io
