// The option reader of the genotype quality-control program on any text as a --script file:
// the whole file parsed over the option table, then, when a fault of one option ended that
// parse, each of its first lines alone (so that the options after it are reached), each parse
// followed by the combination checks and the checks of the outputs' names.  The numeric
// values of the text reach the range checks of their options.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_common.hpp"
#include "qc/qc_args.hpp"
#include "qc/qc_steps.hpp"
#include "util/units.hpp"

namespace {

/// Parses the script file as the program does, a marker file being given beforehand (the
/// script itself) so that the checks of the outputs are reached.  every_option: set when
/// the parse went through the whole option table.
void parse(const std::string& script, bool& every_option) {
    kx::io::OpenOpts o;
    o.status = kx::io::Status::Old;
    o.action = kx::io::Action::Read;
    kx::io::Unit u = kx::io::Unit::open_free(script, o, 10, 1000);
    if (!u) return;
    const int channel = u.get();
    kx::qc::qc_context s;
    s.screen_level = 0;
    s.log_channel = -1;
    s.marker_file = script;
    s.marker_file_given = true;
    kx::i4 count = 0;
    kx::qc::QC_GET_CMDARG_KERNEL(
        s, [channel](std::string_view option) { return kx::qc::qc_script_getarg(option, channel); }, count);
    every_option = true;
    kx::qc::qc_check_cmdarg(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::fuzz::quiet();
    const std::string_view text = kx::fuzz::text(data, size);
    const std::string path = kx::fuzz::as_file(data, size, "qc_options.txt");
    bool every_option = false;
    kx::fuzz::guarded([&] { parse(path, every_option); });
    std::size_t at = 0;
    for (int line = 0; !every_option && line < 32 && at < text.size(); ++line) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view one = text.substr(at, end - at);
        const std::string single =
            kx::fuzz::as_file(reinterpret_cast<const std::uint8_t*>(one.data()), one.size(), "qc_option_line.txt");
        bool ignored = false;
        kx::fuzz::guarded([&] { parse(single, ignored); });
        at = end + 1;
    }
    return 0;
}
