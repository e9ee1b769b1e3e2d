// The interface's link to the supernodal solver: one task call in the shape of the
// solver's task front end, the block product, the factor export and the error texts.
#pragma once

#include <memory>
#include <string>

#include "util/array.hpp"

namespace kx::sparseop::detail {

/// Arguments of one task (absent = null / unset).  IA is the row-pointer type.
template <class IA>
struct KoltTask {
    i4 task = 0;
    i4 n = 0;
    const IA* ia = nullptr;
    const i4* ja = nullptr;
    r8* a = nullptr;
    i4* perm = nullptr;      ///< tasks 11 (in, with iperm) and 12 (out)
    i4* iperm = nullptr;
    i8 perm_len = 0;         ///< entries of perm (task 12 copies that many)
    r8* rhs = nullptr;       ///< tasks 50, 90-100
    r8* sol = nullptr;
    i4 code = 0;             ///< parameter code (tasks 2, 3)
    i8 ival = 0;             ///< integer parameter value in/out
    r8 rval = 0.0;           ///< real parameter value out
    r8* result = nullptr;    ///< tasks 54, 55
    int channel = 0;         ///< tasks 74, 75
    std::shared_ptr<void>* store = nullptr;  ///< tasks 71-73
    i4 verbosity = 0;
};

/// True when the solver is linked in.
bool kolt_linked();
/// Runs one task; returns the error code (0 success).
i4 kolt_run(KoltTask<i4>& t);
i4 kolt_run(KoltTask<i8>& t);
/// Multiplies the rows of B (nrhs x n, one right-hand side per row) by inv(F); status.
i4 kolt_block_inverse(i4 nrhs, r8* B, bool preperm, bool postperm);
/// Fills ia (n+1), ja and a (L entries each) with the factor in elimination order.
void kolt_export(i4* ia, i4* ja, r8* a);
void kolt_export8(i8* ia, i4* ja, r8* a);
/// The order of the matrix whose state the solver holds (0 when none).
i4 kolt_order_held();
/// Releases the solver's storage and restores its defaults.
void kolt_reset();
/// The 60-character text of an error code.
std::string kolt_error(i4 code);

}  // namespace kx::sparseop::detail
