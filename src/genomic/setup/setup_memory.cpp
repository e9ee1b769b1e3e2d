// The memory report of the genomic module: one line per large matrix, one line per group
// of smaller arrays, and the total.  Sizes are bytes x 2^-30 (GB); extents are taken from
// the arrays themselves as 64-bit counts, so orders past 46340 do not overflow.
#include <algorithm>
#include <array>
#include <string>

#include "genomic/setup/setup.hpp"
#include "util/fio.hpp"

namespace kx::grm {

namespace {

// Turns bytes into GB by a multiplication: a dense matrix of order 11585 takes 1073697800 bytes
// and prints as 1.000.
constexpr r8 gib = 1.0 / (1024.0 * 1024.0 * 1024.0);

// Widens the size to 64 bits before any arithmetic and takes a negative size as 0.
template <class V>
i8 extent(const V& v) {
    return std::max<i8>(static_cast<i8>(v.size()), 0);
}

// The leading 8.0 makes the whole product floating point, so no integer product can overflow:
// order 50000 gives 2e10 bytes, about 18.626 GB.
r8 dense_bytes(const sparsem::densem& m) { return 8.0 * static_cast<r8>(m.x.rows()) * static_cast<r8>(m.x.cols()); }
// Counts 8 bytes for each value and 4 for each index: 500 entries in a and ja with 101 in ia make
// 4000 + 2404 = 6404 bytes.
r8 sparse_bytes(const sparsem::sparse_ija& m) {
    return 8.0 * static_cast<r8>(extent(m.a)) + 4.0 * static_cast<r8>(extent(m.ia) + extent(m.ja));
}
// The element size comes from the type, so integer, real and packed arrays share the same rule.
template <class T>
r8 bytes_of(const Vec<T>& v) {
    return static_cast<r8>(sizeof(T)) * static_cast<r8>(extent(v));
}
template <class T>
r8 bytes_of(const Mat<T>& v) {
    return static_cast<r8>(sizeof(T)) * static_cast<r8>(extent(v));
}
r8 bytes_of(const std::vector<i4>& v) { return 4.0 * static_cast<r8>(v.size()); }
// Counts a fixed length per string, whatever the strings really hold: 1000 names at length 52
// count as 52000 bytes.
r8 text_bytes(const Vec<std::string>& v, i8 length) { return static_cast<r8>(length) * static_cast<r8>(extent(v)); }

// Slots of the array from genomic_memory_bytes. r_total must stay last, as the sum runs over the
// slots before it; it is 21, which fits the array length of 22, so a new slot means changing that
// length wherever it is written.
enum : std::size_t {
    r_A, r_A22, r_GmA22, r_Xeye, r_Gpcg, r_Gi, r_A22i, r_GimA22i, r_Ai11f, r_Ai21, r_Ai22,
    r_Gpp, r_Gpy, r_Gyy, r_Mp, r_apy_real, r_apy_int, r_int, r_real, r_char, r_type, r_total
};

}  // namespace

// Adds to total in GB, not bytes; an empty matrix prints its line and leaves total alone.
void report_dense_size(const sparsem::densem& m, r8& total, std::string_view label) {
    if (m.x.size() == 0) {
        fio::write(io::STDOUT, "(A,A)", label, "not allocated");
        return;
    }
    const r8 gb = dense_bytes(m) * gib;
    total += gb;
    // The extents are widened before they are multiplied: 50000 x 50000 is 2.5e9, beyond a 32-bit
    // integer.
    fio::write(io::STDOUT, "(A,F10.3,A,I12,A)", label, gb, " GB ", static_cast<i8>(m.x.rows()) * static_cast<i8>(m.x.cols()),
               " elements");
}

void report_sparse_size(const sparsem::sparse_ija& m, r8& total, std::string_view label) {
    // Emptiness is judged by the values alone. The element count printed below is likewise that of
    // a, while the GB figure also covers ia and ja.
    if (m.a.size() == 0) {
        fio::write(io::STDOUT, "(A,A)", label, "not allocated");
        return;
    }
    const r8 gb = sparse_bytes(m) * gib;
    total += gb;
    fio::write(io::STDOUT, "(A,F10.3,A,I12,A)", label, gb, " GB ", extent(m.a), " elements");
}

// Adds bytes, not GB, for whichever arrays are given; a null pointer is skipped, and text_length
// matters only together with tv.
void add_array_sizes(r8& sum, const Vec<i4>* iv, const Mat<i4>* im, const Vec<r8>* rv, const Mat<r8>* rm,
                     const Vec<std::string>* tv, i8 text_length) {
    if (iv) sum += bytes_of(*iv);
    if (im) sum += bytes_of(*im);
    if (rv) sum += bytes_of(*rv);
    if (rm) sum += bytes_of(*rm);
    if (tv) sum += text_bytes(*tv, text_length);
}

std::array<r8, 22> genomic_memory_bytes(const genomic_context& cx) {
    // The braces zero the slots, so the APY ones add nothing to the total while state is below 2.
    std::array<r8, 22> b{};
    const genomic_matrices& m = cx.mat;
    b[r_A] = dense_bytes(m.A);
    b[r_A22] = dense_bytes(m.A22);
    b[r_GmA22] = dense_bytes(m.GmA22);
    b[r_Xeye] = dense_bytes(m.Xeye);
    b[r_Gpcg] = dense_bytes(m.Gpcg);
    b[r_Gi] = dense_bytes(m.Gi);
    b[r_A22i] = dense_bytes(m.A22i);
    b[r_GimA22i] = dense_bytes(m.GimA22i);
    b[r_Ai11f] = sparse_bytes(cx.a22.Ai11f);
    b[r_Ai21] = sparse_bytes(cx.a22.Ai21);
    b[r_Ai22] = sparse_bytes(cx.a22.Ai22);
    const apy::apy& a = cx.apy;
    if (a.state >= 2) {
        b[r_Gpp] = bytes_of(a.Gpp);
        b[r_Gpy] = bytes_of(a.Gpy);
        b[r_Gyy] = bytes_of(a.gyy);
        b[r_Mp] = bytes_of(a.Mp);
        b[r_apy_real] = bytes_of(a.freq) + bytes_of(a.denomY) + bytes_of(a.wjj) + bytes_of(a.diag_full);
        b[r_apy_int] = bytes_of(a.perm) + bytes_of(a.iperm);
    }
    const pedigree_side& p = cx.ped;
    const genotype_state& g = cx.genotypes;
    const qc_options& q = cx.opt.qc;
    b[r_int] = bytes_of(p.ped) + bytes_of(p.genid) + bytes_of(cx.setup.nongenotyped) + bytes_of(g.animal_status) +
               bytes_of(g.snp_map) + bytes_of(q.includeCHR) + bytes_of(q.excludeCHR) + bytes_of(q.excludeSample) +
               bytes_of(cx.a22.iperm) + bytes_of(g.packed);
    b[r_real] = bytes_of(p.inb) + bytes_of(g.Z) + bytes_of(g.Zt) + bytes_of(g.freq_centre) + bytes_of(g.freq_scale) +
                bytes_of(g.snp_denom) + bytes_of(g.animal_denom) + bytes_of(cx.a22.A22iD) + bytes_of(cx.setup.g_diagonal) +
                bytes_of(cx.setup.T) + bytes_of(g.centre_twop) + bytes_of(g.centre_scale) + bytes_of(g.centre_weight);
    // 52 and 25 are the bytes counted per marker name and per original ID.
    b[r_char] = text_bytes(g.snp_names, 52) + text_bytes(p.origid, 25);
    r8 type = 0.0;
    // Summed over the entries of all effects, not just the one being set up.
    for (const ped::MetafoundersInfo& mf : p.mf)
        type += bytes_of(mf.gamma) + bytes_of(mf.gammainv) + bytes_of(mf.f) + bytes_of(mf.d);
    for (const ped::Subp& s : p.subp)
        type += bytes_of(s.iperm) + bytes_of(s.rgenid) + bytes_of(s.rped) + bytes_of(s.ped2gen) + bytes_of(s.rf);
    const redped& r = p.module_redped;
    type += bytes_of(r.ped) + bytes_of(r.oldid) + bytes_of(r.genid) + bytes_of(r.f) + bytes_of(r.d_self);
    b[r_type] = type;
    // Stops before r_total, so the total does not count itself.
    for (std::size_t k = 0; k < r_total; ++k) b[r_total] += b[k];
    return b;
}

void note_named_arrays(genomic_context& cx) {
    // G has no line of its own: the report comes after its release.
    const r8 now = genomic_memory_bytes(cx)[r_total] + dense_bytes(cx.mat.G);
    // A maximum over the moments of the calls: totals of 3, 5 and 4 GB leave 5. Arrays made and
    // released between two calls are not seen.
    cx.setup.named_peak_bytes = std::max(cx.setup.named_peak_bytes, now);
}

void genomic_memory_report(const genomic_context& cx) {
    const genomic_matrices& m = cx.mat;
    r8 total = 0.0;
    report_dense_size(m.A, total, "   dense A:       ");
    report_dense_size(m.A22, total, "   dense A22:     ");
    report_dense_size(m.GmA22, total, "   dense GmA22:   ");
    report_dense_size(m.Xeye, total, "   dense Xeye:    ");
    report_dense_size(m.Gpcg, total, "   dense Gpcg:    ");
    report_dense_size(m.Gi, total, "   dense Gi:      ");
    report_dense_size(m.A22i, total, "   dense A22i:    ");
    report_dense_size(m.GimA22i, total, "   dense GimA22i: ");
    report_sparse_size(cx.a22.Ai11f, total, "   sparse Ai11f:  ");
    report_sparse_size(cx.a22.Ai21, total, "   sparse Ai21:   ");
    report_sparse_size(cx.a22.Ai22, total, "   sparse Ai22:   ");
    // The matrix lines above have already entered total, so from this array only the APY and misc
    // slots are printed and added.
    const std::array<r8, 22> b = genomic_memory_bytes(cx);
    // Unlike the report functions, prints an empty group as 0.000 GB.
    const auto row = [&](std::size_t k, std::string_view label) {
        const r8 gb = b[k] * gib;
        total += gb;
        fio::write(io::STDOUT, "(A,F10.3,A)", label, gb, " GB ");
    };
    // Same threshold as in genomic_memory_bytes; the two must agree, or the APY rows would show
    // zeros for arrays that were not counted.
    if (cx.apy.state >= 2) {
        row(r_Gpp, "   Apy Gpp:       ");
        row(r_Gpy, "   Apy Gpy:       ");
        row(r_Gyy, "   Apy Gyy:       ");
        row(r_Mp, "   Apy Mp:        ");
        row(r_apy_real, "   Apy misc real: ");
        row(r_apy_int, "   Apy misc int:  ");
    } else {
        fio::write(io::STDOUT, "(A,A)", "   Apy:           ", "not allocated");
    }
    row(r_int, "   misc int:      ");
    row(r_real, "   misc real:     ");
    row(r_char, "   misc char:     ");
    row(r_type, "   misc type:     ");
    fio::write(io::STDOUT, "(/,A,F10.3,A)", " * Total usage    ", total, " GB");
}

}  // namespace kx::grm
