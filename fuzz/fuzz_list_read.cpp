// The free-format reader: any text read into items of every kind, from a string and from a file.
#include <vector>

#include "fuzz_common.hpp"
#include "util/fio.hpp"

// Feeds the same bytes to the reader twice, first as an in-memory view and then through a file on
// unit 61; the values read are discarded, since only the reading itself is exercised.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::fuzz::quiet();
    const std::string_view t = kx::fuzz::text(data, size);
    kx::fuzz::guarded([&] {
        int i = 0;
        long long l = 0;
        double x = 0;
        float f = 0;
        bool b = false;
        std::string s;
        std::vector<double> v(7);
        (void)kx::fio::read_list_str(t, i, x, s, v, l, f, b);
        std::vector<int> w(5);
        (void)kx::fio::read_list_str(t, s, w);
        // The field readers get at most 40 characters; substr from 0 shortens itself to the text,
        // so empty input is valid.
        double r = 0;
        (void)kx::fio::read_real_field(t.substr(0, 40), 3, r);
        (void)kx::fio::read_int_field(t.substr(0, 40), l);
    });
    const std::string path = kx::fuzz::as_file(data, size, "list.txt");
    kx::fuzz::guarded([&] {
        kx::io::open(61, path, {.status = kx::io::Status::Old, .action = kx::io::Action::Read});
        std::vector<double> v(11);
        std::string s;
        int n = 0;
        // Repeats records until the first status other than Ok, so end of file or a bad item ends
        // the loop.
        while (kx::fio::read_list(61, n, s, v) == kx::io::ReadStatus::Ok) {
        }
        kx::io::close(61);
    });
    return 0;
}
