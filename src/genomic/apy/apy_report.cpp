// Tracing services of the APY module: the declared-memory tracker, elapsed seconds from
// clock counts, and the structure report of an APY record.
#include <algorithm>
#include <string>

#include "genomic/apy/apy.hpp"
#include "genomic/apy/detail/apy_sums.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"

namespace kx::apy {

namespace {

// Keeps a running count of the memory that callers declare, converts clock counts to seconds, and
// prints the sizes, blocks and averages of an APY record. The memory count lives in the
// MemoryTracker the caller passes in, so the same one must go to each call whose sizes belong
// together. The structure report gets its totals from block_sums, which derives the one part the
// record does not store from the total over G.
std::string_view trim_right(std::string_view t) {
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t;
}

/// The first n characters of t, blank-filled.
std::string head(std::string_view t, std::size_t n) {
    std::string s(t.substr(0, n));
    s.resize(n, ' ');
    return s;
}

struct ElementType {
    std::string_view text;
    i4 bytes;
};

// Only the first two characters decide: "double" becomes "do" and counts 8 bytes, "integer"
// becomes "in" and counts 4. An unknown type is still counted, at 4 bytes per element.
ElementType element_type(std::string_view type) {
    const std::string c = head(type, 2);
    auto any = [&](std::initializer_list<std::string_view> l) {
        for (auto x : l)
            if (c == x) return true;
        return false;
    };
    if (any({"r4", "R4", "si", "SI", "Si", "re", "RE", "Re"})) return {"real(4)", 4};
    if (any({"r8", "R8", "do", "DO", "Do"})) return {"real(8)", 8};
    if (any({"i4", "I4", "in", "IN", "In"})) return {"integer(4)", 4};
    if (any({"i8", "I8"})) return {"integer(8)", 8};
    if (any({"i1", "I1"})) return {"integer(1)", 1};
    if (any({"i2", "I2"})) return {"integer(2)", 2};
    if (any({"lo", "LO", "Lo"})) return {"logical", 4};
    return {"unknwon_ty", 4};  // the ten characters kept of the fallback text
}

enum class Event { none, reset, alloc, dealloc, status };

Event memory_event(std::string_view action) {
    // Words are compared on five blank-filled characters, so "allocate" matches "alloc" while
    // "add" must stand alone: "address" becomes "addre" and is ignored. Case matters.
    const std::string w = head(action, 5);
    for (auto x : {"new  ", "reset"})
        if (w == x) return Event::reset;
    for (auto x : {"add  ", "alloc"})
        if (w == x) return Event::alloc;
    for (auto x : {"remov", "deall"})
        if (w == x) return Event::dealloc;
    for (auto x : {"show ", "print", "curre", "now  ", "statu", "stat ", "usage", "memor"})
        if (w == x) return Event::status;
    return Event::none;
}

constexpr r8 bytes_per_gb = 1073741824.0;

}  // namespace

// Counts declared sizes only and allocates nothing itself. A release must be declared with the
// same type, rank and dimensions as its allocation, or the current total drifts; it is not held at
// zero.
void apy_memory_tracker(std::string_view action, std::string_view type, i4 rank, const std::array<i4, 3>& dims,
                        std::string_view label, MemoryTracker& st) {
    const Event ev = memory_event(action);
    switch (ev) {
    case Event::none:
        return;
    case Event::reset:
        st.memory_current = 0.0;
        st.memory_max = 0.0;
        return;
    case Event::status:
        fio::write(io::STDOUT, "(A,F9.3,A,F9.3,A)", "# MEMORY         max =", st.memory_max / bytes_per_gb,
                   " GB; current =", st.memory_current / bytes_per_gb, " GB");
        return;
    case Event::alloc:
    case Event::dealloc:
        break;
    }
    const ElementType et = element_type(type);
    // A rank outside 1..3 counts nothing: its line shows a second count and a size of zero.
    const bool known = rank >= 1 && rank <= 3;
    const i8 first = dims[0];
    // All dimensions after the first are folded into one count, with the rank 3 product formed in
    // i8. A rank 2 array of 1000 x 2000 "r8" elements gives 16,000,000 bytes, printed as 0.015 GB.
    const i8 second = rank == 1 ? 1 : rank == 2 ? dims[1] : rank == 3 ? i8{dims[1]} * dims[2] : 0;
    const r8 size = known ? static_cast<r8>(first) * static_cast<r8>(second) * et.bytes : 0.0;
    const bool alloc = ev == Event::alloc;
    if (alloc) {
        st.memory_current += size;
        // The peak is taken after the new size is added; a release leaves it as it was.
        st.memory_max = std::max(st.memory_max, st.memory_current);
    } else {
        st.memory_current -= size;
    }
    fio::write(io::STDOUT, "(A,F9.3,A,F9.3,A,I0,A,I0,A,I0,A,F9.3,A,A,A,A)",
               alloc ? "# MEMORY alloc   max =" : "# MEMORY dealloc max =", st.memory_max / bytes_per_gb,
               " GB; current =", st.memory_current / bytes_per_gb,
               alloc ? " GB; this alloc   = " : " GB; this dealloc = ", first, " x ", second, " x ", et.bytes,
               " bytes =", size / bytes_per_gb, " GB as ", et.text, ": ", trim_right(label));
}

namespace detail {

// Returns the sums in the order diagonal pp, diagonal yy, off-diagonal pp, off-diagonal yy,
// off-diagonal py. The blocks must still hold G and not its inverse, since they are set against
// sumG_all.
std::array<r8, 5> block_sums(const apy& a) {
    const i4 nc = a.nCore, ny = a.nNoncore;
    r8 dpp = 0, opp = 0, opy = 0, dyy = 0;
    for (i4 j = 1; j <= nc; ++j) {
        dpp += a.Gpp(j, j);
        for (i4 i = j + 1; i <= nc; ++i) opp += a.Gpp(i, j);
    }
    // Only the strict lower triangle was summed, so doubling gives both halves; Gpy is doubled
    // below for its transpose.
    opp *= 2;
    for (i4 j = 1; j <= ny; ++j)
        for (i4 i = 1; i <= nc; ++i) opy += a.Gpy(i, j);
    opy *= 2;
    for (i4 j = 1; j <= ny; ++j) dyy += a.gyy(j);
    // Young-young off-diagonals are not stored, so their sum is what remains: a total of 10 less
    // 2, 0.5, 1 and 3 leaves 3.5.
    return {dpp, dyy, opp, a.sumG_all - dpp - opp - opy - dyy, opy};
}

}  // namespace detail

r8 apy_elapsed(std::int32_t t1, std::int32_t t2, std::optional<std::int32_t> rate, std::optional<std::int32_t> max) {
    const std::int64_t r = rate ? *rate : clk::tick_rate();
    const std::int64_t m = max ? *max : clk::tick_max();
    // A smaller t2 means the counter passed its maximum once; more wraps cannot be told apart.
    // With max = 1000, t1 = 990 and t2 = 10 give 20 ticks, or 0.2 s at a rate of 100. The 64-bit
    // sum keeps m + t2 from overflowing.
    const std::int64_t d = t2 >= t1 ? std::int64_t{t2} - t1 : m + t2 - t1;
    return static_cast<r8>(d) / static_cast<r8>(r);
}

void apy_print_structure(const apy& a, std::optional<std::string_view> title) {
    if (title) fio::write(io::STDOUT, "(A)", *title);
    fio::write(io::STDOUT, "(A)", "APY structure");
    fio::write(io::STDOUT, "(A,I10)", "   number of animals         =", a.nGen);
    fio::write(io::STDOUT, "(A,I10)", "   number of core (proven)   =", a.nCore);
    fio::write(io::STDOUT, "(A,I10)", "   number of noncore (young) =", a.nNoncore);
    const bool has_pp = !a.Gpp.empty(), has_py = !a.Gpy.empty(), has_yy = !a.gyy.empty();
    const i4 nc = a.nCore, nn = a.nNoncore;
    // Below 100 animals a row of any block fits the 100 fields of the format, so it stays on one
    // line.
    if (a.nGen < 100) {
        const std::string_view f = "(100F10.5)";
        if (has_pp) apy_print_block(nc, nc, a.Gpp.data(), nc, "Gpp", f);
        if (has_py) apy_print_block(nc, nn, a.Gpy.data(), nc, "Gpy", f);
        if (has_yy) apy_print_vector(nn, a.gyy.data(), "Gyy", f, false);
    }
    // The statistics need all three blocks, so a record with any of them empty ends here.
    if (!(has_pp && has_py && has_yy)) return;
    fio::write(io::STDOUT, "(A)", "precise statistics of APY G");
    fio::print(a.sumG_all);
    const auto [diag_pp, diag_yy, offd_pp, offd_yy, offd_py] = detail::block_sums(a);
    // Held as r8 so that the squares below cannot overflow i4. The five counts add up to all
    // elements of G: 2 core and 3 young animals give 2 + 2 + 12 + 3 + 6 = 25.
    const r8 c = nc, n = nn;
    const struct {
        const char* label;
        r8 sum, count;
    } rows[] = {{"   sum_diag_pp & avg_diag_pp", diag_pp, c},
                {"   sum_offd_pp & avg_offd_pp", offd_pp, c * c - c},
                {"   sum_offd_py & avg_offd_py", offd_py, 2.0 * c * n},
                {"   sum_diag_yy & avg_diag_yy", diag_yy, n},
                {"   sum_offd_yy & avg_offd_yy", offd_yy, n * n - n}};
    for (const auto& r : rows) fio::write(io::STDOUT, "(A,2ES14.6)", r.label, r.sum, r.sum / r.count);
}

}  // namespace kx::apy
