// Lambda transformation file: per data record, one group of factors (little-endian
// doubles, one per trait) read from the byte stream "lambda" on its fixed channel
// (units::lambda_file), which replaces ("identity") or scales ("product") the record's
// non-missing observations.
#pragma once

#include <span>
#include <string>

#include "util/array.hpp"
#include "util/units.hpp"

namespace kx::params {

struct lambda_state {
    bool use_lambda = false;
    std::string link_function;  ///< "identity" or "product" (10 characters)
    bool lambda_exists = false;
    i4 lambda_count = 0;
    i4 lambda_channel = units::lambda_file;
};
/// The process default state.
lambda_state& lambda();

// Each routine takes the state last; the forms without it use lambda().
void io_lambda(lambda_state& st);
void apply_lambda(std::span<r4> y, i4 missing, lambda_state& st);
void apply_lambda_product(std::span<r4> y, i4 missing, lambda_state& st);
void apply_lambda_identity(std::span<r4> y, i4 missing, lambda_state& st);
void rewind_lambda(lambda_state& st);
void close_lambda(lambda_state& st);

inline void io_lambda() { io_lambda(lambda()); }
inline void apply_lambda(std::span<r4> y, i4 missing) { apply_lambda(y, missing, lambda()); }
inline void apply_lambda_product(std::span<r4> y, i4 missing) { apply_lambda_product(y, missing, lambda()); }
inline void apply_lambda_identity(std::span<r4> y, i4 missing) { apply_lambda_identity(y, missing, lambda()); }
inline void rewind_lambda() { rewind_lambda(lambda()); }
inline void close_lambda() { close_lambda(lambda()); }

}  // namespace kx::params
