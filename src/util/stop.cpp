#include "util/stop.hpp"

#include "util/platform.hpp"

#include <cstdio>
#include <new>

namespace kx {
namespace {
struct StopHooks {
    void (*before_print)() = nullptr;
    void (*after_print)() = nullptr;
};
StopHooks& hooks() {
    static StopHooks h;
    return h;
}

void emit(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

[[noreturn]] void finish(std::string msg, int status) {
    std::fflush(stdout);
    if (auto f = hooks().after_print) f();
    std::fflush(stdout);
    throw StopError(std::move(msg), status);
}
}  // namespace

void set_stop_hooks(void (*before_print)(), void (*after_print)()) {
    hooks().before_print = before_print;
    hooks().after_print = after_print;
}

void stop(std::string_view msg) {
    if (auto f = hooks().before_print) f();
    emit(msg);
    finish(std::string(msg), 1);
}

void stop_lines(std::initializer_list<std::string_view> lines) {
    if (auto f = hooks().before_print) f();
    std::string all;
    bool first = true;
    for (auto l : lines) {
        emit(l);
        if (!first) all += '\n';
        all += l;
        first = false;
    }
    finish(std::move(all), 1);
}

void stop_ok(std::string_view msg) {
    if (auto f = hooks().before_print) f();
    if (!msg.empty()) emit(msg);
    finish(std::string(msg), 0);
}

void not_yet_implemented(std::string_view routine) {
    stop(std::string(routine) + " not yet implemented");
}

int run_main(const std::function<int()>& body) {
    try {
        return body();
    } catch (const StopError& e) {
        std::fflush(stdout);
        return e.status();
    } catch (const std::bad_alloc&) {
        if (auto f = hooks().before_print) f();
        emit(" ERROR: out of memory");
        std::fflush(stdout);
        if (auto f = hooks().after_print) f();
        return 1;
    }
}

int run_main(int argc, char** argv, const std::function<int()>& body) {
    platform::set_args(argc, argv);
    return run_main(body);
}

}  // namespace kx
