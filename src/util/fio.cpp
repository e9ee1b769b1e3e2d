#include "util/fio.hpp"

#include "util/stop.hpp"

namespace kx::fio {
struct Compiled {};
struct Writer::State {};
std::shared_ptr<const Compiled> compile(std::string_view) { not_yet_implemented("fio::compile"); }
Writer::Writer(std::string_view) { not_yet_implemented("fio::Writer"); }
Writer::Writer(std::shared_ptr<const Compiled>) { not_yet_implemented("fio::Writer"); }
Writer::~Writer() = default;
void Writer::put_int(long long) {}
void Writer::put_real(double, int) {}
void Writer::put_text(std::string_view) {}
void Writer::put_bool(bool) {}
std::string& Writer::finish() { not_yet_implemented("fio::Writer::finish"); }
void ListWriter::put_int(long long, int) { not_yet_implemented("fio::ListWriter"); }
void ListWriter::put_real(double, int) { not_yet_implemented("fio::ListWriter"); }
void ListWriter::put_text(std::string_view) { not_yet_implemented("fio::ListWriter"); }
void ListWriter::put_bool(bool) { not_yet_implemented("fio::ListWriter"); }
ListReader::ListReader(std::string_view) { not_yet_implemented("fio::ListReader"); }
ListReader::ListReader(int) { not_yet_implemented("fio::ListReader"); }
ListReader::~ListReader() = default;
ReadStatus ListReader::get(long long&) { return ReadStatus::Error; }
ReadStatus ListReader::get(int&) { return ReadStatus::Error; }
ReadStatus ListReader::get(short&) { return ReadStatus::Error; }
ReadStatus ListReader::get(signed char&) { return ReadStatus::Error; }
ReadStatus ListReader::get(double&) { return ReadStatus::Error; }
ReadStatus ListReader::get(float&) { return ReadStatus::Error; }
ReadStatus ListReader::get(std::string&) { return ReadStatus::Error; }
ReadStatus ListReader::get(bool&) { return ReadStatus::Error; }
ReadStatus read_int_field(std::string_view, long long&) { not_yet_implemented("fio::read_int_field"); }
ReadStatus read_int_field(std::string_view, int&) { not_yet_implemented("fio::read_int_field"); }
ReadStatus read_real_field(std::string_view, int, double&) { not_yet_implemented("fio::read_real_field"); }
}  // namespace kx::fio
