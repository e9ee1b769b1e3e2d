// Plot scripts: inert text, program look-up and a start without a shell.
#include "util/plot_script.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace kx::plot {

std::optional<std::string> script_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // The test uses the unsigned value because bytes from 0x80 up, as in UTF-8 letters, would
        // be negative in a signed char and be refused as control characters.
        if (c == '\\' || c == '!' || c == '`' || u < 0x20 || u == 0x7f) return std::nullopt;
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

std::string find_program(std::string_view name) {
    // A name with a slash is a path already and would reach outside the PATH folders once
    // appended.
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string_view rest(path);
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string candidate(rest.substr(0, colon));
        // An empty PATH element means the working folder: "/bin::/usr/bin" tries "./name" second.
        if (candidate.empty()) candidate.push_back('.');
        candidate.append("/").append(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

bool start_in_background(std::string_view program, const std::string& script) {
    const std::string path = find_program(program);
    if (path.empty()) return false;
    // posix_spawn takes pointers to non-const characters, hence these local copies; they outlive
    // the call, and the null pointer ends the vector.
    std::string arg0(program), arg1(script);
    std::vector<char*> argv{arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    return ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace kx::plot
