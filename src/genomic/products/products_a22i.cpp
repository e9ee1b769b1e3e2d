// The genomic block product with the A22-inverse applied through its sparse components.
#include <string_view>

#include "genomic/a22/a22.hpp"
#include "genomic/products/detail/products_common.hpp"
#include "genomic/products/products.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace {
constexpr std::string_view kWho = "Ax_g_usr_add_densem_mt_noA22i_sparse1";
}  // namespace

// Gathers the active columns, applies A22^-1 to the whole matrix in one call and scatters the
// result. The gather checks the equations of each combination against both vectors, so a stop
// there leaves y as it was.
void Ax_g_usr_add_densem_mt_noA22i_sparse1(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                                           const Vec<i4>& iperm, Vec<r8>& y, const Vec<r8>& x, i4 first,
                                           const Vec<i4>& addr, i4 ne, i4 nt, r8 alpha, i4 msg,
                                           const params::parameter_data& model, const pedigree_side& ped) {
    const detail::call_frame f =
        detail::open_call(kWho, Ai11f.n, false, true, y, x, first, addr, ne, nt, msg, ped);
    // open_call got zero_stops false because the order it was given covers Ai11f alone; this test
    // covers all three components.
    if (Ai11f.n == 0 || Ai21.n == 0 || Ai22.n == 0) stop("Ax_g_usr_add_densem_mt_noA22i_sparse1: n=0");
    // Z is sized from ngen, so an Ai22 of another order would not fit it.
    if (Ai22.n != f.ngen)
        stop(fio::list_text(kWho, ": Ai22 of order", Ai22.n, "for", f.ngen, "genotyped animals"));
    if (f.level > 2 && ped.ped.rows() != static_cast<i8>(Ai11f.n) + Ai22.n)
        fio::print("All animals seem to be genotyped.");
    detail::active_columns a;
    detail::gather_active(kWho, x, first, addr, ne, nt, *f.genid, f.nvec, model, a);
    Mat<r8> Z(f.ngen, a.nact);
    // With no active combination the call is skipped, and the scatter then finds no column and
    // adds only zeros. B and alpha are left to the scatter, which lets one application serve each
    // active combination.
    if (a.nact > 0) a22::A22I_TIMES_MATRIX(1.0, Ai11f, Ai21, Ai22, iperm, a.X, 0.0, Z, 1);
    detail::scatter_active(a, Z, first, ne * nt, alpha, model, y);
}

}  // namespace kx::grm
