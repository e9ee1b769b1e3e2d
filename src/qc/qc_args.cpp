// Option parsing of ZETQON: the option table, the two sources and the combination checks.
#include "qc/qc_args.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "params/cmdargs.hpp"
#include "qc/detail/qc_files.hpp"
#include "qc/detail/qc_options.hpp"
#include "util/atomic_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::qc {

namespace {

/// Every spelling of every row of the option table, its off spellings among them.
std::vector<std::string_view> table_names() {
    std::vector<std::string_view> v;
    for (const detail::qc_option_row& r : detail::kOptionRows) {
        for (std::string_view n : r.names)
            if (!n.empty()) v.push_back(n);
        if (!r.off.empty()) v.push_back(r.off);
    }
    return v;
}

const std::vector<std::string_view>& known_names() {
    static const std::vector<std::string_view> names = table_names();
    return names;
}

bool known_option(std::string_view w) {
    return std::find(known_names().begin(), known_names().end(), w) != known_names().end();
}

bool starts_with_dashes(std::string_view w) { return w.size() >= 2 && w[0] == '-' && w[1] == '-'; }

/// An input is read more than once (the checks, the count, the read): it must be a regular
/// file (or a link to one), not a pipe or a device.
bool regular_input(std::string_view file) { return io::file_kind(text::trim(file)) == io::FileKind::Regular; }
constexpr std::string_view kNotRegular = " : Not a regular file; a pipe or a device cannot be read more than once.";

ArgValues make_values(std::vector<std::string> words) {
    ArgValues a;
    a.status = static_cast<i4>(words.size());
    a.values.assign(words.size(), 0.0f);
    for (std::size_t i = 0; i < words.size(); ++i) {
        r4 v = 0;
        if (fio::read_list_str(words[i], v) == io::ReadStatus::Ok) a.values[i] = v;
    }
    a.words = std::move(words);
    return a;
}

/// The warning on the screen now, and kept for the log (not open yet).
void warn_unknown(qc_context& s, std::string_view word) {
    const std::string line = "   [Warning] Unknown option ignored: " + std::string(word);
    fio::write(io::STDOUT, "(A)", line);
    s.early_warnings.push_back(line);
}

/// Every field of every word, split at commas.
std::vector<std::string> fields_of(const ArgValues& a, std::vector<std::size_t>* owner = nullptr) {
    std::vector<std::string> out;
    for (std::size_t w = 0; w < a.words.size(); ++w) {
        const auto parts = text::split_words(a.words[w], " ,");
        for (auto p : parts) {
            out.emplace_back(p);
            if (owner) owner->push_back(w);
        }
    }
    return out;
}

bool read_integer(std::string_view word, i4& v) {
    int x = 0;
    fio::ListReader r(word);
    if (word.empty() || r.get(x) != io::ReadStatus::Ok || r.slashed()) return false;
    // the whole word must be the integer (a list read would stop at a comma or blank)
    const std::string_view t = text::strip(word);
    if (t.find_first_of(" ,/*") != std::string_view::npos) return false;
    v = x;
    return true;
}

bool read_real(std::string_view word, r4& v) {
    const std::string_view t = text::strip(word);
    if (t.empty() || t.find_first_of(" ,/*") != std::string_view::npos) return false;
    return fio::read_list_str(t, v) == io::ReadStatus::Ok;
}

r8 widen(r4 x) { return static_cast<r8>(x); }

/// The parser of one source over the option table.
class Kernel {
public:
    explicit Kernel(const ArgLookup& lookup) : lookup_(lookup) {}
    i4 count = 0;

    /// Looks up the spellings of a row in order (or its off spelling); false when none is
    /// present.
    bool find(detail::qc_option_key key) {
        const detail::qc_option_row& row = detail::kOptionRows[key.row];
        for (std::string_view n : key.off ? std::array<std::string_view, 3>{row.off} : row.names) {
            if (n.empty()) continue;
            ArgValues a = lookup_(n);
            if (a.status >= 0) {
                name_ = std::string(n);
                a_ = std::move(a);
                return true;
            }
        }
        return false;
    }
    const ArgValues& args() const { return a_; }
    bool has_value() const { return a_.status > 0; }
    const std::string& word() const { return a_.words.front(); }
    r4 value() const { return a_.values.front(); }

