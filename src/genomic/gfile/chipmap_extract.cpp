// Chip-aligned genotype extraction for one to three animals, and the X / Y sets.
//
// Three cases: chips (nchip > 0) read through the pair and trio lists; flags (no chips, a
// plain map) take the usable columns of the genotype matrix; plain (no map) whole rows.
#include <algorithm>
#include <array>
#include <string>

#include "genomic/gfile/chipmap.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::gfile {

namespace {

// Copies genotypes of up to three animals into byte vectors so that entry k is the same SNP in
// each, whatever chip each animal has, and extracts the X or Y set of one animal. The entry points
// settle how many animals take part; the state of the map then picks the path. The chip path
// fetches values through a callable, so one copying routine serves both the matrix and the
// per-animal vectors. The map tables must be filled first, and the output vectors are written by
// index without being sized here, so callers provide the room.
enum class Case { Chips, Flags, Plain };

// Chips win over mapfile_mode: the flag is looked at only when nchip is 0.
Case case_of(const SnpChipMap& map) {
    if (map.nchip > 0) return Case::Chips;
    return map.mapfile_mode ? Case::Flags : Case::Plain;
}

[[noreturn]] void parameter_error() { kx::stop(fio::list_text("Error in parameters")); }

// Drops the fraction instead of rounding, so 1.9 gives 1 and -0.5 gives 0.
i1 to_i1(r8 x) { return static_cast<i1>(static_cast<int>(x)); }  // truncation toward zero

// Flag case: the animal's row of g at the columns whose flag is 1; plain case (flags null):
// the whole row.  Returns the count.
i4 from_matrix(const Mat<r8>& g, i4 animal, const Vec<i4>* flags, Vec<i1>& out) {
    // k advances only on a kept column: flags 1,0,1 put columns 1 and 3 into out(1) and out(2) and
    // return 2. Entries after k keep their old content. flags needs an entry for each column of g.
    i4 k = 0;
    for (i4 j = 1; j <= g.cols(); ++j)
        if (!flags || (*flags)(j) == 1) out(++k) = to_i1(g(animal, j));
    return k;
}

i4 count_flags(const Vec<i4>& flags) { return static_cast<i4>(std::count(flags.begin(), flags.end(), 1)); }

// One diagnostic line of a chip-case extraction.
void diagnostic(int k, i4 chip, i4 len, const Vec<i1>& v, bool three) {
    // The limits match the repeat counts 10I4 and 20I4 below. They apply to the whole vector, so
    // filler 5s after the extracted values can show up.
    const i8 shown = std::min<i8>(three ? 10 : 20, v.size());
    std::vector<int> first(static_cast<std::size_t>(shown));
    for (i8 i = 1; i <= shown; ++i) first[static_cast<std::size_t>(i - 1)] = v(i);
    const std::string head = "Index x" + std::to_string(k);
    if (three)
        fio::write(io::STDOUT, "(A,I4,1X,I0,10I4)", head, chip, len, first);
    else
        fio::write(io::STDOUT, "(A,I4,A,1X,I0,20I4)", head, chip, " size ", len, first);
}

// Chip case: the animals' lists, their vectors filled with 5 first, then the values.
template <class Value>
void chip_extract(const SnpChipMap& map, i4& count, const std::array<i4, 3>& animals,
                  const std::array<Vec<i1>*, 3>& out, int given, Value&& value) {
    const i4 c1 = map.animal_chip(animals[0]);
    // A lone animal is paired with its own chip, which selects the diagonal entry (c1, c1) of the
    // pair tables.
    const i4 c2 = given >= 2 ? map.animal_chip(animals[1]) : c1;
    const i4 c3 = given >= 3 ? map.animal_chip(animals[2]) : 0;
    const IndexList* lists[3];
    // The first index names the chip whose positions the list holds; the others name the partners.
    // For chips 2, 1, 3 the lists are (2,1,3), (1,2,3) and (3,2,1), so the table has to be filled
    // for these index orders, not just for sorted ones.
    if (given == 3) {
        count = map.ncommon3(c1, c2, c3);
        lists[0] = &map.common3(c1, c2, c3);
        lists[1] = &map.common3(c2, c1, c3);
        lists[2] = &map.common3(c3, c1, c2);
    } else {
        count = map.ncommon2(c1, c2);
        lists[0] = &map.common2(c1, c2);
        lists[1] = &map.common2(c2, c1);
    }
    const i4 chips[3] = {c1, c2, c3};
    for (int a = 0; a < given; ++a) {
        // The whole vector is set to the missing code, so entries beyond count read as missing
        // rather than as leftovers of an earlier call.
        out[static_cast<std::size_t>(a)]->fill(5);
        for (i4 k = 1; k <= count; ++k)
            (*out[static_cast<std::size_t>(a)])(k) = value(animals[static_cast<std::size_t>(a)], lists[a]->idx(k));
    }
    if (map.print_level >= 2)
        for (int a = 0; a < given; ++a)
            diagnostic(a + 1, chips[a], static_cast<i4>(lists[a]->idx.size()), *out[static_cast<std::size_t>(a)],
                       given == 3);
}

void rows_extract(const SnpChipMap& map, const Mat<r8>& g, i4& count, const std::array<i4, 3>& animals,
                  const std::array<Vec<i1>*, 3>& out, int given) {
    // A null pointer makes from_matrix take each column, which is the plain case.
    const Vec<i4>* flags = case_of(map) == Case::Flags ? &map.snp_usable : nullptr;
    // Each pass overwrites count with the same number, since the animals share the flags and the
    // columns of g.
    for (int a = 0; a < given; ++a)
        count = from_matrix(g, animals[static_cast<std::size_t>(a)], flags, *out[static_cast<std::size_t>(a)]);
}

// Shared by the X and Y entry points, which differ in flags, lists and message. snp_usable is not
// consulted here.
template <class Value>
void sex_extract(const SnpChipMap& map, const Mat<r8>& g, i4& count, i4 animal, Vec<i1>& out, std::string* label,
                 const Vec<i4>& flags, const Vec<IndexList>& lists, const char* message, Value&& value) {
    switch (case_of(map)) {
        case Case::Chips: {
            const i4 c = map.animal_chip(animal);
            const Vec<i4>& idx = lists(c).idx;
            count = static_cast<i4>(idx.size());
            // No filling with 5 comes first, unlike chip_extract: entries after count stay as the
            // caller left them.
            for (i4 k = 1; k <= count; ++k) out(k) = value(animal, idx(k));
            if (label) *label = kx::text::assign_padded(50, map.chip_names(c));
            break;
        }
        case Case::Flags:
            count = from_matrix(g, animal, &flags, out);
            if (label) *label = default_chip_name(1);
            break;
        case Case::Plain:
            kx::stop(fio::list_text(message));
    }
}

}  // namespace

