// The sub-pedigree for A11 with metafounders: the pedigree of the effect read again with its
// metafounder codes, checked against the number of metafounders, and cut by the pedigree
// library.
#include <algorithm>
#include <limits>
#include <string>

#include "genomic/pedside/pedrel.hpp"
#include "pedigree/subp.hpp"
#include "util/clock.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

// Reads n pedigree records from unit, checks their codes, and has the pedigree library cut out the
// genotyped animals with their ancestors. The records go into a local array, which the library
// reads together with genid and F; the result is left in s. All checks of codes and of the room in
// F come before the cut, and the sizes of the result are reported last.
void extract_a11_subpedigree(int unit, i4 n, const Vec<i4>& genid, const Vec<r8>& F, ped::Subp& s,
                             const Mat<r8>* gamma, bool all_animals) {
    // Without gamma m is 0, and the range check after the reading then refuses every pedigree, so
    // a gamma with at least one row is needed.
    const i4 m = gamma ? static_cast<i4>(gamma->rows()) : 0;
    // A negative n gives an empty array here and is refused by the check of n below.
    ped::PedArray ped(2, std::max(n, 0), 0);
    io::rewind(unit);
    const std::string file = io::name_of(unit);
    for (i4 r = 1; r <= n; ++r) {
        int a = 0, sire = 0, dam = 0;
        if (fio::read_list(unit, a, sire, dam) != io::ReadStatus::Ok)
            stop("ERROR: Invalid pedigree file: " + text::itoa(r - 1) + " records read of " + text::itoa(n) + " in \"" +
                 file + "\"");
        if (a > n) stop("ERROR: Invalid pedigree file");
        if (a < 1)
            stop("ERROR: Invalid pedigree file: animal code " + text::itoa(a) + " in record " + text::itoa(r) + " of \"" +
                 file + "\"");
        // Stored under the animal's own code, not the record number, so the records may come in
        // any order.
        ped(1, a) = sire;
        ped(2, a) = dam;
    }
    // A metafounder code lies above n and names one of the m metafounders.
    i4 p = std::numeric_limits<i4>::min();
    for (i4 v : ped.vec()) p = std::max(p, v);
    // With n = 100 and m = 2 the largest code must be 101 or 102: 100 means that no metafounder is
    // named, 103 that there are too many.
    if (n < 1 || p - n < 1 || p - n > m) stop("ERROR: Invalid pedigree file: no UPG/MF or too many UPG/MF");
    // F is indexed from 0 and must reach the largest code p, as the metafounders follow the
    // animals.
    if (F.lb() != 0 || F.ub() < n + (p - n))
        stop("ERROR: extract_a11_subpedigree: the inbreeding vector has no room for the animals and metafounders");

    const double cpu0 = clk::cpu_seconds();
    ped::subp_reset(s);
    const i4 status = ped::extract_subpedigree(genid, ped, F, s, false, all_animals);
    if (status == 1) stop("ERROR: extract_a11_subpedigree: a genotyped animal has a code outside the pedigree");
    if (status != 0) stop("ERROR: extract_a11_subpedigree: loop in the ancestry of the genotyped animals");
    s.ped = nullptr;  // the pedigree read here goes with this call
    const i4 ngen = static_cast<i4>(genid.size());
    fio::write(io::STDOUT, "(A,I0,A,I0,A,F10.4)", "    Extracting subset of: ", s.nsub, " animals in pedigrees from: ", n,
               " animals ...elapsed time: ", clk::cpu_seconds() - cpu0);
    fio::write(io::STDOUT, "(A,I0,A)", "    The sub-pedigree and the full-pedigree both include those animals _and_ ", m,
               " metafounders");
    // The ancestors here are the sub-pedigree less the genotyped animals: m = 2, nsub = 50 and
    // ngen = 20 give 32.
    fio::write(io::STDOUT, "(A,I10,I10)", "    Sizes of A11 'ancestors of genotyped + MF' and A22 are respectively ",
               m + s.nsub - ngen, ngen);
    fio::write(io::STDOUT, "(A,I10,I10)", "    Sizes of A11 'all      non genotyped + MF' and A22 are respectively ",
               m + n - ngen, ngen);
}

}  // namespace kx::grm
