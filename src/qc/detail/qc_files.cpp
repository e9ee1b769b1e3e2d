// Output files under a temporary name, the warning of one not made, input channels and
// their lines, date texts.
#include "qc/detail/qc_files.hpp"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>

#include "genomic/gfile/gzip_marker.hpp"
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

/// Why output name could not be opened: the open's reason, or, where the open's error is one
/// of the place (nothing there, not a folder, no permission), the writer's own account of that
/// place (io::write_refusal), so that the run says what its dry run says ("its folder \"x\"
/// does not exist").
qc_open_failure output_failure(const std::string& name, int err, const std::string& why, const io::Write& w) {
    if (err == ENOENT || err == ENOTDIR || err == EACCES)
        if (const io::Refusal r = io::write_refusal(name, w, io::Look::places)) return {name, r.err, r.text};
    return {name, err, why};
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
    if (ok()) return;
    const io::OpenFailure& f = io::last_open_failure();
    if (u == io::NO_UNIT)
        failure_ = {name_, EMFILE, "no channel from 10 to 1000 is free"};
    else if (f.file == text::trim(name_))
        failure_ = output_failure(f.file, f.err, f.why, io::write_of(io::look_up(name_), o));
}

void OutFile::commit() {
    if (f_) f_->commit();
}

GzOutFile::GzOutFile(const qc_context& s, qc_output o, std::string_view mode)
    : GzOutFile(io::look_up(declared(s, o)), output_row(o).opens, mode) {}

GzOutFile::GzOutFile(std::string name, std::string_view mode) : GzOutFile(io::look_up(name), kWrittenWhole, mode) {}

GzOutFile::GzOutFile(const io::FileName& looked, const io::OpenOpts& opens, std::string_view mode)
    : path_(looked, io::write_of(looked, opens)) {
    if (!path_.ok()) {
        failure_ = output_failure(path_.file(), path_.error_number(), path_.error(), io::write_of(looked, opens));
        return;
    }
    errno = 0;
    s_ = gfile::zlib_gzdopen(path_.release_fd(), mode);  // the descriptor made, never the name reopened
    if (s_ == 0) {
        const int err = errno != 0 ? errno : ENOMEM;
        failure_ = {path_.file(), err, std::strerror(err)};
        path_.discard();
    }
}

GzOutFile::~GzOutFile() {
    if (s_ != 0) (void)gfile::zlib_gzclose(s_);
}

void GzOutFile::commit() {
    const gfile::GzStream s = s_;
    s_ = 0;
    errno = 0;
    const bool closed = gfile::zlib_gzclose(s) == 0;
    const int err = errno;
    // Why: a write or the close that failed, or the writer's reason for a file not put in place.
    const std::string why = failed_  ? std::string("a write failed")
                            : !closed ? std::string(std::strerror(err != 0 ? err : EIO))
                            : path_.place().empty() ? std::string()
                                                    : path_.error();
    if (why.empty()) return;
    path_.discard();
    kx::stop("ERROR: The file \"" + path_.file() + "\" cannot be written: " + why + ".");
}

bool output_ready(const OutFile& f, const qc_context& s, std::string_view consequence) {
    if (f.ok()) return true;
    qc_message("   [Warning] " + qc_with_reason("The file " + quoted(f.name()) + " cannot be created", f.failure()) +
                   "; " + std::string(consequence),
               s.screen_level, s.log_channel);
    qc_output_not_written(s, f.name());
    return false;
}

gfile::GzStream gz_open_input(std::string_view file, i4 header_lines) {
    gfile::GzStream g = 0;
    i4 st = 0;
    gfile::gz_open(g, file, st);  // a failure is this thread's last failed open, with its reason
    if (st != 0) return 0;
    gfile::gz_skip_lines(g, header_lines);
    return g;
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

std::string not_opened_line(std::string_view file) {
    return "   [Error]   " +
           qc_with_reason("File not opened; file = " + std::string(text::trim(file)), qc_failed_open(file));
}

std::string open_error_line(std::string_view file) {
    int err = 0;
    if (io::file_kind(text::trim(file), &err) == io::FileKind::None && err == ENOENT)
        return "   [Error]   No existing file = " + std::string(text::trim(file));
    return not_opened_line(file);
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
