// Thread counts of the genomic module and its version banner.
#include <omp.h>

#include <cstdlib>
#include <string>

#include "dense/la_blas.hpp"
#include "genomic/grm/grm.hpp"
#include "params/version.hpp"
#include "util/fio.hpp"
#include "util/text.hpp"

namespace kx::grm {

// Sets the OpenMP team size, stores the module's thread counts and prints its banner. A count
// given by the caller goes before OMP_NUM_THREADS, and without either the limit is 4. The dalc and
// iod setters only store into thread_counts, whereas the default setter and set_omp_threads change
// the runtime's own setting. The banner reads that setting back, so it shows the count in force
// when it is called.
void SET_DEFAULT_OMP_NUM_THREADS(std::optional<i4> n, i4 verbosity) {
    // The count a default team would have (what a parallel region opened here would get).
    const i4 fallback = omp_get_max_threads();
    const auto apply = [&](i4 count, std::string_view text) {
        omp_set_num_threads(count);
        if (verbosity > 0) fio::write(io::STDOUT, "(/,A,I0,/)", text, count);
    };
    if (n) {
        apply(*n > 0 ? *n : fallback, " * The default number of OpenMP threads = ");
        return;
    }
    if (const char* env = std::getenv("OMP_NUM_THREADS")) {
        const std::string value = std::string(env).substr(0, 16);
        long long v = 0;
        // The value is read as 64 bits so that a count above INT32_MAX is caught here, before the
        // cast to i4. Unreadable text takes the fallback too, and zero or a negative count is
        // replaced in the next step.
        if (fio::read_list_str(value, v) != io::ReadStatus::Ok || v > INT32_MAX) v = fallback;
        apply(v > 0 ? static_cast<i4>(v) : fallback, " * The default number of OpenMP threads by \"OMP_NUM_THREADS\" = ");
    } else {
        apply(4, " * The limited number of OpenMP threads = ");
    }
}

void set_omp_threads(i4 n, i4& previous) {
    // Saved before the change so that the caller can restore it; with n at or below 0 the setting
    // stays as it was.
    previous = omp_get_max_threads();
    if (n > 0) omp_set_num_threads(n);
}

void set_num_threads_dalc(i4 n, thread_counts& threads) { threads.dalc = n > 0 ? n : 1; }

void set_num_threads_iod(i4 n, thread_counts& threads) { threads.iod = n > 0 ? n : 1; }

void SHOW_GENOMIC_VERSION() {
    const bool present = dense::mkl_present_stub();
    const std::string label = present ? "with MKL" : "no MKL  ";
    const int library_threads = present ? dense::mkl_max_threads_stub() : 1;
    std::string version(198, ' ');
    dense::mkl_version_text(version);
    fio::write(io::STDOUT, "(2A,1X,A)", "Genomic module ", genomic_module_version, label);
    // The buffer starts all blank, so a zero trimmed length means no library text was put in and
    // the line is left out.
    if (text::len_trim(version) > 0) fio::write(io::STDOUT, "(A)", text::trim(version));
    const char* stack = std::getenv("OMP_STACKSIZE");
    const std::string stacksize = text::assign_padded(8, stack ? stack : "");
    fio::write(io::STDOUT, "(A,I0,A)", "  OMP_NUM_THREADS=", omp_get_max_threads(), " (supposed to be changed by options)");
    if (present) fio::write(io::STDOUT, "(A,I0)", "  MKL_MAX_THREADS=", library_threads);
    fio::write(io::STDOUT, "(A,A)", "  OMP_STACKSIZE=", stacksize);
    params::print_compiler_info();
}

}  // namespace kx::grm
