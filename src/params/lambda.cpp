// Lambda transformation file.
#include "params/lambda.hpp"

#include <bit>
#include <cstring>
#include <vector>

#include "params/detail/common.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::params {

using detail::ff;

// Applies factors from the file lambda to the observations of one record after another. io_lambda
// opens the file and marks it as present in the state; each later apply call takes the next group
// of factors from the stream, so records must come in file order and rewind_lambda must precede a
// new pass. With use_lambda off or no file found, the observations stay as they are. The routines
// share nothing but the state passed to them, and this function holds the default one.
lambda_state& lambda() {
    static lambda_state s;
    return s;
}

void io_lambda(lambda_state& st) {
    auto& s = st;
    if (!s.use_lambda) return;
    if (io::exists("lambda")) {
        s.lambda_exists = true;
        fio::print("lambda file exists");
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.form = io::Form::Unformatted;
        o.access = io::Access::Stream;
        o.action = io::Action::Read;
        io::open(s.lambda_channel, "lambda", o);
        io::rewind(s.lambda_channel);
        s.lambda_count = 0;
        fio::print("io_lambda", s.lambda_channel);
    } else {
        fio::write(io::STDOUT, "(A)", "file lambda does not seem to exist");
        fio::write(io::STDOUT, "(A)", "lambda will be set to 1: no transformation");
    }
}

namespace {
enum class Link { Identity, Product };

// The factors are read before any observation is looked at, so a record whose values are all
// missing still uses up its group and later records stay aligned. Three traits take 24 bytes.
void transform(std::span<r4> y, i4 missing, Link link, lambda_state& st) {
    auto& s = st;
    std::vector<double> g(y.size());
    if (!g.empty()) {
        std::vector<unsigned char> raw(g.size() * 8);
        if (io::stream_read(s.lambda_channel, raw.data(), raw.size()) != io::ReadStatus::Ok)
            kx::stop(ff("file lambda run out of records"));
        for (std::size_t i = 0; i < g.size(); ++i) {
            std::uint64_t u = 0;
            // Goes from byte 7 down to byte 0, so the first byte in the file ends up lowest
            // whatever the byte order of the machine.
            for (int b = 7; b >= 0; --b) u = (u << 8) | raw[i * 8 + static_cast<std::size_t>(b)];
            g[i] = std::bit_cast<double>(u);
        }
    }
    ++s.lambda_count;
    // Echoes the first ten groups only; rewind_lambda does not reset the count, io_lambda does.
    if (s.lambda_count <= 10) fio::write(io::STDOUT, "(20G20.6)", g);
    const r4 miss = static_cast<r4>(missing);
    for (std::size_t t = 0; t < y.size(); ++t) {
        if (y[t] == miss) continue;  // a NaN differs from the code and is transformed
        y[t] = link == Link::Identity ? static_cast<r4>(g[t]) : static_cast<r4>(static_cast<double>(y[t]) * g[t]);
    }
}
}  // namespace

void apply_lambda(std::span<r4> y, i4 missing, lambda_state& st) {
    auto& s = st;
    if (!s.use_lambda) return;
    const std::string_view lf = detail::rtrim(s.link_function);
    Link link;
    if (lf == "identity")
        link = Link::Identity;
    else if (lf == "product")
        link = Link::Product;
    else
        kx::stop(ff("link function not available: ", detail::padded(s.link_function, 10)));
    // Comes after the check of the name, so an unknown link function stops the run even when there
    // is no file.
    if (!s.lambda_exists) return;
    transform(y, missing, link, st);
}

void apply_lambda_product(std::span<r4> y, i4 missing, lambda_state& st) {
    auto& s = st;
    if (s.use_lambda && s.lambda_exists) transform(y, missing, Link::Product, st);
}

void apply_lambda_identity(std::span<r4> y, i4 missing, lambda_state& st) {
    auto& s = st;
    if (s.use_lambda && s.lambda_exists) transform(y, missing, Link::Identity, st);
}

void rewind_lambda(lambda_state& st) {
    auto& s = st;
    if (s.use_lambda && s.lambda_exists) io::rewind(s.lambda_channel);
}

void close_lambda(lambda_state& st) {
    auto& s = st;
    if (s.use_lambda && s.lambda_exists) io::close(s.lambda_channel);
}

}  // namespace kx::params
