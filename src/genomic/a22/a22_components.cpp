// Filling the A22-inverse components: the A-inverse by Henderson's rules, the split into
// compressed-row blocks and the factorization of Ai11 through the sparse operation interface.
#include <algorithm>
#include <string>

#include "genomic/a22/a22.hpp"
#include "sparse/sparseop.hpp"
#include "storage/sparsem.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::a22 {

// Turns a sub-pedigree into the parts needed to apply the inverse of A22 without forming it.
// get_a22_inverse_components extracts the listed animals with their ancestors and passes them to
// compute_a22_inverse_components, which checks the codes, resets the record and runs Henderson's
// rules into three hash blocks. split_ainverse_blocks then converts these to compressed rows,
// frees them, and factorizes the block of non-genotyped animals and groups. The record's iperm
// must be sized before the split, which only writes into it.
void print_ija_dense(const sparse_ija& A, std::optional<std::string_view> caption) {
    if (caption) io::write_text(io::STDOUT, *caption);
    const i4 n = A.n;
    const bool sym = A.m < 1;
    const i4 cols = sym ? n : A.m;
    for (i4 i = 1; i <= n; ++i) {
        std::string line;
        for (i4 j = 1; j <= cols; ++j) {
            line += fio::format("(G12.4)", sym ? sparsem::get_ija(std::min(i, j), std::max(i, j), A) : sparsem::get_ija(i, j, A));
            // Long rows wrap after every 100 columns. The test j < cols leaves the last piece to
            // the write after the loop, so 200 columns give two lines and no blank third.
            if (j % 100 == 0 && j < cols) {
                io::write_text(io::STDOUT, line);
                line.clear();
            }
        }
        io::write_text(io::STDOUT, line);
    }
}

namespace {

void make_empty(sparse_ija& A) {
    sparsem::free_ija(A);
    // Row starts count from 1 and number one more than the rows, so a matrix without rows keeps
    // the single start 1.
    A.ia = Vec<i4>{1};
}

/// Position of the first entry of list that repeats an earlier animal code 1..n (0: none).
i4 first_repeat(const Vec<i4>& list, i4 n) {
    std::vector<char> seen(static_cast<size_t>(std::max(n, 0)) + 1, 0);
    for (i4 k = 1; k <= static_cast<i4>(list.size()); ++k) {
        const i4 c = list(k);
        // Codes outside 1..n would index past seen, so they are passed over here and left to the
        // callers' other checks. The list 5, 3, 5 returns position 3.
        if (c < 1 || c > n) continue;
        if (seen[static_cast<size_t>(c)]) return k;
        seen[static_cast<size_t>(c)] = 1;
    }
    return 0;
}

std::string repeated_message(const char* routine, i4 id) {
    return std::string("ERROR: ") + routine + ": genotyped ID " + std::to_string(id) + " is repeated in the list";
}

constexpr const char* kNegativeGroup = "ERROR: compute_a22_inverse_components: negative UPG code";

}  // namespace

void split_ainverse_blocks(i4 g, i4 h, i4 u, sparse_hashm& Ai11h, sparse_hashm& Ai21h, sparse_hashm& Ai22h,
                           sparse_ija& Ai11, sparse_ija& Ai21, sparse_ija& Ai22, sparse_ija& Ai11f, Vec<i4>& iperm,
                           r8& logdetAi11, i4 verbosity) {
    split_ainverse_blocks(g, h, u, Ai11h, Ai21h, Ai22h, Ai11, Ai21, Ai22, Ai11f, iperm, logdetAi11, verbosity,
                          sparseop::sparseop_default_shared());
}