    [[noreturn]] void missing(std::string_view text) const { qc_error_stop(name_ + std::string(text)); }
    [[noreturn]] void bad(std::string_view w, std::string_view text) const {
        qc_error_stop(name_ + " " + std::string(w) + std::string(text));
    }
    void need_value(std::string_view missing_text) const {
        if (!has_value()) missing(missing_text);
    }
    /// The value as an integer, its fraction dropped; false when it is not a finite number
    /// within the range of i4 (NaN and the infinities among them).
    bool whole_value(i4& n) const {
        const r8 x = widen(value());
        if (!(x > -2147483649.0 && x < 2147483648.0)) return false;
        n = static_cast<i4>(x);
        return true;
    }
    void echo() {
        qc_echo_option(name_, a_.status, a_.words);
        ++count;
    }

    /// A file option: the name must exist.
    bool file(detail::qc_option_key names, std::string_view missing_text,
              std::string_view notfound_text, std::string& target, bool& given) {
        if (!find(names)) return false;
        need_value(missing_text);
        if (!io::exists(word())) bad(word(), notfound_text);
        if (!regular_input(word())) bad(word(), kNotRegular);
        target = word();
        given = true;
        echo();
        return true;
    }
    bool flag(detail::qc_option_key name, bool& target, bool v) {
        if (!find(name)) return false;
        target = v;
        echo();
        return true;
    }
    /// A real threshold with lo < x (or lo <= x) and x < hi (or x <= hi).
    template <class Ok>
    bool real(detail::qc_option_key names, std::string_view missing_text, std::string_view range_text,
              Ok ok, r8& target) {
        if (!find(names)) return false;
        need_value(missing_text);
        const r4 x = value();
        if (!std::isfinite(x) || !ok(x)) bad(word(), range_text);
        target = widen(x);
        echo();
        return true;
    }
    /// An integer list (chromosome numbers).
    void int_list(detail::qc_option_key name, Vec<i4>& list, i4& n) {
        if (!find(name)) return;
        need_value(" : No chromosome numbers supplied.");
        std::vector<std::size_t> owner;
        const auto fields = fields_of(a_, &owner);
        std::vector<i4> v;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            i4 x = 0;
            if (!read_integer(fields[k], x)) bad(a_.words[owner[k]], " : Invalid chromosome number. Integer value only.");
            v.push_back(x);
        }
        list = Vec<i4>::from(v);
        n = static_cast<i4>(v.size());
        echo();
    }
    template <std::size_t N>
    void flag_codes(detail::qc_option_key name, std::array<i4, N>& flags) {
        if (!find(name)) return;
        need_value(" : No flags supplied.");
        flags.fill(qc_false);
        std::vector<std::size_t> owner;
        const auto fields = fields_of(a_, &owner);
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (fields[k] == "all") {
                flags.fill(qc_true);
                continue;
            }
            i4 x = 0;
            if (!read_integer(fields[k], x))
                bad(a_.words[owner[k]], " : Invalid flag code. Integer values or \"all\" only.");
            if (x < 1 || x > static_cast<i4>(N))
                bad(a_.words[owner[k]],
                    " : Invalid flag code. The value should be >=1 and <=" + std::to_string(N));
            flags[static_cast<std::size_t>(x - 1)] = qc_true;
        }
        echo();
    }

private:
    const ArgLookup& lookup_;
    std::string name_;
    ArgValues a_;
};

}  // namespace

std::span<const std::string_view> qc_option_names() { return known_names(); }

// ---- sources ---------------------------------------------------------------------------------

ArgValues qc_get_arg(std::string_view option) {
    const int n = params::command_arg_count();
    for (int i = 1; i <= n; ++i) {
        if (text::strip(params::command_arg(i)) != text::strip(option)) continue;
        std::vector<std::string> words;
        for (int j = i + 1; j <= n; ++j) {
            const std::string w = params::command_arg(j);
            if (starts_with_dashes(w)) break;
            words.push_back(w);
        }
        return make_values(std::move(words));
    }
    return {};
}

