// State that the spectra and plots of the genomic module keep between calls.
#pragma once

#include "storage/types.hpp"

namespace kx::grm {

struct spectra_state {
    i4 histogram_classes = 20;  ///< class count of histogram_gnuplot: the last one given, else 20
};

}  // namespace kx::grm
