// Help texts and version lines of ZETQON.  The entries come from the option table
// (detail/qc_options.hpp), which also gives their form and their places in the listing.
#include <algorithm>
#include <string>
#include <vector>

#include "qc/detail/qc_options.hpp"
#include "qc/qc_args.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::qc {

namespace {

// The order here is the order of the sections in the listing. The character is matched with the
// leading characters of each help text; qc_show_help() prints no option whose group is absent from
// this table.
constexpr std::pair<char, std::string_view> kGroups[] = {
    {'1', " Source file specifi" "cation"},          {'2', " Marker quality-control (QC) options"},
    {'3', " Genomic identity checks"},            {'4', " Marker options"},
    {'5', " Pedigree options"},                   {'7', " Job control and performance options"},
    {'8', " File output options"},                {'9', " Miscellaneous options"},
};

void out(std::string_view line) { io::write_text(io::STDOUT, line); }

}  // namespace

// Fills the registry that qc_show_help() lists, so it has to run first.
void qc_register_options(qc_context& s) {
    std::vector<const detail::qc_option_row*> shown;
    for (const detail::qc_option_row& r : detail::kOptionRows)
        if (detail::qc_help_shown(r) != detail::qc_help_place::neither) shown.push_back(&r);
    // Sorts pointers, not rows, so the constant table stays as it is. The order of registration
    // becomes the order within each section.
    std::ranges::sort(shown, {}, &detail::qc_option_row::help_at);
    for (const detail::qc_option_row* r : shown) params::register_arg(r->names[r->shown], r->help, s.registry);
}

// Prints one option if it belongs to the group. A help text has the group for the short help as
// its first character, the group for the long help as its second, then the argument form up to a
// colon, then the description. The index counts from 1.
void show_doc(i4 index, char group, i4 width, const params::command_args_state& reg, bool long_help) {
    const std::string& n = reg.arg_names.at(static_cast<std::size_t>(index - 1));
    const std::string_view h = text::trim(reg.arg_docs.at(static_cast<std::size_t>(index - 1)));
    const char g1 = h.size() >= 1 ? h[0] : ' ';
    const char g2 = h.size() >= 2 ? h[1] : ' ';
    // The second character counts in the long help only, so an option with a blank first character
    // is left out of the short one.
    if (!(g1 == group || (long_help && g2 == group))) return;
    const std::size_t colon = h.find(':');
    const std::size_t c = colon == std::string_view::npos ? 0 : colon + 1;  // 1-based, 0 when none
    // For "1 FILE:text" the colon is character 7, so c = 7, spec takes 4 characters from offset 2,
    // "FILE", and the description starts at offset 7. A c below 4 leaves no room for an argument
    // form.
    const std::string spec = c >= 4 ? std::string(h.substr(2, c - 3)) : std::string();
    const std::string head = std::string(text::trim(n)) + " " + spec;
    i4 gap = width - static_cast<i4>(text::len_trim(head));
    // Without an argument form, head ends in a blank that len_trim() does not count. For a
    // 5-character name and width 30, head has 6 characters and the gap is 25 - 1 = 24, so the
    // description still starts in the same column.
    if (spec.empty()) gap -= 1;
    if (gap < 1) kx::stop("ERROR: show_doc() too small buffer; increase w.");
    out("   " + head + std::string(static_cast<std::size_t>(gap), ' ') + std::string(h.substr(c)));
}

void qc_show_help(const qc_context& s, bool long_help) {
    // The width must exceed the longest name plus argument form shown, or show_doc() stops the
    // program.
    const i4 width = long_help ? 40 : 30;
    const i4 n = static_cast<i4>(s.registry.arg_names.size());
    out(" usage: zetqon [options]");
    out("");
    out(" Options:");
    bool first = true;
    for (const auto& [g, title] : kGroups) {
        if (!first) out("");
        first = false;
        out(title);
        // Every section scans the whole registry. In the long help an option with two different
        // group characters therefore appears in both sections.
        for (i4 i = 1; i <= n; ++i) show_doc(i, g, width, s.registry, long_help);
    }
    if (long_help) {
        out("");
        out(" Quality control options: --qc {crm,maf,mono,hwe,cra,par,h2gc}");
        out("    * crm     call rate for markers");
        out("    * maf     minor allele frequency");
        out("    * mono    monomorphic markers");
        out("    * hwe     Hardy-Weinberg equilibrium");
        out("    * cra     call rate for animals");
        out("    * par     parentage (Mendelian inconsistency) for markers and animals");
    }
    out("");
    out("  * Set by default. Turn off the option by putting --no- as a prefix instead of --.");
    out("    For example, use --no-check-format to avoid checks for the file format.");
    if (!long_help) return;
    // A fresh context holds the default values; s may already carry the user's settings, which
    // must not be shown as defaults.
    const qc_context d;
    out("");
    out(" Default criteria/threshold for quality control:");
    auto real = [](std::string_view lit, r8 v) { fio::write(io::STDOUT, "(A,F10.3)", lit, v); };
    real("    crm        call rate for markers:       ", d.crm_threshold);
    real("    maf        minor allele frequency:      ", d.maf_threshold);
    fio::write(io::STDOUT, "(A,A10)", "    mono       monomorphic markers:         ", "0 or 1");
    out("    hwe        Hardy-Weinberg deviations    ");
    real("               abs(observed -  expected heterozygotes): ", d.hwe_threshold);
    real("    cra        call rate for animals:       ", d.cra_threshold);
    out("    par        parentage for markers and animals");
    fio::write(io::STDOUT, "(A,I10)", "               # of markers needed:         ", d.min_parent_progeny_pairs);
    real("               error rate for animals:      ", d.exclusion_threshold);
    real("               error rate for markers:      ", d.exclusion_threshold_snp);
    real("    identity of genotypes:                  ", d.identity_threshold);
}

void qc_show_version() {
    bool available = false;
    std::string version;
    // Fills both variables; the version text is printed only when the library counts as available.
    qc_zlib_version(available, version);
    if (available)
        out(" Supporting zlib version " + version);
    else
        out(" No zlib functions available.");
    out(qc_openmp_supported() ? " Supporting multithreading with OpenMP." : " No multithreading available.");
}

}  // namespace kx::qc
