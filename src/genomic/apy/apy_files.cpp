// ApyGi files: the blocks of the APY inverse (or of G, or of its Cholesky factor) in
// sequential records, text lines or a byte stream.
#include <span>
#include <string>

#include "genomic/apy/apy.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::apy {

namespace {

using io::ReadStatus;

std::string trimmed(const std::string& file) {
    std::string f = file;
    while (!f.empty() && f.back() == ' ') f.pop_back();
    return f;
}

std::array<r8, 6> statistics(const apy& a) { return {a.sumG_all, a.sumA_all, a.da, a.oa, a.dg, a.og}; }
void set_statistics(apy& a, const std::array<r8, 6>& s) {
    a.sumG_all = s[0]; a.sumA_all = s[1]; a.da = s[2]; a.oa = s[3]; a.dg = s[4]; a.og = s[5];
}

// The item sequence of every version, written through one sink.
template <class Tag, class Sizes, class Values>
void write_items(const apy& a, r8 tau, const char* header, Tag tag, Sizes sizes, Values values) {
    const i4 nc = a.nCore, nn = a.nNoncore;
    tag(header);
    sizes(nc, nn, tau);
    tag("Gpy   ");
    for (i4 j = 1; j <= nn; ++j) values(std::span<const r8>(a.Gpy.col(j), static_cast<std::size_t>(nc)));
    tag("Gpp   ");
    for (i4 j = 1; j <= nc; ++j) values(std::span<const r8>(&a.Gpp(j, j), static_cast<std::size_t>(nc - j + 1)));
    tag("Gyy   ");
    values(std::span<const r8>(a.gyy.data(), static_cast<std::size_t>(nn)));
    tag("Scale ");
    const auto s = statistics(a);
    values(std::span<const r8>(s.data(), 6));
}

// A refused file: the reader's message, then the file's name (and what differs).
[[noreturn]] void refuse(const char* which, const char* what, const std::string& file, const std::string& detail = {}) {
    const std::string head = fio::list_text(std::string("ERROR: ") + which + " " + what);
    const std::string name = fio::list_text("file: " + file);
    if (detail.empty()) stop_lines({head, name});
    stop_lines({head, name, detail});
}

// Reads the item sequence through one source; the Scale block is optional.  A file that
// ends early or holds something else is refused with its name.
template <class Tag, class Sizes, class Values>
void read_items(apy& a, r8 tau, bool gpy_in_memory, r8* file_tau, const char* header, const char* which,
                const std::string& file, Tag tag, Sizes sizes, Values values) {
    auto invalid = [&] { refuse(which, "invalid file content", file); };
    if (tag(header) != 1) invalid();
    i4 nc = 0, nn = 0;
    r8 ftau = 0;
    if (!sizes(nc, nn, ftau)) invalid();
    if (nc != a.nCore || nn != a.nNoncore)
        refuse(which, "file content incompatible with XrefID", file,
               fio::list_text("file nCore, nNoncore =", nc, nn, "; XrefID:", a.nCore, a.nNoncore));
    if (a.Gpp.rows() != nc || a.gyy.size() != nn || (gpy_in_memory && nn > 0 && a.Gpy.rows() != nc))
        refuse(which, "Gpp,Gpy,Gyy not allocated", file);
    if (!(ftau == 1.0)) apy_tau_note(ftau, tau);
    if (file_tau) *file_tau = ftau;
    if (tag("Gpy   ") != 1) invalid();
    std::vector<r8> scratch(static_cast<std::size_t>(nc));
    for (i4 j = 1; j <= nn; ++j)
        if (!values(gpy_in_memory ? std::span<r8>(a.Gpy.col(j), static_cast<std::size_t>(nc)) : std::span<r8>(scratch)))
            invalid();
    if (tag("Gpp   ") != 1) invalid();
    for (i4 j = 1; j <= nc; ++j)
        if (!values(std::span<r8>(&a.Gpp(j, j), static_cast<std::size_t>(nc - j + 1)))) invalid();
    if (tag("Gyy   ") != 1) invalid();
    if (!values(std::span<r8>(a.gyy.data(), static_cast<std::size_t>(nn)))) invalid();
    const int scale = tag("Scale ");
    if (scale == 0) return;       // no Scale block: the end of the file
    if (scale < 0) invalid();  // some other item
    std::array<r8, 6> s{};
    if (!values(std::span<r8>(s.data(), 6))) invalid();
    set_statistics(a, s);
}

}  // namespace

