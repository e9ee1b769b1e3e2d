// The component file of the A22-inverse as the genomic module writes and reads it: the
// record layout, its tags and its checks are the A22 library's; here the header rule
// ("A22ISP" or the older "Sparse"), the omega notes, the module's sizes and the diagonal
// held by the caller.
#include <string>

#include "genomic/a22/a22.hpp"
#include "genomic/a22i/a22i.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::grm {

namespace {

std::string trimmed(const std::string& s) {
    const auto e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

/// The 6-character header of the file in its form ("" when it cannot be read).
std::string header_of(const std::string& file, bool binary) {
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    o.form = binary ? io::Form::Unformatted : io::Form::Formatted;
    const int u = io::open_new(file, o);
    std::string h;
    if (binary) {
        std::vector<char> rec;
        if (io::read_record_raw(u, rec) == io::ReadStatus::Ok) h.assign(rec.begin(), rec.end());
    } else if (io::read_line(u, h) != io::ReadStatus::Ok) {
        h.clear();
    }
    io::close(u);
    return h.size() >= 6 ? h.substr(0, 6) : h;
}

[[noreturn]] void size_mismatch(i4 ngen, i4 saved_ngen, i4 C, i4 S) {
    kx::stop_lines({"", "ERROR: size mismatch between current and saved data.",
                    fio::list_text(" genotyped animals... current vs saved    :", ngen, saved_ngen),
                    fio::list_text(" non-genotyped animals... current vs saved:", C, S)});
}

}  // namespace

void save_a22i_components(const sparse_ija& Ai11f, const sparse_ija& Ai21, const sparse_ija& Ai22,
                          const Vec<r8>& A22iD, const std::string& filename, bool binary, r8 omega,
                          const a22::a22ic& r) {
    a22::save_a22ic_v1(Ai11f, Ai21, Ai22, A22iD, r.iperm, filename, binary, omega);
}
void read_a22i_components(sparse_ija& Ai11f, sparse_ija& Ai21, sparse_ija& Ai22, Vec<r8>& A22iD,
                          const std::string& filename, bool binary, r8 omega, bool check,
                          std::optional<r8>& saved_omega, const pedigree_side& ped, a22::a22ic& r) {
    const std::string file = trimmed(filename);
    if (!io::exists(file)) kx::stop(fio::list_text("ERROR: No A22icomponents file... ", file));
    const std::string h = header_of(file, binary);
    if (h != "A22ISP" && h != "Sparse") kx::stop(fio::list_text("ERROR: invalid A22icomponents file."));
    // The whole file is read and checked (tags, sizes, indices, the permutation) before
    // anything of the module changes.
    a22::a22ic t;
    a22::load_a22ic(t, file, binary, 0);
    if (h == "A22ISP" && t.omega != 1.0) {
        const char* fmt = binary ? "(A,F8.3,A)" : "(A,F8.4,A)";
        io::write_text(io::STDOUT, "");
        fio::write(io::STDOUT, fmt, " * NOTE: Omega was already applied to the A22-inverse on saving this file: (omega=",
                   t.omega, ")");
        if (omega != 1.0) {
            fio::write(io::STDOUT, fmt, " *       but omega is also specified in the current parameter file: (omega=",
                       omega, ")");
            fio::write(io::STDOUT, fmt, " *       so the final omega should be ", t.omega * omega, ".");
        }
    }
    const i4 ngen = ped.ngen;
    const i4 S = t.Ai11f.n, R = t.Ai21.m, P = static_cast<i4>(t.iperm.size());
    i4 C = r.nnongen > 0 ? r.nnongen : static_cast<i4>(ped.ped.rows()) - ngen;
    const i8 nd = t.A22iD.size();
    if (nd > A22iD.size()) size_mismatch(ngen, t.Ai22.n, C, S);
    if (check) {
        if (S != C && S == R && S == P) {
            io::write_text(io::STDOUT, "");
            fio::print("This file seems to be created based on reduced pedigree.");
            fio::print("The number of non-genotyped animals=", S);
            C = S;
        }
        const bool fits = S == C && t.Ai22.n == ngen && (t.Ai21.n == ngen || (C == 0 && t.Ai21.n == 0)) && R == C && P == C && A22iD.size() == ngen;
        if (!fits) size_mismatch(ngen, t.Ai22.n, C, S);
        r.nnongen = C;
    }
    Ai11f = std::move(t.Ai11f);
    Ai21 = std::move(t.Ai21);
    Ai22 = std::move(t.Ai22);
    r.iperm = std::move(t.iperm);
    for (i8 k = 1; k <= nd; ++k) A22iD(k) = t.A22iD(k);
    // Only the current header records the omega the components were saved with.
    saved_omega = h == "A22ISP" ? std::optional<r8>(t.omega) : std::nullopt;
}

}  // namespace kx::grm
