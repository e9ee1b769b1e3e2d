// The quality-control services that belong to the later share of the genotype steps: the
// driver calls them when an option asks, and until they are built they stop the run
// naming themselves.
#include "genomic/grm/genoqc.hpp"
#include "util/stop.hpp"

namespace kx::grm {

void check_high_correlation(Vec<r8>&, marker_status_t&, genomic_context&) { not_yet_implemented("check_high_correlation"); }
void CALCULATELD(marker_status_t&, genomic_context&) { not_yet_implemented("CALCULATELD"); }

}  // namespace kx::grm