ArgValues qc_get_arg_synonyms(std::span<const std::string_view> names) {
    for (auto n : names) {
        ArgValues a = qc_get_arg(n);
        if (a.status >= 0) return a;
    }
    return {};
}

ArgValues qc_script_getarg(std::string_view option, int script_channel) {
    if (!io::is_open(script_channel)) return {};
    io::rewind(script_channel);
    std::string line;
    while (detail::read_text_line(script_channel, line)) {
        const auto f = text::split_words(line, " ");
        if (f.empty() || f[0] != text::strip(option)) continue;
        return make_values(std::vector<std::string>(f.begin() + 1, f.end()));
    }
    return {};
}

void qc_echo_option(std::string_view option, i4 n, std::span<const std::string> words, i4 channel) {
    std::string line = "    " + std::string(text::strip(option));
    for (i4 i = 0; i < n && static_cast<std::size_t>(i) < words.size(); ++i)
        line.append(" ").append(text::strip(words[static_cast<std::size_t>(i)]));
    qc_message(line, 1, channel);
}

// ---- the option table ----------------------------------------------------------------------------

void QC_GET_CMDARG_KERNEL(qc_context& s, const ArgLookup& lookup, i4& count) {
    using detail::qc_option;
    Kernel k(lookup);
    k.file(qc_option("--marker"), " : No marker file supplied.", " : Marker file not found.", s.marker_file,
           s.marker_file_given);
    if (k.find(qc_option("--snpfile-header"))) {
        k.need_value(" : No value supplied.");
        i4 n = 0;
        if (!k.whole_value(n) || n <= 0) k.bad(k.word(), " : invalid value or out of range; header<1");
        s.marker_header_lines = n;
        k.echo();
    }
    if (k.file(qc_option("--xrefid"), " : No XrefID file supplied.", " : XrefID file not found.", s.xrefid_file,
               s.xrefid_file_given))
        s.pedigree_integer_ids = true;
    k.file(qc_option("--map"), " : No map file supplied.", " : Map file not found.", s.map_file,
           s.map_file_given);
    k.file(qc_option("--ffile"), " : No maf file supplied.", " : MAF file not found.", s.maf_file,
           s.maf_file_given);
    k.file(qc_option("--ped"), " : No pedigree file supplied.", " : Pedigree file not found.", s.pedigree_file,
           s.pedigree_file_given);
    k.file(qc_option("--qcfile"), " : No QC file supplied.", " : QC file not found.",
           s.status_input_file, s.status_file_given);
    if (k.find(qc_option("--qc"))) {
        k.need_value(" : No QC-items supplied.");
        s.qc_crm = s.qc_cra = s.qc_maf = s.qc_mono = s.qc_hwe = s.qc_par = false;
        for (const auto& f : fields_of(k.args())) {
            if (f == "crm") s.qc_crm = true;
            else if (f == "cra") s.qc_cra = true;
            else if (f == "maf") s.qc_maf = true;
            else if (f == "mono") s.qc_mono = true;
            else if (f == "hwe") s.qc_hwe = true;
            else if (f == "par") s.qc_par = true;
            else if (f == "h2gc") s.qc_h2gc = true;
            else if (f == "all") s.qc_crm = s.qc_cra = s.qc_maf = s.qc_mono = s.qc_hwe = true;
            else if (f == "dalc" || f == "Dalc" || f == "dalcrow" || f == "Dalcrow")
                s.qc_crm = s.qc_cra = s.qc_maf = s.qc_mono = true;
            else k.bad(f, " : unknown QC item");
        }
        k.echo();
    }
    if (k.find(qc_option("--no-qc"))) {
        s.qc_crm = s.qc_cra = s.qc_maf = s.qc_mono = s.qc_hwe = s.qc_par = s.qc_h2gc = false;
        k.echo();
    }
    const auto in_0_1 = [](r4 x) { return x > 0 && x <= 1; };
    const auto open_0_1 = [](r4 x) { return x > 0 && x < 1; };
    if (k.real(qc_option("--crm"), " : No call rate supplied.", " : invalid value or out of range; 0<crm<=1",
               in_0_1, s.crm_threshold))
        s.qc_crm = true;
    if (k.real(qc_option("--cra"), " : No call rate supplied.", " : invalid value or out of range; 0<cra<=1",
               in_0_1, s.cra_threshold))
        s.qc_cra = true;
    if (k.real(qc_option("--maf"), " : No value supplied.", " : invalid value or out of range; 0<maf<=0.5",
               [](r4 x) { return x > 0 && x <= 0.5f; }, s.maf_threshold))
        s.qc_maf = true;
    if (k.real(qc_option("--hwe"), " : No value supplied.", " : invalid value or out of range; 0<hwe",
               [](r4 x) { return x > 0; }, s.hwe_threshold))
        s.qc_hwe = true;
    if (k.real(qc_option("--hwep"), " : No value supplied.", " : invalid value or out of range; 0<hwep<1.0", open_0_1,
               s.hwe_p_threshold))
        s.qc_hwe = true;
    k.flag(qc_option("--trio"), s.trio, true);
    k.flag(qc_option("--no-trio"), s.trio, false);
    k.flag(qc_option("--duo"), s.trio, false);
    if (k.find(qc_option("--bound-h2gc"))) {
        k.need_value(" : No values supplied.");
        s.h2gc_bounds = {0.0, 0.0};
        std::size_t i = 0;
        for (const auto& f : fields_of(k.args())) {
            r4 x = 0;
            if (!read_real(f, x)) k.bad(f, " : invalid values for heritability");
            if (!(x > 0 && x < 1)) k.bad(k.word(), " : invalid value or out of range; 0<h2gc<1.0");
            if (i < 2) s.h2gc_bounds[i] = widen(x);
            ++i;
        }
        k.echo();
    }
    k.file(qc_option("--exclude-marker-list"), " : No marker-list file supplied.", " : Marker-list file not found.",
           s.exclude_marker_list_file, s.exclude_marker_list_given);
    k.file(qc_option("--exclude-animal-list"), " : No animal-list file supplied.", " : Animal-list file not found.",
           s.exclude_animal_list_file, s.exclude_animal_list_given);
    if (k.find(qc_option("--skip-marker-list"))) {
        k.need_value(" : No marker-list file supplied.");
        if (!io::exists(k.word())) k.bad(k.word(), " : Marker-list file not found.");
        if (!regular_input(k.word())) k.bad(k.word(), kNotRegular);
        if (s.exclude_marker_list_given && k.word() == s.exclude_marker_list_file)
            k.bad(k.word(), " : Same as the \"excluded marker\" file.");
        s.skip_marker_list_file = k.word();
        s.skip_marker_list_given = true;
        k.echo();
    }
    if (k.find(qc_option("--skip-animal-list"))) {
        k.need_value(" : No animal-list file supplied.");
        if (!io::exists(k.word())) k.bad(k.word(), " : Animal-list file not found.");
        if (!regular_input(k.word())) k.bad(k.word(), kNotRegular);
        if (s.exclude_animal_list_given && k.word() == s.exclude_animal_list_file)
            k.bad(k.word(), " : Same as the \"excluded animal\" file.");
        s.skip_animal_list_file = k.word();
        s.skip_animal_list_given = true;
        k.echo();
    }
    k.flag(qc_option("--remove-markers"), s.remove_markers, true);
    k.flag(qc_option("--no-remove-markers"), s.remove_markers, false);
    k.flag(qc_option("--remove-animals"), s.remove_animals, true);
    k.flag(qc_option("--no-remove-animals"), s.remove_animals, false);
    if (k.find(qc_option("--check-identity"))) {
        s.check_identity = true;
        if (k.has_value()) {
            if (!io::exists(k.word())) k.bad(k.word(), " : Marker file not found.");
            if (!regular_input(k.word())) k.bad(k.word(), kNotRegular);
            s.identity_marker_file = k.word();
        }
        k.echo();
    }
    k.real(qc_option("--threshold-identity"), " : No value supplied.",
           " : invalid value or out of range; 0<threshold<1", open_0_1, s.identity_threshold);
    if (k.find(qc_option("--num-markers-identity"))) {
        k.need_value(" : No value supplied.");
        i4 n = 0;
        if (!k.whole_value(n) || n < 0) k.bad(k.word(), " : invalid value or out of range; 0<=N");
        s.identity_random_markers = n;
        k.echo();
    }
    {
        bool given = false;
        if (k.file(qc_option("--subset-file-identity"), " : No file name supplied.",
                   " : Subset-marker file not found.", s.identity_subset_file, given))
            s.identity_subset_mode = "file";
    }
    k.flag(qc_option("--save-markers-identity"), s.save_identity_markers, true);
    k.flag(qc_option("--check-format"), s.check_format, true);
    k.flag(qc_option("--no-check-format"), s.check_format, false);
    k.flag(qc_option("--outcallrate"), s.out_call_rate, true);
    if (k.find(qc_option("--number_parent_progeny_evaluations"))) {
        k.need_value(" : No value supplied.");
        i4 n = 0;
        if (!k.whole_value(n) || n <= 0)
            k.bad(k.word(), " : invalid value or out of range; 0<number_parent_progeny_evaluations");
        s.min_parent_progeny_pairs = n;
        k.echo();
    }
    k.real(qc_option("--exclusion_threshold"), " : No value supplied.",
           " : invalid value or out of range; 0<exclusion_threashold<1.0", open_0_1, s.exclusion_threshold);
    k.real(qc_option("--exclusion_threshold_snp"), " : No value supplied.",
           " : invalid value or out of range; 0<exclusion_threashold_snp<1.0", open_0_1, s.exclusion_threshold_snp);
    if (k.find(qc_option("--outparent_progeny"))) {
        s.out_parent_progeny = true;
        k.echo();
    }
    if (k.find(qc_option("--out_snp_exclusion_error_rate"))) {
        s.out_snp_error_rate = true;
        k.echo();
    }
    k.int_list(qc_option("--sex-chr"), s.sex_chromosomes, s.n_sex_chromosomes);
    k.int_list(qc_option("--exclude-chr"), s.exclude_chromosomes, s.n_exclude_chromosomes);
    k.int_list(qc_option("--skip-chr"), s.skip_chromosomes, s.n_skip_chromosomes);
    k.flag(qc_option("--halt-on-warning"), s.halt_on_warning, true);
    k.flag(qc_option("--fastread"), s.fast_read, true);
    if (k.find(qc_option("--marker-storage"))) {
        k.need_value(" : No storage type specified.");
        const std::string& w = k.word();
        if (w == "pack") s.storage = "pack32";
        else if (w == "int") s.storage = "int8";
        else if (w == "real") s.storage = "real64";
        else qc_error_stop(w + " : Illegal stotage type.");
        k.echo();
    }
    if (k.find(qc_option("--num-threads"))) {
        k.need_value(" : No threads supplied.");
        const std::string w(text::strip(k.word()));
        const std::string_view w3 = std::string_view(w).substr(0, std::min<std::size_t>(3, w.size()));
        i4 n = 0;
        if (w3 == "all" || w3 == "max")
            s.num_threads = std::max(omp_get_max_threads(), 1);
        else if (read_integer(w, n) && n >= 1)
            s.num_threads = n;
        else
            k.bad(k.word(), " : the number of threads invalid.");
        k.echo();
    }
    if (k.find(qc_option("--gzip-level"))) {
        k.need_value(" : No level supplied.");
        i4 n = 0;
        if (!read_integer(k.word(), n) || n < 0 || n > 9) k.bad(k.word(), " : the invalid level.");
        s.gzip_level = n;
        k.echo();
    }
    if (k.find(qc_option("--ped-depth"))) {
        k.need_value(" : No pedigree depth supplied.");
        i4 n = 0;
        if (text::strip(k.word()) == "all")
            n = 0;
        else if (!read_integer(k.word(), n))
            k.bad(k.word(), " : Pedigree depth invalid.");
        s.pedigree_depth = n == 0 ? 2147483647 : n;
        k.echo();
    }
    if (k.find(qc_option("--ped-position"))) {
        k.need_value(" : No positions supplied.");
        std::vector<i4> v;
        for (const auto& f : fields_of(k.args())) {
            i4 x = 0;
            if (!read_integer(f, x)) k.bad(f, " : invalid position specifi" "cation.");
            v.push_back(x);
        }
        if (v.size() < 3) k.missing(" : three positions must be specified.");
        if (v[0] == v[1] || v[0] == v[2] || v[1] == v[2]) k.missing(" : all positions should be different.");
        s.pedigree_columns = {v[0], v[1], v[2]};
        k.echo();
    }
    if (k.find(qc_option("--upg"))) {
        k.need_value(" : No UPG definition supplied.");
        const std::string w = k.word().substr(0, std::min<std::size_t>(10, k.word().size()));
        if (w != "zero" && w != "zero+negat" && w != "negative")
            qc_error_stop(k.word() + " : invalid keyword for UPG definition.");
        s.upg_rule = w;
        k.echo();
    }
    if (k.find(qc_option("--save-log"))) {
        k.need_value(" : No name of log file supplied.");
        s.log_file = k.word();
        k.echo();
    }
    if (k.find(qc_option("--no-save-log"))) {
        s.log_channel = -1;
        s.log_file.clear();
        k.echo();
    }
    if (k.find(qc_option("--save-status"))) {
        k.need_value(" : No name of status file supplied.");
        s.save_status = true;
        s.status_file = k.word();
        k.echo();
    }
    if (k.find(qc_option("--no-save-status"))) {
        s.save_status = false;
        s.status_file.clear();
        k.echo();
    }
    if (k.find(qc_option("--save-clean"))) {
        s.save_clean = true;
        if (k.has_value()) {
            if (text::strip(k.word()).empty())
                qc_error_stop("--save-clean \"" + k.word() + "\" : empty suffix not allowed.");
            s.clean_suffix = k.word();
        }
        k.echo();
    }
    k.flag(qc_option("--no-save-clean"), s.save_clean, false);
    k.flag_codes(qc_option("--cleanup-marker-flags"), s.cleanup_marker_flags);
    k.flag_codes(qc_option("--cleanup-animal-flags"), s.cleanup_animal_flags);
    if (k.find(qc_option("--dry-run"))) {
        s.dry_run = true;
        s.log_channel = -1;
        k.echo();
    }
    if (k.find(qc_option("--debug"))) {
        k.need_value(" : No debug level supplied.");
        i4 n = 0;
        if (!read_integer(k.word(), n)) k.bad(k.word(), " : invalid debug level.");
        s.debug_level = n;
        k.echo();
    }
    count = k.count;
}

