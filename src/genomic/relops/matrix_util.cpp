// Storage-word checks of the matrix descriptors and two small utilities.
#include <algorithm>
#include <string>

#include "genomic/relops/relops.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

// Both words are trimmed, so blank padding does not cause a mismatch. On a mismatch the message
// shows the storage found, not the word expected.
void check_storage_word(std::string_view word, const matrix_descriptor& d) {
    if (text::trim(d.storage) == text::trim(word)) return;
    std::string line = "Wrong Type: ";
    line.append(text::trim(d.description)).append(" ").append(text::trim(d.file)).append(" ");
    line.append(text::trim(d.storage));
    stop(fio::list_text(line));
}

void densem_from_diagonal(i4 n, densem& D, VecView<const r8> v) {
    if (n > v.size()) stop(fio::list_text("densem_from_diagonal: order", n, "but", v.size(), "values"));
    sparsem::free_densem(D);
    // A negative n gives an empty matrix, and the loop below then does nothing.
    D.n = std::max(n, 0);
    D.x = Mat<r8>(D.n, D.n, 0.0);
    for (i4 i = 1; i <= n; ++i) D.x(i, i) = v(v.lb() + i - 1);
}

// Looks at the first n codes, or at all of them when there are fewer; n <= 0 gives false.
bool has_add_an_self(i4 n, VecView<const i4> codes) {
    const i8 m = std::min<i8>(n, codes.size());
    for (i8 k = 0; k < m; ++k)
        if (codes(codes.lb() + k) == 17) return true;
    return false;
}

}  // namespace kx::grm
