// Conversion of hash and dense matrices to compressed rows, copies between the two
// compressed-row widths, the row sort, and the assignment of hash matrices.
//
// Layouts built from a hash matrix (upper form, full form, diagonal block) start every
// row with its diagonal (0.0 when not stored); the other elements follow in slot order.
// Each conversion makes one counting pass and one filling pass over the slots; the row
// counter (64-bit) first holds the off-diagonal count of each row, then the offset of
// the row's next free position.  Counts are formed in 64 bits and checked against the
// 32-bit limit when the target is a sparse_ija.
#include <algorithm>
#include <limits>
#include <vector>

#include "storage/detail/common.hpp"
#include "storage/sparsem.hpp"
#include "util/sort_kernels.hpp"

namespace kx::sparsem {

namespace {

// Hash slots and dense matrices are turned into compressed rows by counting, allocating and then
// filling, so the arrays are sized exactly once. The filling pass repeats the selection of the
// counting pass; if the two tests ever disagree, rows get gaps or run into each other. Rows built
// from a hash follow slot order, so their columns are unordered until sort_ija runs. Copying a
// hash matrix either duplicates its table or goes through compressed rows, depending on its
// status.
constexpr i8 kFilledLimit = std::numeric_limits<i4>::max();

[[noreturn]] void stop_too_many(std::string_view routine, std::string_view what, i8 limit, i8 actual) {
    kx::stop_lines({fio::list_text(routine, ": too many elements found in a ", what),
                    fio::list_text("The upper limit & actual number of elements", static_cast<i4>(limit), actual)});
}

// Only sizes are set here; the caller fills the row pointers. nel is narrowed to P, so for the
// 32-bit type check_ija4_count has to run first.
template <class P>
void allocate(ija_matrix<P>& A, i4 n, i8 nel) {
    A.n = n;
    A.nel = static_cast<P>(nel);
    A.ia.resize(static_cast<i8>(n) + 1);
    A.ja.resize(nel);
    A.a.resize(nel);
}

/// Slot k's row and column as integers; rows <= 0 mark empty slots.
inline void slot_rc(const sparse_hashm& H, i8 k, i8& i, i8& j) {
    i = static_cast<i8>(H.x(1, k));
    j = static_cast<i8>(H.x(2, k));
}

// Tests no lower bound for the row, because the caller has already skipped i <= 0. The filling
// pass relies on this check from the counting pass and does not repeat it.
inline void check_slot(std::string_view routine, i8 i, i8 j, i4 n) {
    if (i > n || j < 1 || j > n) [[unlikely]]
        detail::stop_list(routine, ": slot outside the matrix: row=", i, " column=", j, " order=", n);
}

// Slots (1,3), (2,2), (1,2) of an order-3 matrix, in that order, give off-diagonal counts 2, 0, 0,
// so nel = 3 + 2 = 5, ia = 1, 4, 5, 6 and row 1 has columns 1, 3, 2. With full set the counts are
// 2, 1, 1, nel = 7 and ia = 1, 4, 6, 8.
template <class P>
void convert_whole(ija_matrix<P>& A, const sparse_hashm& H, bool full, std::string_view routine,
                   std::string_view full_storage_msg) {
    if (H.kind == 'f') kx::stop(full_storage_msg);
    constexpr bool narrow = sizeof(P) == 4;
    if constexpr (narrow) {
        if (H.filled > kFilledLimit) stop_too_many("CONVERT_HASH_IJA_GENERAL", "hash matrix", kFilledLimit, H.filled);
    }
    const i4 n = H.n;
    std::vector<i8> counter(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
    for (i8 k = 1; k <= H.nel; ++k) {
        i8 i, j;
        slot_rc(H, k, i, j);
        if (i <= 0) continue;
        check_slot(routine, i, j, n);
        if (!full) {
            // Upper storage has row <= column, so this test and the i < j of the filling pass
            // select the same slots.
            if (j != i) ++counter[i];
        } else if (i < j) {
            ++counter[i];
            ++counter[j];
        }
    }
    // Starts at n because every row reserves a diagonal position, stored or not.
    i8 nel = n;
    for (i4 i = 1; i <= n; ++i) nel += counter[i];
    if constexpr (narrow) detail::check_ija4_count(routine, nel);

    reset_ija(A);
    allocate(A, n, nel);
    A.ia(1) = 1;
    for (i4 i = 1; i <= n; ++i) {
        A.ja(A.ia(i)) = i;
        // Stays 0.0 unless a diagonal slot overwrites it in the filling pass.
        A.a(A.ia(i)) = 0.0;
        A.ia(i + 1) = A.ia(i) + static_cast<P>(counter[i]) + 1;
    }
    // Offset 0 of each row belongs to the diagonal, so the first free offset is 1.
    std::fill(counter.begin(), counter.end(), 1);
    for (i8 k = 1; k <= H.nel; ++k) {
        i8 i, j;
        slot_rc(H, k, i, j);
        if (i <= 0) continue;
        const r8 v = H.x(3, k);
        if (i == j) {
            A.a(A.ia(i)) = v;
        } else if (i < j) {
            const i8 p = A.ia(i) + counter[i]++;
            A.ja(p) = static_cast<i4>(j);
            A.a(p) = v;
            // The mirrored element goes to row j, whose counter was raised for it in the counting
            // pass.
            if (full) {
                const i8 q = A.ia(j) + counter[j]++;
                A.ja(q) = static_cast<i4>(i);
                A.a(q) = v;
            }
        }
    }
}

}  // namespace

void CONVERT_HASH_IJA(sparse_ija& A, const sparse_hashm& H) {
    convert_whole(A, H, false, "CONVERT_HASH_IJA",
                  " CONVERT_HASH_IJA: not yet implemented for full-stored hash matrix");
}
// Only full = 1 requests both triangles; an absent argument or any other value gives the upper
// form.
void CONVERT_HASH_IJA_GENERAL(sparse_ija& A, const sparse_hashm& H, std::optional<i4> full) {
    convert_whole(A, H, full && *full == 1, "CONVERT_HASH_IJA_GENERAL",
                  " CONVERT_HASH_IJA_GENERAL: not yet implemented for full-stored matrix");
}
void CONVERT_HASH_IJA8(sparse_ija8& A, const sparse_hashm& H) {
    convert_whole(A, H, false, "CONVERT_HASH_IJA8",
                  " CONVERT_HASH_IJA8: not yet implemented for full-stored hash matrix");
}
void CONVERT_HASH_IJA_GENERAL8(sparse_ija8& A, const sparse_hashm& H, std::optional<i4> full) {
    convert_whole(A, H, full && *full == 1, "CONVERT_HASH_IJA_GENERAL8",
                  " CONVERT_HASH_IJA_GENERAL8: not yet implemented for full-stored matrix");
}

// Extracts rows ifst..ilst and columns jfst..jlst, renumbered from 1. Equal ranges give a diagonal
// block with a leading diagonal in each row; other ranges give a rectangular block that holds only
// stored elements and may have empty rows.
template <class P>
void CONVERT_HASH_IJA_BLOCK(ija_matrix<P>& A, const sparse_hashm& H, i4 ifst, i4 ilst, i4 jfst, i4 jlst,
                            std::optional<std::string_view> label) {
    constexpr std::string_view routine = "CONVERT_HASH_IJA_BLOCK";
    if (H.kind == 'f') kx::stop(" CONVERT_HASH_IJA_BLOCK: not yet implemented for full-stored matrix");
    if (H.filled > kFilledLimit) stop_too_many(routine, "hash matrix", kFilledLimit, H.filled);
    const i4 n = H.n;
    // Formed in 64 bits so that extreme range arguments cannot overflow before they are tested.
    const i8 nrows = static_cast<i8>(ilst) - ifst + 1;
    const i8 ncols = static_cast<i8>(jlst) - jfst + 1;
    if (!(ifst >= 1 && jfst >= 1 && ilst <= n && jlst <= n && nrows >= 1 && nrows <= n && ncols >= 1 && ncols <= n)) {
        std::string lab;
        if (label) {
            // Trailing blanks are dropped; the label then becomes the first line of the stop
            // message.
            std::string_view t = *label;
            while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
            lab = fio::list_text(t);
        }
        const std::string l1 = fio::list_text("CONVERT_HASH_IJA_BLOCK: abnormal range specified");
        const std::string l2 =
            fio::list_text("nrows=", static_cast<i4>(nrows), "; ncols=", static_cast<i4>(ncols), "; n=", n);
        const std::string l3 = fio::list_text("ifst,ilst=", ifst, ilst);
        const std::string l4 = fio::list_text("jfst,jlst=", jfst, jlst);
        if (label)
            kx::stop_lines({lab, l1, l2, l3, l4});
        else
            kx::stop_lines({l1, l2, l3, l4});
    }
    const bool diag = ifst == jfst && ilst == jlst;
    // In an off-diagonal block whose ranges overlap, a stored (i, i) of the overlap is an
    // element of the block like any other: it enters with local column i - jfst + 1.
    auto in_block = [&](i8 i, i8 j) { return i >= ifst && i <= ilst && j >= jfst && j <= jlst; };
    // Indexed by the global row i, unlike A.ia, which uses the local row; hence the size n + 1 and
    // the shift ifst + r - 1 below.
    std::vector<i8> counter(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
    for (i8 k = 1; k <= H.nel; ++k) {
        i8 i, j;
        slot_rc(H, k, i, j);
        if (i <= 0 || !in_block(i, j)) continue;
        // Diagonal elements of a diagonal block are left out here because nel already starts at
        // nrows for them.
        if (diag ? i != j : i <= j) ++counter[i];
    }
    i8 nel = diag ? nrows : 0;
    for (i8 r = 1; r <= nrows; ++r) nel += counter[ifst + r - 1];
    if constexpr (sizeof(P) == 4) detail::check_ija4_count(routine, nel);

    reset_ija(A);
    allocate(A, static_cast<i4>(nrows), nel);
    // The column count is set only for an off-diagonal block; a diagonal block is square.
    if (!diag) A.m = static_cast<i4>(ncols);
    A.ia(1) = 1;
    for (i4 r = 1; r <= nrows; ++r) {
        const i8 c = counter[ifst + r - 1];
        if (diag) {
            A.ja(A.ia(r)) = r;
            A.a(A.ia(r)) = 0.0;
            A.ia(r + 1) = A.ia(r) + static_cast<P>(c) + 1;
        } else {
            A.ia(r + 1) = A.ia(r) + static_cast<P>(c);
        }
    }
    // A diagonal block keeps offset 0 for the diagonal; otherwise the first element goes there.
    std::fill(counter.begin(), counter.end(), diag ? 1 : 0);
    for (i8 k = 1; k <= H.nel; ++k) {
        i8 i, j;
        slot_rc(H, k, i, j);
        if (i <= 0 || !in_block(i, j)) continue;
        const i4 r = static_cast<i4>(i - ifst + 1);
        const r8 v = H.x(3, k);
        if (diag && i == j) {
            A.a(A.ia(r)) = v;
        } else if (diag ? i < j : i <= j) {
            const i8 p = A.ia(r) + counter[i]++;
            // With jfst = 3, global column 5 becomes local column 3.
            A.ja(p) = static_cast<i4>(j - jfst + 1);
            A.a(p) = v;
        }
    }
}

// Takes the upper triangle only and keeps each diagonal element even when it is zero. Rows (2, 0,
// 5), (., 0, 0), (., ., 3) give ia = 1, 3, 4, 5, ja = 1, 3, 2, 3 and a = 2, 5, 0, 3. Columns
// ascend within each row.
template <class P>
void densem_to_ija(ija_matrix<P>& A, const densem& D) {
    const i4 n = D.n;
    std::vector<i8> counter(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
    i8 nel = 0;
    for (i4 i = 1; i <= n; ++i) {
        // Here the count includes the diagonal, so the row pointers below need no extra 1.
        for (i4 j = i; j <= n; ++j)
            if (j == i || D.x(i, j) != 0.0) ++counter[i];
        nel += counter[i];
    }
    if constexpr (sizeof(P) == 4) detail::check_ija4_count("densem_to_ija", nel);
    reset_ija(A);
    allocate(A, n, nel);
    A.ia(1) = 1;
    for (i4 i = 1; i <= n; ++i) A.ia(i + 1) = A.ia(i) + static_cast<P>(counter[i]);
    for (i4 i = 1; i <= n; ++i) {
        P p = A.ia(i);
        for (i4 j = i; j <= n; ++j) {
            if (j == i || D.x(i, j) != 0.0) {
                A.ja(p) = j;
                A.a(p) = D.x(i, j);
                ++p;
            }
        }
    }
}

void CONVERT_IJA8_IJA(sparse_ija& A, const sparse_ija8& B) {
    reset_ija(A);
    // The limit is one below the largest i4 because the last row pointer is nel + 1. Once it
    // holds, every pointer copied below fits 32 bits.
    if (B.nel > detail::kIja4MaxElements) {
        kx::stop_lines({fio::list_text("CONVERT_IJA8_IJA: too many elements found in a ija8 matrix"),
                        fio::list_text("The upper limit & actual number of elements",
                                       static_cast<i4>(detail::kIja4MaxElements), B.nel),
                        fio::list_text("Keep this matrix in the 64-bit type sparse_ija8")});
    }
    A.n = B.n;
    A.nel = static_cast<i4>(B.nel);
    A.ia.resize(B.ia.size());
    for (i8 k = 1; k <= B.ia.size(); ++k) A.ia(k) = static_cast<i4>(B.ia(k));
    A.ja = B.ja;
    A.a = B.a;
    A.spare = B.spare;
}

// Widening cannot overflow, so no count check is needed.
void CONVERT_IJA_IJA8(sparse_ija8& A, const sparse_ija& B) {
    reset_ija(A);
    A.n = B.n;
    A.nel = B.nel;
    A.ia.resize(B.ia.size());
    for (i8 k = 1; k <= B.ia.size(); ++k) A.ia(k) = B.ia(k);
    A.ja = B.ja;
    A.a = B.a;
    A.spare = B.spare;
}

// The pointer width selects the sorting kernel. An unallocated matrix is marked sorted too, as it
// has no rows to order.
template <class P>
void sort_ija(ija_matrix<P>& A) {
    if (A.allocated()) {
        if constexpr (sizeof(P) == 4)
            sort_ija_rows(A.n, A.ia, A.ja, A.a);
        else
            sort_ija8_rows(A.n, A.ia, A.ja, A.a);
    }
    A.sorted = kTrue;
}

void assign_hashm(sparse_hashm& T, const sparse_hashm& S, storage_settings& st) {
    // Without this return, T would be initialised while it is still the source.
    if (&T == &S) return;
    // Status 1 copies the table slot by slot, so elements keep their positions and the counts must
    // be taken over with them.
    if (S.status == 1) {
        init_hashm(T, S.n, std::nullopt, std::string_view(&S.kind, 1), st);
        T.n = S.n;
        T.nel = S.nel;
        T.filled = S.filled;
        T.kind = S.kind;
        T.status = 1;
        T.x = S.x;
    } else if (S.status == 2) {
        // Status 2 rebuilds T from compressed rows. This path inherits the limits of
        // CONVERT_HASH_IJA: full storage stops, and diagonals that were not stored arrive as 0.0.
        sparse_ija tmp;
        CONVERT_HASH_IJA(tmp, S);
        hashm_from_ija(T, tmp, st);
    } else {
        kx::stop(" sparse_hashm matrix empty");
    }
}

// The template bodies are in this source file, so other files can link only to the widths
// instantiated here.
template void CONVERT_HASH_IJA_BLOCK<i4>(ija_matrix<i4>&, const sparse_hashm&, i4, i4, i4, i4,
                                         std::optional<std::string_view>);
template void CONVERT_HASH_IJA_BLOCK<i8>(ija_matrix<i8>&, const sparse_hashm&, i4, i4, i4, i4,
                                         std::optional<std::string_view>);
template void densem_to_ija<i4>(ija_matrix<i4>&, const densem&);
template void densem_to_ija<i8>(ija_matrix<i8>&, const densem&);
template void sort_ija<i4>(ija_matrix<i4>&);
template void sort_ija<i8>(ija_matrix<i8>&);

}  // namespace kx::sparsem
