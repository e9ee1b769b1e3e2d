// Flagged samples neutralised in a matrix of the genotyped animals, and weighted
// differences of two dense relationship matrices: G - A22 and Gi - A22i.
#include <algorithm>
#include <string>

#include "genomic/grm/relfile.hpp"
#include "genomic/relops/relops.hpp"
#include "storage/sparsem.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"

namespace kx::grm {

void RemoveFromGenotyped(densem& M, i4 msg, const genotype_state& genotypes, const pedigree_side& ped) {
    const Vec<i4>& status = genotypes.animal_status;
    const i4 n = ped.ngen;
    const i4 coded = static_cast<i4>(std::min<i8>(status.size(), n));
    if (msg > 0) {
        i4 flagged = 0;
        for (i8 k = 1; k <= status.size(); ++k) flagged += status(k) > 0 ? 1 : 0;
        fio::print("Zero out in flaged samples:", flagged);
    }
    if (M.n != n) stop(fio::list_text("RemoveFromGenotyped: Error matrices not match!!!", M.n, n));
    for (i4 l = 1; l <= coded; ++l) {
        if (status(l) <= 0) continue;
        for (i4 k = 1; k <= n; ++k) M.x(l, k) = M.x(k, l) = 0.0;
        M.x(l, l) = 1.0;
    }
}

namespace {

// The storages of the difference: its word in the messages, its start, the elements it
// takes (dense: every one; packed and hashed: the upper triangle) and where element (i, j)
// goes (hashed: under the pedigree codes of the two animals in ascending order).  The hash
// reads the pedigree side and keeps its start and every addition under one settings
// block; the other storages read neither.
struct hash_target {
    sparsem::storage_settings& storage;
    const pedigree_side& ped;
};
struct to_densem {
    static constexpr const char* word = "Densem";
    static void init(densem& R, i4 n, const hash_target*) { sparsem::init_densem(R, n); }
    static constexpr bool both_triangles = true;
    static void add(densem& R, r8 v, i4 i, i4 j, const hash_target*) { R.x(i, j) += v; }
};
struct to_dense_symm {
    static constexpr const char* word = "Dense_symm";
    static constexpr bool both_triangles = false;
    static void init(dense_symm& R, i4 n, const hash_target*) { sparsem::init_dense_symm(R, n); }
    static void add(dense_symm& R, r8 v, i4 i, i4 j, const hash_target*) { sparsem::add_dense_symm(v, i, j, R); }
};
struct to_hashm {
    static constexpr const char* word = "Sparse_hashm";
    static constexpr bool both_triangles = false;
    static void init(sparse_hashm& R, i4 n, const hash_target* t) {
        sparsem::default_hashm(R);
        sparsem::init_hashm(R, relfile::hash_order("create_gma22_sparse_hashm", n, t->ped.genid), std::nullopt, {},
                            t->storage);
    }
    static void add(sparse_hashm& R, r8 v, i4 i, i4 j, const hash_target* t) {
        const i4 a = t->ped.genid(i), b = t->ped.genid(j);
        sparsem::add_hashm(v, std::min(a, b), std::max(a, b), R, t->storage);
    }
};

// R := scale (wx X + wy Y) over the elements the storage takes.
template <class To, class Out>
void create_gma22(const densem& X, const densem& Y, Out& R, r8 s, r8 a, r8 b, i4 msg, const hash_target* t) {
    const float start = static_cast<float>(clk::cpu_seconds());
    if (msg > 0) fio::print(std::string("Calculating GmA22/GimA22i Matrix ") + To::word + " storage");
    if (X.n != Y.n)
        stop_lines({"", fio::list_text("Dimension of G(i) and A22(i) not match !!!! "),
                    fio::list_text(" G(i)   N=", X.n), fio::list_text(" A22(i) N=", Y.n)});
    To::init(R, X.n, t);
    // The sum first, then the scale; added to the zeroed R.
    for (i4 j = 1; j <= X.n; ++j)
        for (i4 i = 1; i <= (To::both_triangles ? X.n : j); ++i)
            To::add(R, (a * X.x(i, j) + b * Y.x(i, j)) * s, i, j, t);
    if (msg > 0)
        fio::print("Calculating GmA22/GimA22i Matrix...elapsed time", static_cast<float>(clk::cpu_seconds()) - start);
}

}  // namespace

void create_gma22_densem(const densem& X, const densem& Y, densem& R, r8 scale, r8 wx, r8 wy, i4 msg) {
    create_gma22<to_densem>(X, Y, R, scale, wx, wy, msg, nullptr);
}

void create_gma22_dense_symm(const densem& X, const densem& Y, dense_symm& R, r8 scale, r8 wx, r8 wy, i4 msg) {
    create_gma22<to_dense_symm>(X, Y, R, scale, wx, wy, msg, nullptr);
}

void create_gma22_sparse_hashm(const densem& X, const densem& Y, sparse_hashm& R, r8 scale, r8 wx, r8 wy, i4 msg,
                               sparsem::storage_settings& storage, const pedigree_side& ped) {
    const hash_target t{storage, ped};
    create_gma22<to_hashm>(X, Y, R, scale, wx, wy, msg, &t);
}

}  // namespace kx::grm
