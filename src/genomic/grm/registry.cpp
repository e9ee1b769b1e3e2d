// The registry of the genomic module's OPTION names and the sections of the genomic help.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "genomic/grm/detail/option_table.hpp"
#include "genomic/grm/grm.hpp"

namespace kx::grm {

namespace {

// The names in their registry places.  Some are read by other programs of the family, not
// by the genomic option reader; some keys the reader reads are not registered.
std::vector<std::string_view> registry_names() {
    std::vector<std::pair<std::uint16_t, std::string_view>> placed;
    for (const detail::option_key* k : detail::all_keys()) {
        if (k->place.reg > 0) placed.emplace_back(k->place.reg, k->key);
        if (k->place.reg2 > 0) placed.emplace_back(k->place.reg2, k->key2);
    }
    std::sort(placed.begin(), placed.end());
    std::vector<std::string_view> names;
    for (const auto& [place, name] : placed) names.push_back(name);
    return names;
}

/// The help's sections in their order (a help place's thousands).
constexpr std::array<std::string_view, 8> help_titles{
    "Options for input file",
    "Options for creation of genomic relationship Matrix (G)",
    "Quality Control (QC) for G",
    "Quality Control for Off-diagonal of A22 and G",
    "Options for H",
    "GWAS options (BREVINT)",
    "Misc options",
    "Save and Read options",
};

}  // namespace

std::vector<params::help_section> genomic_help_sections() {
    std::vector<const detail::option_key*> keys;
    for (const detail::option_key* k : detail::all_keys())
        if (k->help.place > 0) keys.push_back(k);
    std::sort(keys.begin(), keys.end(), [](const detail::option_key* a, const detail::option_key* b) {
        return a->help.place < b->help.place;
    });
    std::vector<params::help_section> sections;
    for (std::string_view t : help_titles) sections.push_back({std::string(t), {}});
    for (const detail::option_key* k : keys)
        sections.at(k->help.place / 1000 - 1)
            .entries.push_back({"OPTION " + std::string(k->help.option), std::string(k->help.lines)});
    return sections;
}

std::span<const std::string_view> genomic_option_names() {
    static const std::vector<std::string_view> names = registry_names();
    return names;
}

void register_genomic_options(params::command_args_state& st) {
    for (std::string_view n : genomic_option_names()) params::register_arg(n, {}, st);
    st.genomic_help = genomic_help_sections();
}

}  // namespace kx::grm