// ---- the two sources ----------------------------------------------------------------------------

void qc_get_cmdarg(qc_context& s) {
    using detail::qc_option;
    const auto on_command_line = [](detail::qc_option_key key) { return qc_get_arg(detail::qc_option_name(key)); };
    if (on_command_line(qc_option("--help")).status >= 0) {
        qc_show_help(s, false);
        kx::stop_ok();
    }
    if (on_command_line(qc_option("--long-help")).status >= 0) {
        qc_show_help(s, true);
        kx::stop_ok();
    }
    if (on_command_line(qc_option("--version")).status >= 0) {
        qc_show_version();
        kx::stop_ok();
    }
    const ArgValues script = on_command_line(qc_option("--script"));
    if (script.status == 0) qc_error_stop("--script : No script file supplied.");
    if (script.status > 0) {
        const std::string& name = script.words.front();
        if (!io::exists(name)) qc_error_stop("--script " + name + " : Script file not found.");
        if (!regular_input(name)) qc_error_stop("--script " + name + std::string(kNotRegular));
        io::Unit u = detail::open_input(name);
        if (!u) qc_error_stop("--script " + name + " : Script file not opened correctly.");
        s.script_file = name;
        fio::write(io::STDOUT, "(A,A)", "Options from the script file: ", name);
        const int ch = u.get();
        i4 count = 0;
        QC_GET_CMDARG_KERNEL(s, [ch](std::string_view opt) { return qc_script_getarg(opt, ch); }, count);
        // Words of the script that name no option.
        io::rewind(ch);
        std::string line;
        while (detail::read_text_line(ch, line)) {
            const auto f = text::split_words(line, " ");
            if (!f.empty() && starts_with_dashes(f[0]) && !known_option(f[0]))
                warn_unknown(s, f[0]);
        }
        if (count > 0) {
            fio::write(io::STDOUT, "(A)", "The above options may be overwritten by the command-line options.");
            fio::write(io::STDOUT, "(A)", "");
        }
        u.close();
    }
    fio::write(io::STDOUT, "(A)", "Options from the command-line:");
    i4 count = 0;
    QC_GET_CMDARG_KERNEL(s, [](std::string_view opt) { return qc_get_arg(opt); }, count);
    for (int i = 1; i <= params::command_arg_count(); ++i) {
        const std::string w = params::command_arg(i);
        if (starts_with_dashes(w) && !known_option(w)) warn_unknown(s, w);
    }
    if (count == 0) {
        fio::write(io::STDOUT, "(A)", "    No options specified.");
        fio::write(io::STDOUT, "(A)", "");
    }
}