std::string chip_name(i4 chip, const std::string* given) {
    // A given label comes back unchanged; only a built name is padded, so chip 3 gives "Chip_3"
    // and 44 blanks.
    if (given) return *given;
    return kx::text::assign_padded(50, "Chip_" + std::to_string(chip));
}
std::string default_chip_name(i4 chip) { return chip_name(chip); }

void count_common_snps(const SnpChipMap& map, const Mat<r8>& g, i4& count, i4 animal1, i4 animal2, i4 animal3) {
    // A third animal needs a second one, because the trio tables are indexed by three chips.
    if (animal3 > 0 && animal2 <= 0) parameter_error();
    switch (case_of(map)) {
        case Case::Chips: {
            const i4 c1 = map.animal_chip(animal1);
            const i4 c2 = animal2 > 0 ? map.animal_chip(animal2) : c1;
            // These are the tables chip_extract takes its count from, so the result can be used to
            // size the output vectors beforehand.
            count = animal3 > 0 ? map.ncommon3(c1, c2, map.animal_chip(animal3)) : map.ncommon2(c1, c2);
            break;
        }
        case Case::Flags:
            // Counts over the full flag vector, while from_matrix walks the columns of g; the two
            // agree when both have the same length.
            count = count_flags(map.snp_usable);
            break;
        case Case::Plain:
            count = static_cast<i4>(g.cols());
    }
}

