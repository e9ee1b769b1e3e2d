// The side-file readers: the input as the field list, as a table file read against the
// example's field list, as a renumbered pedigree, and as a prediction-error file.
#include <vector>

#include "app/rr_core.hpp"
#include "fuzz_common.hpp"
#include "params/lstova.hpp"

namespace {
// Only the last row names a file other than *, and that name is replaced before the pedigree
// reader runs.
const char* kFields =
    "field variable origfield group column random effect file\n"
    "1 T 1 0 0 * cr *\n"
    "3 C 3 1 3 * cr *\n"
    "4 C 4 2 4 a cr ped.txt\n";
}  // namespace

// Each reader has its own guarded block and a fresh f, so entries left by one attempt cannot reach
// the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::fuzz::quiet();
    // The length stops before the terminating null, so the file ends with the last row's newline.
    const std::string fields_file = kx::fuzz::as_file(reinterpret_cast<const std::uint8_t*>(kFields),
                                                      std::char_traits<char>::length(kFields), "fixed.fields");
    const std::string path = kx::fuzz::as_file(data, size, "side.txt");
    kx::fuzz::guarded([&] {
        std::vector<kx::params::lstova_field> f;
        kx::params::read_field_file(path, f);
    });
    kx::fuzz::guarded([&] {
        std::vector<kx::params::lstova_field> f;
        kx::params::read_field_file(fields_file, f);
        kx::params::read_table_file(path, f);
    });
    kx::fuzz::guarded([&] {
        std::vector<kx::params::lstova_field> f;
        kx::params::read_field_file(fields_file, f);
        // Points the named entries at the input instead of ped.txt, which is not created here;
        // empty names stay empty.
        for (auto& x : f)
            if (!x.file.empty()) x.file = path;
        kx::params::read_lstova_pedigree(f);
    });
    kx::fuzz::guarded([&] {
        kx::io::open(62, path, {.status = kx::io::Status::Old, .action = kx::io::Action::Read});
        kx::rr::PevReader pev(62, path);
        std::vector<double> packed(10);
        // Asks for 1 to 50 in rising order, however short the input; an exception skips the
        // remaining reads.
        for (kx::i8 a = 1; a <= 50; ++a) pev.read(a, packed);
    });
    return 0;
}
