// The quality-control services that belong to the later share of the genotype steps: the
// driver calls them when an option asks, and until they are built they stop the run
// naming themselves.
#include "genomic/grm/genoqc.hpp"
#include "util/stop.hpp"

namespace kx::grm {

void H2GC(marker_status_t&, genomic_context&) { not_yet_implemented("H2GC"); }
void export_plink(i4, const marker_status_t&, std::optional<bool>, genomic_context&) { not_yet_implemented("export_plink"); }
void export_cervus(const marker_status_t&, genomic_context&) { not_yet_implemented("export_cervus"); }
void export_genotype_space(const marker_status_t&, genomic_context&) { not_yet_implemented("export_genotype_space"); }
void export_gensel(const marker_status_t&, genomic_context&) { not_yet_implemented("export_gensel"); }
void export_hsphase(const marker_status_t&, genomic_context&) { not_yet_implemented("export_hsphase"); }

}  // namespace kx::grm
