// The codec of the relationship-matrix files on the module's state.
#include "genomic/grm/relfile.hpp"

namespace kx::grm {

relfile::codec codec_of(const file_options& files, i4 maxsnp, pedigree_side& ps, i4 msg, clk::Stopwatch& timer) {
    relfile::file_form form;
    form.lbin = files.lbin;
    form.ldense_bin = files.ldense_bin;
    form.lnewfmt = files.lnewfmt;
    form.lsave_stream = files.lsave_stream;
    form.lorigID = files.lorigID;
    form.lorigid_db = files.lorigid_db;
    form.maxsnp = maxsnp;
    return relfile::codec{form, relfile::id_map{ps.ngen, ps.genid, ps.ped, ps.origid, ps.origid_db}, msg, timer};
}

}  // namespace kx::grm
