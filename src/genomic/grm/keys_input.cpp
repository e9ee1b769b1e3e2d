// OPTION keys of the genotype and map input, of making, reading, saving and checking the
// relationship matrices, and of the layout of the matrix files.
#include <array>
#include <initializer_list>

#include "genomic/grm/detail/option_table.hpp"

namespace kx::grm::detail {

namespace {

// The unary plus turns the captureless lambda into a plain function pointer, which a table row can
// hold. The argument is pasted in as a member path, so KX_FIELD(opt.run.whichH) gives a function
// returning the address of c.opt.run.whichH. The path must end at a member whose pointer converts
// to field.
#define KX_FIELD(path) +[](option_targets& c) -> field { return &c.path; }

// ---- Create keys: a first word "1" or none makes the matrix, "0" does not --------------------
struct create_rule {
    // Selects the descriptor whose make flag create sets or clears; no other descriptor is changed
    // by a create key.
    matrix_id id;
    std::string_view read_stop;       ///< the matrix is read already (no word)
    std::string_view read_stop_one;   ///< the same with the word "1"
    matrix_id need1, need2;           ///< matrices that must be made or read
    // An empty message switches its check off. Rows without prerequisites leave both texts empty
    // and put their own id in need1 and need2, which are then not looked at.
    std::string_view need1_stop, need2_stop;
    std::string_view on, on_one, off; ///< echo lines
};

// create<R> finds its row by position and the key table passes R as a bare number, so moving or
// inserting a row means renumbering those arguments. CreateGmA22, for instance, uses create<4>,
// the fifth row, which needs G and A22. The first four rows guard against a Read key for the same
// matrix; the last two check prerequisites instead.
constexpr std::array<create_rule, 6> create_rules{{
    {matrix_id::G, "Wrong option CreateG - ReadG was also selected", "Wrong option CreateG - ReadG was also selected",
     matrix_id::G, matrix_id::G, {}, {}, "* CreateG (default=.false.)", "* CreateG (default=.false.)",
     "* NOT CreateG (default=.false.)"},
    {matrix_id::Gi, "Wrong option CreateGInverse ReadGInverse was also selected",
     "Wrong option CreateGInverse - ReadGInverse was also selected", matrix_id::Gi, matrix_id::Gi, {}, {},
     "* CreateGInverse (default=.false.)", "* CreateGInverse (default=.false.)",
     "* NOT CreateGInverse (default=.false.)"},
    {matrix_id::A22, "Wrong option CreateA22 ReadA22 was also selected",
     "Wrong option CreateA22 - ReadA22 was also selected", matrix_id::A22, matrix_id::A22, {}, {},
     "* CreateA22 (default=.false.)", "* CreateA22 (default=.false.)", "* NOT CreateA22 (default=.false.)"},
    {matrix_id::A22i, "Wrong option CreateA22Inverse ReadA22Inverse was also selected",
     "Wrong option CreateA22Inverse - ReadA22Inverse was also selected", matrix_id::A22i, matrix_id::A22i, {}, {},
     "* CreateA22Inverse (default=.false.)", "* CreateA22Inverse (default=.false.)",
     "* NOT CreateA22Inverse (default=.false.)"},
    {matrix_id::GmA22, {}, {}, matrix_id::G, matrix_id::A22, "Wrong option Create GmA22 either createG or readG",
     "Wrong option Create GmA22 either createA22 or readA22", "* Create GmA22 (default=.false.)",
     "* CreateGmA22 (default=.false.)", "* NOT CreateGmA22 (default=.false.)"},
    {matrix_id::GimA22i, {}, {}, matrix_id::Gi, matrix_id::A22i,
     "Wrong option Create GimA22i either createGi or readGi",
     "Wrong option Create GimA22i either createA22i or readA22i",
     "* Create GimA22i (default=.false.)", "* CreateGimA22i (default=.false.)",
     "* NOT CreateGimA22i (default=.false.)"},
}};

// Each R gives a separate function with the common handler signature, so a key table row can name
// its rule without carrying any extra data.
template <std::size_t R>
void create(option_targets& t, const key_hit& h) {
    const create_rule& r = create_rules[R];
    matrix_descriptor& d = t.desc[r.id];
    // The word is fetched before the count is looked at, so this relies on word(1) giving a valid
    // string reference even when the key stood alone.
    const std::string& w = h.word(1);
    const bool none = h.count == 0;
    // Any other first word, such as "2" or "yes", leaves the make flag as it was and prints
    // nothing. A key without words passes on and counts as "1".
    if (!none && w != "1" && w != "0") return;
    // Switching off is handled before the checks below, so "0" is accepted even when the matrix is
    // read or a prerequisite is absent.
    if (w == "0") {
        d.make = false;
        say(r.off);
        return;
    }
    // This sees only a Read key handled earlier. In the opposite order there is no conflict to
    // report, because read_matrix clears the make flag that was set here.
    if (d.read && !r.read_stop.empty()) refuse(none ? r.read_stop : r.read_stop_one);
    // Either flag of the needed matrix is enough. For create<4>, G made and A22 read passes both
    // tests, while G made and A22 neither made nor read stops with the second text. The flags are
    // tested as they stand now, so the keys for the needed matrices must be handled before this
    // one.
    if (!r.need1_stop.empty() && !t.desc[r.need1].make && !t.desc[r.need1].read) refuse(r.need1_stop);
    if (!r.need2_stop.empty() && !t.desc[r.need2].make && !t.desc[r.need2].read) refuse(r.need2_stop);
    d.make = true;
    // The two echo texts are not the same in each row: CreateGmA22 alone prints "* Create GmA22",
    // with the word "1" it prints "* CreateGmA22".
    say(none ? r.on : r.on_one);
}

// ---- Read keys: the read flag, the make and save flags they clear, an optional file name ----
constexpr unsigned bits(std::initializer_list<matrix_id> ids) {
    // An empty list gives 0, which clears nothing, and naming a matrix twice has no further effect
    // because the bits are joined with OR.
    unsigned b = 0;
    // The enumerator value is the bit position, the same numbering that read_matrix uses when it
    // walks the mask. It has to stay below the width of unsigned, or the shift is undefined.
    for (matrix_id m : ids) b |= 1u << static_cast<unsigned>(m);
    return b;
}

struct read_rule {
    // Two rows may share an id: the plain and the original-ID form of a matrix mark the same
    // descriptor as read and differ in orig and in their echo texts.
    matrix_id id;
    unsigned clear_make;  ///< bit m: the make flag of matrix m is cleared
    unsigned clear_save;  ///< bit m: the save flag of matrix m is cleared
    bool no_genotypes;     ///< the genotype file is not read
    bool same_weights;     ///< sameWeights set
    i4 orig;               ///< original-ID form: 1 A22i, 2 Gi, 3 GimA22i (the word names the orig file)
    std::string_view echo, file_echo;
};

using M = matrix_id;
// Rows are chosen by position through read_matrix<R>, so their order is tied to the numbers in the
// key table. Reading a matrix also stops the making of what it would have been built from: reading
// A22i clears make for A22i and A22, and reading GimA22i clears it for GimA22i, Gi, A22i, G and
// A22.
constexpr std::array<read_rule, 10> read_rules{{
    {M::G, bits({M::G}), 0, true, false, 0, "* ReadG (default=.false.)", " * G file (default \"G\"): "},
    {M::A22, bits({M::A22}), 0, false, false, 0, "* Read A22 (default=.false.)", " * A22 file (default \"A22\"): "},
    {M::A22i, bits({M::A22i, M::A22}), bits({M::GimA22i}), false, false, 0, "* Read A22 Inverse (default=.false.)",
     " * A22 Inverse file (default \"A22i\"): "},
    {M::A22i, bits({M::A22i, M::A22}), bits({M::GimA22i}), false, false, 1, "* Read A22 Inverse OrigID(default=.false.)",
     " * A22 Inverse file (default \"A22i_Orig.txt\"): "},
    {M::Gi, bits({M::Gi, M::G}), bits({M::GimA22i}), true, false, 0, "* ReadGInverse (default=.false.)",
     " * G Inverse file (default \"Gi\"): "},
    {M::Gi, bits({M::Gi, M::G}), bits({M::GimA22i}), true, false, 2, "* ReadGInverseOrig (default=.false.)",
     " * G Inverse file (default \"Gi_Orig.txt\"): "},
    {M::GmA22, bits({M::GmA22, M::GimA22i, M::Gi, M::A22i, M::G, M::A22}), bits({M::GmA22}), true, false, 0,
     "* Read GmA22 (default=.false.)", " * GmA22 file (default \"GmA22\"): "},
    {M::GimA22i, bits({M::GimA22i, M::Gi, M::A22i, M::G, M::A22}), bits({M::GimA22i}), true, true, 0,
     "* Read GimA22i (default=.false.)", " * GimA22i file (default \"GimA22i\"): "},
    {M::GimA22i, bits({M::GimA22i, M::Gi, M::A22i, M::G, M::A22}), bits({M::GimA22i}), true, true, 3,
     "* Read GimA22i OrigID(default=.false.)", " * GimA22i file (default \"GimA22i_Orig.txt\"): "},
    {M::M_mat, bits({M::M_mat}), bits({M::M_mat}), false, false, 0, "* Read M_mat (default=.false.)",
     " * A22i (G -A22 ) A22i  file (default \"M_mat\"): "},
}};

// Unlike create, this never refuses and does not interpret its word: the presence of the key is
// enough to select reading, and a first word of "0" would be taken as a file name.
template <std::size_t R>
void read_matrix(option_targets& t, const key_hit& h) {
    const read_rule& r = read_rules[R];
    matrix_descriptor& d = t.desc[r.id];
    // Only this descriptor gets the read flag. The loop below touches make and save alone, so
    // matrices marked as read by earlier keys remain so.
    d.read = true;
    // Both masks are tested for each matrix, so one pass applies the whole rule. With
    // read_matrix<2> the make flags of A22i and A22 and the save flag of GimA22i go to false, and
    // the other descriptors keep what they had.
    for (std::size_t m = 0; m < matrix_count; ++m) {
        // The shift binds tighter than the bitwise and, so this reads as (clear_make >> m) & 1.
        if (r.clear_make >> m & 1u) t.desc[matrix_id{m}].make = false;
        // This undoes a save request made by an earlier key. A Save key handled after this one
        // sets the flag again.
        if (r.clear_save >> m & 1u) t.desc[matrix_id{m}].save = false;
    }
    // The rule can only switch the genotype file off. A row with no_genotypes false leaves the
    // setting alone, so a later ReadA22 does not undo what ReadG decided.
    if (r.no_genotypes) t.opt.run.read_genotype_file = false;
    if (r.same_weights) t.opt.g.sameWeights = true;
    file_options& f = t.opt.files;
    // The original-ID forms are marked in the file options, one flag per matrix, in addition to
    // the read flag of the descriptor. A plain Read key leaves these flags unchanged.
    if (r.orig == 1) f.read_orig_a22i = true;
    if (r.orig == 2) f.read_orig_gi = true;
    if (r.orig == 3) f.read_orig_gima22i = true;
    say(r.echo);
    // A nonzero orig sends the name to the descriptor's orig member, otherwise it goes to file.
    // Without a word the name already held there stays in force, and words after the first are
    // ignored.
    if (h.count >= 1) {
        (r.orig ? d.orig : d.file) = h.word(1);
        say(r.file_echo, h.word(1));
    }
}

// ---- the irregular keys -------------------------------------------------------------------------
void chrinfo(option_targets& t, const key_hit& h) {
    // The key's table row points at map_file and this handler only reads it, so the name must have
    // been stored before the handler runs for the echo to be right.
    input_options& in = t.opt.input;
    in.map_given = true;
    // Only the number of words counts, not what the second one says. With one word, or with three
    // or more, map_snp_names is neither set nor cleared.
    if (h.count == 2) {
        in.map_snp_names = true;
        say("* Map file: ", in.map_file, " - Read SNP names in the 4th column");
    } else {
        say("* Map file: ", in.map_file);
    }
}

void map_file(option_targets& t, const key_hit&) {
    input_options& in = t.opt.input;
    // One key switches on five settings together, sorting included, so a separate sort_chrinfo is
    // not needed after it. Both map_info and map_file end here; chrinfo sets only map_given and,
    // with two words, map_snp_names.
    in.map_given = in.map_header = in.map_snp_names = in.sort_chrinfo = in.map_new = true;
}

void sort_chrinfo(option_targets& t, const key_hit&) {
    // The flag itself is named by the field in the table row. The line is printed here because it
    // includes the map file name, as it stands when this key is handled.
    say("* Sort Map file: ", t.opt.input.map_file, " by CHR, POS [and Name]");
}

void maxsnp(option_targets& t, const key_hit& h) {
    i4& m = t.opt.input.maxsnp;
    // The previous value must be copied before m is overwritten, because m is a reference into the
    // options. The echo shows it as the default, so when the key is given twice the second line
    // shows the value set by the first.
    const i4 old = m;
    m = int_value(h, 1);
    fio::write(io::STDOUT, "(A,I0,A,I0)", " * Maximun number of SNP (default=", old, "): ", m);
}

// The key is known to the table so that it stops with its own message; neither the targets nor the
// words are looked at.
void fastread(option_targets&, const key_hit&) { refuse(" This system does not support \"fastread\"."); }

void save_g(option_targets& t, const key_hit& h) {
    t.desc.desc_G.save = true;
    // The word has to be exactly "all". With no such word the flag is set to false, so a later
    // plain SaveG takes back an earlier "SaveG all" while the save flag of G stays on.
    t.opt.files.save_all_g = h.word(1) == "all";
    say(t.opt.files.save_all_g ? "* Save all G Matrices (default=.false.)" : "* Save G Matrix (default=.false.)");
}

// This clears the same flag that SaveGmA22Inverse has as its field, so between the two keys the
// one handled last decides.
void skip_gima22i(option_targets& t, const key_hit&) { t.desc.desc_GimA22i.save = false; }

// The table row covers the save flag through its field; this handler adds the make flag, so that
// asking for GmA22 to be saved also asks for it to be made.
void save_gma22(option_targets& t, const key_hit&) { t.desc.desc_GmA22.make = true; }

void save_diag_gima22i_ren(option_targets& t, const key_hit& h) {
    t.opt.files.saveDiagGimA22iRen = true;
    say("* Save Diag GimA22i matrix with renum ID (default=.false.)");
    const std::string& w = h.word(1);
    // Prefixes are compared, so "detail", "details", "prec" and "precision" all match, but only in
    // lower case. Without a match precise_output keeps its earlier value, and the diagonal is
    // still marked for saving.
    if (w.starts_with("detail") || w.starts_with("prec")) {
        t.opt.files.precise_output = 1;
        say("  More precise output: ", t.opt.files.precise_output);
    }
}

void binaries_files(option_targets& t, const key_hit& h) {
    const i4 v = int_word(h, 1);
    // Only 1 and 0 change the setting. Another number, such as 2, leaves lbin as it was, although
    // the echo below prints the number given.
    if (v == 1) t.opt.files.lbin = true;
    if (v == 0) t.opt.files.lbin = false;
    say("* Matrix in binary format(default=.true.) :", v);
}

void save_ascii(option_targets& t, const key_hit&) {
    file_options& f = t.opt.files;
    // The mode text and the two binary flags describe one layout and are changed together. A
    // full_binary handled later sets the mode and ldense_bin again but does not touch lbin, which
    // then stays false.
    f.matrix_file_mode = "internal";
    f.lbin = f.ldense_bin = false;
}

// The new_format row names the same flag as its field, without a handler; the opposite direction
// needs this function to write false.
void old_format(option_targets& t, const key_hit&) { t.opt.files.lnewfmt = false; }

void full_binary(option_targets& t, const key_hit&) {
    // matrix_file_mode and ldense_bin are kept in step here and in no_full_binary: "full" goes
    // with true, "internal" with false. Changing one without the other would leave the layout
    // described in two ways.
    t.opt.files.matrix_file_mode = "full";
    t.opt.files.ldense_bin = true;
}

void no_full_binary(option_targets& t, const key_hit&) {
    t.opt.files.matrix_file_mode = "internal";
    t.opt.files.ldense_bin = false;
}

// Counterpart of save_stream, whose row names this flag directly as its field; the last of the two
// keys decides.
void no_save_stream(option_targets& t, const key_hit&) { t.opt.files.lsave_stream = false; }

// Short names keep the table rows narrow. Rows marked N have no echo text in the table; where such
// a row has a handler, the handler prints its own line.
constexpr echo T = echo::text, V = echo::text_value, N = echo::none;

// Columns are positional, so a row with help but no handler must write nullptr in the handler's
// place. A second spelling follows the name where there is one, and {} stands there otherwise. A
// row with a field and no handler leaves the storing to the code that walks the table. When adding
// a create or read key, take its template number from the row position in create_rules or
// read_rules.
const option_key keys[] = {
    // genotype sources (read first, one of them)
    {"SNP_file", {}, at(0, 2), form::source, nullptr, N, {}, nullptr,
     {1010, "SNP_file snp",
       "Specify the SNP file name to use genotype data."}},
    {"PLINK_file", {}, at(0, 229), form::source, nullptr, N, {}},
    {"PLINK_bfile", {}, at(0, 230), form::source, nullptr, N, {}},
    // genotype input and map
    {"H_method", {}, at(10, 3), form::integer, KX_FIELD(opt.run.whichH), V,
     "* H Genomic Relationship method (WhichH=3): "},
    {"chrinfo", {}, at(30, 4), form::file, KX_FIELD(opt.input.map_file), N, {}, chrinfo},
    {"map_info", {}, at(40, 5), form::file, KX_FIELD(opt.input.map_file), V, "* Map file: ", map_file},
    {"map_file", {}, at(50, 6), form::file, KX_FIELD(opt.input.map_file), V, "* Map file: ", map_file,
     {1020, "map_file file",
       "Specify the map file with the SNP name, chromosome and position of each marker."}},
    {"sort_chrinfo", {}, at(60, 7), form::flag, KX_FIELD(opt.input.sort_chrinfo), N, {}, sort_chrinfo},
    {"check_same_position", {}, at(70, 183), form::flag, KX_FIELD(opt.input.check_same_position), T,
     "* Check SNPs in same position: "},
    {"maxsnp", {}, at(80, 8), form::int_value, nullptr, N, {}, maxsnp,
     {2070, "maxsnp x",
       "Set the maximum length for reading marker data from file, only necessary if greater than "
       "default (400,000)"}},
    {"fastread", {}, at(1910, 226), form::bare, nullptr, N, {}, fastread},
    {"transpose_markers", {}, at(1920, 227), form::bare, KX_FIELD(opt.input.transpose_markers), T,
     "* Storage Marker in transpose format  (default=.false.)"},
    // making and reading matrices
    {"CreateG", "createG", at(90, 9, 10), form::custom, nullptr, N, {}, create<0>},
    {"CreateGInverse", "createGInverse", at(100, 11, 12), form::custom, nullptr, N, {}, create<1>},
    {"CreateA22", "createA22", at(120, 15, 16), form::custom, nullptr, N, {}, create<2>},
    {"CreateA22Inverse", "createA22Inverse", at(130, 17, 18), form::custom, nullptr, N, {}, create<3>},
    {"CreateGmA22", "createGmA22", at(190, 25, 26), form::custom, nullptr, N, {}, create<4>},
    {"CreateGimA22i", "createGimA22i", at(200, 27, 28), form::custom, nullptr, N, {}, create<5>},
    {"ReadG", "readG", at(110, 13, 14), form::custom, nullptr, N, {}, read_matrix<0>},
    {"ReadA22", "readA22", at(140, 19, 20), form::custom, nullptr, N, {}, read_matrix<1>},
    {"ReadA22Inverse", "readA22Inverse", at(150, 21, 22), form::custom, nullptr, N, {}, read_matrix<2>},
    {"ReadA22InverseOrig", "readA22InverseOrig", at(160, 0, 69), form::custom, nullptr, N, {}, read_matrix<3>},
    {"ReadGInverse", "readGInverse", at(170, 23, 24), form::custom, nullptr, N, {}, read_matrix<4>},
    {"ReadGInverseOrig", "readGInverseOrig", at(180, 0, 68), form::custom, nullptr, N, {}, read_matrix<5>},
    {"ReadGmA22", "readGmA22", at(210, 29, 30), form::custom, nullptr, N, {}, read_matrix<6>},
    {"ReadGimA22i", "readGimA22i", at(220, 31, 32), form::custom, nullptr, N, {}, read_matrix<7>},
    {"ReadGimA22iOrig", "readGimA22iOrig", at(230, 0, 70), form::custom, nullptr, N, {}, read_matrix<8>},
    {"ReadM_mat", "readM_mat", at(240, 0), form::custom, nullptr, N, {}, read_matrix<9>},
    {"CheckA22Inverse", "checkA22Inverse", at(2020, 176, 177), form::bare, KX_FIELD(desc.desc_A22i.test), T,
     "* CheckA22Inverse (default=.false.)"},
    {"CheckGInverse", "checkGInverse", at(2030, 178, 179), form::bare, KX_FIELD(desc.desc_Gi.test), T,
     "* CheckGInverse (default=.false.)"},
    // saving matrices
    {"SaveFinalZ", "savefinalZ", at(250, 33, 34), form::bare, KX_FIELD(opt.files.SaveFinalZ), T,
     "* Save the final Z-matrix (default=.false.)"},
    {"SaveA22", "saveA22", at(260, 35, 36), form::bare, KX_FIELD(desc.desc_A22.save), T,
     "* Save A22 matrix (default=.false.)"},
    {"SaveA22Inverse", "saveA22Inverse", at(270, 37, 38), form::bare, KX_FIELD(desc.desc_A22i.save), T,
     "* Save A22 Inverse  matrix (default=.false.)"},
    {"SaveG", "saveG", at(280, 39, 40), form::custom, nullptr, N, {}, save_g},
    {"SaveGInverse", "saveGInverse", at(290, 41, 42), form::bare, KX_FIELD(desc.desc_Gi.save), T,
     "* Save G Inverse matrix (default=.false.)"},
    {"SaveGmA22Inverse", "saveGmA22Inverse", at(300, 43, 44), form::bare, KX_FIELD(desc.desc_GimA22i.save), T,
     "* Save GmA22 Inverse matrix (default=.false.)"},
    {"skipGimA22i", {}, at(310, 47), form::bare, nullptr, T, "* Skip Save GmA22 Inverse matrix (default=.true.)",
     skip_gima22i},
    {"SaveGmA22", "saveGmA22", at(320, 45, 46), form::bare, KX_FIELD(desc.desc_GmA22.save), T,
     "* Save GmA22 matrix (default=.false.)",
     save_gma22},
    {"saveDiagG", {}, at(330, 63), form::bare, KX_FIELD(opt.files.saveDiagG), T,
     "* Save Diagonal elements (binary) of G matrix (default=.false.)"},
    {"saveDiagGRen", {}, at(340, 64), form::bare, KX_FIELD(opt.files.saveDiagGRen), T,
     "* Save Diagonal elements of G matrix with renumID (default=.false.)"},
    {"saveHinv", {}, at(350, 48), form::bare, KX_FIELD(opt.files.saveHinv), T,
     "* Save H Inverse matrix (default=.false.)", nullptr,
     {8020, "saveHinv",
       "Save H inverse matrix in Hinv.txt\n"
       "Format: i,j,val\n"
       "with i,j, the index level for the additive genetic effect"}},
    {"saveHinvOrig", {}, at(360, 49), form::bare, KX_FIELD(opt.files.saveHinvOrig), T,
     "* Save H Inverse matrix with original ID (default=.false.)", nullptr,
     {8040, "saveHinvOrig",
       "Save H inverse matrix with original IDs in Hinv_Orig.txt\n"
       "Format: id_i, id_j, val"}},
    {"saveDiagH", {}, at(370, 50), form::bare, KX_FIELD(opt.files.saveDiagH), T, "* Save diag(H)  (default=.false.)"},
    {"saveDiagHOrig", {}, at(380, 51), form::bare, KX_FIELD(opt.files.saveDiagHOrig), T,
     "* Save diag(H) with original id  (default=.false.)"},
    {"methodDiagH", {}, at(390, 52), form::int_value, KX_FIELD(opt.files.methodDiagH), V,
     "* method diag(H)  (default=1)"},
    {"SaveM_mat", "saveM_mat", at(400, 0), form::bare, KX_FIELD(desc.desc_M_mat.save), T,
     "* Save M_matrix matrix (default=.false.)"},
    {"saveGimA22iOrig", {}, at(410, 53), form::bare, KX_FIELD(opt.files.saveGimA22iOrig), T,
     "* Save GimA22i matrix with original ID (default=.false.)", nullptr,
     {8090, "saveGimA22iOrig ",
       "Save GimA22i matrix with original IDs in GimA22i_Orig.txt\n"
       "Format: id_i, id_j, val"}},
    {"saveGimA22iRen", {}, at(420, 54), form::bare, KX_FIELD(opt.files.saveGimA22iRen), T,
     "* Save GimA22i matrix with renum ID (default=.false.)", nullptr,
     {8110, "saveGimA22iRen",
       "Save GimA22i matrix with renumbered IDs in GimA22i_Ren.txt\n"
       "Format: id_i, id_j, val"}},
    {"saveDiagGimA22iRen", {}, at(430, 55), form::custom, nullptr, N, {}, save_diag_gima22i_ren},
    {"saveDiagApyG", {}, at(440, 212), form::bare, KX_FIELD(opt.files.saveDiagApyG), T,
     "* Save Diag ApyG matrix (default=.false.)"},
    {"saveDiagApyGRen", {}, at(450, 213), form::bare, KX_FIELD(opt.files.saveDiagApyGRen), T,
     "* Save Diag ApyG matrix with renum ID (default=.false.)"},
    {"saveDiagApyGiRen", {}, at(460, 214), form::bare, KX_FIELD(opt.files.saveDiagApyGiRen), T,
     "* Save Diag ApyGi matrix with renum ID (default=.false.)"},
    {"saveDiagA22iRen", {}, at(470, 215), form::bare, KX_FIELD(opt.files.saveDiagA22iRen), T,
     "* Save Diag A22i matrix with renum ID (default=.false.)"},
    {"saveAinv", {}, at(480, 56), form::bare, KX_FIELD(opt.files.saveAinv), T,
     "* Save A Inverse matrix (default=.false.)", nullptr,
     {8030, "saveAinv",
       "Save A inverse matrix in Ainv.txt\n"
       "Format: i,j,val\n"
       "with i,j, the index level for the additive genetic effect"}},
    {"saveAinvOrig", {}, at(490, 57), form::bare, KX_FIELD(opt.files.saveAinvOrig), T,
     "* Save A Inverser matrix with origianl ID (default=.false.)", nullptr,
     {8050, "saveAinvOrig",
       "Save A inverse matrix with original IDs in Ainv_Orig.txt\n"
       "Format: id_i, id_j, val"}},
    {"saveGOrig", {}, at(500, 59), form::bare, KX_FIELD(opt.files.saveGOrig), T,
     "* Save G matrix with original ID (default=.false.)", nullptr,
     {8070, "saveGOrig",
       "Save G matrix with original IDs in G_Orig.txt\n"
       "Format: id_i, id_j, val"}},
    {"saveRawGOrig", {}, at(510, 58), form::bare, KX_FIELD(opt.files.saveRawGOrig), T,
     "* Save raw G matrix with original ID (default=.false.)"},
    {"saveA22Orig", {}, at(520, 60), form::bare, KX_FIELD(opt.files.saveA22Orig), T,
     "* Save A22 matrix with Original ID (default=.false.)", nullptr,
     {8080, "saveA22Orig",
       "Save A22 matrix with original IDs in A22_Orig.txt\n"
       "Format: id_i, id_j, val"}},
    {"saveGInverseOrig", {}, at(530, 61), form::bare, KX_FIELD(opt.files.saveGInverseOrig), T,
     "* Save G-Inverse matrix with original ID (default=.false.)"},
    {"saveA22InverseOrig", {}, at(540, 62), form::bare, KX_FIELD(opt.files.saveA22InverseOrig), T,
     "* Save A22-Inverse matrix with Original ID (default=.false.)"},
    {"saveDiagGOrig", {}, at(550, 65), form::bare, KX_FIELD(opt.files.saveDiagGOrig), T,
     "* Save Diagonal of G matrix with original ID (default=.false.)", nullptr,
     {8060, "saveDiagGOrig",
       "Save the diagonal of G with original IDs in DiagGOrig.txt\n"
       "Format: id, val"}},
    {"saveDiagA22Orig", {}, at(560, 66), form::bare, KX_FIELD(opt.files.saveDiagA22Orig), T,
     "* Save Diagonal of A22 matrix with original ID (default=.false.)"},
    {"readOrigId", {}, at(570, 67), form::bare, KX_FIELD(opt.files.readOrigId), T,
     "* read original ID from col #10 in lstaddxx.ped (default=.false.)", nullptr,
     {8100, "readOrigId",
       "Read information from lstaddxx.ped file, Original ID and possibly year of birth for its use in "
       "parent-progeny conflict output.\n"
       "Only need if not of the previous save*Orig are present."}},
    {"SaveGmA22stat", "saveGmA22stat", at(580, 210, 211), form::bare, KX_FIELD(opt.files.SaveGmA22stat), T,
     "* Save AvgOffdiag(G - A22) (default=.false.)"},
    // file layout
    {"binaries_files", {}, at(1940, 168), form::value, nullptr, N, {}, binaries_files},
    {"saveAscii", {}, at(1950, 169), form::bare, nullptr, T, "* Matrix in Ascii format(default=binary)", save_ascii,
     {8010, "saveAscii",
       "Save files intermediate matrices (GimA22i,G,Gi,etc) files as ASCII (default=binary)"}},
    {"new_format", {}, at(1960, 170), form::bare, KX_FIELD(opt.files.lnewfmt), T, "* New format (default=.false.)"},
    {"old_format", {}, at(1970, 175), form::bare, nullptr, T, "* Set OLD format to read and save matrices", old_format},
    {"full_binary", {}, at(1980, 171), form::bare, nullptr, T, "* Full binary format (default=.false.)", full_binary},
    {"no_full_binary", {}, at(1990, 172), form::bare, nullptr, T, "* Full binary format (default=.false.)",
     no_full_binary,
     {8130, "no_full_binary",
       "Save the elements of half-matrix instead of the full matrix."}},
    {"save_stream", {}, at(2000, 173), form::bare, KX_FIELD(opt.files.lsave_stream), T, "* Full binary format stream"},
    {"no_save_stream", {}, at(2010, 174), form::bare, nullptr, T, "* Full binary format sequential ", no_save_stream},
    // read by other programs of the family
    {"origID", {}, at(0, 242), form::unread, nullptr, N, {}},
};

#undef KX_FIELD

}  // namespace

// The span refers to the static array and copies nothing, so it stays valid while the program runs
// and keeps the row order. This is the one function here that can be called from outside; the rest
// sits in the unnamed namespace.
std::span<const option_key> input_keys() { return keys; }

}  // namespace kx::grm::detail
