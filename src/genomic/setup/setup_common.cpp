// Steps the stages of the set-up driver share: the save, read and scale steps, the final
// banners, the gate on unqualified genotypes, and the scale factor an inverse file records.
#include <cmath>
#include <string>

#include "genomic/setup/detail/setup_stages.hpp"
#include "genomic/setup/gmatrix_forms.hpp"
#include "genomic/setup/grm_forms.hpp"
#include "genomic/relfile/relfile_dense.hpp"
#include "genomic/setup/relops_forms.hpp"
#include "util/fio.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"

namespace kx::grm::detail {

// The name is trimmed before it is quoted, so blanks that pad a stored file name don't show inside
// the quotes.
std::string quoted_name(std::string_view name) { return std::string("\"").append(text::trim(name)).append("\""); }

// Does nothing when each status is zero or there are no genotyped animals; otherwise it ends the
// run through stop_lines. components_stage always calls it, setup_stage_g only when noA22directinv
// is at least 1.
void stop_on_unqualified_genotypes(const genomic_context& cx) {
    i8 flagged = 0;
    const Vec<i4>& f = cx.genotypes.animal_status;
    // Adds the result of a comparison, so it counts animals and not status values: statuses 0, 3
    // and 5 give 2.
    for (i8 i = 1; i <= f.size(); ++i) flagged += f(i) != 0;
    if (flagged < 1) return;
    stop_lines({" **************************************************************************",
                " ERROR: Animals with unqualified genotypes were found.",
                "   On noA22directinv mode, all genotyped animals must be qualified.",
                "   To generate \"clean\" data, add OPTION saveCleanSNPs to a parameter file.",
                "   Please run the program again after preparing the new data file,",
                "   or just turn off quality-control with \"no_quality_control\" option.",
                " **************************************************************************"});
}

namespace {

// With lnewfmt the writer gets the mode, the tag and the extra values. The old writer takes none
// of these, so they are dropped and its mode is fixed at "internal". Both follow lbin.
void write_matrix(const sparsem::densem& m, std::string_view file, const std::optional<std::string>& tag,
                  const std::vector<r8>& extra_r, const std::vector<i4>& extra_i, genomic_context& cx) {
    const file_options& f = cx.opt.files;
    if (f.lnewfmt) {
        matrix_save_args a;
        a.mode = f.matrix_file_mode;
        a.binary = f.lbin;
        a.tag = tag;
        a.extra_r = extra_r;
        a.extra_i = extra_i;
        printGmA22_densem(m, file, a, cx);
    } else {
        printGmA22_densem_old(m, file, "internal", f.lbin, false, cx);
    }
}

}  // namespace

void save_step(const sparsem::densem& m, const matrix_descriptor& d, std::string_view text, genomic_context& cx) {
    fio::write(io::STDOUT, "(3A)", text, quoted_name(d.file), "");
    write_matrix(m, text::trim(d.file), d.tag, {}, {}, cx);
}

// Differs from save_step only in the extra values, which reach the file only when lnewfmt is set.
void save_step_with(const sparsem::densem& m, const matrix_descriptor& d, std::string_view text,
                    const std::vector<r8>& extra_r, const std::vector<i4>& extra_i, genomic_context& cx) {
    fio::write(io::STDOUT, "(3A)", text, quoted_name(d.file), "");
    write_matrix(m, text::trim(d.file), d.tag, extra_r, extra_i, cx);
}

// For matrices saved under a name that no descriptor holds, such as the intermediate forms of G;
// hence no tag is passed.
void save_named(const sparsem::densem& m, std::string_view name, std::string_view text, genomic_context& cx) {
    fio::write(io::STDOUT, "(3A)", text, quoted_name(name), "");
    write_matrix(m, name, std::nullopt, {}, {}, cx);
}

// Writes text whatever lbin says, and asks either writer for original IDs.
void save_original_ids(const sparsem::densem& m, std::string_view file, std::string_view text, genomic_context& cx) {
    fio::write(io::STDOUT, "(3A)", text, quoted_name(file), "");
    if (cx.opt.files.lnewfmt) {
        matrix_save_args a;
        a.mode = "internal";
        a.binary = false;
        a.with_original_ids = true;
        printGmA22_densem(m, text::trim(file), a, cx);
    } else {
        printGmA22_densem_old(m, text::trim(file), "internal", false, true, cx);
    }
}

void final_banner(const sparsem::densem& m, const matrix_descriptor& d, std::string_view dashes,
                  std::string_view title, const genomic_context& cx) {
    fio::write(io::STDOUT, "(/,A)", dashes);
    fio::write(io::STDOUT, "(A)", title);
    fio::write(io::STDOUT, "(A)", dashes);
    matrix_statistics(m, d, cx);
}

// The return value tells the caller whether the matrix changed. Exactly 1.0 leaves it untouched
// and prints nothing.
bool scale_step(sparsem::densem& m, r8 s, std::string_view text, genomic_context& cx) {
    if (s == 1.0) return false;
    fio::print();
    fio::write(io::STDOUT, "(A,F10.3)", text, s);
    for (r8& v : m.x.vec()) v *= s;
    // The product has also scaled the identity rows of flagged animals (a diagonal of 1 becomes
    // 0.95 with s = 0.95), so they are put back after it.
    RemoveFromGenotyped(m, cx);
    return true;
}

// Gives the factor that takes values from the scale they were saved with to the requested one.
// Saved with 0.5 and requested 0.8, the result is 0.8 / 0.5 = 1.6; equal factors give 1.0, so a
// scale is not applied twice.
r8 rescale_factor_for_read(std::optional<r8> saved, r8 requested, std::string_view what) {
    if (saved) {
        if (*saved != 1.0)
            fio::write(io::STDOUT, "(3A,F10.3)", " NOTE: the ", what, " in this file was saved already scaled by",
                       *saved);
        // A zero factor has wiped out the values and cannot be divided away. The finite test also
        // catches NaN, which compares unequal to zero.
        if (*saved == 0.0 || !std::isfinite(*saved))
            stop(fio::list_text("ERROR: the", std::string(what), "file records a scale factor of", *saved));
        return requested / *saved;
    }
    // Without a record the present scale of the values is unknown, so they stay as read and the
    // request is only reported.
    if (requested != 1.0)
        fio::write(io::STDOUT, "(3A,F10.3,A)", " NOTE: the ", what,
                   " file does not record the factor it was saved with; not rescaled by", requested, ".");
    return 1.0;
}

// Any doubt about the file gives an empty result and not a stop; passed on to
// rescale_factor_for_read, that means a factor of 1.0.
std::optional<r8> recorded_scale(const matrix_descriptor& d, genomic_context& cx) {
    const file_options& f = cx.opt.files;
    if (!f.lbin || f.lorigid_db || !f.ldense_bin) return std::nullopt;
    const std::string file(text::trim(d.file));
    // Must come before the size and form tests below, which need a file to look at.
    if (!io::exists(file)) return std::nullopt;
    // Only a headed dense file has room for the factor; the readers decide the form the
    // same way (a file that begins with the record length 74 is sequential).
    if (io::file_size(file) < relfile::dense_header_bytes) return std::nullopt;
    const bool stream = is_grm_stream(file, cx);
    io::OpenOpts o;
    o.status = io::Status::Old;
    o.action = io::Action::Read;
    o.form = io::Form::Unformatted;
    o.access = stream ? io::Access::Stream : io::Access::Sequential;
    io::Unit u = io::Unit::adopt(io::open_new(file, o));
    relfile::DenseHeader h;
    const io::ReadStatus st = stream ? relfile::read_dense_header_stream(u, h) : relfile::read_dense_header(u, h);
    // The slot extra_r[2] counts as a scale only when the mark stands in extra_i[4]. Without this
    // test, whatever a header without the mark holds there would be taken for a factor.
    if (st != io::ReadStatus::Ok || h.extra_i[4] != scale_recorded_mark) return std::nullopt;
    return h.extra_r[2];
}

}  // namespace kx::grm::detail
