// The solver state outside the solver: export of the factor storage to compressed rows,
// saved-state records, the state file and the statistics report.
#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "sparse/solver/detail/common.hpp"
#include "sparse/solver/detail/koltpak.hpp"
#include "sparse/solver/koltpak.hpp"
#include "sparse/solver/koltpak_util.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::kolt {
namespace {

constexpr std::string_view kVersion = "1.1.8           ";  // 16 characters

// ---------------------------------------------------------------- export
template <class IA>
void export_ija(IA* ia, i4* ja, r8* a, const i4* mask_excluded, kolt_state& st) {
    st.ensure_init();
    const i8 status = st.status();
    if (status < STAT_SYMB) return;
    const bool mask = status >= STAT_NUM && (!mask_excluded || is_true(*mask_excluded));
    const Sx2Ref f = detail::state_sx2(st);
    kolt_sx2_to_ija<IA>(f, mask ? f.iszero : nullptr, ia, ja, a);
}

// ---------------------------------------------------------------- arrays of the state
/// The ten saved arrays of a state or record, visited in file order.
template <class S, class F>
void each_array(S& x, F&& f) {
    f(x.perm);
    f(x.iperm);
    f(x.snode);
    f(x.sol2snode);
    f(x.snode_parent);
    f(x.EXTLNZ);
    f(x.XBSUB);
    f(x.BSUB);
    f(x.ELNZ);
    f(x.iszero);
}

/// EXIDIAG from the loaded supernode structure (one entry per equation).
void rebuild_exidiag(kolt_state& st, i8 neq_entries) {
    st.EXIDIAG.reset();
    if (!(st.EXTLNZ && st.XBSUB && st.snode && st.sol2snode)) return;
    st.EXIDIAG.emplace(neq_entries);
    if (st.ns() < 1) return;
    snode_diag_positions(st.neq(), *st.EXTLNZ, *st.XBSUB, st.panel(), st.ns(), *st.snode, *st.EXIDIAG);
}

void free_arrays(kolt_state& st) {
    each_array(st, [](auto& a) { a.reset(); });
    st.EXIDIAG.reset();
    st.factor_values.reset();
}

template <class T, class U>
StateArray<T> converted(const StateArray<U>& src) {
    if (!src) return std::nullopt;
    Vec<T> v(src->size());
    for (i8 k = 1; k <= src->size(); ++k) v(k) = static_cast<T>((*src)(k));
    return v;
}

// ---------------------------------------------------------------- state file
template <class T>
std::span<const T> view(const Vec<T>& v) {
    return std::span<const T>(v.data(), static_cast<std::size_t>(v.size()));
}

/// One record of the first n values of v, zeros past its end: factor values an analysis
/// reserved and no step has set up yet (ensure_factor_values) are zeros.
template <class T>
void write_padded(i4 unit, const Vec<T>& v, i8 n) {
    if (n <= v.size()) {
        io::write_record(unit, std::span<const T>(v.data(), static_cast<std::size_t>(n)));
        return;
    }
    static const T zeros[8192] = {};
    std::vector<io::Bytes> parts{{v.data(), static_cast<std::size_t>(v.size()) * sizeof(T)}};
    for (i8 k = v.size(); k < n; k += 8192)
        parts.push_back({zeros, static_cast<std::size_t>(std::min<i8>(n - k, 8192)) * sizeof(T)});
    io::write_record_parts(unit, parts);
}

/// Opens the state file on unit when it is not open; returns whether it did.
bool open_unit(i4 unit, bool for_write, bool& failed) {
    failed = false;
    if (io::is_open(unit)) return false;
    int iostat = 0;
    io::OpenOpts o;
    o.status = for_write ? io::Status::Replace : io::Status::Old;
    o.form = io::Form::Unformatted;
    o.iostat = &iostat;
    io::open(unit, "", o);
    failed = iostat != 0;
    return !failed;
}

/// Whether an open channel is a formatted one (or otherwise cannot hold records).
bool refuses_records(i4 unit) { return !io::kind_of(unit).records(); }

/// Everything a state file holds, read into temporaries.
struct FileImage {
    kolt_saved_state rec;
    i8 iszero_entries = 0;
};

template <class T>
bool read_array(i4 unit, StateArray<T>& out, i8 byte_limit, i8& entries) {
    i8 size = 0;
    if (io::read_record(unit, size) != io::ReadStatus::Ok) return false;
    entries = size;
    if (size <= 0) return true;
    if (size > byte_limit / static_cast<i8>(sizeof(T))) return false;  // more than the file can hold
    Vec<T> v(size);
    std::span<T> s(v.data(), static_cast<std::size_t>(size));
    if (io::read_record(unit, s) != io::ReadStatus::Ok) return false;
    out = std::move(v);
    return true;
}

bool read_image(i4 unit, FileImage& img) {
    i8 limit = io::file_size(io::name_of(unit));
    if (limit < 0) limit = 0;
    kolt_saved_state& r = img.rec;
    i8 entries = 0;
    bool ok = true;
    auto arr = [&](auto& a) {
        if (ok) ok = read_array(unit, a, limit, entries);
    };
    arr(r.perm);
    arr(r.iperm);
    arr(r.snode);
    arr(r.sol2snode);
    arr(r.snode_parent);
    arr(r.EXTLNZ);
    arr(r.XBSUB);
    StateArray<i4> bsub;
    arr(bsub);
    r.BSUB = converted<i8>(bsub);
    arr(r.ELNZ);
    arr(r.iszero);
    img.iszero_entries = entries;
    if (!ok) return false;
    std::span<i8> ip(r.iparm.data(), NPARM);
    std::span<r8> rp(r.rparm.data(), NPARM);
    std::int32_t flag = 0;
    if (io::read_record(unit, ip) != io::ReadStatus::Ok) return false;
    if (io::read_record(unit, rp) != io::ReadStatus::Ok) return false;
    if (io::read_record(unit, flag) != io::ReadStatus::Ok) return false;
    r.first_call = is_true(flag);
    return true;
}

// ---------------------------------------------------------------- checks of a loaded state
//
// A state file is outside data: before anything is committed, the loaded state must be one
// the solver could have made.  Every check below is one the following tasks rely on to stay
// within their arrays.

bool in(i8 v, i8 lo, i8 hi) { return v >= lo && v <= hi; }

/// The parameters that size or index something, and the rules of the real slots.
bool parameters_ok(const Vec<i8>& ip, const Vec<r8>& rp) {
    const i8 status = ip(slot::status);
    if (status != STAT_NONE && status != STAT_ORD && status != STAT_SYMB && status != STAT_NUM && status != STAT_INV)
        return false;
    constexpr i8 imax = 2147483647;
    const i8 neq = ip(slot::neq);
    if (!in(neq, 0, imax) || !in(ip(slot::ns), 0, neq) || ip(slot::nnz) < 0 || ip(slot::nLNZ) < 0 || ip(slot::nBSUB) < 0)
        return false;
    if (!in(ip(slot::panel), 1, imax) || !in(ip(slot::panel_detect), 0, 1) || !in(ip(slot::nthreads), 0, imax)) return false;
    for (i4 k : {slot::kachman_block, slot::nsplit, slot::limC, slot::blksz})
        if (!in(ip(k), 2, imax)) return false;
    if (!in(ip(slot::factor_type), 1, 2) || ip(slot::fact_algorithm) < 0 || ip(slot::inv_algorithm) < 0 ||
        ip(slot::skip_load) < 0 || ip(slot::spdopt) < 0)
        return false;
    for (i4 k : {rslot::tol2, rslot::tol1, rslot::amdpre_factor})
        if (!(rp(k) >= 0.0)) return false;  // a NaN fails too
    return true;
}

/// An array that the state must hold with n entries (a file writes an empty array as
/// absent, so an absent one stands for n = 0).
template <class T>
bool holds(const StateArray<T>& a, i8 n) {
    return a ? a->size() == n : n == 0;
}

/// perm a permutation of 1..neq and iperm its inverse.
bool ordering_ok(const StateArray<i4>& perm, const StateArray<i4>& iperm, i8 neq) {
    if (!holds(perm, neq) || !holds(iperm, neq)) return false;
    for (i8 k = 1; k <= neq; ++k) {
        const i4 p = (*perm)(k);
        if (!in(p, 1, neq) || (*iperm)(p) != k) return false;
    }
    return true;
}

/// The supernode structure: snode a partition of 1..neq, sol2snode its inverse, each row
/// list increasing and below its diagonal block, each parent the supernode of the first row
/// below (0 for a root) with every other row in the parent's list, the block starts the
/// layout rule gives, ending at nLNZ, and the count of effective entries iparm(54).
bool supernodes_ok(const kolt_saved_state& r) {
    const i8 neq = r.iparm(slot::neq), ns = r.iparm(slot::ns), nLNZ = r.iparm(slot::nLNZ), nBSUB = r.iparm(slot::nBSUB);
    const i8 p = r.iparm(slot::panel);
    if (!holds(r.snode, ns + 1) || !holds(r.sol2snode, neq) || !holds(r.snode_parent, ns) ||
        !holds(r.EXTLNZ, ns + 1) || !holds(r.XBSUB, ns + 1) || !holds(r.BSUB, nBSUB) || !holds(r.ELNZ, nLNZ) ||
        !holds(r.iszero, neq))
        return false;
    if ((neq == 0) != (ns == 0)) return false;
    const Vec<i4>& sn = *r.snode;
    const Vec<i8>& ext = *r.EXTLNZ;
    const Vec<i8>& xb = *r.XBSUB;
    if (sn(1) != 1 || sn(ns + 1) != neq + 1 || ext(1) != 1 || xb(1) != 1 || xb(ns + 1) != nBSUB + 1 ||
        ext(ns + 1) != nLNZ + 1)
        return false;
    for (i8 s = 1; s <= ns; ++s) {
        if (!in(sn(s + 1), sn(s) + 1, neq + 1) || !in(xb(s + 1), xb(s), nBSUB + 1)) return false;
        for (i8 c = sn(s); c < sn(s + 1); ++c)
            if ((*r.sol2snode)(c) != s) return false;
    }
    i8 effective = 0;  // entries of L the export writes: its callers size their arrays by iparm(54)
    for (i8 s = 1; s <= ns; ++s) {
        const i8 w = sn(s + 1) - sn(s), nb = xb(s + 1) - xb(s);
        effective += w * (w + 1) / 2 + w * nb;
        // Each start lies between the one before and nLNZ + 1, so no difference overflows.
        if (!in(ext(s + 1), ext(s), nLNZ + 1) || ext(s + 1) - ext(s) != snode_block_size(w, nb, p)) return false;
        const i8 last = sn(s + 1) - 1;
        i8 prev = last;
        for (i8 k = xb(s); k < xb(s + 1); ++k) {
            const i8 row = (*r.BSUB)(k);
            if (row <= prev || row > neq) return false;
            prev = row;
        }
        const i8 parent = (*r.snode_parent)(s);
        if (nb == 0) {
            if (parent != 0) return false;
            continue;
        }
        const i8 t = (*r.sol2snode)((*r.BSUB)(xb(s)));
        if (parent != t) return false;
        // The rows past the parent's columns are rows of the parent (both lists increase).
        i8 q = xb(t);
        for (i8 k = xb(s); k < xb(s + 1); ++k) {
            const i8 row = (*r.BSUB)(k);
            if (row < sn(t + 1)) continue;
            while (q < xb(t + 1) && (*r.BSUB)(q) < row) ++q;
            if (q == xb(t + 1) || (*r.BSUB)(q) != row) return false;
        }
    }
    return effective == r.iparm(slot::L0);
}

/// Whether a loaded state may be committed: its parameters, and every array present or
/// required by its status.
bool loaded_state_ok(const kolt_saved_state& r) {
    if (!parameters_ok(r.iparm, r.rparm)) return false;
    const i8 status = r.iparm(slot::status), neq = r.iparm(slot::neq);
    if ((status >= STAT_ORD || r.perm || r.iperm) && !ordering_ok(r.perm, r.iperm, neq)) return false;
    const bool any_sx2 = r.snode || r.sol2snode || r.snode_parent || r.EXTLNZ || r.XBSUB || r.BSUB || r.ELNZ || r.iszero;
    if ((status >= STAT_SYMB || any_sx2) && !supernodes_ok(r)) return false;
    return true;
}

template <class T, class U>
void assign(StateArray<T>& d, const StateArray<U>& s) {
    if constexpr (std::is_same_v<T, U>)
        d = s;
    else
        d = converted<T>(s);
}
/// Copies the saved content (ten arrays, parameters, first-call flag) from s into d.
template <class D, class S>
void copy_saved(D& d, const S& s) {
    assign(d.perm, s.perm);
    assign(d.iperm, s.iperm);
    assign(d.snode, s.snode);
    assign(d.sol2snode, s.sol2snode);
    assign(d.snode_parent, s.snode_parent);
    assign(d.EXTLNZ, s.EXTLNZ);
    assign(d.XBSUB, s.XBSUB);
    assign(d.BSUB, s.BSUB);
    assign(d.ELNZ, s.ELNZ);
    // Values an analysis reserved and no step has set up yet are zeros: the copy holds them.
    if (d.ELNZ && d.ELNZ->size() < s.iparm(slot::nLNZ))
        d.ELNZ->vec().resize(static_cast<std::size_t>(s.iparm(slot::nLNZ)));
    assign(d.iszero, s.iszero);
    d.iparm = s.iparm;
    d.rparm = s.rparm;
    d.first_call = s.first_call;
}

/// Installs a record into the state: every previous array is freed first.  From the
/// symbolic analysis on, an array the record holds empty (stored as absent) is present and
/// empty in the state, as the analysis leaves it.
void commit(const kolt_saved_state& rec, i8 neq_entries, kolt_state& st) {
    free_arrays(st);
    copy_saved(st, rec);
    if (st.status() >= STAT_SYMB) {
        auto present = [](auto& a) {
            if (!a) a.emplace();
        };
        each_array(st, present);
    }
    rebuild_exidiag(st, neq_entries);
    detail::koltpak_forget_pattern(st);
}

// ---------------------------------------------------------------- report
std::string lab(std::string_view label, const std::string& value) { return std::string(label) + value; }
std::string right(std::string_view s, std::size_t w) {
    return s.size() >= w ? std::string(s) : std::string(w - s.size(), ' ') + std::string(s);
}
std::string es(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%14.3E", v);
    return buf;
}
const char* method_name(i8 m) {
    switch (m) {
        case 0: return "METIS";
        case 1: return "AMD";
        case 2: return "QAMD";
        case 3: return "AMF";
        case 4: return "MMD";
        case 5: return "AMDPRE";
        case 8: return "No ordering";
        case 9: return "User";
        case 11: return "AMDpre0";
        default: return "Unknown";
    }
}

}  // namespace