void split_ainverse_blocks(i4 g, i4 h, i4 u, sparse_hashm& Ai11h, sparse_hashm& Ai21h, sparse_hashm& Ai22h,
                           sparse_ija& Ai11, sparse_ija& Ai21, sparse_ija& Ai22, sparse_ija& Ai11f, Vec<i4>& iperm,
                           r8& logdetAi11, i4 verbosity, sparseop::sparseop_shared& sh) {
    if (g < 1) kx::stop("ERROR: split_ainverse_blocks: no genotyped animals; the A22-inverse has no rows.");
    const i4 N = h + u;
    // Groups alone are enough to make block 1: when every animal is genotyped, h is 0 but group
    // contributions still fill Ai11h.
    const bool present = h >= 1 || Ai11h.filled > 0;
    if (present) {
        // The bounds are positions in the full numbering. With g = 3, h = 4 and u = 2, N is 6 and
        // positions 4..9 form block 1. Genotyped positions come first, so the rows 1..g of Ai21
        // lie above the diagonal.
        sparsem::CONVERT_HASH_IJA_BLOCK(Ai11, Ai11h, g + 1, g + N, g + 1, g + N, "On conversion of Ai11");
        sparsem::CONVERT_HASH_IJA_BLOCK(Ai21, Ai21h, 1, g, g + 1, g + N, "On conversion of Ai21");
        if (verbosity >= 2) {
            print_ija_dense(Ai11, "IJA Ai11");
            print_ija_dense(Ai21, "IJA Ai21");
        }
    } else {
        make_empty(Ai11);
        make_empty(Ai21);
    }
    sparsem::CONVERT_HASH_IJA_BLOCK(Ai22, Ai22h, 1, g, 1, g, "On conversion of Ai22");
    if (verbosity >= 2) print_ija_dense(Ai22, "IJA Ai22");
    if (present) {
        sparsem::sort_ija(Ai21);
        sparsem::sort_ija(Ai22);
    }
    // The caller's hash blocks are used up on both paths, and their memory is released before the
    // factorization starts.
    sparsem::free_hashm(Ai11h);
    sparsem::free_hashm(Ai21h);
    sparsem::free_hashm(Ai22h);
    // Without block 1 there is nothing to factorize, and logdetAi11 and iperm keep what the caller
    // put there. After a22ic_reset the log-determinant is 0, which is the right term for an absent
    // block.
    if (!present) {
        make_empty(Ai11f);
        return;
    }
    // A private factorization on a state of its own, with the caller's settings; the
    // interface's default state keeps whatever it held.
    sparseop::sparseop_state st;
    Vec<i4> perm(N, 0);
    sparseop::Args fa;
    fa.PRINT = 2;
    // The calls that follow all work on the factor held in st, so this one must come first.
    sparseop::DORVIKMR4("factorization", Ai11, fa, st, sh);
    sparseop::Args pa;
    pa.PERM = perm.data();
    sparseop::DORVIKMR4("perm", Ai11, pa, st, sh);
    // perm lists the row at each factor position and iperm is its inverse: perm = (3, 1, 2) gives
    // iperm(3) = 1, iperm(1) = 2 and iperm(2) = 3.
    for (i4 k = 1; k <= N; ++k) iperm(perm(k)) = k;
    sparseop::DORVIKMR4("stat", Ai11, {}, st, sh);
    i4 rank = 0;
    sparseop::Args la;
    la.DET = &logdetAi11;
    la.RANK = &rank;
    sparseop::DORVIKMR4("ldet", Ai11, la, st, sh);
    fio::print("logdetAi11,rankAi11", logdetAi11, rank);
    // A rank below N is only reported; the export still runs and the record is filled.
    if (rank < N)
        fio::print("Warning: Ai11 is singular; rank", rank, "of", N, "- rejected pivots act as zero rows and columns");
    sparseop::Args ea;
    ea.factija = &Ai11f;
    sparseop::DORVIKMR4("export", Ai11, ea, st, sh);
    // The reset comes last because the permutation, the log-determinant and the export are all
    // read from this state.
    sparseop::DORVIKMR4("reset", Ai11, {}, st, sh);
}

