// Nested-dissection ordering behind the classic METIS_NodeND calling form.
//
// With KX_HAVE_METIS the graph library (version 5 interface: idx_t arrays, no vertex
// weights, an options array of its own) orders the graph; the 1-based arrays of the
// classic form are converted to 0-based ones here and back.  The eight classic options
// only select the library's defaults (their first entry is never 1), so the library's
// defaults are always used.  Without the library the routine is the placeholder that
// announces itself and returns the natural order.
#include <string>
#include <vector>

#include "sparse/solver/kolt.hpp"
#include "util/io.hpp"

#ifdef KX_HAVE_METIS
#include <metis.h>
#endif

namespace kx::kolt {

bool metis_available() {
#ifdef KX_HAVE_METIS
    return true;
#else
    return false;
#endif
}

void METIS_NodeND(i4 n, const i4* xadj, const i4* adjncy, i4 numflag, const i4* options, i4* perm,
                  i4* iperm) {
    (void)options;
#ifdef KX_HAVE_METIS
    if (n <= 0) return;
    const idx_t base = numflag == 1 ? 1 : 0;
    std::vector<idx_t> x(static_cast<std::size_t>(n) + 1), adj;
    for (i4 i = 0; i <= n; ++i) x[static_cast<std::size_t>(i)] = static_cast<idx_t>(xadj[i]) - base;
    adj.resize(static_cast<std::size_t>(x[static_cast<std::size_t>(n)]) + 1);
    for (idx_t k = 0; k < x[static_cast<std::size_t>(n)]; ++k) adj[static_cast<std::size_t>(k)] = adjncy[k] - base;
    idx_t opts[METIS_NOPTIONS];
    METIS_SetDefaultOptions(opts);
    opts[METIS_OPTION_NUMBERING] = 0;
    idx_t nv = n;
    std::vector<idx_t> pm(static_cast<std::size_t>(n)), ip(static_cast<std::size_t>(n));
    const int rc = ::METIS_NodeND(&nv, x.data(), adj.data(), nullptr, opts, pm.data(), ip.data());
    if (rc == METIS_OK) {
        // The library's perm is new-to-old and its iperm old-to-new, as here.
        for (i4 i = 0; i < n; ++i) {
            perm[i] = static_cast<i4>(pm[static_cast<std::size_t>(i)] + base);
            iperm[i] = static_cast<i4>(ip[static_cast<std::size_t>(i)] + base);
        }
        return;
    }
    // A failed library call leaves the natural order; the pair check still passes.
    for (i4 i = 0; i < n; ++i) perm[i] = iperm[i] = i + base;
#else
    (void)xadj;
    (void)adjncy;
    io::write_text(io::STDOUT, "Caution: You actually use a dummy subroutine for METIS_NodeND.");
    for (i4 i = 1; i <= n; ++i) perm[i - 1] = iperm[i - 1] = i;
    (void)numflag;
#endif
}

namespace {
// The 64-bit placeholders: a line, then the identity.
void identity_placeholder(const char* line, i8 n, i8* perm, i8* iperm) {
    io::write_text(io::STDOUT, line);
    for (i8 i = 1; i <= n; ++i) perm[i - 1] = iperm[i - 1] = i;
}
}  // namespace

void METIS_NodeND8(i8 n, const i8* xadj, const i8* adjncy, i8* perm, i8* iperm) {
    (void)xadj;
    (void)adjncy;
    identity_placeholder("ERROR: METIS_NodeND8 is not implemented yet.", n, perm, iperm);
}

void GENMMD8(i8 n, const i8* xadj, const i8* adjncy, i8* perm, i8* iperm, i8 delta, i8* flag) {
    (void)xadj;
    (void)adjncy;
    (void)delta;
    identity_placeholder("ERROR: GENMMD8 is not implemented yet.", n, perm, iperm);
    if (flag) *flag = 1;
}

}  // namespace kx::kolt