void apy_save_apygi(const apy& a, const std::string& file, bool binary, std::string_view layout, r8 tau, i4 version) {
    if (version == 3) apy_save_apygi_v3(a, file);
    if (version == 2) apy_save_apygi_v2(a, file, binary, layout, tau);
    else apy_save_apygi_v1(a, file, binary, layout, tau);
}

void apy_save_apygi_v1(const apy& a, const std::string& file, bool binary, std::string_view layout, r8 tau) {
    if (binary) {
        fio::print("Saved as binary unformatted (v1)");
        io::write_file_whole(file, io::OpenOpts{.form = io::Form::Unformatted}, [&](int u) {
            write_items(
                a, tau, "APYGI ", [&](const char* t) { io::write_record(u, std::string_view(t, 6)); },
                [&](i4 nc, i4 nn, r8 tv) { io::write_record(u, nc, nn, tv); },
                [&](std::span<const r8> v) { io::write_record(u, v); });
        });
    } else {
        fio::print("Saved as text format (v1)");
        const std::string fmt(layout);
        io::write_file_whole(file, io::OpenOpts{}, [&](int u) {
            write_items(
                a, tau, "APYGI ", [&](const char* t) { io::write_text(u, std::string_view(t, 6)); },
                [&](i4 nc, i4 nn, r8 tv) { io::write_text(u, fio::list_text(nc, nn, tv)); },
                [&](std::span<const r8> v) { io::write_text(u, fio::format(fmt, v)); });
        });
    }
}

void apy_save_apygi_v2(const apy& a, const std::string& file, bool binary, std::string_view, r8 tau) {
    if (!binary) stop(" ApyGi v2 should be in binary; no text.");
    fio::print("Saved as binary stream (v2)");
    io::write_file_whole(file, io::OpenOpts{.form = io::Form::Unformatted, .access = io::Access::Stream}, [&](int u) {
        write_items(
            a, tau, "APYGI2", [&](const char* t) { io::stream_write(u, t, 6); },
            [&](i4 nc, i4 nn, r8 tv) {
                io::stream_write(u, &nc, 4);
                io::stream_write(u, &nn, 4);
                io::stream_write(u, &tv, 8);
            },
            [&](std::span<const r8> v) { io::stream_write(u, v.data(), v.size_bytes()); });
    });
}

i4 apy_detect_apygi_version(const std::string& file) {
    int st = 0;
    const std::string f = trimmed(file);
    int u = io::open_new(f, io::OpenOpts{.status = io::Status::Old, .form = io::Form::Unformatted,
                                         .access = io::Access::Stream, .action = io::Action::Read, .iostat = &st});
    if (u == io::NO_UNIT || st != 0) return 0;
    char t[6];
    const ReadStatus rs = io::stream_read(u, t, 6);
    io::close(u);
    if (rs != ReadStatus::Ok) return 0;
    const std::string_view tag(t, 6);
    if (tag == "APYGI3") return 3;
    if (tag == "APYGI2") return 2;
    u = io::open_new(f, io::OpenOpts{.status = io::Status::Old, .form = io::Form::Unformatted,
                                     .action = io::Action::Read, .iostat = &st});
    if (u == io::NO_UNIT || st != 0) return 0;
    std::string s(6, ' ');
    const ReadStatus r1 = io::read_record(u, s);
    io::close(u);
    return r1 == ReadStatus::Ok && s == "APYGI " ? 1 : 0;
}

void readApyGBlocks(apy& a, const std::string& file, bool binary, r8 tau, i4 version, bool gpy_in_memory, r8* file_tau) {
    if (version < 1) {
        version = apy_detect_apygi_version(file);
        if (version == 0) stop(fio::list_text("ERROR: readApyGBlocks() invalid file format."));
    }
    fio::write(io::STDOUT, "(A,I0)", " ApyGi file version = ", version);
    if (!gpy_in_memory) fio::print("Gpy will not be loaded in memory.");
    if (version == 3) apy_read_apygi_v3(a, file);
    if (version == 2) readApyGblocks_v2(a, file, binary, tau, gpy_in_memory, file_tau);
    else readApyGblocks_v1(a, file, binary, tau, gpy_in_memory, file_tau);
}

