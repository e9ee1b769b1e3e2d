// The registry of the genomic module's OPTION names.
#include <algorithm>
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

}  // namespace

std::span<const std::string_view> genomic_option_names() {
    static const std::vector<std::string_view> names = registry_names();
    return names;
}

void register_genomic_options(params::command_args_state& st) {
    for (std::string_view n : genomic_option_names()) params::register_arg(n, {}, st);
}

}  // namespace kx::grm
