// Replacement-parent search for one progeny in conflict with its sire or dam: every
// genotyped animal in use that the pedigree, sex and year of birth allow is compared with
// the progeny at the markers in use; the candidate with the fewest opposing homozygotes
// that passes the conflict rule is assigned, and only when no other candidate has as few
// (a tie keeps its count, so a later candidate must do better to be assigned).
#include <climits>
#include <string>
#include <vector>

#include "genomic/genoqc/detail/export_common.hpp"
#include "genomic/genoqc/qc_steps.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/units.hpp"

namespace kx::grm {

using gpack::g1;

namespace {

/// The genotypes of genotyped animal h at the markers in use, as one-byte codes.
void markers_in_use_bytes(const detail::zview& z, const marker_status_t& ms, i4 h, std::vector<g1>& out) {
    out.clear();
    for (i8 j = 1; j <= z.nsnp; ++j)
        if (ms(j) == 0) out.push_back(detail::code_byte(z(h, j)));
}

}  // namespace

void seek_parent(i4 animal, const marker_status_t& marker_status, i4 role, Mat<i4>& newped, i4 msg,
                 const qc_options& qc, const file_options& files, const input_options& input,
                 const pedigree_side& pside, genotype_state& genotypes) {
    const Mat<i4>& ped = pside.ped;
    const i4 n = static_cast<i4>(ped.rows());
    const Vec<i4>& status = genotypes.animal_status;
    const bool orig = files.lorigID;
    const detail::zview z = detail::genotype_view(genotypes, pside.ngen, input.transpose_markers);
    const Vec<i4>& yob = pside.yob;
    const Vec<i4>& sex = pside.sex;
    auto at = [](const Vec<i4>& v, i4 c) { return (c >= v.lb() && c <= v.ub()) ? v(c) : 0; };
    auto parent_of = [&](i4 c, i4 col) { return (c >= 1 && c <= n) ? ped(c, col) : 0; };
    auto id = [&](i4 c) { return orig ? std::string(detail::rtrim(detail::origid25(pside, c))) : std::to_string(c); };

    // The trail: "Tovlemars" of the running check, else a file of this call.
    io::Unit own;
    int trail = genotypes.parent_search_channel;
    if (!io::is_open(trail)) {
        io::OpenOpts o;
        o.status = io::Status::Unknown;
        o.action = io::Action::Write;
        o.append = true;
        own = io::Unit::open_free("Tovlemars", o);
        trail = own;
    }
    const bool echo = msg >= 1;

    i4 m = 0;
    for (i8 j = 1; j <= marker_status.size(); ++j) m += marker_status(j) == 0;
    const i4 a = ped(animal, 4);
    std::vector<g1> progeny, candidate;
    markers_in_use_bytes(z, marker_status, a, progeny);

    const i4 sire = ped(animal, 2), dam = ped(animal, 3);
    for (int u : {trail, int{io::STDOUT}}) {
        if (u == io::STDOUT && !echo) break;
        if (orig)
            fio::write(u, "(A,I0,1X,3(A,1X),I0)", "Seek for parent: ", role - 1, id(animal), id(sire), id(dam),
                       at(yob, animal));
        else
            fio::write_list(u, "Seek for parent: ", role - 1, animal, sire, dam);
    }

    int state = 0;
    const i4 own_yob = at(yob, animal);
    for (i4 c = 1; c <= n; ++c) {
        const i4 h = ped(c, 4);
        if (h < 1 || h > z.ngen || status(h) != 0 || h == a) continue;
        if (ped(c, role) == animal) continue;
        if (orig) {
            const i4 sx = at(sex, c), yc = at(yob, c);
            if (sx != 0 && sx != role - 1) continue;
            if (own_yob != 0 && yc != 0 && yc >= own_yob) continue;
        }
        markers_in_use_bytes(z, marker_status, h, candidate);
        const i4 nc = count_opposing_homozygotes(VecView<const g1>(progeny.data(), m),
                                                 VecView<const g1>(candidate.data(), m));
        const r4 ratio = static_cast<r4>(nc) / static_cast<r4>(m);
        const i4 cs = parent_of(c, 2), cd = parent_of(c, 3);
        auto match_line = [&](int u, const char* lead_orig, const char* lead) {
            if (orig)
                fio::write(u, "(A,3(A,1X),I0,F10.4,1X,2(I0,1X))", lead_orig, id(c), id(cs), id(cd), nc, ratio, at(yob, c),
                           at(sex, c));
            else
                fio::write_list(u, lead, c, cs, cd, nc, ratio);
        };
        if (exceeds_exclusion_threshold(nc, m, qc)) {
            if (echo) match_line(io::STDOUT, "   NoMatch: ", "   NoMatch: ");
            continue;
        }
        match_line(trail, "    Match: ", "   Match: ");
        if (echo) match_line(io::STDOUT, "   Match: ", "   Match: ");
        const i4 best = newped(animal, role + 3);
        if (nc < best) {
            fio::write(io::STDOUT, "(3(A,1X),5(I0,1X))", "assign parent ", id(animal), id(c), animal, c, role, nc, best);
            newped(animal, role + 3) = nc;
            newped(animal, role) = c;
            state = 1;
        } else {
            fio::write(io::STDOUT, "(3(A,1X),4(I0,1X))",
                       nc == best ? "can not assign parent both same # conflicts" : "other parent assigned with lower nc",
                       id(animal), id(c), newped(animal, role), ped(animal, role), nc, best);
            if (nc == best) {
                newped(animal, role) = 0;  // the tie keeps its count: only a better candidate is assigned
                state = 2;
            }
        }
    }
    if (state != 1) {
        fio::print(animal, detail::origid25(pside, animal), role,
                   state == 0 ? "Parent NOT found" : "Parent found but can not be assigned");
        newped(animal, role) = 0;
        newped(animal, role + 3) = INT_MAX;
    }
}

}  // namespace kx::grm
