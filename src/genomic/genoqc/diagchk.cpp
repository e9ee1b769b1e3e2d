// Diagonal checks on finished matrices: genotyped animals with an extreme diagonal of G
// (listed, and flagged for removal with the options), and those whose diagonal of the
// G-inverse is below that of the A22-inverse (listed in a file).
#include <string>

#include "genomic/genoqc/detail/geno_work.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "util/whole_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"

namespace kx::grm {

void check_diag_g_thresholds(const sparsem::densem& G, const qc_options& q, const file_options& files,
                             const pedigree_side& ped, genotype_state& g) {
    const bool orig = files.lorigID;
    Vec<i4>& status = g.animal_status;
    const i4 n = G.n;
    if (status.size() < n) status.grow(n, 0);
    fio::write(io::STDOUT, "(/,A,/)", " Check for diagonal of genomic relationship matrix");
    i4 removed = 0, listed = 0;
    auto report = [&](i4 i, r8 d, bool high) {
        const bool remove = high ? q.use_high_threshold_diagonal_g : q.use_low_threshold_diagonal_g;
        if (remove) {
            status(i) = status_code::diagonal_outlier;
            ++removed;
        } else {
            ++listed;
        }
        const i4 code = detail::genid_of(ped, i);
        if (orig)
            fio::write(io::STDOUT, "(A,2(I0,1X),A,1X,F5.2,A)",
                       high ? " ** High Diagonal of genotype (#genotype, renumber ID, original ID) "
                            : " ** Low Diagonal of genotype (#genotype, renumber ID, original ID) ",
                       i, code, std::string(detail::rtrim(detail::origid25(ped, code))), d,
                       remove ? " Removed" : " not Removed");
        else
            fio::write(io::STDOUT, "(A,I0,1X,F5.2,A)",
                       high ? " ** High Diagonal of genotype " : " ** Low Diagonal of genotype ", i, d,
                       remove ? " Removed" : " Not Removed");
    };
    for (i4 i = 1; i <= n; ++i) {
        const r8 d = G.x(i, i);
        if (d > q.high_threshold_diagonal_g) report(i, d, true);
        if (d < q.low_threshold_diagonal_g) report(i, d, false);
    }
    if (q.use_high_threshold_diagonal_g || q.use_low_threshold_diagonal_g)
        fio::write(io::STDOUT, "(/,A,I0)", " Check for diagonal of genomic relationship matrix, genotypes removed: ",
                   removed);
    else
        fio::write(io::STDOUT, "(/,A,I0)", " Check for diagonal of genomic relationship matrix, genotypes not removed: ",
                   listed);
}

void check_diag_gi_a22i(const sparsem::densem& Gi, const sparsem::densem& A22i, const file_options& files,
                        const pedigree_side& ped) {
    fio::write(io::STDOUT, "(/,A,/)", " Check for diagonal of Inverse Genomic - Inverse of pedigree relationship matrix");
    const i4 n = Gi.n;
    if (n <= 0) return;
    if (A22i.n != n)
        stop(fio::list_text("Check for diagonal: orders of G-inverse and A22-inverse differ:", n, A22i.n));
    i4 count = 0;
    for (i4 i = 1; i <= n; ++i) count += Gi.x(i, i) < A22i.x(i, i);
    if (count == 0) return;
    const bool orig = files.lorigID;
    io::write_file_whole("Check_Diagonal_GimA22i", detail::text_out(), [&](int u) {
        fio::write(io::STDOUT, "(A,I0)", " Number of genotypes with G^ii < A22^ii: ", count);
        fio::write(io::STDOUT, "(A)", " Genotype number, renumber id and Gi-A22i print in file: \"Check_Diagonal_GimA22i\"");
        for (i4 i = 1; i <= n; ++i) {
            const r8 diff = Gi.x(i, i) - A22i.x(i, i);
            if (!(Gi.x(i, i) < A22i.x(i, i))) continue;
            const i4 code = detail::genid_of(ped, i);
            if (orig)
                fio::write(u, "(A,2(I0,1X),A,1X,F10.5,A)", " ** G Inverse lower than A22 Inverse - Diagonal of genotype ",
                           i, code, std::string(detail::rtrim(detail::origid25(ped, code))), diff);
            else
                fio::write(u, "(A,2(I0,1X),F10.5,A)", " ** G Inverse lower than A22 Inverse - Diagonal of genotype ", i,
                           code, diff);
        }
    });
}

}  // namespace kx::grm
