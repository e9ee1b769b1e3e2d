// The genomic option reader: look-ups, the forms of keys, the genotype source, the fixed
// reading order and the end of reading (overrides, summaries and checks).
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "genomic/grm/detail/option_table.hpp"
#include "genomic/grm/grm.hpp"
#include "params/params.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm {

namespace detail {

namespace {
// word() returns a reference, so an index outside the list needs an object that outlives the call.
const std::string kBlank;
constexpr std::size_t kValues = 150, kPairValues = 10, kWordLength = 100;
}  // namespace

// Counts from 1, so word(1) is w[0]. Index 0 and indexes past the end give the blank word, which
// lets callers ask for a value without testing the count first.
const std::string& key_hit::word(std::size_t i) const { return i >= 1 && i <= w.size() ? w[i - 1] : kBlank; }

// A negative count stands for a key that is not set, 0 for a key without values. The lists are
// filled up front because the look-up writes into them.
key_hit look_up(std::string_view key) {
    key_hit h{key, -1, std::vector<r4>(kValues, 0.0f), std::vector<std::string>(kValues)};
    h.count = params::get_option(key, h.x, h.w, false, kWordLength);
    return h;
}

// For keys with two spellings. Setting both stops the run inside genomic_option_pair, so a hit
// always comes from one spelling.
key_hit look_up_pair(std::string_view key, std::string_view key2) {
    key_hit h{key, -1, std::vector<r4>(kPairValues, 0.0f), std::vector<std::string>(kPairValues)};
    genomic_option_pair(key, key2, h.count, h.x, h.w);
    return h;
}

// Strict form: a blank word, or one longer than ten characters, is refused before it is read.
// 2147483647 just fits, while -2147483648 has eleven characters and fails. On failure v keeps its
// old value.
bool int_of_word(std::string_view w, i4& v) {
    if (w.size() > 10 || w.find_first_not_of(' ') == std::string_view::npos) return false;
    long long x = 0;
    if (fio::read_int_field(w, x) != io::ReadStatus::Ok || x < INT32_MIN || x > INT32_MAX) return false;
    v = static_cast<i4>(x);
    return true;
}

// The readers below count on this ending the run, since they go on to return their value straight
// after calling it.
void not_a_number(const key_hit& h, std::string_view word) {
    refuse(("ERROR: OPTION " + std::string(h.key) + ": the value \"" + std::string(word) +
                          "\" is not a number this option can take"));
}

i4 int_word(const key_hit& h, std::size_t i) {
    i4 v = 0;
    if (!int_of_word(h.word(i), v)) not_a_number(h, h.word(i));
    return v;
}

// Differs from int_word in reading by list-directed rules and without the limit of ten characters;
// the 32-bit range is still enforced before narrowing.
i4 int_free(const key_hit& h, std::size_t i) {
    long long v = 0;
    if (fio::read_list_str(h.word(i), v) != io::ReadStatus::Ok || v < INT32_MIN || v > INT32_MAX)
        not_a_number(h, h.word(i));
    return static_cast<i4>(v);
}

// Infinity and NaN can be read as reals, so they are refused separately here.
r8 real_free(const key_hit& h, std::size_t i) {
    r8 v = 0;
    if (fio::read_list_str(h.word(i), v) != io::ReadStatus::Ok || !std::isfinite(v)) not_a_number(h, h.word(i));
    return v;
}

// Starts from the single-precision value, so 2.7 gives 2 and -2.7 gives -2. Whole numbers above
// 16777216 may already have been rounded in that form.
i4 int_value(const key_hit& h, std::size_t i) {
    const r4 x = h.value(i);
    // Truncation toward zero; what the 32-bit range cannot hold is refused.
    if (!(x > -2147483904.0f && x < 2147483648.0f)) not_a_number(h, h.word(i));
    return static_cast<i4>(x);
}

std::string program_name(const option_targets& t) {
    return std::string(text::trim(text::adjustl(t.opt.run.program)));
}

void refuse(std::string_view message) { stop(fio::list_text(message)); }

// Joins the lines into one message before stopping, because a stop for the first line would lose
// the rest.
void refuse_lines(std::initializer_list<std::string_view> lines) {
    std::string all;
    for (std::string_view l : lines) {
        if (!all.empty()) all += '\n';
        all += fio::list_text(l);
    }
    stop(all);
}

// The pointers go into the tables themselves and key_index keeps them for the whole run, so the
// tables must live that long.
std::vector<const option_key*> all_keys() {
    std::vector<const option_key*> all;
    for (auto table : {input_keys(), g_keys(), qc_keys(), snp_keys()})
        for (const option_key& k : table) all.push_back(&k);
    return all;
}

// Keys whose place is 0 or less are left out and must be handled elsewhere. The sort is not
// stable, so two keys with the same place come in no fixed order; where one key depends on another
// their places must differ.
std::vector<const option_key*> reading_order() {
    std::vector<const option_key*> order;
    for (const option_key* k : all_keys())
        if (k->place.read > 0) order.push_back(k);
    std::sort(order.begin(), order.end(),
              [](const option_key* a, const option_key* b) { return a->place.read < b->place.read; });
    return order;
}

// Looks a key up, stores its value, echoes it and then runs its hook, in that order. An early
// return skips the echo and the hook as well, so a key that is absent or lacks a value it needs
// leaves no trace. The hit is returned in all cases.
key_hit apply_key(option_targets& t, const option_key& k) {
    key_hit h = k.key2.empty() ? look_up(k.key) : look_up_pair(k.key, k.key2);
    if (!h.present()) return h;
    const field f = k.where ? k.where(t) : field{};
    const bool target = k.where != nullptr;
    switch (k.f) {
    // Being present is enough here, whatever values follow. A custom key may have no target and
    // leave its work to the hook.
    case form::flag:
    case form::custom:
        if (target) *std::get<bool*>(f) = true;
        break;
    // These are only looked up: nothing is stored, echoed or passed to a hook.
    case form::source:
    case form::unread:
        return h;
    // Takes effect only when the key stands alone; with values after it the setting is left as it
    // was.
    case form::bare:
        if (h.count != 0) return h;
        if (target) *std::get<bool*>(f) = true;
        break;
    // Only the exact word 0 switches off; a key without values, or with another word such as 1,
    // switches on. The target is used without a test, so a table entry of this form needs a where.
    case form::flag01:
        *std::get<bool*>(f) = !(h.count >= 1 && h.word(1) == "0");
        break;
    // The pointer type that where returns must match the form, since std::get throws on another
    // alternative. The form value stores nothing even with a target and relies on the hook.
    case form::integer:
    case form::int_value:
    case form::real:
    case form::file:
    case form::value:
        if (h.count < 1) return h;
        if (!target) break;
        if (k.f == form::integer) *std::get<i4*>(f) = int_word(h, 1);
        if (k.f == form::int_value) *std::get<i4*>(f) = int_value(h, 1);
        if (k.f == form::real) *std::get<r8*>(f) = real_value(h, 1);
        if (k.f == form::file) *std::get<std::string*>(f) = h.word(1);
        break;
    }
    if (k.e == echo::text) say(k.text);
    // Prints through the target pointer after the store, so the echo shows the value in use. An
    // entry with this echo therefore needs a where.
    if (k.e == echo::text_value) std::visit([&](auto* p) { say(k.text, *p); }, f);
    // The hook comes last so that it can read the stored value and correct it or derive other
    // settings from it.
    if (k.then) k.then(t, h);
    return h;
}

}  // namespace detail

