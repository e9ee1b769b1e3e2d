// Generates a complete random-regression case for KALDERIX in a directory (see
// tests/app/fixtures/kalderix_case.hpp for the model and files).
//
// usage: gen_kalderix_case DIR [animals=300] [ntrait=2] [ninc=3] [seed=7] [origid=1]
#include <cstdio>
#include <cstdlib>

#include "app/fixtures/kalderix_case.hpp"  // from tests/

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [animals] [ntrait] [ninc] [seed] [origid]\n", argv[0]);
        return 2;
    }
    kx::test::app::write_kalderix_case(argv[1], argc > 2 ? std::atol(argv[2]) : 300, argc > 3 ? std::atoi(argv[3]) : 2,
                                 argc > 4 ? std::atoi(argv[4]) : 3,
                                 argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 7u,
                                 argc > 6 ? std::atoi(argv[6]) != 0 : true);
    return 0;
}
