// Output files under a temporary name, the warning of one not made, input channels and
// their lines, date texts.
#include "qc/detail/qc_files.hpp"

#include <cassert>
#include <string>

#include "qc/qc_steps.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::qc::detail {

namespace {
/// The name of output o, checked against the output table (Debug builds).
std::string declared(const qc_context& s, qc_output o) {
    assert(run_writes(s, o) && "a step opens an output that the output table does not give this run");
    return output_name(s, o);
}
}  // namespace

OutFile::OutFile(const qc_context& s, qc_output o, open_failure failure)
    : OutFile(declared(s, o), output_row(o).opens, failure) {}

OutFile::OutFile(std::string name, open_failure failure) : OutFile(std::move(name), kWrittenWhole, failure) {}

OutFile::OutFile(std::string name, io::OpenOpts o, open_failure failure) : name_(std::move(name)) {
    assert(o.status == io::Status::Replace && !o.append && !o.line_flush && !o.in_place &&
           "an output of OutFile is written whole, with the options io::AtomicFile opens it with");
    int ios = 0;
    if (failure == open_failure::reported) o.iostat = &ios;  // otherwise the open stops, naming the file
    const int u = io::free_unit(units::first_free, 1000);
    if (u != io::NO_UNIT || failure == open_failure::stops) f_ = std::make_unique<io::AtomicFile>(name_, o, u);
}

void OutFile::commit() {
    if (f_) f_->commit();
}

GzOutFile::GzOutFile(const qc_context& s, qc_output o, std::string_view mode)
    : GzOutFile(io::look_up(declared(s, o)), output_row(o).opens, mode) {}

GzOutFile::GzOutFile(std::string name, std::string_view mode) : GzOutFile(io::look_up(name), kWrittenWhole, mode) {}

GzOutFile::GzOutFile(const io::FileName& looked, const io::OpenOpts& opens, std::string_view mode)
    : path_(looked, io::write_of(looked, opens)) {
    s_ = gfile::zlib_gzdopen(path_.release_fd(), mode);  // the descriptor made, never the name reopened
    if (s_ == 0) path_.discard();
}

GzOutFile::~GzOutFile() {
    if (s_ != 0) (void)gfile::zlib_gzclose(s_);
}

void GzOutFile::commit() {
    const gfile::GzStream s = s_;
    s_ = 0;
    const bool closed = gfile::zlib_gzclose(s) == 0;
    const std::string why = closed && !failed_ ? path_.place() : std::string("not closed");
    if (!why.empty()) {
        path_.discard();
        kx::stop("ERROR: The file \"" + path_.file() + "\" cannot be written.");
    }
}

bool output_ready(const OutFile& f, const qc_context& s, std::string_view consequence) {
    if (f.ok()) return true;
    qc_message("   [Warning] The file " + quoted(f.name()) + " cannot be created; " + std::string(consequence),
               s.screen_level, s.log_channel);
    qc_output_not_written(s, f.name());
    return false;
}

namespace {
io::Unit open_old(std::string_view file, io::Access access, io::Form form, int* status = nullptr) {
    int ios = 0;
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    o.access = access;
    o.form = form;
    o.iostat = &ios;
    io::Unit u = io::Unit::open_free(std::string(file), o, units::first_free, 1000);
    if (status) *status = u ? 0 : (ios != 0 ? ios : 1);
    return u;
}
}  // namespace

io::Unit open_input(std::string_view file, int* status) {
    return open_old(file, io::Access::Sequential, io::Form::Formatted, status);
}
io::Unit open_input_stream(std::string_view file) {
    return open_old(file, io::Access::Stream, io::Form::Unformatted);
}

bool read_text_line(int unit, std::string& line) {
    if (io::read_line(unit, line) != io::ReadStatus::Ok) return false;
    line.resize(text::chop_cr(line).size());
    return true;
}

std::string quoted(std::string_view name) {
    std::string r(1, '"');
    r.append(text::trim(name));
    r.push_back('"');
    return r;
}

std::string date_stamp(bool comma_blank) {
    const std::string d = clk::date_text(), t = clk::time_text();  // CCYYMMDD, hhmmss.sss
    const auto part = [](const std::string& s, std::size_t at, std::size_t n) { return std::stoi(s.substr(at, n)); };
    static constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const int month = part(d, 4, 2);
    return fio::format(comma_blank ? "(A,' ',I0,', ',I4.4,' ',I2.2,':',I2.2,':',I2.2)"
                                   : "(A,' ',I0,',',I4.4,' ',I2.2,':',I2.2,':',I2.2)",
                       std::string(months.substr(static_cast<std::size_t>(3 * (month - 1)), 3)), part(d, 6, 2),
                       part(d, 0, 4), part(t, 0, 2), part(t, 2, 2), part(t, 4, 2));
}

}  // namespace kx::qc::detail
