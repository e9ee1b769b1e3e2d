// Whether an input file exists, with the module's message when it does not.
#include <string>

#include "genomic/relfile/codec.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::relfile {

void check_file_exists(std::string_view name, bool* exists) {
    const std::string file(text::trim(name));
    if (io::exists(file)) {
        if (exists) *exists = true;
        return;
    }
    const std::string line = fio::format("(A,A,A)", "Error in open \"", file, "\" file not exist");
    if (!exists) stop(line);
    io::write_text(io::STDOUT, line);
    *exists = false;
}

void file_exists_or_stop(std::string_view name) { check_file_exists(name, nullptr); }

}  // namespace kx::relfile
