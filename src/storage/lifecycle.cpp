// Storage types: creation, clearing, release and copies; the settings block.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "storage/detail/common.hpp"
#include "storage/sparsem.hpp"

namespace kx::sparsem {

// One shared block, built at the first call. The reference allows writing, so a change is seen by
// all code that uses this block.
storage_settings& settings() {
    static storage_settings s;
    return s;
}

// Leaves A zeroed at order n. A matrix of the same order keeps its storage; a negative order gets
// an empty array.
void init_densem(densem& A, i4 n) {
    if (!A.x.empty() && n == A.n) {
        A.x.fill(0.0);
    } else {
        A.x.resize(std::max(n, 0), std::max(n, 0), 0.0);
    }
    A.spare1 = 0;
    A.spare2 = 0;
    A.n = n;
}

void init_dense_symm(dense_symm& A, i4 n) {
    if (!A.x.empty() && n == A.n) {
        A.x.fill(0.0);
    } else {
        // Packed length in 64 bits: orders above 46,340 are supported.
        const i8 nn = std::max<i8>(n, 0);
        // The packed triangle has n(n+1)/2 elements, for example 6 for order 3.
        A.x.resize(nn * (nn + 1) / 2, 0.0);
    }
    A.n = n;
}

// Rounds up to a power of two: 5000 becomes 8192, 4096 stays, and 0 or 1 becomes 2. The limit is
// tested first because the result of bit_ceil must be representable.
i8 pow2_capacity(i8 size) {
    // A table needs at least two slots; beyond 2^62 no power of two fits 64 bits.
    if (size > (i8{1} << 62)) detail::stop_list("hash matrix: indices overflow", size);
    const auto s = static_cast<std::uint64_t>(std::max<i8>(size, 2));
    return static_cast<i8>(std::bit_ceil(s));
}

namespace {
i8 capacity_rule(i8 size, const storage_settings& st) {
    if (st.hash_pow2 != kFalse) return pow2_capacity(size);
    return std::max<i8>(size, 2);
}

// Settles the slot count, then clears or allocates the table, then resets the bookkeeping. Hash
// mode 2 first forces its own growth settings in st, which outlasts this call.
void init_hashm_impl(sparse_hashm& A, i4 n, std::optional<i8> capacity, std::string_view kind, storage_settings& st) {
    if (st.hash_mode == 2) {
        // Written only when different, so that concurrent initialisations of
        // different matrices do not race on the same words once set.
        if (st.hash_pow2 != kTrue) st.hash_pow2 = kTrue;
        if (st.hash_growth != 2.0f) st.hash_growth = 2.0f;
        if (st.hash_fill_limit != 0.8f) st.hash_fill_limit = 0.8f;
    }
    // Without a requested capacity, an existing table passes on its slot count even if the order
    // changes; the default applies only when there is no table yet.
    if (capacity) {
        A.nel = capacity_rule(*capacity, st);
    } else if (A.x.empty()) {
        A.nel = capacity_rule(st.hash_size_default, st);
    }
    if (!A.x.empty() && n == A.n) {
        // A kept table keeps its slot count; a capacity asked for does not apply.
        A.nel = A.x.cols();
        // Zeroing is what marks slots as free, since the probes recognise a free slot by its zero
        // key words.
        A.x.fill(0.0);
    } else {
        A.nel = std::max<i8>(A.nel, 2);
        A.x.resize(3, A.nel, 0.0);
    }
    A.n = n;
    A.filled = 0;
    A.status = 1;
    // Only a leading 'f' selects full storage; an empty or different text gives the upper
    // triangle.
    A.kind = (!kind.empty() && kind[0] == 'f') ? 'f' : 'u';
}
}  // namespace

void init_hashm(sparse_hashm& A, i4 n, std::optional<i8> capacity, std::string_view kind, storage_settings& st) {
    init_hashm_impl(A, n, capacity, kind, st);
}

void init_hashm4(sparse_hashm& A, i4 n, i4 capacity, std::string_view kind, storage_settings& st) {
    init_hashm_impl(A, n, i8{capacity}, kind, st);
}

// Resetting keeps the nodes and zeroes their values, so a matrix with the same pattern can be
// filled again without new nodes. A different order is refused once rows exist.
void init_ll(sparse_ll& A, i4 n) {
    if (!A.heads.empty()) {
        if (n != A.n) kx::stop(" reset in sparse_ll not yet implemented");
        for (auto& h : A.heads)
            for (ll_node* p = &h; p != nullptr; p = p->next.get()) p->val = 0;
    } else {
        A.heads.assign(static_cast<std::size_t>(std::max(n, 0)), ll_node{});
    }
    A.n = n;
}

// Assigning a fresh object brings all members back to their declared defaults, whatever state A
// was in.
void default_hashm(sparse_hashm& A) { A = sparse_hashm{}; }

template <class P>
void default_ija(ija_matrix<P>& A) {
    A = ija_matrix<P>{};
}

void free_densem(densem& A) {
    A.n = 0;
    A.x.clear();
}

void free_dense_symm(dense_symm& A) {
    A.n = 0;
    A.x.clear();
}

// Status 0 makes later add, set and get calls stop in require_ready, and the hash solver refuses
// the matrix as well, until init_hashm is called again.
void free_hashm(sparse_hashm& A) {
    A.n = 0;
    A.nel = 0;
    A.filled = 0;
    A.status = 0;
    A.kind = 'u';
    A.x.clear();
}

// Empties the arrays and restores the tag belonging to index type P, so that the object can be
// filled again.
template <class P>
void free_ija(ija_matrix<P>& A) {
    A.n = 0;
    A.m = 0;
    A.nel = 0;
    A.sorted = kFalse;
    A.spare = 0;
    A.tag = ija_matrix<P>::kind_tag;
    A.ia.clear();
    A.ja.clear();
    A.a.clear();
}

// An object without storage is left untouched, including its scalar members.
template <class P>
void reset_ija(ija_matrix<P>& A) {
    if (A.allocated()) free_ija(A);
}

// Initialising with B's order comes first: it gives A room for the elements, which std::copy does
// not check. The spare fields follow afterwards because init_densem zeroes them.
void assign_densem(densem& A, const densem& B) {
    init_densem(A, B.n);
    std::copy(B.x.vec().begin(), B.x.vec().end(), A.x.vec().begin());
    A.spare1 = B.spare1;
    A.spare2 = B.spare2;
}

// Both packed arrays use the same layout for the same order, so the elements are copied straight
// through without computing positions.
void assign_dense_symm(dense_symm& A, const dense_symm& B) {
    init_dense_symm(A, B.n);
    std::copy(B.x.vec().begin(), B.x.vec().end(), A.x.vec().begin());
}

template <class P>
void copy_ija(ija_matrix<P>& A, const ija_matrix<P>& B) {
    // Without this test a self-copy would lose its data, since reset_ija empties the target before
    // the source is read.
    if (&A == &B) return;
    reset_ija(A);
    A.n = B.n;
    A.m = B.m;
    A.nel = B.nel;
    A.sorted = B.sorted;
    A.ia = B.ia;
    A.ja = B.ja;
    A.a = B.a;
    A.tag = B.tag;
    A.spare = B.spare;
}

template void default_ija<i4>(ija_matrix<i4>&);
template void default_ija<i8>(ija_matrix<i8>&);
template void free_ija<i4>(ija_matrix<i4>&);
template void free_ija<i8>(ija_matrix<i8>&);
template void reset_ija<i4>(ija_matrix<i4>&);
template void reset_ija<i8>(ija_matrix<i8>&);
template void copy_ija<i4>(ija_matrix<i4>&, const ija_matrix<i4>&);
template void copy_ija<i8>(ija_matrix<i8>&, const ija_matrix<i8>&);

}  // namespace kx::sparsem