// Both spellings are read into lists of their own, so the one that is not set cannot overwrite the
// values of the other. Two set keys stop the run, even if their values agree. With neither set,
// count is -1 and values and words stay as the caller left them.
void genomic_option_pair(std::string_view key1, std::string_view key2, i4& count, std::span<r4> values,
                         std::span<std::string> words) {
    count = -1;
    std::vector<r4> x1(values.size()), x2(values.size());
    std::vector<std::string> w1(words.size()), w2(words.size());
    const int n1 = params::get_option(key1, x1, w1, false, 100);
    const int n2 = params::get_option(key2, x2, w2, false, 100);
    if (n1 >= 0 && n2 >= 0)
        stop(fio::list_text("Both options were set " + std::string(key1) + " and " + std::string(key2)));
    if (n1 < 0 && n2 < 0) return;
    count = n1 >= 0 ? n1 : n2;
    std::copy(n1 >= 0 ? x1.begin() : x2.begin(), n1 >= 0 ? x1.end() : x2.end(), values.begin());
    std::copy(n1 >= 0 ? w1.begin() : w2.begin(), n1 >= 0 ? w1.end() : w2.end(), words.begin());
}

namespace {

using namespace detail;

/// Every key of the tables by its first spelling.
const std::unordered_map<std::string_view, const option_key*>& key_index() {
    // Built on the first call and kept. emplace keeps the earlier entry if a spelling occurs
    // twice, so the order of tables in all_keys decides which one wins.
    static const auto index = [] {
        std::unordered_map<std::string_view, const option_key*> m;
        for (const option_key* k : all_keys()) m.emplace(k->key, k);
        return m;
    }();
    return index;
}

// Meant for names written in the code: a name missing from the tables throws std::out_of_range
// instead of being reported as a bad option.
const option_key& key(std::string_view name) { return *key_index().at(name); }

/// Step 2 of the reader: these start from their defaults on every call.
void reset_defaults(option_targets& t) {
    // A field-by-field reset, not a fresh object: settings that are not listed, such as a22i.debug
    // or the input file names, keep what the caller brought in. A new option that must not carry
    // over from an earlier call has to be added here.
    const genomic_options d;
    genomic_options& o = t.opt;
    qc_options& q = o.qc;
    q.thrStopCorAG = d.qc.thrStopCorAG;
    q.thrCorAG = d.qc.thrCorAG;
    q.thrWarnCorAG = d.qc.thrWarnCorAG;
    q.use_callrate = q.use_callrateAnim = q.monomorphic = true;
    q.minfreq = d.qc.minfreq;
    q.callrate = d.qc.callrate;
    q.callrateAnim = d.qc.callrateAnim;
    q.exclusion_threshold = d.qc.exclusion_threshold;
    q.exclusion_threshold_snp = d.qc.exclusion_threshold_snp;
    q.exclusion_threshold_nb = d.qc.exclusion_threshold_nb;
    q.hwe = d.qc.hwe;
    q.high_correlation_range = d.qc.high_correlation_range;
    q.high_correlation_share = d.qc.high_correlation_share;
    // Only make is set; read and save of these matrices are left as they were. Keys and the
    // summaries at the end of reading then switch off what is not wanted.
    for (matrix_id m : {matrix_id::G, matrix_id::Gi, matrix_id::A22, matrix_id::A22i, matrix_id::GimA22i})
        t.desc[m].make = true;
    o.run.read_genotype_file = true;
    o.files.ldense_bin = true;
    o.files.matrix_file_mode = d.files.matrix_file_mode;
    o.files.lbin = true;
    o.files.lsave_stream = false;
    g_options& g = o.g;
    g.tunedG_first = g.tunedG_snp_effects = g.tuned = true;
    o.snp.dgv = false;
    g.alpha = d.g.alpha;
    g.beta = d.g.beta;
    g.gamma = d.g.gamma;
    g.delta = d.g.delta;
    g.tau = d.g.tau;
    g.omega = d.g.omega;
    g.bandwidth = d.g.bandwidth;
    g.freq_center = d.g.freq_center;
    g.freq_scale = d.g.freq_scale;
    g.whichfreq = d.g.whichfreq;
    g.whichfreqScale = d.g.whichfreqScale;
    g.tunedG = d.g.tunedG;
    g.whichScale = d.g.whichScale;
    g.wGimA22i = d.g.wGimA22i;
    g.wGi = d.g.wGi;
    g.wA22i = d.g.wA22i;
    o.a22i.seeds = xorshift128_seed_array();
}

/// The genotype source; false when none is given.
bool genotype_source(option_targets& t, const key_hit& snp, const key_hit& ped, const key_hit& bed) {
    // Takes the first source with a value, which is unambiguous because the caller has already
    // refused two at once. It must run before the other keys are applied, so that they can still
    // change what is set here.
    input_options& in = t.opt.input;
    const key_hit* src = nullptr;
    if (snp.count >= 1) {
        src = &snp;
        in.snp_file = snp.word(1);
    } else if (ped.count >= 1) {
        src = &ped;
        in.plink_text = true;
        in.plink_file = ped.word(1);
        // PLINK sources are given as a stem: geno becomes geno.ped here and geno.bed in the binary
        // case.
        in.snp_file = std::string(text::trim(in.plink_file)) + ".ped";
    } else if (bed.count >= 1) {
        src = &bed;
        in.plink_binary = true;
        in.plink_bfile = bed.word(1);
        in.snp_file = std::string(text::trim(in.plink_bfile)) + ".bed";
    } else {
        return false;
    }
    fio::print();
    say(" Options read from parameter file for genomic");
    say(src == &snp ? " * SNP format: KORVANE standard (text)"
                    : src == &ped ? " * SNP format: PLINK ped (text)" : " * SNP format: PLINK bed (binary)");
    // A second word names the cross-reference file only when there are exactly two values.
    // Otherwise the name is derived from the genotype file: geno.ped gives geno.ped_XrefID.
    in.xref_file = src->count == 2 ? src->word(2) : std::string(text::trim(in.snp_file)) + "_XrefID";
    say(" * SNP file: ", std::string(text::trim(in.snp_file)));
    say(" * SNP Xref file: ", std::string(text::trim(in.xref_file)));
    t.opt.run.genomic_data = true;
    t.opt.run.whichH = 3;
    return true;
}

// ---- the end of reading ----------------------------------------------------------------------

void apy_summary(option_targets& t) {
    // State 1 is the full form and state 2 the block form; another state is refused. The block
    // form replaces the usual matrices, so it checks the options it depends on first and then
    // clears their flags.
    apy_options& a = t.opt.apy;
    matrix_descriptors& d = t.desc;
    say(" *** Summary for the Apy option:");
    if (t.apy.state == 1) {
        a.full = true;
        a.block = false;
        say("   -- create/read full Apy-Gi");
        if (d.desc_ApyGi.read || d.desc_ApyGi.save)
            refuse("ERROR: readApyGInverse/saveApyGInverse should be combined with \"apy 2\" option.");
        if (d.desc_Gi.read)
            refuse("ERROR: Remove \"OPTION apy\" when you read G-inverse with \"OPTION readGInverse\".");
    } else if (t.apy.state == 2) {
        a.full = false;
        a.block = true;
        t.opt.run.whichH = 7;
        if (t.opt.a22i.noA22directinv <= 0)
            refuse("ERROR: \"OPTION apy 2\" must be combined with \"OPTION noA22directinv\".");
        if (!t.opt.qc.no_quality_control)
            refuse_lines({"ERROR: \"OPTION apy 2\" must be combined with \"OPTION no_quality_control\",",
                          "       i.e. snp data should be cleaned prior to this analysis."});
        // Has to be tested before the loops below clear these flags; afterwards the condition
        // would hold for every run.
        if (!d.desc_Gi.make && !d.desc_A22i.make) {
            say("NOTE: This program will stop after creating Apy-G because of options");
            say("      \"createGInverse 0\" and \"createA22Inverse 0\".");
            t.opt.run.stop_after_apy_g = true;
        }
        // Neither made nor read in the block form. The summary that follows in end_of_reading sees
        // G.make as false here and, without debug, therefore drops A22 too.
        for (matrix_id m : {matrix_id::G, matrix_id::A22, matrix_id::Gi, matrix_id::A22i, matrix_id::GimA22i})
            d[m].make = d[m].read = false;
        for (matrix_id m : {matrix_id::A22, matrix_id::A22i, matrix_id::GimA22i}) d[m].save = false;
        // Reading a finished block makes the genotypes unnecessary, so both reading the SNP file
        // and making the block are switched off together.
        if (d.desc_ApyGi.read) {
            say("   -- read block Apy-Gi (skip reading a SNP file)");
            t.opt.run.read_genotype_file = false;
            d.desc_ApyGi.make = false;
        } else {
            say("   -- create block Apy-Gi from SNP data");
        }
        say("   -- no quality control for SNP genotypes");
    } else {
        refuse("ERROR: invalid APY type");
    }
}

// Decides which of A22, its inverse and the difference matrix remain when the inverse is not
// formed directly. It overrides flags set by keys, and it needs G.make in its final state, which
// is why it runs after apy_summary.
void no_a22_direct_inv_summary(option_targets& t) {
    matrix_descriptors& d = t.desc;
    const a22i_options& a = t.opt.a22i;
    t.opt.run.whichH = 7;
    if (t.opt.g.omega < 0) refuse("ERROR: Omega should be 0 or positive value in noA22directinv");
    const std::string p = program_name(t);
    bool supported = false;
    // The whole trimmed name must match, including case; a longer name that merely begins with one
    // of these is not supported.
    for (std::string_view name :
         {"vendaliod", "vendaliod2", "dalcrow", "brevint", "cvendaliod2", "vendalmbe2", "cvendalmbe2"})
        supported = supported || p == name;
    if (!supported)
        refuse_lines({"ERROR: The \"noA22directinv\" option is not supported in this program.",
                      "       Please remove the option from the parameter file."});
    say(" *** Summary for the noA22directinv option:");
    // Comes before the A22 decisions because they look at G.make: with G switched off and no
    // debug, A22 is dropped as well.
    if (a.benchmark) {
        say("   -- benchmark ON: no SNP, G, Gi");
        t.opt.run.read_genotype_file = false;
        d.desc_G.make = d.desc_G.read = d.desc_Gi.make = d.desc_Gi.read = false;
    } else {
        say("   -- create/read G & Gi");
    }
    // Debug keeps the inverse for comparison. Reading the inverse has priority, and A22 then
    // matters only if G is made; failing that, the inverse is made from an A22 that is read or
    // made.
    if (a.debug) {
        if (d.desc_A22i.read) {
            if (d.desc_G.make && d.desc_A22.read) {
                say("   -- debug ON: read A22 (for G) and read A22i");
                d.desc_A22.make = false;
            } else if (d.desc_G.make) {
                say("   -- debug ON: create A22 (for G) and read A22i");
                d.desc_A22.make = true;
            } else {
                say("   -- debug ON: no A22 and read A22i");
                d.desc_A22.make = false;
            }
            d.desc_A22i.make = false;
        } else if (d.desc_A22.read) {
            say("   -- debug ON: read A22, create A22i");
            d.desc_A22.make = false;
            d.desc_A22i.make = true;
        } else {
            say("   -- debug ON: create A22 & A22i");
            d.desc_A22.make = d.desc_A22i.make = true;
        }
    } else {
        // Without debug A22 serves only to make G, so it is read or made just when G is made, and
        // its inverse is switched off in each case.
        say("   -- no A22 & A22i");
        if (d.desc_G.make && d.desc_A22.read) {
            say("   -- read A22 (for G), no A22i");
            d.desc_A22.make = false;
        } else if (d.desc_G.make) {
            say("   -- create A22 (for G), no A22i");
            d.desc_A22.make = true;
        } else {
            say("   -- no A22 & A22i");
            d.desc_A22.make = d.desc_A22.read = false;
        }
        d.desc_A22i.make = d.desc_A22i.read = false;
    }
    say("   -- no GimA22i");
    // Switched off with and without debug, which also keeps the later check for a difference
    // matrix without its parts from firing.
    d.desc_GimA22i.make = d.desc_GimA22i.read = false;
}

// Runs once the keys are in, since the options may come in any order in the parameter file. The
// steps depend on their sequence: some rewrite settings that later steps test, so moving one can
// change which runs are refused.
void end_of_reading(option_targets& t) {
    genomic_options& o = t.opt;
    matrix_descriptors& d = t.desc;
    // 1. diag(H) by method 2 needs GmA22 and M.
    if (o.files.methodDiagH == 2) {
        // A matrix that is read is not also made; the same rule is used in step 6.
        if (!d.desc_GmA22.read) d.desc_GmA22.make = true;
        if (!d.desc_M_mat.read) d.desc_M_mat.make = true;
        if (o.snp.GmA22_eigen) refuse("Eigen GmA22 and CreateM diagH not available");
    }
    // 2. Methods of G that fix the frequencies and the scaling.
    if (const g_method_rules* r = g_method_rules_of(d.desc_G.which); r && r->whichScale != 0) {
        o.g.whichScale = r->whichScale;
        o.g.whichfreq = r->whichfreq;
        o.g.whichfreqScale = r->whichfreqScale;
    }
    // 3., 4. The summaries.
    if (o.apy.apy) apy_summary(t);
    if (o.a22i.noA22directinv > 0) no_a22_direct_inv_summary(t);
    // 5.
    if (o.qc.restart_after_quality_control && !o.qc.saveCleanSNPs)
        refuse("OPTION restart_after_quality_control must be with saveCleanSNPs. Stop.");
    // 6. Methods of H that decide what is made (A22 as it stood before, for step 12).
    const bool a22_make = d.desc_A22.make, a22_read = d.desc_A22.read;
    const i4 wh = o.run.whichH;
    // These values work from G and A22 themselves: both inverses and the difference matrix are not
    // made, and G and A22 are made unless they are read.
    if (wh == 4 || wh == 5 || wh == 6) {
        d.desc_A22i.make = d.desc_Gi.make = d.desc_GimA22i.make = false;
        if (!d.desc_G.read) d.desc_G.make = true;
        if (!d.desc_A22.read) d.desc_A22.make = true;
    } else if (wh == 2) {
        if (!d.desc_GmA22.read) d.desc_GmA22.make = true;
        if (!d.desc_A22i.read) d.desc_A22.make = d.desc_A22i.make = true;
    }
    // 7., 8.
    if (o.qc.QMSim && o.qc.missingAIPL) refuse(" QMSim and missingAIPL can not be used at the same time ");
    if ((o.snp.LD_by_chr || o.snp.LD_by_pos) && !o.input.map_given)
        refuse(" LD calculation by CHR/Pos buy no Map information is provided");
    // 9.
    if (o.g.tunedG_snp_effects && !o.g.tunedG_first) {
        say(" OPTION tunedG_snp_effects needs OPTION tunedG_first");
        say("  this run will use OPTION tunedG_first !!");
        say(" * Scale G and then blend with A22");
        o.g.tunedG_first = true;
    }
    // 10. A map through chrinfo.
    if (o.input.map_given && !o.input.map_new)
        refuse_lines({" *********************************************************",
                      " ** OPTION chrinfo <file> is deprecated  !!             **",
                      " **                                                     **",
                      " ** Use OPTION map_file <file> instead !!               **",
                      " **                                                     **",
                      " ** The <file> should has a header with the             **",
                      " **  following column names (no specific order):        **",
                      " **     SNP_ID identification of the SNP (alphanumeric) **",
                      " **     CHR chromosome (numeric)                        **",
                      " **     POS position (bp )                              **",
                      " ** Extra columns are possible                          **",
                      " *********************************************************"});
    // 11.
    if (d.desc_GimA22i.make && !d.desc_Gi.make && !d.desc_Gi.read && !d.desc_A22i.make && !d.desc_A22i.read)
        stop(fio::list_text("gicreate", d.desc_Gi.make, "giread", d.desc_Gi.read, "a22icreate", d.desc_A22i.make,
                            "A22iread", d.desc_A22i.read) +
             "\n" + fio::list_text("GimA22i create but not Gi or A22i are created"));
    // 12.
    o.run.a22_available = a22_make || a22_read;
    // Compares the final G.make with the A22 flags as they stood before step 6. The notice can
    // thus appear although step 6 has since switched A22 on; it prints only and changes no setting
    // here.
    if (d.desc_G.make && !a22_make && !a22_read) {
        say("Creation of G but not A22 (read nor created)");
        say("Options for blending and tunedG will be ignored !!!");
    }
    // 13. Weights.
    if (d.desc_GimA22i.read && o.a22i.noA22directinv <= 0) o.g.sameWeights = true;
    if (o.g.sameWeights && !(o.g.wGi == 1.0 && o.g.wA22i == -1.0)) {
        say("Different weights are used but sameWeight is TRUE. wGi:", o.g.wGi, "wA22i:", o.g.wA22i);
        say(" sameWeights set to false");
        o.g.sameWeights = false;
    }
    // 14. - 18.
    if (o.g.whichfreqScale == 1 && o.g.whichScale == 3)
        refuse(" Checks options 0.5 AF and Scale as in Gianola is not valid");
    if (o.snp.dgv_given && o.snp.gebv_given) refuse("OPTIONs snp_effect_dgv and snp_effect_gebv not allowed");
    if (o.qc.sex_chr > 0 && !o.input.map_given)
        refuse(" Sex chromosome was set but not map information was provided !! ");
    if (o.snp.windows_variance_mbp && o.snp.windows_variance)
        refuse_lines({"Error Windows Variance and Mb Windows variance", "can not be used at the same time"});
    if (o.snp.saveGENSEL && !o.input.map_given) refuse("saveGENSEL - No map file was provided");
    // 19.
    if (o.qc.no_quality_control) {
        o.qc.monomorphic = o.qc.use_callrate = o.qc.use_callrateAnim = false;
        o.qc.verify_parentage = 0;
        o.qc.minfreq = 0.0;
    }
    // 20. - 22.
    if (o.run.whichH == 7 && o.a22i.noA22directinv <= 0)
        refuse("The option noA22directinv needs an argument (1 or grater).");
    if (o.a22i.read_components && o.a22i.save_components)
        refuse("remove simultaneous use: readA22InverseComponents & saveA22InverseComponents");
    if (o.a22i.noA22directinv <= 0 && (o.a22i.benchmark || o.a22i.debug))
        refuse("no noA22directinv for debug/benchmark mode");
    // 23. Original IDs.
    const file_options& f = o.files;
    const bool orig_read = f.read_orig_a22i || f.read_orig_gi || f.read_orig_gima22i;
    // Reading, saving or reporting by original IDs needs them loaded, so any one of these switches
    // turns lorigID on without a key of its own.
    if (orig_read || f.saveDiagGOrig || f.saveDiagA22Orig || f.saveHinvOrig || f.saveDiagHOrig || f.saveGOrig ||
        f.saveRawGOrig || f.saveA22Orig || f.saveGInverseOrig || f.saveA22InverseOrig || f.saveAinvOrig ||
        f.readOrigId || f.saveGimA22iOrig || f.saveDiagGimA22iRen || f.saveDiagA22iRen || f.saveDiagApyGiRen)
        o.files.lorigID = true;
    // Files read by original ID are taken as text, so both binary switches go off together.
    // Clearing lbin alone would run into the refusal of step 25 below.
    if (orig_read) {
        o.files.lorigid_db = true;
        o.files.lbin = o.files.ldense_bin = false;
    }
    // 24. - 27.
    if (o.qc.trio || o.qc.verify_parentage == 2)
        refuse_lines({" Parent progeny options not available", "",
                      " Please use tovlemar program to detect and clean conflicts"});
    if (!o.files.lbin && o.files.ldense_bin)
        refuse_lines({" SaveAscii and full_binary options are incompatible",
                      " to use OPTION saveAscii use also OPTION no_full_binary"});
    if (o.qc.simpleImputation && o.qc.saveCleanSNPs) refuse(" Options simpleImputation and saveCleanSNPs not supported");
    if ((o.input.plink_text || o.input.plink_binary) && o.qc.saveCleanSNPs)
        refuse("Currently, clean files will not be saved with PLINK format.");
    // 28.
    if (o.snp.snp_svd && o.snp.svd_mode == 0) {
        say("The program stops just after SVD of Z is calculated.");
        say("Any relationship matrix will NOT be computed.");
        d.desc_A22.make = d.desc_A22.read = d.desc_G.make = d.desc_G.read = false;
    }
}

}  // namespace