namespace {

std::string trimmed(const std::string& t) { return std::string(text::trim(t)); }

/// A file of the run with the option (or the output's role) that names it.
struct RunFile {
    std::string option, name;
};

/// The inputs of the run.
std::vector<RunFile> run_inputs(const qc_context& s) {
    std::vector<RunFile> v;
    const auto add = [&](bool given, std::string_view option, const std::string& name) {
        if (given && !trimmed(name).empty()) v.push_back({std::string(option), trimmed(name)});
    };
    add(s.marker_file_given, "--snpfile", s.marker_file);
    add(s.xrefid_file_given, "--xrefid", s.xrefid_file);
    add(s.map_file_given, "--mapfile", s.map_file);
    add(s.maf_file_given, "--maffile", s.maf_file);
    add(s.pedigree_file_given, "--pedfile", s.pedigree_file);
    add(s.status_file_given, "--statfile", s.status_input_file);
    add(s.exclude_marker_list_given, "--exclude-marker-list", s.exclude_marker_list_file);
    add(s.exclude_animal_list_given, "--exclude-animal-list", s.exclude_animal_list_file);
    add(s.skip_marker_list_given, "--skip-marker-list", s.skip_marker_list_file);
    add(s.skip_animal_list_given, "--skip-animal-list", s.skip_animal_list_file);
    add(s.check_identity, "--check-identity", s.identity_marker_file);
    add(s.identity_subset_mode == "file", "--subset-file-identity", s.identity_subset_file);
    add(true, "--script", s.script_file);
    return v;
}

/// An output of the run with the option (or the output's role) that names it; made: this run
/// writes it (or, for the identity result, removes an older one).
struct RunOutput {
    std::string option, name;
    bool made = false;
};

/// Every output the run may write, derived names included: the outputs of a checking run
/// whatever its data and switches (none of them may replace an input), each marked made when
/// the run with these options writes it.  A dry run makes none.
std::vector<RunOutput> run_outputs(const qc_context& s) {
    std::vector<RunOutput> v;
    const auto add = [&](bool may, bool made, std::string_view option, std::string_view name) {
        const std::string n = trimmed(std::string(name));
        if (may && !n.empty()) v.push_back({std::string(option), n, made && !s.dry_run});
    };
    const bool checking = s.marker_file_given && !s.status_file_given;
    const bool parents = s.pedigree_file_given && s.qc_par;
    const bool log = s.log_channel > 0 && !s.dry_run;
    add(log, log, "--save-log", s.log_file);
    add(checking && s.save_status, true, "--save-status", s.status_file);
    for (const std::string* f : {&s.clean_marker_file, &s.removed_markers_file, &s.removed_animals_file,
                                 &s.clean_map_file, &s.clean_xrefid_file})
        add(s.save_clean, s.marker_file_given, "--save-clean", *f);
    add(checking && s.check_identity, true, "--check-identity", s.identity_file);
    add(checking && s.check_identity && s.save_identity_markers,
        s.identity_subset_mode == "file" || s.identity_random_markers > 0, "--save-markers-identity",
        detail::kIdentityMarkersFile);
    const std::string_view result = "the result file";
    add(checking, !s.maf_file_given, result, s.freq_file);  // a MAF file replaces the counted frequencies
    add(checking, true, result, s.hwe_file);
    add(checking, true, result, s.recalc_freq_file);
    add(checking, s.out_call_rate, result, s.marker_call_rate_file);
    add(checking, s.out_call_rate, result, s.animal_call_rate_file);
    add(checking, true, result, s.low_call_rate_file);
    add(checking, parents && s.out_snp_error_rate, result, s.snp_error_rate_file);
    add(checking, parents, result, s.conflicts_file);
    add(checking, parents && s.out_parent_progeny, result, s.conflicts_all_file);
    add(checking && s.pedigree_file_given, s.qc_h2gc, result, s.h2gc_file);
    // The factorization of the heritability test leaves the solver's ordering file.
    add(checking && s.pedigree_file_given, s.qc_h2gc, "the ordering file", "dorvikm.ord");
    add(s.pedigree_file_given && !s.status_file_given, true, "the pedigree-loop file", s.dot_file);
    return v;
}

/// A name that is a device, a pipe or the process's own standard output or error: written in
/// place, not replaced, so that two outputs may share it (/dev/null, say).
bool shared_in_place(const std::string& name) {
    return io::file_kind(name) == io::FileKind::Special || io::standard_stream(name) != 0;
}

}  // namespace