void readApyGblocks_v1(apy& a, const std::string& file, bool binary, r8 tau, bool gpy_in_memory, r8* file_tau) {
    const char* which = "readApyGblocks_v1()";
    int st = 0;
    if (binary) {
        const int u = io::open_new(trimmed(file), io::OpenOpts{.status = io::Status::Old, .form = io::Form::Unformatted,
                                                               .action = io::Action::Read, .iostat = &st});
        if (u == io::NO_UNIT || st != 0) stop(fio::list_text("ERROR: readApyGblocks_v1() file not found."));
        read_items(
            a, tau, gpy_in_memory, file_tau, "APYGI ", which, trimmed(file),
            [&](const char* t) -> int {
                std::string s(6, ' ');
                const ReadStatus r = io::read_record(u, s);
                if (r == ReadStatus::End) return 0;
                return r == ReadStatus::Ok && s == std::string_view(t, 6) ? 1 : -1;
            },
            [&](i4& nc, i4& nn, r8& tv) { return io::read_record(u, nc, nn, tv) == ReadStatus::Ok; },
            [&](std::span<r8> v) { return io::read_record(u, v) == ReadStatus::Ok; });
        io::close(u);
    } else {
        const int u = io::open_new(trimmed(file), io::OpenOpts{.status = io::Status::Old, .action = io::Action::Read});
        read_items(
            a, tau, gpy_in_memory, file_tau, "APYGI ", which, trimmed(file),
            [&](const char* t) -> int {
                std::string s;
                const ReadStatus r = fio::read_list(u, s);
                if (r == ReadStatus::End) return 0;
                std::string_view want(t, 6);
                while (!want.empty() && want.back() == ' ') want.remove_suffix(1);
                return r == ReadStatus::Ok && s == want ? 1 : -1;
            },
            [&](i4& nc, i4& nn, r8& tv) { return fio::read_list(u, nc, nn, tv) == ReadStatus::Ok; },
            [&](std::span<r8> v) { return fio::read_list(u, v) == ReadStatus::Ok; });
        io::close(u);
    }
}

void readApyGblocks_v2(apy& a, const std::string& file, bool binary, r8 tau, bool gpy_in_memory, r8* file_tau) {
    if (!binary) stop(" ApyGi v2 should be in binary; no text.");
    int st = 0;
    const int u = io::open_new(trimmed(file), io::OpenOpts{.status = io::Status::Old, .form = io::Form::Unformatted,
                                                           .access = io::Access::Stream, .action = io::Action::Read,
                                                           .iostat = &st});
    if (u == io::NO_UNIT || st != 0) stop(fio::list_text("ERROR: readApyGblocks_v2() fild not found."));
    read_items(
        a, tau, gpy_in_memory, file_tau, "APYGI2", "readApyGblocks_v2()", trimmed(file),
        [&](const char* t) -> int {
            char s[6];
            const ReadStatus r = io::stream_read(u, s, 6);
            if (r != ReadStatus::Ok) return 0;
            return std::string_view(s, 6) == std::string_view(t, 6) ? 1 : -1;
        },
        [&](i4& nc, i4& nn, r8& tv) {
            return io::stream_read(u, &nc, 4) == ReadStatus::Ok && io::stream_read(u, &nn, 4) == ReadStatus::Ok &&
                   io::stream_read(u, &tv, 8) == ReadStatus::Ok;
        },
        [&](std::span<r8> v) { return io::stream_read(u, v.data(), v.size_bytes()) == ReadStatus::Ok; });
    io::close(u);
}

void apy_tau_note(r8 file_tau, r8 current_tau) {
    fio::write(io::STDOUT, "(A)", "");
    fio::write(io::STDOUT, "(A,F8.4,A)", " * NOTE: Tau was already applied to the Apy G-inverse on saving this file: (tau=",
               file_tau, ")");
    if (current_tau != 1.0) {
        fio::write(io::STDOUT, "(A,F8.4,A)", " *       but tau is also specified in the current parameter file: (tau=",
                   current_tau, ")");
        fio::write(io::STDOUT, "(A,F8.4,A)", " *       so the final tau should be ", file_tau * current_tau, ".");
    }
}

void apy_save_apygi_v3(const apy&, const std::string&) { stop(fio::list_text("Apy v3 only available in Unix systems")); }
void apy_read_apygi_v3(apy&, const std::string&) { stop(fio::list_text("Apy v3 only available in Unix")); }

r8 apy_apygi_size(i4 nCore, i4 nNoncore, i4 version) {
    const r8 nc = nCore, nn = nNoncore, gpp = 4.0 * nc * (nc + 1);
    if (version == 2) return 40.0 + 8.0 * nc * nn + gpp + 8.0 * nn;
    return 88.0 + 8.0 * nc * nn + gpp + 8.0 * nc + 16.0 * nn;
}

// ---------------------------------------------------------------- elements and triplets
void apy_full_diagonal(apy& a) {
    a.diag_full = Vec<r8>(a.nGen, 0.0);
    for (i4 k = 1; k <= a.nCore; ++k) a.diag_full(a.iperm(k)) = a.Gpp(k, k);
    for (i4 k = 1; k <= a.nNoncore; ++k) a.diag_full(a.iperm(a.nCore + k)) = a.gyy(k);
}