void kolt_export_ija(i4* ia, i4* ja, r8* a, const i4* mask_excluded, kolt_state& st) {
    export_ija<i4>(ia, ja, a, mask_excluded, st);
}
void kolt_export_ija8(i8* ia, i4* ja, r8* a, const i4* mask_excluded, kolt_state& st) {
    export_ija<i8>(ia, ja, a, mask_excluded, st);
}

std::string kolt_version() { return std::string(kVersion); }

void kolt_free_state_record(kolt_saved_state& rec) {
    each_array(rec, [](auto& a) { a.reset(); });
    kolt_default_params(NPARM, rec.iparm.data(), rec.rparm.data());
    rec.first_call = true;
}

void kolt_save_state_mem(kolt_saved_state& rec, i4& error, const kolt_state& st) {
    error = 0;
    kolt_free_state_record(rec);
    copy_saved(rec, st);
}

void kolt_load_state_mem(const kolt_saved_state& rec, i4& error, kolt_state& st) {
    error = 0;
    commit(rec, rec.iszero ? rec.iszero->size() : rec.iparm(slot::neq), st);
}

void kolt_save_state_file(i4 unit, i4& error, const kolt_state& st) {
    error = ERR_SAVE;
    if (unit < 1) return;
    auto write_state = [&st](int u) {
        io::write_record(u, kVersion);
        auto arr = [u, &st](const auto& a) {
            i8 n = a ? a->size() : 0;
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(a)>, StateArray<r8>>) {
                if (a) n = std::max(n, st.nLNZ());  // the factor values at their full length
            }
            io::write_record(u, n);
            if (n > 0) write_padded(u, *a, n);
        };
        each_array(st, arr);
        io::write_record(u, view(st.iparm));
        io::write_record(u, view(st.rparm));
        io::write_record(u, st.first_call);
    };
    if (!io::is_open(unit)) {
        // The solver's own file: written whole under a temporary name, so a failure (a full
        // disk) leaves the previous state file as it was; saved over the one it loaded, when
        // it loaded one.
        io::OpenOpts o;
        o.form = io::Form::Unformatted;
        o.over_loaded = true;
        if (io::try_write_file_whole("fort." + std::to_string(unit), o, write_state, nullptr, unit)) error = 0;
        return;
    }
    if (refuses_records(unit)) return;  // a formatted unit stays as it was
    try {
        io::rewind(unit);
        write_state(unit);
        io::flush(unit);  // a unit the caller opened stays open
    } catch (const StopError&) {
        return;  // a failing write: error 14
    }
    error = 0;
}