void common_genotypes_matrix(const SnpChipMap& map, const Mat<r8>& g, i4& count, i4 animal1, Vec<i1>& g1,
                             i4 animal2, Vec<i1>& g2, i4 animal3, Vec<i1>* g3) {
    // The second animal is taken without a test, so animal2 must be a valid row. The third joins
    // only with both its number and its vector.
    const int given = (animal3 > 0 && g3) ? 3 : 2;
    const std::array<i4, 3> animals = {animal1, animal2, animal3};
    const std::array<Vec<i1>*, 3> out = {&g1, &g2, g3};
    // In the chip case the list entries serve directly as columns of g, so each row must hold its
    // animal's genotypes in the order of that animal's own chip.
    if (case_of(map) == Case::Chips)
        chip_extract(map, count, animals, out, given, [&](i4 a, i4 p) { return to_i1(g(a, p)); });
    else
        rows_extract(map, g, count, animals, out, given);
}

void common_genotypes(const SnpChipMap& map, const Mat<r8>& g, const AnimalGenotypes& animal_genotypes, i4& count,
                      i4 animal1, Vec<i1>& g1, i4 animal2, Vec<i1>* g2, i4 animal3, Vec<i1>* g3, std::string* label1,
                      std::string* label2, std::string* label3) {
    if (animal3 > 0 && animal2 <= 0) parameter_error();
    // An animal without its vector is left out: with animal3 = 7 and g3 null, two animals are
    // extracted and the pair count is returned.
    const int given = (animal2 > 0 && g2) ? ((animal3 > 0 && g3) ? 3 : 2) : 1;
    const std::array<i4, 3> animals = {animal1, animal2, animal3};
    const std::array<Vec<i1>*, 3> out = {&g1, g2, g3};
    std::string* labels[3] = {label1, label2, label3};
    if (case_of(map) == Case::Chips) {
        // Animal numbers start at 1 but the outer std::vector at 0, hence a - 1; p stays 1-based.
        // g is not read on this path.
        chip_extract(map, count, animals, out, given, [&](i4 a, i4 p) {
            return static_cast<i1>(animal_genotypes[static_cast<std::size_t>(a - 1)](p));
        });
        // Only slots below given are labelled; the label string of a left-out animal is not
        // touched.
        for (int a = 0; a < given; ++a)
            if (labels[a])
                *labels[a] = kx::text::assign_padded(50, map.chip_names(map.animal_chip(animals[static_cast<std::size_t>(a)])));
    } else {
        rows_extract(map, g, count, animals, out, given);
        for (int a = 0; a < given; ++a)
            if (labels[a]) *labels[a] = default_chip_name(1);
    }
}

// With chips the values come from animal_genotypes, with a plain map from g; without either the
// run stops, as nothing tells which columns belong to X.
void chrx_genotypes(const SnpChipMap& map, const Mat<r8>& g, const AnimalGenotypes& animal_genotypes, i4& count,
                    i4 animal, Vec<i1>& genotypes, std::string* label) {
    sex_extract(map, g, count, animal, genotypes, label, map.chrx_flag, map.chrx_list,
                "Extract chr_x with chips not availalble", [&](i4 a, i4 p) {
                    return static_cast<i1>(animal_genotypes[static_cast<std::size_t>(a - 1)](p));
                });
}

// Same path as the X extraction, on the Y flags and lists.
void chry_genotypes(const SnpChipMap& map, const Mat<r8>& g, const AnimalGenotypes& animal_genotypes, i4& count,
                    i4 animal, Vec<i1>& genotypes, std::string* label) {
    sex_extract(map, g, count, animal, genotypes, label, map.chry_flag, map.chry_list,
                "Extract chr_y with chips not availalble", [&](i4 a, i4 p) {
                    return static_cast<i1>(animal_genotypes[static_cast<std::size_t>(a - 1)](p));
                });
}

}  // namespace kx::gfile