void qc_check_output_names(const qc_context& s) {
    const std::vector<RunOutput> out = run_outputs(s);
    const std::vector<RunFile> in = run_inputs(s);
    for (const RunOutput& o : out)
        for (const RunFile& i : in)
            if (io::same_file(o.name, i.name))
                qc_error_stop(o.option + " " + o.name + " : Same file as the input of " + i.option + " " + i.name +
                              "; an output must not replace an input.");
    for (std::size_t b = 0; b < out.size(); ++b) {
        if (!out[b].made || shared_in_place(out[b].name)) continue;
        for (std::size_t a = 0; a < b; ++a)
            if (out[a].made && io::same_file(out[a].name, out[b].name))
                qc_error_stop(out[b].option + " " + out[b].name + " : Same file as the output of " + out[a].option +
                              " " + out[a].name + "; two outputs must not share a file.");
    }
}

void qc_check_cmdarg(qc_context& s) {
    if (!s.pedigree_file_given && !s.marker_file_given) qc_error_stop("No pedigree nor marker files are specified.");
    if (s.status_file_given && !s.marker_file_given) qc_error_stop("No marker files is specified.");
    if (s.n_exclude_chromosomes > 0 && !s.map_file_given && !s.status_file_given)
        qc_error_stop("Map file is not supplied but it is required to exclude the markers on specific chromosomes.");
    if (s.qc_h2gc && !s.pedigree_file_given)
        qc_error_stop("No pedigree files is specified for testing heritability of gene content (h2gc).");
    if (s.identity_subset_mode == "file" && s.identity_random_markers > 0)
        qc_error_stop(
            "The subset of markers should be defined either by file or by random sampling. Must not use both.");
    if (s.save_clean) {
        const std::string suffix = trimmed(s.clean_suffix);
        if (s.marker_file_given) {
            const std::string m = trimmed(s.marker_file);
            if (m.size() > 3 && m.ends_with(".gz"))
                s.clean_marker_file = m.substr(0, m.size() - 3) + suffix + ".gz";
            else
                s.clean_marker_file = m + suffix;
            s.removed_markers_file = m + "_SNPs_removed";
            s.removed_animals_file = m + "_Animals_removed";
        }
        if (s.map_file_given) s.clean_map_file = trimmed(s.map_file) + suffix;
        if (s.xrefid_file_given) s.clean_xrefid_file = trimmed(s.xrefid_file) + suffix;
    }
    qc_check_output_names(s);
    if (s.status_file_given) {
        fio::write(io::STDOUT, "(A)", "NOTE: The option --qcfile is specified. All quality-control will be skipped.");
        fio::write(io::STDOUT, "(A)", "      Just read the QC file and write clean files.");
    }
}

}  // namespace kx::qc
