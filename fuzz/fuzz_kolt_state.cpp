// The supernodal solver's state file (task 75): the input as the file, loaded into a fresh
// state; a state that loads is then used as a caller would use it: solves, products with
// the factor, the determinant, the sparse inverse, a new factorization of a matrix of its
// order (a diagonal one), the statistics report and the export of the factor.
#include <algorithm>
#include <vector>

#include "fuzz_common.hpp"
#include "sparse/solver/koltpak.hpp"

namespace {
using namespace kx;

constexpr int kUnit = 417;

/// A diagonal matrix of order n in the solver's compressed rows, its vectors and the call.
struct Caller {
    i4 n;
    std::vector<i4> ia, ja;
    std::vector<r8> a, rhs, sol;
    i4 err = 0, verbose = 0, rank = 0;
    r8 det = 0;
    explicit Caller(i4 order) : n(order), rhs(static_cast<std::size_t>(order), 1.0), sol(static_cast<std::size_t>(order)) {
        for (i4 i = 1; i <= n; ++i) {
            ia.push_back(i);
            ja.push_back(i);
            a.push_back(2.0 + i);
        }
        ia.push_back(n + 1);
    }
    i4 run(i4 task, kolt::kolt_state& st) {
        kolt::KoltpakArgs<i4> g;
        g.n = &n;
        g.ia = ia;
        g.ja = ja;
        g.a = a;
        g.rhs = rhs;
        g.sol = sol;
        g.verbose = &verbose;
        g.error = &err;
        g.detval = &det;
        g.rank_unit = &rank;
        kolt::koltpak_ia4(task, g, st);
        return err;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quiet();
    const std::string path = fuzz::as_file(data, size, "state.bin");
    fuzz::guarded([&] {
        io::open(kUnit, path, {.status = io::Status::Old, .form = io::Form::Unformatted});
        kolt::kolt_state st;
        i4 err = -1;
        kolt::kolt_load_state_file(kUnit, err, st);
        io::close(kUnit);
        if (err != 0 || st.first_call) return;
        const i4 n = st.neq();
        if (n < 1 || n > 4096) return;
        kolt::kolt_statistics_report(4, st);
        if (st.status() >= kolt::STAT_SYMB) {
            std::vector<i4> ia(static_cast<std::size_t>(n) + 1), ja(static_cast<std::size_t>(std::max<i8>(st.iparm(54), 1)));
            std::vector<r8> a(ja.size());
            if (st.iparm(54) <= 1 << 20) kolt::kolt_export_ija(ia.data(), ja.data(), a.data(), nullptr, st);
        }
        Caller c(n);
        for (i4 task : {50, 90, 95, 100, 55, 56, 61}) {
            kolt::kolt_state copy = st;
            c.run(task, copy);
        }
        kolt::kolt_state again = st;
        c.run(40, again);
        c.run(50, again);
    });
    return 0;
}
