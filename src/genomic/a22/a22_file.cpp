// The A22icomponents file: header, omega and tagged sections of the A22-inverse components,
// as sequential binary records or as text lines, on the fixed channel units::genomic_file.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "genomic/a22/a22.hpp"
#include "storage/sparsem.hpp"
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
    Writer(const std::string& file, bool binary) : bin_(binary) {
        io::OpenOpts o;
        o.status = io::Status::Replace;
        o.form = binary ? io::Form::Unformatted : io::Form::Formatted;
        io::open(kUnit, trim(file), o);
    }
    ~Writer() { io::close(kUnit); }
    void text6(const char* t) {
        std::string s(t);
        s.resize(6, ' ');
        if (bin_) io::write_record(kUnit, s); else io::write_text(kUnit, s);
    }
    void real(r8 v) {
        if (bin_) io::write_record(kUnit, v); else io::write_text(kUnit, real_text(v));
    }
    void sizes(i4 n, i4 m, i4 nel) {
        if (bin_) io::write_record(kUnit, n, m, nel); else io::write_text(kUnit, fio::format("(3I10)", n, m, nel));
    }
    void count(i4 k) {
        if (bin_) io::write_record(kUnit, k); else io::write_text(kUnit, fio::format("(I10)", k));
    }
    template <class T>
    void array(const Vec<T>& v) {
        if (bin_) {
            io::write_record(kUnit, v);
            return;
        }
        if (v.empty()) io::write_text(kUnit, "");
        for (const T& x : v) {
            if constexpr (std::is_integral_v<T>) io::write_text(kUnit, fio::format("(I10)", x));
            else io::write_text(kUnit, real_text(x));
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
    bool bin_;
};

[[noreturn]] void unreadable() { kx::stop("ERROR: the A22icomponents file is truncated or unreadable"); }

class Reader {
public:
    Reader(const std::string& file, bool binary) : bin_(binary) {
        io::OpenOpts o;
        o.status = io::Status::Old;
        o.action = io::Action::Read;
        o.form = binary ? io::Form::Unformatted : io::Form::Formatted;
        io::open(kUnit, trim(file), o);
    }
    ~Reader() { io::close(kUnit); }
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
            if (io::read_record(kUnit, v) != io::ReadStatus::Ok) unreadable();
        } else {
            fio::ListReader r(kUnit);
            if (r.get(v) != io::ReadStatus::Ok) unreadable();
        }
        return v;
    }
    void sizes(i4& n, i4& m, i4& nel) {
        if (bin_) {
            if (io::read_record(kUnit, n, m, nel) != io::ReadStatus::Ok) unreadable();
        } else {
            fio::ListReader r(kUnit);
            if (r.get(n) != io::ReadStatus::Ok || r.get(m) != io::ReadStatus::Ok || r.get(nel) != io::ReadStatus::Ok)
                unreadable();
        }
    }
    i4 count() {
        i4 k = 0;
        if (bin_) {
            if (io::read_record(kUnit, k) != io::ReadStatus::Ok) unreadable();
        } else {
            fio::ListReader r(kUnit);
            if (r.get(k) != io::ReadStatus::Ok) unreadable();
        }
        return k;
    }
    template <class T>
    void array(Vec<T>& v) {
        if (bin_) {
            std::vector<char> raw;
            if (io::read_record_raw(kUnit, raw) != io::ReadStatus::Ok) unreadable();
            if (raw.size() != static_cast<size_t>(v.size()) * sizeof(T)) unreadable();  // sizes cross-checked
            if (!raw.empty()) std::memcpy(v.data(), raw.data(), raw.size());
            return;
        }
        fio::ListReader r(kUnit);
        if (v.empty()) {
            r.finish();
            return;
        }
        for (T& x : v) {
            if constexpr (std::is_integral_v<T>) {
                i4 t;
                if (r.get(t) != io::ReadStatus::Ok) unreadable();
                x = t;
            } else {
                if (r.get(x) != io::ReadStatus::Ok) unreadable();
            }
        }
    }
    void matrix(sparse_ija& A) {
        sparsem::free_ija(A);
        i4 n, m, nel;
        sizes(n, m, nel);
        if (n < 0 || nel < 0) unreadable();
        A.n = n;
        A.m = m;
        A.nel = nel;
        A.ia = Vec<i4>(n + 1, 0);
        A.ja = Vec<i4>(nel, 0);
        A.a = Vec<r8>(nel, 0.0);
        array(A.ia);
        array(A.ja);
        array(A.a);
        if (A.ia(1) != 1 || A.ia(n + 1) != nel + 1) unreadable();
    }

private:
    bool bin_;
};

void write_file(const char* header, bool v2, const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                const Vec<r8>& A22iD, const Vec<i4>& iperm, const std::string& filename, bool binary, r8 omega) {
    Writer w(filename, binary);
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
}

/// Reading of both readers; `load` resizes the vectors and sets the record's counts.
void read_file(const std::string& filename, bool binary, sparse_ija& Ai11f, sparse_ija& Ai21, sparse_ija& Ai22,
               Vec<r8>& A22iD, Vec<i4>& iperm, r8& omega, bool load, bool note, a22ic* rec) {
    Reader r(filename, binary);
    std::string h;
    if (r.text6(h) != io::ReadStatus::Ok) kx::stop("ERROR: Invalid A22icomponents file");
    if (h == "A22ISP" || h == "A22IS2") {
        omega = r.real();
        if (omega != 1.0 && note) {
            io::write_text(io::STDOUT, "");
            fio::write(io::STDOUT, "(A,F8.3,A)",
                       " * NOTE: Omega was already applied to the A22-inverse on saving this file: (omega=", omega, ")");
        }
    } else if (h != "Sparse") {
        kx::stop("ERROR: Invalid A22icomponents file");
    }
    for (;;) {
        std::string tag;
        const io::ReadStatus st = r.text6(tag);
        if (st == io::ReadStatus::End) return;  // the normal end
        if (st != io::ReadStatus::Ok) unreadable();
        if (tag == "Ai11f ") {
            r.matrix(Ai11f);
            if (rec) rec->nnongen = Ai11f.n;
        } else if (tag == "Ai21  ") {
            r.matrix(Ai21);
        } else if (tag == "Ai22  ") {
            r.matrix(Ai22);
            if (rec) rec->ngen = Ai22.n;
        } else if (tag == "iperm " || tag == "A22iD ") {
            const bool ip = tag == "iperm ";
            const i4 k = r.count();
            const i8 have = ip ? iperm.size() : A22iD.size();
            if (load) {
                if (k < 0) unreadable();
                if (ip) iperm = Vec<i4>(k, 0); else A22iD = Vec<r8>(k, 0.0);
            } else if (k != have) {
                kx::stop(fio::list_text(ip ? "ERROR: size in iperm mismatch: " : "ERROR: size in A22iD mismatch: ", k, have));
            }
            if (ip) r.array(iperm); else r.array(A22iD);
        } else {
            kx::stop_lines({"ERROR: unknown header: ", tag});
        }
    }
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
