// Generates a complete random-regression case for KALDERIX in a directory:
//   parameter file "kalderix.par", data file, renumbered pedigree with unknown parent
//   groups, "solutions" (with original IDs), "pev_pec_korv", lstova.fields,
//   lstova.tables and lstova.inb.
//
// Model: ntrait traits (default 2), one fixed herd-test-day effect, an additive animal
// random regression on ninc Legendre coefficients (effects 2..ninc+1) and a permanent-
// environment random regression of the same order (type diagonal).  The animal blocks
// are kron(K, T) plus a small diagonal; each animal's prediction-error matrix is f_a
// times the animal block, so its reliability at any point is 1 - f_a / (1 + F_a).
//
// usage: gen_kalderix_case DIR [animals=300] [ntrait=2] [ninc=3] [seed=7] [origid=1]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

struct Out {
    std::FILE* f = nullptr;
    explicit Out(const std::string& name) {
        f = std::fopen(name.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", name.c_str());
            std::exit(1);
        }
        std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    }
    ~Out() { std::fclose(f); }
};

std::string orig_id(long a) {
    char b[32];
    std::snprintf(b, sizeof b, "DE%09ld", 100000000L + a * 7);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [animals] [ntrait] [ninc] [seed] [origid]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const long n = argc > 2 ? std::atol(argv[2]) : 300;
    const int nt = argc > 3 ? std::atoi(argv[3]) : 2;
    const int ninc = argc > 4 ? std::atoi(argv[4]) : 3;
    const unsigned seed = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 7u;
    const bool origid = argc > 6 ? std::atoi(argv[6]) != 0 : true;
    const long nupg = 4;
    const long nlev = n + nupg;
    const long nhtd = std::max(10L, n / 20);
    std::filesystem::create_directories(dir);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> U(0.0, 1.0);
    std::normal_distribution<double> N01(0.0, 1.0);

    // Coefficient covariances K (ninc x ninc, decaying), trait covariances T (nt x nt).
    std::vector<double> Ka(ninc * ninc), Kp(ninc * ninc), Ta(nt * nt), Tp(nt * nt), R(nt * nt);
    for (int i = 0; i < ninc; ++i)
        for (int j = 0; j < ninc; ++j) {
            const double s = std::pow(0.5, i) * std::pow(0.5, j);
            Ka[i * ninc + j] = (i == j ? 1.0 : 0.3) * s * 4.0;
            Kp[i * ninc + j] = (i == j ? 1.0 : 0.2) * s * 2.0;
        }
    for (int i = 0; i < nt; ++i)
        for (int j = 0; j < nt; ++j) {
            Ta[i * nt + j] = i == j ? 1.0 + 0.25 * i : 0.4;
            Tp[i * nt + j] = i == j ? 1.0 : 0.2;
            R[i * nt + j] = i == j ? 6.0 + i : 1.5;
        }
    const int W = ninc * nt;
    auto gblock = [&](const std::vector<double>& K, const std::vector<double>& T, double diag) {
        std::vector<double> G(W * W);
        for (int k1 = 0; k1 < ninc; ++k1)
            for (int t1 = 0; t1 < nt; ++t1)
                for (int k2 = 0; k2 < ninc; ++k2)
                    for (int t2 = 0; t2 < nt; ++t2) {
                        const int r = k1 * nt + t1, c = k2 * nt + t2;
                        G[r * W + c] = K[k1 * ninc + k2] * T[t1 * nt + t2] + (r == c ? diag : 0.0);
                    }
        return G;
    };
    const auto Ga = gblock(Ka, Ta, 0.05), Gp = gblock(Kp, Tp, 0.05);

    {  // parameter file
        Out o(dir + "/kalderix.par");
        std::FILE* f = o.f;
        std::fprintf(f, "# random-regression test-day model, %d traits, %d coefficients\n", nt, ninc);
        std::fprintf(f, "DATAFILE\ndata.txt\nNUMBER_OF_TRAITS\n%d\nNUMBER_OF_EFFECTS\n%d\nOBSERVATION(S)\n", nt,
                     1 + 2 * ninc);
        for (int t = 1; t <= nt; ++t) std::fprintf(f, "%d ", t);
        std::fprintf(f, "\nWEIGHT(S)\n\nEFFECTS:\n");
        const int htd_col = nt + 1, id_col = nt + 2;
        for (int t = 1; t <= nt; ++t) std::fprintf(f, "%d ", htd_col);
        std::fprintf(f, "%ld cross\n", nhtd);
        for (int g = 0; g < 2; ++g)
            for (int k = 1; k <= ninc; ++k) {
                for (int t = 1; t <= nt; ++t) std::fprintf(f, "%d ", id_col + k);
                std::fprintf(f, "%ld cov", g == 0 ? nlev : n);
                for (int t = 1; t <= nt; ++t) std::fprintf(f, " %d", id_col);
                std::fprintf(f, "\n");
            }
        std::fprintf(f, "RANDOM_RESIDUAL VALUES\n");
        for (int i = 0; i < nt; ++i) {
            for (int j = 0; j < nt; ++j) std::fprintf(f, " %.4f", R[i * nt + j]);
            std::fprintf(f, "\n");
        }
        for (int g = 0; g < 2; ++g) {
            std::fprintf(f, "RANDOM_GROUP\n");
            for (int k = 1; k <= ninc; ++k) std::fprintf(f, "%d ", 1 + g * ninc + k);
            std::fprintf(f, "\nRANDOM_TYPE\n%s\nFILE\n%s\n(CO)VARIANCES\n", g == 0 ? "add_animal" : "diagonal",
                         g == 0 ? "ped.txt" : "");
            const auto& G = g == 0 ? Ga : Gp;
            for (int i = 0; i < W; ++i) {
                for (int j = 0; j < W; ++j) std::fprintf(f, " %.6f", G[i * W + j]);
                std::fprintf(f, "\n");
            }
        }
        std::fprintf(f, "OPTION include_effects");
        for (int k = 1; k <= ninc; ++k) std::fprintf(f, " %d", 1 + k);
        std::fprintf(f, "\nOPTION include_pev\nOPTION acctype rel\nOPTION minmaxrr 5 305\n");
        std::fprintf(f, "OPTION timepoint 5 50 150 305\nOPTION cumulative 5 305\nOPTION user_coeff");
        for (int k = 1; k <= ninc; ++k) std::fprintf(f, " %s", k == 1 ? "1.0" : "0.0");
        std::fprintf(f, "\nOPTION readExternalInbreeding\n");
        if (nt >= 2) {
            std::fprintf(f, "OPTION trait_group 1_2 0.5 0.5\nOPTION trait_group 2 1.0\n");
        } else {
            std::fprintf(f, "OPTION trait_group 1 2.0\n");
        }
        std::fprintf(f, "OPTION daily_var 2 %d\n", 2 + ninc);
        if (origid) std::fprintf(f, "OPTION origID\n");
    }
    {  // data file: a few records per animal (the program does not read it)
        Out o(dir + "/data.txt");
        for (long a = 1; a <= std::min(n, 2000L); ++a)
            for (int d = 0; d < 3; ++d) {
                const int day = 5 + static_cast<int>(U(rng) * 300);
                const double x = 2.0 * (day - 5) / 300.0 - 1.0;
                for (int t = 0; t < nt; ++t) std::fprintf(o.f, "%.2f ", 20 + 3 * N01(rng));
                std::fprintf(o.f, "%ld %ld %.6f %.6f %.6f\n", 1 + (a * 3 + d) % nhtd, a, 0.7071, 1.2247 * x,
                             1.5811 * (1.5 * x * x - 0.5));
            }
    }
    std::vector<double> F(n + 1, 0.0);
    {  // pedigree: animals 1..n; the first 40 (or n/10) founders with unknown parent groups
        Out o(dir + "/ped.txt");
        const long nf = std::max(2L, std::min(40L, n / 10));
        for (long a = 1; a <= n; ++a) {
            long s, d;
            if (a <= nf) {
                s = n + 1 + (a % nupg);
                d = n + 1 + ((a + 1) % nupg);
            } else {
                s = 1 + static_cast<long>(U(rng) * static_cast<double>(a - 1));
                d = 1 + static_cast<long>(U(rng) * static_cast<double>(a - 1));
                if (U(rng) < 0.1) F[a] = 0.0625 * static_cast<double>(1 + (a % 3));
            }
            std::fprintf(o.f, "%ld %ld %ld 1 0 2 0 0 0 %s\n", a, s, d, orig_id(a).c_str());
        }
    }
    {  // lstova.inb: original ID, coefficient, renumbered ID (animals with F > 0)
        Out o(dir + "/lstova.inb");
        for (long a = 1; a <= n; ++a)
            if (F[a] > 0) std::fprintf(o.f, "%s %.6f %ld\n", orig_id(a).c_str(), F[a], a);
    }
    {  // lstova.fields and lstova.tables
        Out o(dir + "/lstova.fields");
        std::fprintf(o.f, "field variable origfield group column random effect file\n");
        int col = 1;
        for (int t = 1; t <= nt; ++t, ++col) std::fprintf(o.f, "%d T %d 0 0 * cr *\n", col, col);
        std::fprintf(o.f, "%d C %d 1 %d * cr *\n", col, col, col);
        ++col;
        std::fprintf(o.f, "%d C %d 2 %d a cr ped.txt\n", col, col, col);
        ++col;
        for (int k = 1; k <= ninc; ++k, ++col) std::fprintf(o.f, "%d R %d 0 0 * co *\n", col, col);
        Out tb(dir + "/lstova.tables");
        std::fprintf(tb.f, "Effect group 1 in_column at %d levels %ld of field effect_no 1\n", nt + 1, nhtd);
        std::fprintf(tb.f, "original_code count code\n");
        for (long h = 1; h <= nhtd; ++h) std::fprintf(tb.f, "HTD%05ld %ld %ld\n", h, 10 + h % 7, h);
    }
    {  // solutions: every effect, level, trait; animal effects have the UPG levels too
        Out o(dir + "/solutions");
        std::fprintf(o.f, "trait/effect level %ssolution\n", origid ? "original_id " : "");
        auto id_of = [&](int e, long l) -> std::string {
            if (e == 1) {
                char b[32];
                std::snprintf(b, sizeof b, "HTD%05ld", l);
                return b;
            }
            if (l > n) {
                char b[32];
                std::snprintf(b, sizeof b, "UPG@%04ld", l - n);
                return b;
            }
            return orig_id(l);
        };
        for (int e = 1; e <= 1 + 2 * ninc; ++e) {
            const long nl = e == 1 ? nhtd : (e <= 1 + ninc ? nlev : n);
            const int k = e == 1 ? 0 : (e - 2) % ninc;
            for (long l = 1; l <= nl; ++l)
                for (int t = 1; t <= nt; ++t) {
                    const double v = (e == 1 ? 20.0 : 1.0) * std::pow(0.5, k) * N01(rng);
                    if (origid)
                        std::fprintf(o.f, "%d %d %ld %s %.8f\n", t, e, l, id_of(e, l).c_str(), v);
                    else
                        std::fprintf(o.f, "%d %d %ld %.8f\n", t, e, l, v);
                }
        }
    }
    {  // prediction-error (co)variances: f_a * Ga, upper triangle row by row
        Out o(dir + "/pev_pec_korv");
        for (long a = 1; a <= n; ++a) {
            const double fa = 0.2 + 0.7 * U(rng);
            std::fprintf(o.f, "%ld", a);
            int m = 0;
            for (int i = 0; i < W; ++i)
                for (int j = i; j < W; ++j) {
                    std::fprintf(o.f, " %.6e", fa * Ga[i * W + j]);
                    if (++m % 8 == 0 && !(i == W - 1 && j == W - 1)) std::fprintf(o.f, "\n");
                }
            std::fprintf(o.f, "\n");
        }
    }
    return 0;
}
