// The process default single-step context.
#include "genomic/setup/single_step_forms.hpp"

namespace kx::hinverse {

single_step_context& default_single_step() {
    static single_step_context cx = single_step_on(grm::default_context());
    return cx;
}

}  // namespace kx::hinverse
