// Lambda transformation file: per data record, one group of factors (little-endian
// doubles, one per trait) read from the byte stream "lambda" on channel 48, which
// replaces ("identity") or scales ("product") the record's non-missing observations.
#pragma once

#include <span>
#include <string>

#include "util/array.hpp"

namespace kx::params {

struct lambda_state {
    bool use_lambda = false;
    std::string link_function;  ///< "identity" or "product" (10 characters)
    bool lambda_exists = false;
    i4 lambda_count = 0;
    i4 lambda_channel = 48;
};
lambda_state& lambda();

void io_lambda();
void apply_lambda(std::span<r4> y, i4 missing);
void apply_lambda_product(std::span<r4> y, i4 missing);
void apply_lambda_identity(std::span<r4> y, i4 missing);
void rewind_lambda();
void close_lambda();

}  // namespace kx::params
