// Generates a complete random-regression case for KALDERIX in a directory (see
// tests/app/fixtures/kalderix_case.hpp for the model and files); DIR is made when it is not
// there.
//
// usage: gen_kalderix_case DIR [animals=300] [ntrait=2] [ninc=3] [seed=7] [origid=1]
// Any other command line prints this form, a folder it cannot make the reason, on standard
// error, with exit status 1.
#include "../common/driver_main.hpp"
#include "app/fixtures/kalderix_case.hpp"  // from tests/

int main(int argc, char** argv) {
    using kx::bench::number_arg;
    return kx::bench::driver_main(
        argc, argv, "gen_kalderix_case", {"DIR [animals] [ntrait] [ninc] [seed] [origid]"}, [&]() -> int {
            if (argc < 2 || argc > 7 || argv[1][0] == '\0' || argv[1][0] == '-') throw kx::bench::bad_command_line("");
            const long animals = argc > 2 ? static_cast<long>(number_arg(argv[2], "animals")) : 300;
            const int ntrait = argc > 3 ? static_cast<int>(number_arg(argv[3], "ntrait")) : 2;
            const int ninc = argc > 4 ? static_cast<int>(number_arg(argv[4], "ninc")) : 3;
            const auto seed = argc > 5 ? static_cast<unsigned>(number_arg(argv[5], "seed", 0)) : 7u;
            const bool origid = argc > 6 ? number_arg(argv[6], "origid", 0) != 0 : true;
            kx::test::app::write_kalderix_case(argv[1], animals, ntrait, ninc, seed, origid);
            return 0;
        });
}