r8 apy_get_element_arrays(i4 i, i4 j, i4 nCore, i4 nNoncore, const Vec<i4>& is_proven, const Vec<i4>& perm,
                          const Mat<r8>& Gpp, const Mat<r8>& Gpy, const Vec<r8>& gyy) {
    if (Gpp.rows() != nCore || Gpp.cols() != nCore) stop("ERROR: Gpp allocated size mismatch");
    if (Gpy.rows() != nCore || Gpy.cols() != nNoncore)
        stop(fio::format("(A,2I8)", "ERROR: Gpy allocated size mismatch", Gpy.rows(), Gpy.cols()));
    if (gyy.size() != nNoncore) stop("ERROR: gyy allocated size mismatch");
    const i4 n = nCore + nNoncore;
    if (i < 1 || i > n || j < 1 || j > n) stop(fio::format("(A,2I8)", "ERROR: G index out of range:", i, j));
    const i4 a = perm(i), b = perm(j);
    const bool ci = is_proven(i) & 1, cj = is_proven(j) & 1;
    if (ci && cj) return Gpp(std::max(a, b), std::min(a, b));
    if (ci) return Gpy(a, b - nCore);
    if (cj) return Gpy(b, a - nCore);
    return i == j ? gyy(a - nCore) : 0.0;
}

r8 apy_get_element(i4 i, i4 j, const apy& a) {
    if (a.nCore < 1 || a.nNoncore < 1) stop("ERROR: APY structure not set-up");
    return apy_get_element_arrays(i, j, a.nCore, a.nNoncore, a.is_proven, a.perm, a.Gpp, a.Gpy, a.gyy);
}

namespace {

// One triplet sink for both writers: the triplets that put() receives, written whole.
template <class Body>
void write_triplets(const std::string& file, bool binary, std::string_view layout, Body&& body) {
    const std::string fmt(layout);
    io::write_file_whole(file, binary ? io::OpenOpts{.form = io::Form::Unformatted} : io::OpenOpts{}, [&](int u) {
        body([&](i4 i, i4 j, r8 v) {
            if (binary) io::write_record(u, i, j, v);
            else io::write_text(u, fio::format(fmt, i, j, v));
        });
    });
}

}  // namespace

void apy_save_elements(const apy& a, const std::string& file, bool binary, std::string_view layout, i4 verbosity) {
    i8 npp = 0, npy = 0, nyy = 0;
    write_triplets(file, binary, layout, [&](auto&& put) {
        for (i4 i = 1; i <= a.nGen; ++i)
            for (i4 j = 1; j <= i; ++j) {
                const i4 pa = a.perm(i), pb = a.perm(j), lo = std::min(pa, pb), hi = std::max(pa, pb);
                if (lo <= a.nCore && hi > a.nCore) { put(j, i, a.Gpy(lo, hi - a.nCore)); ++npy; }
                else if (hi <= a.nCore) { put(j, i, a.Gpp(hi, lo)); ++npp; }
                else if (i == j) { put(j, j, a.gyy(lo - a.nCore)); ++nyy; }
            }
    });
    if (verbosity > 0) {
        const i8 nc = a.nCore, nn = a.nNoncore;
        fio::write(io::STDOUT, "(A,3I11)", "   saved elements in Gpp, Gpy, and Gyy =", npp, npy, nyy);
        fio::write(io::STDOUT, "(A,I11)", "   total number of elements            =", npp + npy + nyy);
        fio::write(io::STDOUT, "(A,I11)", "   expected number of elements         =", nc * (nc + 1) / 2 + nc * nn + nn);
    }
}

void apy_save_elements_by_blocks(const apy& a, const std::string& file, bool binary, std::string_view layout) {
    write_triplets(file, binary, layout, [&](auto&& put) {
        for (i4 c = 1; c <= a.nCore; ++c)
            for (i4 r = c; r <= a.nCore; ++r) {
                const i4 p = a.iperm(r), q = a.iperm(c);
                put(std::max(p, q), std::min(p, q), a.Gpp(r, c));
            }
        for (i4 k = 1; k <= a.nNoncore; ++k)
            for (i4 r = 1; r <= a.nCore; ++r) {
                const i4 p = a.iperm(a.nCore + k), q = a.iperm(r);
                put(std::max(p, q), std::min(p, q), a.Gpy(r, k));
            }
        for (i4 k = 1; k <= a.nNoncore; ++k) {
            const i4 p = a.iperm(a.nCore + k);
            put(p, p, a.gyy(k));
        }
    });
}

}  // namespace kx::apy