void compute_a22_inverse_components(const ped::Subp& s, a22ic& r, std::optional<bool> mf, const Mat<r8>* gammainv,
                                    bool remove_upg, i4 verbosity, sparsem::storage_settings& storage) {
    const bool is_mf = mf.value_or(false);
    if (is_mf && remove_upg) kx::stop("ERROR: compute_a22_inverse_components: mf and remove_upg specified jointly");
    const i4 g = static_cast<i4>(s.rgenid.size());
    const i4 n = static_cast<i4>(s.rped.cols());
    // A code listed twice is numbered once: its earlier list position keeps no animal, and
    // the genotyped positions would run past the animals.  A negative group code is never
    // a valid group.
    i4 bad = first_repeat(s.rgenid, n);
    for (i4 k = 1; k <= g; ++k)
        if (s.rgenid(k) < 1 || s.rgenid(k) > n) bad = k;  // the earlier position of a repeat
    // The message names the entry of s.genid at the same list position when there is one, and
    // otherwise the code from rgenid.
    if (bad > 0)
        kx::stop(repeated_message("compute_a22_inverse_components",
                                  s.genid && bad <= s.genid->size() ? (*s.genid)(bad) : s.rgenid(bad)));
    // henderson takes any code below 1 as an unknown parent, so a negative group code would pass
    // unnoticed if it were not stopped here.
    for (i4 v : s.rped.vec())
        if (v < 0) kx::stop(kNegativeGroup);
    // This must agree with group_count, which sizes the hash blocks, because the bounds of the
    // split and the length of iperm come from this u.
    i4 u = 0;
    if (!remove_upg) {
        i4 top = n;
        for (i4 v : s.rped.vec()) top = std::max(top, v);
        u = top - n;
    }
    // henderson reads rf at every group code it keeps, so the last index must be at least n + u:
    // 12 for 10 animals and 2 groups.
    if (u > 0 && s.rf.ub() < n + u)
        kx::stop_lines({"ERROR: compute_a22_inverse_components: missing inbreeding coefficients for UPG",
                        "       Add inb for UPGs, or remove UPGs from pedigree."});
    if (verbosity >= 2) {
        auto ints = [](const char* label, const Vec<i4>& v) {
            io::write_text(io::STDOUT, label);
            std::string line;
            for (i4 x : v) line += fio::format("(I4)", x);
            io::write_text(io::STDOUT, line);
        };
        Vec<i4> old(n);
        for (i4 i = 1; i <= n; ++i) old(i) = i;
        ints("oldID", old);
        ints("newID = iperm(oldPedID)", s.iperm);
        ints("newGenID", s.rgenid);
        ints("ped2gen(newPedID)=GenID+x", s.ped2gen);
        for (i8 i = 0; i <= s.rf.ub(); ++i) fio::write(io::STDOUT, "(I4,F9.6)", i, s.rf(i));
    }
    // A fill starts from the default state: nothing of an earlier fill stays (the
    // log-determinants included).
    a22ic_reset(r);
    sparse_hashm B11, B22, B21;
    // The blocks go in as 11, 22, 21 here but as 11, 21, 22 in the split below. They share one
    // type, so the compiler would not notice a swap.
    compute_sparse_ainverse(g, s.rped, s.ped2gen, s.rf, B11, B22, B21, r.logdetAinv, is_mf, gammainv, remove_upg,
                            verbosity, storage);
    r.ngen = g;
    r.nupg = u;
    r.omega = 1.0;
    // The split needs g + nnongen to equal the number of animals in rped, or its bounds would miss
    // the last positions or cut into the groups.
    r.nnongen = s.nsub - g;
    r.option = mf ? (*mf ? -1 : 0) : 0;
    r.iperm = Vec<i4>(r.nnongen + u, 0);
    split_ainverse_blocks(g, r.nnongen, u, B11, B21, B22, r.Ai11, r.Ai21, r.Ai22, r.Ai11f, r.iperm, r.logdetAi11,
                          verbosity);
    fio::print("logdetAinv", r.logdetAinv);
    fio::print("logdetAi11", r.logdetAi11);
    // The determinant of the whole inverse is that of Ai11 times that of the inverse of A22. For
    // one genotyped animal with two unrelated, non-inbred, non-genotyped parents, logdetAinv is
    // log 2, Ai11 has 1.5 on and 0.5 off the diagonal with determinant 2, and the result is 0,
    // matching A22 = 1.
    fio::print("logdetA22", r.logdetAi11 - r.logdetAinv);
}

void get_a22_inverse_components(const Vec<i4>& genid, const PedArray& ped, const Vec<r8>& F, a22ic& r,
                                std::optional<bool> mf, const Mat<r8>* gammainv, bool remove_upg,
                                std::optional<i4> depth, i4 verbosity) {
    (void)depth;
    const i4 n = static_cast<i4>(ped.cols());
    i4 u = 0;
    if (!remove_upg) {
        i4 top = n;
        for (i4 v : ped.vec()) top = std::max(top, v);
        u = top - n;
    }
    // F also holds an element for index 0, hence the extra 1: 10 animals and 2 groups need 13
    // elements.
    if (u > 0 && F.size() < static_cast<i8>(n) + u + 1)
        kx::stop_lines({"ERROR: get_a22_inverse_components: missing inbreeding coefficients for UPG",
                        "       Add inb for UPGs, or remove UPGs from pedigree."});
    // Testing before the extraction lets the message name the ID as the caller listed it.
    if (const i4 k = first_repeat(genid, n); k > 0) kx::stop(repeated_message("get_a22_inverse_components", genid(k)));
    ped::Subp s;
    const i4 st = ped::extract_subpedigree(genid, ped, F, s, remove_upg, false, verbosity);
    if (st != 0)
        kx::stop(fio::list_text("ERROR: get_a22_inverse_components: the genotyped list cannot be extracted; status", st));
    // The extraction reads a negative parent code as unknown; it is refused as in the fill.
    for (i4 i = 1; i <= n; ++i)
        if (s.iperm(i) > 0 && (ped(1, i) < 0 || ped(2, i) < 0)) kx::stop(kNegativeGroup);
    compute_a22_inverse_components(s, r, mf, gammainv, remove_upg, verbosity);
}

}  // namespace kx::a22
