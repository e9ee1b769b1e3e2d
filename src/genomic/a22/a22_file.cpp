// The A22icomponents file: header, omega and tagged sections of the A22-inverse components,
// as sequential binary records or as text lines, on the fixed channel units::genomic_file.
// Written under a temporary name and renamed when complete; read and checked whole before
// anything of the caller's changes.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "genomic/a22/a22.hpp"
#include "storage/sparsem.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

namespace kx::a22 {

namespace {

constexpr int kUnit = units::genomic_file;

std::string trim(const std::string& s) {
    const auto e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

std::string real_text(r8 v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);  // reads back to the same double
    return b;
}

class Writer {
public:
    Writer(int unit, bool binary) : u_(unit), bin_(binary) {}
    void text6(const char* t) {
        std::string s(t);
        s.resize(6, ' ');
        if (bin_) io::write_record(u_, s); else io::write_text(u_, s);
    }
    void real(r8 v) {
        if (bin_) io::write_record(u_, v); else io::write_text(u_, real_text(v));
    }
    void sizes(i4 n, i4 m, i4 nel) {
        if (bin_) io::write_record(u_, n, m, nel); else io::write_text(u_, fio::format("(3I10)", n, m, nel));
    }
    void count(i4 k) {
        if (bin_) io::write_record(u_, k); else io::write_text(u_, fio::format("(I10)", k));
    }
    template <class T>
    void array(const Vec<T>& v) {
        if (bin_) {
            io::write_record(u_, v);
            return;
        }
        if (v.empty()) io::write_text(u_, "");
        for (const T& x : v) {
            if constexpr (std::is_integral_v<T>) io::write_text(u_, fio::format("(I10)", x));
            else io::write_text(u_, real_text(x));
        }
    }
    void matrix(const char* tag, const sparse_ija& A) {
        text6(tag);
        sizes(A.n, A.m, A.nel);
        // An unallocated matrix is written with its one row pointer, so it reads back.
        if (A.ia.empty()) array(Vec<i4>{1}); else array(A.ia);
        array(A.ja);
        array(A.a);
    }

private:
    int u_;
    bool bin_;
};

// ---- reading ----------------------------------------------------------------------------
//
// Every section is read into temporaries and checked before anything of the caller's is
// replaced: counts against the bytes left in the file (a binary item is read whole, and a
// record longer than the file is refused before memory is taken), row pointers from 1 and
// never decreasing, column numbers within their matrix, the factor's rows each starting
// with their diagonal, iperm a permutation.  At the end the sections the header promises
// must have been read, and the components must agree in their orders.

/// The three matrices of the file and how their column numbers are bounded.
enum class Block { Factor, Offdiagonal, Square };

/// What a file held, section by section (absent: the section was not in the file).
struct Sections {
    std::optional<r8> omega;
    std::optional<sparse_ija> Ai11f, Ai21, Ai22;
    std::optional<Vec<i4>> iperm;
    std::optional<Vec<r8>> A22iD;
};

class Reader {
public:
    Reader(const std::string& file, bool binary) : file_(trim(file)), bin_(binary) {
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.action = io::Action::Read;
        o.form = binary ? io::Form::Unformatted : io::Form::Formatted;
        io::open(kUnit, file_, o);
        bytes_ = std::max<i8>(io::file_size(file_), 0);
    }
    ~Reader() {
        try {
            io::close(kUnit);  // read only: nothing to report
        } catch (...) {
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    [[noreturn]] void refuse(const std::string& why) const {
        kx::stop("ERROR: A22icomponents file \"" + file_ + "\": " + why);
    }
    [[noreturn]] void unreadable(std::string_view what) const {
        refuse("truncated or unreadable at " + std::string(what));
    }

    /// A 6-character item; End at the end of the file.
    io::ReadStatus text6(std::string& s) {
        if (bin_) {
            s.assign(6, ' ');
            return io::read_record(kUnit, s);
        }
        std::string line;
        io::ReadStatus st;
        do {
            st = io::read_line(kUnit, line);
            if (st != io::ReadStatus::Ok) return st;
        } while (line.find_first_not_of(" \t\r") == std::string::npos);
        const auto b = line.find_first_not_of(" \t");
        const auto e = line.find_first_of(" \t\r,", b);
        s = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
        s.resize(6, ' ');
        return io::ReadStatus::Ok;
    }
    r8 real() {
        r8 v = 0;
        if (bin_) {
            if (io::read_record(kUnit, v) != io::ReadStatus::Ok) unreadable("omega");
        } else {
            fio::ListReader r(kUnit);
            if (r.get(v) != io::ReadStatus::Ok) unreadable("omega");
        }
        return v;
    }
    void sizes(i4& n, i4& m, i4& nel, std::string_view what) {
        if (bin_) {
            if (io::read_record(kUnit, n, m, nel) != io::ReadStatus::Ok) unreadable(what);
        } else {
            fio::ListReader r(kUnit);
            if (r.get(n) != io::ReadStatus::Ok || r.get(m) != io::ReadStatus::Ok || r.get(nel) != io::ReadStatus::Ok)
                unreadable(what);
        }
    }
    i4 count(std::string_view what) {
        i4 k = 0;
        if (bin_) {
            if (io::read_record(kUnit, k) != io::ReadStatus::Ok) unreadable(what);
        } else {
            fio::ListReader r(kUnit);
            if (r.get(k) != io::ReadStatus::Ok) unreadable(what);
        }
        return k;
    }
    /// k values (k >= 0), taken only when the file can hold them.
    template <class T>
    Vec<T> array(i8 k, std::string_view what) {
        if (bin_) {
            std::vector<char> raw;  // read_record_raw refuses a record longer than the file
            if (io::read_record_raw(kUnit, raw) != io::ReadStatus::Ok) unreadable(what);
            if (static_cast<i8>(raw.size()) != k * static_cast<i8>(sizeof(T))) unreadable(what);
            Vec<T> v(k);
            if (!raw.empty()) std::memcpy(v.data(), raw.data(), raw.size());
            return v;
        }
        fio::ListReader r(kUnit);
        if (k == 0) {
            r.finish();
            return Vec<T>();
        }
        if (k > bytes_) unreadable(what);  // each value takes at least one character
        Vec<T> v(k);
        for (T& x : v) {
            if constexpr (std::is_integral_v<T>) {
                i4 t = 0;
                if (r.get(t) != io::ReadStatus::Ok) unreadable(what);
                x = t;
            } else {
                if (r.get(x) != io::ReadStatus::Ok) unreadable(what);
            }
        }
        return v;
    }
    sparse_ija matrix(const std::string& name, Block kind) {
        i4 n, m, nel;
        sizes(n, m, nel, name + " sizes");
        if (n < 0 || m < 0 || nel < 0) refuse(name + " has a negative size");
        sparse_ija A;
        A.n = n;
        A.m = m;
        A.nel = nel;
        A.ia = array<i4>(static_cast<i8>(n) + 1, name + " row pointers");
        A.ja = array<i4>(nel, name + " column numbers");
        A.a = array<r8>(nel, name + " values");
        check_matrix(A, name, kind);
        return A;
    }
    void check_matrix(const sparse_ija& A, const std::string& name, Block kind) const {
        if (A.ia(1) != 1 || A.ia(static_cast<i8>(A.n) + 1) != static_cast<i8>(A.nel) + 1)
            refuse(name + " row pointers do not run from 1 to its element count + 1");
        const i4 cols = kind == Block::Offdiagonal ? A.m : A.n;
        for (i4 i = 1; i <= A.n; ++i) {
            const i4 b = A.ia(i), e = A.ia(i + 1);
            if (e < b) refuse(name + " row pointers decrease at row " + std::to_string(i));
            if (e > A.nel + 1) refuse(name + " row pointers do not run from 1 to its element count + 1");
            if (kind == Block::Factor && (e == b || A.ja(b) != i))
                refuse(name + " row " + std::to_string(i) + " does not start with its diagonal");
            for (i4 k = kind == Block::Factor ? b + 1 : b; k < e; ++k) {
                const i4 j = A.ja(k);
                const i4 lo = kind == Block::Factor ? i + 1 : 1;
                if (j < lo || j > cols)
                    refuse(name + " row " + std::to_string(i) + " has column " + std::to_string(j) + " outside " +
                           std::to_string(lo) + ".." + std::to_string(cols));
            }
        }
    }
    void check_permutation(const Vec<i4>& p) const {
        std::vector<char> seen(static_cast<std::size_t>(p.size()) + 1, 0);
        for (i8 i = 1; i <= p.size(); ++i) {
            const i4 v = p(i);
            if (v < 1 || v > p.size() || seen[static_cast<std::size_t>(v)])
                refuse("iperm is not a permutation of 1.." + std::to_string(p.size()) + " (entry " + std::to_string(i) +
                       " is " + std::to_string(v) + ")");
            seen[static_cast<std::size_t>(v)] = 1;
        }
    }

private:
    std::string file_;
    bool bin_;
    i8 bytes_ = 0;
};

/// Reading of both readers into s; `load` takes the vectors' sizes from the file, else they
/// must be those of the caller's (have_iperm, have_d).  The header is returned.
std::string read_sections(Reader& r, bool load, i8 have_iperm, i8 have_d, bool note, Sections& s) {
    std::string h;
    if (r.text6(h) != io::ReadStatus::Ok) kx::stop("ERROR: Invalid A22icomponents file");
    if (h == "A22ISP" || h == "A22IS2") {
        s.omega = r.real();
        if (*s.omega != 1.0 && note) {
            io::write_text(io::STDOUT, "");
            fio::write(io::STDOUT, "(A,F8.3,A)",
                       " * NOTE: Omega was already applied to the A22-inverse on saving this file: (omega=", *s.omega,
                       ")");
        }
    } else if (h != "Sparse") {
        kx::stop("ERROR: Invalid A22icomponents file");
    }
    for (;;) {
        std::string tag;
        const io::ReadStatus st = r.text6(tag);
        if (st == io::ReadStatus::End) return h;  // the normal end
        if (st != io::ReadStatus::Ok) r.unreadable("a section tag");
        if (tag == "Ai11f ") {
            s.Ai11f = r.matrix("Ai11f", Block::Factor);
        } else if (tag == "Ai21  ") {
            s.Ai21 = r.matrix("Ai21", Block::Offdiagonal);
        } else if (tag == "Ai22  ") {
            s.Ai22 = r.matrix("Ai22", Block::Square);
        } else if (tag == "iperm " || tag == "A22iD ") {
            const bool ip = tag == "iperm ";
            const i4 k = r.count(ip ? "the iperm count" : "the A22iD count");
            if (!load && k != (ip ? have_iperm : have_d))
                kx::stop(fio::format("(A,I0,1X,I0)", ip ? "ERROR: size in iperm mismatch: " : "ERROR: size in A22iD mismatch: ",
                                     k, ip ? have_iperm : have_d));  // both sizes in minimal width
            if (k < 0) r.refuse(std::string(ip ? "iperm" : "A22iD") + " has a negative count");
            if (ip) {
                s.iperm = r.array<i4>(k, "iperm");
                r.check_permutation(*s.iperm);
            } else {
                s.A22iD = r.array<r8>(k, "A22iD");
            }
        } else {
            kx::stop_lines({"ERROR: unknown header: ", tag});
        }
    }
}

/// The sections the header promises, then the orders of the components as they will be
/// after the read (sections read, or the caller's components where the file has none).
void check_complete(const Reader& r, const std::string& header, const Sections& s, const sparse_ija& Ai11f,
                    const sparse_ija& Ai21, const sparse_ija& Ai22, i8 iperm_size, i8 d_size) {
    auto need = [&](bool present, const char* tag) {
        if (!present) r.refuse(std::string("the section \"") + tag + "\" that its header promises is missing");
    };
    if (header == "A22ISP") {
        need(s.Ai11f.has_value(), "Ai11f ");
        need(s.Ai21.has_value(), "Ai21  ");
        need(s.Ai22.has_value(), "Ai22  ");
    }
    if (header == "A22ISP" || header == "A22IS2") {
        need(s.iperm.has_value(), "iperm ");
        need(s.A22iD.has_value(), "A22iD ");
    }
    const sparse_ija& F = s.Ai11f ? *s.Ai11f : Ai11f;
    const sparse_ija& B21 = s.Ai21 ? *s.Ai21 : Ai21;
    const sparse_ija& B22 = s.Ai22 ? *s.Ai22 : Ai22;
    const i8 h = F.n, g = B22.n;
    const i8 np = s.iperm ? s.iperm->size() : iperm_size, nd = s.A22iD ? s.A22iD->size() : d_size;
    auto order = [&](bool ok, const std::string& what) {
        if (!ok) r.refuse("the components disagree in their orders: " + what);
    };
    order(np == h, "iperm has " + std::to_string(np) + " entries, Ai11f has order " + std::to_string(h));
    if (B21.n > 0)
        order(B21.n == g && B21.m == h, "Ai21 is " + std::to_string(B21.n) + " x " + std::to_string(B21.m) +
                                            ", Ai22 has order " + std::to_string(g) + " and Ai11f " + std::to_string(h));
    order(nd == 0 || nd == g, "A22iD has " + std::to_string(nd) + " entries, Ai22 has order " + std::to_string(g));
}

void write_file(const char* header, bool v2, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                const Vec<r8>& A22iD, const Vec<i4>& iperm, const std::string& filename, bool binary, r8 omega) {
    io::OpenOpts o;
    o.form = binary ? io::Form::Unformatted : io::Form::Formatted;
    io::write_file_whole(
        trim(filename), o,
        [&](int u) {
            Writer w(u, binary);
            w.text6(header);
            w.real(omega);
            if (!v2 || Ai11f.n > 0) w.matrix("Ai11f ", Ai11f);
            if (!v2 || (Ai21.n > 0 && Ai21.m > 0)) w.matrix("Ai21  ", Ai21);
            if (!v2 || Ai22.n > 0) w.matrix("Ai22  ", Ai22);
            w.text6("iperm ");
            w.count(static_cast<i4>(iperm.size()));
            w.array(iperm);
            w.text6("A22iD ");
            w.count(static_cast<i4>(A22iD.size()));
            w.array(A22iD);
        },
        kUnit);
}

/// Both readers: the file is read and checked whole, then its sections replace the
/// components (load: also the record's counts).
void read_file(const std::string& filename, bool binary, sparse_ija& Ai11f, sparse_ija& Ai21, sparse_ija& Ai22,
               Vec<r8>& A22iD, Vec<i4>& iperm, r8& omega, bool load, bool note, a22ic* rec) {
    Sections s;
    std::string header;
    {
        Reader r(filename, binary);
        header = read_sections(r, load, iperm.size(), A22iD.size(), note, s);
        check_complete(r, header, s, Ai11f, Ai21, Ai22, iperm.size(), A22iD.size());
    }
    if (s.omega) omega = *s.omega;
    if (s.Ai11f) {
        Ai11f = std::move(*s.Ai11f);
        if (rec) rec->nnongen = Ai11f.n;
    }
    if (s.Ai21) Ai21 = std::move(*s.Ai21);
    if (s.Ai22) {
        Ai22 = std::move(*s.Ai22);
        if (rec) rec->ngen = Ai22.n;
    }
    if (s.iperm) iperm = std::move(*s.iperm);
    if (s.A22iD) A22iD = std::move(*s.A22iD);
}

}  // namespace

void save_a22ic_v1(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22, const Vec<r8>& A22iD,
                   const Vec<i4>& iperm, const std::string& filename, bool binary, r8 omega) {
    write_file("A22ISP", false, Ai11f, Ai21, Ai22, A22iD, iperm, filename, binary, omega);
}

void save_a22ic_v2(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22, const Vec<r8>& A22iD,
                   const Vec<i4>& iperm, const std::string& filename, bool binary, r8 omega) {
    write_file("A22IS2", true, Ai11f, Ai21, Ai22, A22iD, iperm, filename, binary, omega);
}

void save_a22ic(const a22ic& r, const std::string& filename, bool binary) {
    if (r.Ai22.n <= 0) kx::stop("ERROR: a22ic is not allocated");
    save_a22ic_v2(r.Ai11f, r.Ai21, r.Ai22, r.A22iD, r.iperm, filename, binary, r.omega);
}

void read_a22ic(sparse_ija& Ai11f, sparse_ija& Ai21, sparse_ija& Ai22, Vec<r8>& A22iD, Vec<i4>& iperm,
                const std::string& filename, bool binary, r8& omega) {
    read_file(filename, binary, Ai11f, Ai21, Ai22, A22iD, iperm, omega, false, true, nullptr);
}

void load_a22ic(a22ic& r, const std::string& filename, bool binary, i4 verbosity) {
    // The record holds only what the file gives: nothing stale survives a load.
    a22ic_reset(r);
    read_file(filename, binary, r.Ai11f, r.Ai21, r.Ai22, r.A22iD, r.iperm, r.omega, true, verbosity > 0, &r);
}

}  // namespace kx::a22
