/*
 * Keeps one process-wide context, built on the first call and shared afterwards.
 */
#include "hinverse/context.hpp"

namespace kx::hinverse {

hinverse_context& default_context() {
    static hinverse_context ctx;
    return ctx;
}

}  // namespace kx::hinverse