void kolt_load_state_file(i4 unit, i4& error, kolt_state& st) {
    error = ERR_LOAD;
    if (unit < 1) return;
    bool failed = false;
    const bool opened = open_unit(unit, false, failed);
    if (failed || (!opened && refuses_records(unit))) return;
    io::rewind(unit);
    std::string version(kVersion.size(), ' ');
    const bool version_ok = io::read_record(unit, version) == io::ReadStatus::Ok && version == kVersion;
    FileImage img;
    const bool ok = version_ok && read_image(unit, img) && loaded_state_ok(img.rec);
    if (opened) io::close(unit);
    if (!ok) return;  // the solver state stays as it was
    commit(img.rec, img.iszero_entries, st);
    error = 0;
}

void kolt_statistics_report(std::optional<i4> ia_bytes, kolt_state& st) {
    st.ensure_init();
    using detail::fw;
    using detail::iw;
    using detail::say;
    say("");
    say(" KOLT: supernodal sparse Cholesky and LDL solver  Version " + std::string(kVersion));
    say(std::string(62, '-'));
    if (st.status() <= 1) {
        say("  No sparse matrix is given.");
        return;
    }
    const auto& ip = st.iparm;
    const auto& rp = st.rparm;
    const i8 neq = ip(slot::neq);
    const i4 ns = static_cast<i4>(ip(slot::ns));
    auto I = [](i8 v) { return iw(v, 14); };
    auto MB = [](double v) { return fw(v / 1024.0 / 1024.0, 14, 1); };
    auto T = [&rp](i4 a) { return fw(rp(a), 14, 1) + fw(rp(a + 1), 14, 1); };
    say(" Original MME:");
    say(lab("   No. of Equations                =", I(neq)));
    say(lab("   No. of Nonzeros                 =", I(ip(slot::nnz))));
    if (ia_bytes) say(lab("   IA byte type                    =", I(*ia_bytes)));
    say(lab("   Ordering Method                 =", right(method_name(ip(slot::method_used)), 14)));
    const i8 ft = ip(slot::factor_type), fa = ip(slot::fact_algorithm), ia = ip(slot::inv_algorithm);
    say(lab("   Factor Type                     =", right(ft == 1 ? "Cholesky" : ft == 2 ? "LDL" : "Unknown", 14)));
    say(lab("   Algorithm for Factorization     =",
            right(fa == 2 ? "SN LL" : fa == 3 ? "SN MF" : fa == 4 ? "SN MF w/OpenMP" : "Unknown", 14)));
    say(lab("   Algorithm for Inversion         =",
            right(ia == 2 ? "SELINV" : ia == 3 ? "INVMF" : ia == 4 ? "INVMF w/OpenMP" : "Unknown", 14)));
    say(" Supernodes (SNs):");
    say(lab("   No. of SNs.                     =", I(ns)));
    if (st.snode && ns >= 1) {
        const Vec<i4>& sn = *st.snode;
        std::vector<i4> w(static_cast<std::size_t>(ns));
        for (i4 k = 1; k <= ns; ++k) w[static_cast<std::size_t>(k - 1)] = sn(k + 1) - sn(k);
        std::sort(w.begin(), w.end());
        i4 best = w[0], best_len = 0;
        for (std::size_t k = 0; k < w.size();) {
            std::size_t e = k;
            while (e < w.size() && w[e] == w[k]) ++e;
            if (static_cast<i4>(e - k) > best_len) {
                best = w[k];
                best_len = static_cast<i4>(e - k);
            }
            k = e;
        }
        say(lab("   No. of Cols. in the Last SN.    =", I(sn(ns + 1) - sn(ns))));
        say(lab("   Frequent No. of Cols.           =", I(best)));
        say(lab("   Its Count                       =", I(best_len)));
        say(lab("   Its Ratio (%)                   =", fw(best_len * 100.0 / ns, 14, 5)));
    }
    say(lab("   Threshold of Split              =", I(ip(slot::nsplit))));
    say(" Factor (L):");
    say(lab("   User-defined Constraint         =", I(ip(slot::constraints))));
    say(lab("   Rank                            =", I(ip(slot::rank))));
    say(lab("   No. of Constraints              =", I(neq - ip(slot::rank))));
    say(lab("   Panel Size                      =", I(ip(slot::panel))));
    say(lab("   Tolerances for Kachman mod.     =", es(rp(rslot::tol2)) + es(rp(rslot::tol1))));
    say(lab("   Detection of Panel Size (1:YES) =", I(ip(slot::panel_detect))));
    say(" Memory:");
    say(lab("   No. of Effective Entries in L   =", I(ip(slot::L0))));
    say(lab("   No. of Allocated Entries in L   =", I(ip(slot::nLNZ))));
    say(lab("   Storage for L              (MB) =", MB(static_cast<double>(ip(slot::nLNZ)) * 8.0)));
    say(lab("   Storage for Integer Arrays (MB) =",
            MB((3.0 * ns + 3.0 + 3.0 * static_cast<double>(neq) + static_cast<double>(ip(slot::nBSUB))) * 4.0)));
    say(lab("   Temp. Mem. for FACT.       (MB) =", MB(static_cast<double>(ip(slot::maxMEM)) * 8.0)));
    say(lab("   Temp. Mem. for INV.        (MB) =", MB(static_cast<double>(ip(slot::maxTMP)) * 8.0)));
    say(" CPU & System Time in the last call:");
    say(lab("   Ordering                  (sec) =", T(rslot::order_cpu)));
    say(lab("   Symbolic Fact.            (sec) =", T(rslot::symfac_cpu)));
    say(lab("   Numerical Fact.           (sec) =", T(rslot::numfac_cpu)));
    say(lab("   Sparse Inversion          (sec) =", T(rslot::spinv_cpu)));
    say(lab("   Solution                  (sec) =", T(rslot::solve_cpu)));
    say("");
}

}  // namespace kx::kolt
