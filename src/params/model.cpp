// Model variables: the run's parameter_data, copy, reset and packing.
#include "params/params.hpp"

namespace kx::params {

// Holds the run's one parameter_data and the operations that reset, copy and flatten such a
// record. The instance is a function-local static built on the first call, so every caller of
// model() shares and can change the same object.
parameter_data& model() {
    static parameter_data pd;
    return pd;
}

// Reads through the const g, so an effect without a stored block gives zeros and no block is
// created. With ntrait 2 and ncorr(e) 3 the result is 6 x 6.
Mat<r8> parameter_data::g_block(i8 e) const {
    const i8 w = static_cast<i8>(ntrait) * ncorr(e);
    Mat<r8> b(w, w);
    for (i8 j = 1; j <= w; ++j)
        for (i8 i = 1; i <= w; ++i) b(i, j) = g(e, i, j);
    return b;
}

void reset_parameter_data(parameter_data& rec) { rec = parameter_data{}; }

void copy_parameter_data(const parameter_data& src, parameter_data& rec) {
    reset_parameter_data(rec);
    rec = src;  // every array is owned by value; absent arrays stay absent
}

void copy_parameter_data(parameter_data& rec) { copy_parameter_data(model(), rec); }

void pack_parameter_data(const parameter_data& pd, i4* isize, i4* rsize, std::vector<i4>* ibuf,
                         std::vector<r8>* rbuf) {
    const i4 nt = pd.ntrait, ne = pd.neff;
    // For nt = 2 and ne = 3 this is 29: 4 leading values, 2 + 2 observation and weight columns, 6
    // + 6 effect and nesting positions, and 3 * 3 per-effect values. Adding a packed item means
    // changing this sum too.
    const i4 ni = 2 * (ne + 1) * nt + 3 * ne + 4;
    const i4 nr = 2 * nt * nt;
    if (isize) *isize = ni;
    if (rsize) *rsize = nr;
    // The sizes are already set here, so passing null buffers asks for them alone.
    if (nt <= 0 || ne <= 0) return;
    if (ibuf) {
        std::vector<i4>& b = *ibuf;
        // A buffer that is already longer keeps its length and old tail, so the valid part is
        // given by isize.
        if (static_cast<i4>(b.size()) < ni) b.resize(static_cast<std::size_t>(ni));
        std::size_t k = 0;
        b[k++] = nt;
        b[k++] = ne;
        b[k++] = pd.miss_code;
        b[k++] = pd.per_trait_weights ? 1 : 0;
        for (i4 t = 1; t <= nt; ++t) b[k++] = pd.obs_pos(t);
        // Every trait's weight column: the per-trait columns when they are in use,
        // otherwise weight_pos of each trait.
        for (i4 t = 1; t <= nt; ++t) {
            if (pd.per_trait_weights && pd.trait_weight_pos && t <= pd.trait_weight_pos->ub())
                b[k++] = (*pd.trait_weight_pos)(t);
            else
                b[k++] = pd.weight_pos(t);
        }
        for (i4 t = 1; t <= nt; ++t)
            for (i4 e = 1; e <= ne; ++e) b[k++] = pd.eff_pos(e, t);
        for (i4 t = 1; t <= nt; ++t)
            for (i4 e = 1; e <= ne; ++e) b[k++] = pd.nested_pos(e, t);
        for (i4 e = 1; e <= ne; ++e) b[k++] = pd.nlevels(e);
        for (i4 e = 1; e <= ne; ++e) b[k++] = pd.eff_type(e);
        for (i4 e = 1; e <= ne; ++e) b[k++] = pd.ncorr(e);
    }
    if (rbuf) {
        std::vector<r8>& b = *rbuf;
        if (static_cast<i4>(b.size()) < nr) b.resize(static_cast<std::size_t>(nr));
        std::size_t k = 0;
        for (i4 j = 1; j <= nt; ++j)
            for (i4 i = 1; i <= nt; ++i) b[k++] = pd.r_matrix(i, j);
        for (i4 j = 1; j <= nt; ++j)
            for (i4 i = 1; i <= nt; ++i) b[k++] = pd.extra_matrix(i, j);
    }
}

}  // namespace kx::params
