// The process default genomic context.
#include "genomic/setup/context.hpp"

namespace kx::grm {

genomic_context::genomic_context() : genomic_context([]() -> const params::parameter_data& {
    static const params::parameter_data none;
    return none;
}()) {}

genomic_context& default_context() {
    static genomic_context cx{params::model()};
    return cx;
}

}  // namespace kx::grm