// Sets the defaults, finds the genotype source, applies the keys in their fixed order and closes
// with the overrides and checks. The program name is cut to 50 characters first, because the
// checks compare it with the supported programs.
void read_genomic_options(std::optional<std::string_view> program, option_targets t) {
    if (program) t.opt.run.program = std::string(text::trim(program->substr(0, 50)));
    reset_defaults(t);
    // Looked up ahead of the reading order, because the source decides whether the other keys are
    // read at all. Only keys with a value count, so an empty SNP_file beside a PLINK_file is no
    // conflict.
    const key_hit snp = look_up("SNP_file"), ped = look_up("PLINK_file"), bed = look_up("PLINK_bfile");
    if ((snp.count >= 1) + (ped.count >= 1) + (bed.count >= 1) >= 2)
        refuse(" Exclusively specify either SNP_file, PLINK_file, or PLINK_bfile.");
    fio::print();
    // Applied on its own so that the tolerance also holds in a run without genotypes, where the
    // loop below does not run.
    apply_key(t, key("tol_ginv"));
    if (genotype_source(t, snp, ped, bed))
        for (const option_key* k : reading_order()) apply_key(t, *k);
    // The key end, with or without values, ends the reading.
    (void)look_up("end");
    // Runs without a genotype source too, so the defaults and whatever the caller brought in pass
    // through the same overrides and checks.
    end_of_reading(t);
}

}  // namespace kx::grm
