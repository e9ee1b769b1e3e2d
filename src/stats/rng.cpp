// Uniform generator, virtual generators and single-precision deviates.
#include "stats/rng.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "stats/say.hpp"
#include "util/stop.hpp"

namespace kx::randgen {

namespace {

// The process default state, passed by the forms without a state argument.
randgen_state g_state;

// Schrage's method: exact a*s mod m in 32-bit arithmetic, m = q*a + r with r < q.
inline i4 schrage(i4 s, i4 a, i4 q, i4 r, i4 m) {
    // With r < q both a * (s mod q) and r * k stay below m, so one addition of m is enough to
    // bring a negative difference back. For m = 31, a = 3, q = 10, r = 1, the seed 20 gives 0 - 2
    // = -2, then 29, which is 60 mod 31.
    const i4 k = s / q;
    s = a * (s - q * k) - r * k;
    if (s < 0) s += m;
    return s;
}

inline void startup(randgen_state& st) {
    if (!st.initialised) init_generator_constants(st);
    if (!st.seeds_set) set_all_seeds(1234567890, 123456789, st);
}

void not_initialised(const char* who) {
    say(std::string(" ") + who + " called before random number generator ", " initialized -- abort!");
    kx::stop(std::string(" ") + who + " called before random number generator initialized");
}

// Standard normal quantile in double precision, by Newton steps on the upper tail
// Q(x) = erfc(x/sqrt 2)/2; used only to build the deviate tables below.
double upper_quantile(double q) {
    double x = 0;
    // Bracket by bisection on [0, 40], then polish with Newton.
    double lo = 0, hi = 40;
    for (int it = 0; it < 200; ++it) {
        x = 0.5 * (lo + hi);
        if (0.5 * std::erfc(x / std::sqrt(2.0)) > q) lo = x; else hi = x;
        if (hi - lo < 1e-12) break;
    }
    for (int it = 0; it < 5; ++it) {
        const double f = 0.5 * std::erfc(x / std::sqrt(2.0)) - q;
        const double phi = std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI);
        x += f / phi;
    }
    return x;
}

// The deviate tables, computed in double precision and rounded once to single:
//   a(i) = Phi^-1(1/2 + (i-1)/64)                         i = 1..32
//   d(k) = Phi^-1(1 - 2^-(k+1)) - Phi^-1(1 - 2^-k)         k = 6..31 (d(1..5) = 0)
//   t(i) = (a(i+1)^2 - a(i)^2)/2, the exponent drop across centre interval i
//   h(i) = (a(i+1) - a(i)) / (1 - t(i)), so (1 - t(i))*h(i) is the interval width
// The centre uses t and h for i = 1..31 only (u = 32 is folded onto 31).
NormalTables make_tables() {
    NormalTables tb;
    std::array<double, 34> ad{};
    for (int i = 1; i <= 32; ++i) ad[i] = (i == 1) ? 0.0 : upper_quantile(0.5 - (i - 1) / 64.0);
    for (int i = 1; i <= 32; ++i) tb.a[i] = static_cast<float>(ad[i]);
    for (int k = 6; k <= 31; ++k)
        tb.d[k] = static_cast<float>(upper_quantile(std::ldexp(1.0, -(k + 1))) - upper_quantile(std::ldexp(1.0, -k)));
    for (int i = 1; i <= 31; ++i) {
        const double t = 0.5 * (ad[i + 1] * ad[i + 1] - ad[i] * ad[i]);
        tb.t[i] = static_cast<float>(t);
        tb.h[i] = static_cast<float>((ad[i + 1] - ad[i]) / (1.0 - t));
    }
    return tb;
}

const NormalTables g_tables = make_tables();

// q(k) = sum_{j=1..k} (ln 2)^j / j!, to seven decimals.
constexpr float qexp[9] = {0.0f,       0.6931472f, 0.9333737f, 0.9888778f, 0.9984959f,
                           0.9998293f, 0.9999833f, 0.9999986f, 0.9999999f};

}  // namespace

randgen_state& state() { return g_state; }
gamma_state& gamma_default_state() { return g_state.gamma; }
const NormalTables& normal_tables() { return g_tables; }

// Assigns in place, so references handed out earlier by state() and gamma_default_state() stay
// valid and see the fresh values.
void reset_state() {
    g_state = randgen_state{};
}

// Folds a seed into 1..m-1, because a zero would stay zero under multiplication. With m = 7, a
// seed of 7 becomes 1 and 0 becomes 6. The i8 argument leaves room for s - 1 on any i4 seed.
i4 valid_seed(i8 s, i4 m) {
    if (s >= 1 && s <= m - 1) return static_cast<i4>(s);
    const i8 span = static_cast<i8>(m) - 1;
    i8 r = (s - 1) % span;
    if (r < 0) r += span;
    return static_cast<i4>(r + 1);
}

void init_generator_constants(randgen_state& st) {
    st.cm1 = m1;
    st.cm2 = m2;
    st.ca1 = a1;
    st.ca2 = a2;
    st.cwb1 = wb1;
    st.cwb2 = wb2;
    st.cwg1 = wg1;
    st.cwg2 = wg2;
    st.initialised = true;
}

i4 rand_int(randgen_state& st) {
    startup(st);
    SeedPair& cs = st.current_seed[static_cast<std::size_t>(st.current_generator)];
    const i4 s1 = schrage(cs.s1, a1, 53668, 12211, m1);
    const i4 s2 = schrage(cs.s2, a2, 52774, 3791, m2);
    cs.s1 = s1;
    cs.s2 = s2;
    i4 z = s1 - s2;
    // The difference of two positive seeds can be zero or negative; adding m1 - 1 puts z in
    // 1..m1-1, so 0 cannot come out.
    if (z < 1) z += m1 - 1;
    return z;
}

// The factor is 2^-31. z is at least 1, so the result is above 0, and the largest z, 2147483562,
// rounds as a float to 2^31 - 128, so the result is at most 1 - 2^-24. Logarithms and doubling
// loops below depend on both ends being excluded.
float rand_uniform(randgen_state& st) { return static_cast<float>(rand_int(st)) * 4.656612873077393e-10f; }

void set_all_seeds(i4 iseed1, i4 iseed2, randgen_state& st) {
    st.seeds_set = true;
    const i4 g0 = st.current_generator;
    if (!st.initialised) init_generator_constants(st);
    // Seeds outside the valid range would give a degenerate stream; fold them in.
    st.initial_seed[1] = {valid_seed(iseed1, m1), valid_seed(iseed2, m2)};
    st.block_seed[1] = st.initial_seed[1];
    st.current_seed[1] = st.initial_seed[1];
    for (i4 g = 2; g <= num_generators; ++g) {
        SeedPair& s = st.initial_seed[static_cast<std::size_t>(g)];
        const SeedPair& prev = st.initial_seed[static_cast<std::size_t>(g - 1)];
        // The seeds of a generator are those of the one before times wg1 and wg2, so one pair
        // fixes them all. SETCGN has to come before INITGN, which works on the current generator;
        // the caller's choice is put back after the loop.
        s.s1 = MLTMOD(wg1, prev.s1, m1);
        s.s2 = MLTMOD(wg2, prev.s2, m2);
        SETCGN(g, st);
        INITGN(-1, st);
    }
    SETCGN(g0, st);
}

void SETSD(i4 iseed1, i4 iseed2, randgen_state& st) {
    if (!st.initialised) not_initialised("SETSD");
    st.initial_seed[static_cast<std::size_t>(st.current_generator)] = {valid_seed(iseed1, m1),
                                                                               valid_seed(iseed2, m2)};
    INITGN(-1, st);
}

void GETSD(i4& iseed1, i4& iseed2, randgen_state& st) {
    if (!st.initialised) not_initialised("GETSD");
    const SeedPair& cs = st.current_seed[static_cast<std::size_t>(st.current_generator)];
    iseed1 = cs.s1;
    iseed2 = cs.s2;
}

void SETCGN(i4 g, randgen_state& st) {
    if (g < 1 || g > num_generators) {
        say(" Generator number out of range in SETCGN:", " Legal range is 1 to ", 32, " -- ABORT!");
        kx::stop(" Generator number out of range in SETCGN");
    }
    st.current_generator = g;
}

void get_current_generator(i4& g, randgen_state& st) { g = st.current_generator; }

// An isdtyp of -1 goes back to the initial seeds, 0 to the start of the current block, and 1 moves
// on to the next block. That jump is taken from the block's start, so the number of draws already
// made does not matter.
void INITGN(i4 isdtyp, randgen_state& st) {
    if (!st.initialised) not_initialised("INITGN");
    const auto g = static_cast<std::size_t>(st.current_generator);
    if (isdtyp == -1) {
        st.block_seed[g] = st.initial_seed[g];
    } else if (isdtyp == 0) {
    } else if (isdtyp == 1) {
        st.block_seed[g].s1 = MLTMOD(wb1, st.block_seed[g].s1, m1);
        st.block_seed[g].s2 = MLTMOD(wb2, st.block_seed[g].s2, m2);
    } else {
        kx::stop("ISDTYP NOT IN RANGE");
    }
    st.current_seed[g] = st.block_seed[g];
}

i4 MLTMOD(i4 a, i4 s, i4 m) {
    if (a <= 0 || a >= m || s <= 0 || s >= m) {
        say(" A, M, S out of order in MLTMOD - ABORT!");
        say(" A = ", a, " S = ", s, " M = ", m);
        say(" MLTMOD requires: 0 < A < M; 0 < S < M");
        kx::stop(" A, M, S out of order in MLTMOD - ABORT!");
    }
    return static_cast<i4>((static_cast<i8>(a) * s) % m);
}

void query_seeds_set(bool& flag, randgen_state& st) { flag = st.seeds_set; }

bool set_initialised_flag(bool value, randgen_state& st) {
    st.initialised = value;
    return true;
}

bool query_initialised(randgen_state& st) { return st.initialised; }

i4 nonblank_length(std::string_view text) {
    i4 n = static_cast<i4>(text.size());
    while (n > 0 && text[static_cast<std::size_t>(n - 1)] == ' ') --n;
    return n;
}

void phrase_to_seeds(std::string_view phrase, i4& seed1, i4& seed2) {
    static constexpr std::string_view table =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()_+[];:'\"<>?,./";
    static constexpr i4 shift[6] = {0, 1, 64, 4096, 262144, 16777216};
    constexpr i4 twop30 = 1073741824;
    seed1 = 1234567890;
    seed2 = 123456789;
    const i4 n = nonblank_length(phrase);
    for (i4 i = 0; i < n; ++i) {
        const auto pos = table.find(phrase[static_cast<std::size_t>(i)]);
        const i4 p = (pos == std::string_view::npos) ? 0 : static_cast<i4>(pos) + 1;
        i4 ichr = p % 64;
        if (ichr == 0) ichr = 63;
        i4 value[6];
        for (int j = 1; j <= 5; ++j) {
            // The five values are ichr - 1 to ichr - 5 wrapped into 1..63: the letter a has ichr 1
            // and gives 63, 62, 61, 60, 59.
            value[j] = ichr - j;
            if (value[j] < 1) value[j] += 63;
        }
        for (int j = 1; j <= 5; ++j) {
            // The shifts have to be taken in rising order. seed1 starts above 2^30 and the first,
            // smallest addition brings it below; after that, 63 * 2^24 on top of a value below
            // 2^30 still fits in i4.
            seed1 = (seed1 + shift[j] * value[j]) % twop30;
            seed2 = (seed2 + shift[j] * value[6 - j]) % twop30;
        }
    }
}

// ---------------------------------------------------------------- deviates

// Standard normal, algorithm FL with m = 5: 32 centre intervals of equal probability
// with Forsythe-type wedge sampling, and a tail cut at Phi^-1(1 - 2^-k) points.
float std_normal_deviate(randgen_state& st) {
    startup(st);
    const NormalTables& T = g_tables;
    float u = rand_uniform(st);
    // One uniform supplies the sign, from the half it falls in, then the interval i and the
    // position within it. u = 0.3 gives 19.2, so i = 19 and ustar = 0.2. Only u = 0.5 exactly
    // reaches 32.
    const float s = (u > 0.5f) ? 1.0f : 0.0f;
    u = (u + u - s) * 32.0f;
    int i = static_cast<int>(u);
    if (i == 32) i = 31;
    float aa, w, tt, ustar;
    if (i != 0) {
        ustar = u - static_cast<float>(i);
        aa = T.a[static_cast<std::size_t>(i)];
        for (;;) {
            if (ustar > T.t[static_cast<std::size_t>(i)]) {
                w = (ustar - T.t[static_cast<std::size_t>(i)]) * T.h[static_cast<std::size_t>(i)];
                goto done;
            }
            u = rand_uniform(st);
            w = u * (T.a[static_cast<std::size_t>(i) + 1] - aa);
            // tt is ((aa+w)^2 - aa^2)/2, the drop in the exponent from aa to aa + w. The loop
            // below compares runs of fresh uniforms instead of calling exp, and a broken run goes
            // back to the t(i) test with a new ustar.
            tt = (0.5f * w + aa) * w;
            for (;;) {
                if (ustar > tt) goto done;
                u = rand_uniform(st);
                if (ustar >= u) {
                    tt = u;
                    ustar = rand_uniform(st);
                    continue;
                }
                ustar = rand_uniform(st);
                break;  // back to the t(i) test
            }
        }
    } else {
        aa = T.a[32];
        i = 6;
        u = u + u;
        // Each doubling that stays below 1 moves one step d(i) outward. u cannot be zero: the
        // smallest uniform, 2^-31, gives 2^-25 before the first doubling, so i ends at 30 at most,
        // inside the table.
        while (u < 1.0f) {
            aa = aa + T.d[static_cast<std::size_t>(i)];
            i = i + 1;
            u = u + u;
        }
        u = u - 1.0f;
        for (;;) {
            w = u * T.d[static_cast<std::size_t>(i)];
            tt = (0.5f * w + aa) * w;
            for (;;) {
                ustar = rand_uniform(st);
                if (ustar > tt) goto done;
                u = rand_uniform(st);
                if (ustar >= u) {
                    tt = u;
                    continue;
                }
                u = rand_uniform(st);
                break;  // back to a new w
            }
        }
    }
done:
    const float y = aa + w;
    return (s == 0.0f) ? y : -y;
}

// Standard exponential, algorithm SA.
float std_exp_deviate(randgen_state& st) {
    startup(st);
    float a = 0.0f;
    float u = rand_uniform(st);
    for (;;) {
        // Each doubling that stays below 1 adds ln 2. u = 0.2 passes 0.4 and 0.8 and reaches 1.6
        // with a = 1.386; the fraction 0.6 is below ln 2, so the result is 1.986.
        u = u + u;
        if (u < 1.0f) {
            a = a + qexp[1];
            continue;
        }
        break;
    }
    u = u - 1.0f;
    if (u <= qexp[1]) return a + u;
    float umin = rand_uniform(st);
    int i = 1;
    do {
        const float ustar = rand_uniform(st);
        if (ustar < umin) umin = ustar;
        // qexp decides how many uniforms the minimum is taken over: u = 0.95 lies between q(2) and
        // q(3), so three are used. u is at most 1 - 2^-23 here, which is the float value of
        // qexp[8], so i cannot run past the table.
        i = i + 1;
    } while (u > qexp[i]);
    return a + umin * qexp[1];
}

namespace {

constexpr float sqrt32 = 5.656854f;
constexpr float q1 = 0.04166669f, q2 = 0.02083148f, q3 = 0.00801191f, q4 = 0.00144121f, q5 = -0.00007388f,
                q6 = 0.00024511f, q7 = 0.0002424f;
constexpr float f1 = 0.3333333f, f2 = -0.2500030f, f3 = 0.2000062f, f4 = -0.1662921f, f5 = 0.1423657f,
                f6 = -0.1367177f, f7 = 0.1233795f;
constexpr float e1 = 1.0f, e2 = 0.4999897f, e3 = 0.1668290f, e4 = 0.0407753f, e5 = 0.0102930f;

// Quotient q of algorithm GD for a normal t.
inline float gd_quotient(const gamma_state& g, float t) {
    // Both forms give the same q. With t = 2 s v the first and second order terms in v cancel, so
    // for small v the polynomial starts from what is left, t^2/2 * v * (1/3 - v/4 + ...). The
    // logarithm needs 1 + v > 0, that is t > -2s.
    const float v = t / (g.s + g.s);
    if (std::fabs(v) <= 0.25f) {
        const float pv = ((((((f7 * v + f6) * v + f5) * v + f4) * v + f3) * v + f2) * v + f1);
        return g.q0 + t * (0.5f * t) * pv * v;
    }
    return g.q0 + (g.s2 + g.s2) * std::log(1.0f + v) + (0.25f * t - g.s) * t;
}

[[noreturn]] void bad_shape(float a) {
    say("Shape <= 0 in std_gamma_deviate - ABORT");
    say("Value of shape: ", a);
    kx::stop("Shape <= 0 in std_gamma_deviate - ABORT");
}

}  // namespace

// Standard gamma: algorithm GD for a >= 1 with the set-up values saved per shape, and
// algorithm GS for a < 1.
float std_gamma_deviate(float a, randgen_state& st) {
    startup(st);
    // A shape that is not positive (or not a number) has no gamma distribution.
    if (!(a > 0.0f)) bad_shape(a);
    gamma_state& g = st.gamma;
    float t, x, u, q, e, w;
    // A shape below 1 is not saved: gd_shape is set to 0, which no accepted shape equals, so such
    // calls come in here on each draw.
    if (a != g.gd_shape) {
        if (a < 1.0f) {
            g.gd_shape = 0.0f;
            // 0.3678794 is 1/e. A p below 1 proposes x = p^(1/a) and keeps it with probability
            // e^-x, the chance that an exponential deviate reaches x. A p from 1 up proposes an x
            // from 1 up and keeps it with probability x^(a-1).
            const float bgs = 1.0f + 0.3678794f * a;
            for (;;) {
                const float p = bgs * rand_uniform(st);
                if (p >= 1.0f) {
                    x = -std::log((bgs - p) / a);
                    e = std_exp_deviate(st);
                    if (e < (1.0f - a) * std::log(x)) continue;
                    return x;
                }
                x = std::exp(std::log(p) / a);
                e = std_exp_deviate(st);
                if (e < x) continue;
                return x;
            }
        }
        g.gd_shape = a;
        g.s2 = a - 0.5f;
        g.s = std::sqrt(g.s2);
        g.d = sqrt32 - 12.0f * g.s;
    }
    t = std_normal_deviate(st);
    x = g.s + 0.5f * t;
    const float gamd = x * x;
    if (t >= 0.0f) return gamd;
    u = rand_uniform(st);
    // d is negative for every shape from 1 up, so this accepts when u is at least |t|^3/|d|. For a
    // = 1, d is -2.83 and t = -1 is accepted from u = 0.354 on, without working out the quotient.
    if (g.d * u <= t * t * t) return gamd;
    // These values have their own key because a draw accepted earlier does not compute them, so
    // they can belong to an older shape than s and d do.
    if (a != g.gd_shape_q) {
        const float r = 1.0f / a;
        g.gd_shape_q = a;
        g.q0 = ((((((q7 * r + q6) * r + q5) * r + q4) * r + q3) * r + q2) * r + q1) * r;
        if (a <= 3.686f) {
            g.b = (0.178f * g.s2 + 0.463f) + g.s;
            g.si = 1.235f;
            g.c = (0.195f / g.s - 0.079f) + 0.16f * g.s;
        } else if (a <= 13.022f) {
            g.b = 0.0076f * g.s2 + 1.654f;
            g.si = 1.68f / g.s + 0.275f;
            g.c = 0.062f / g.s + 0.024f;
        } else {
            g.b = 1.77f;
            g.si = 0.75f;
            g.c = 0.1515f / g.s;
        }
    }
    if (x > 0.0f) {
        q = gd_quotient(g, t);
        if (std::log(1.0f - u) <= q) return gamd;
    }
    for (;;) {
        e = std_exp_deviate(st);
        u = rand_uniform(st);
        u = (u - 1.0f) + u;
        t = (u >= 0.0f) ? g.b + g.si * e : g.b - g.si * e;
        // s is at least 0.7071 for a >= 1, so a t from this bound up keeps 1 + v above 0.49 in
        // gd_quotient.
        if (t < -0.7187449f) continue;
        q = gd_quotient(g, t);
        if (q <= 0.0f) continue;
        // Subtracting 1 from e^q loses digits for small q, so a polynomial takes its place there.
        if (q <= 0.5f)
            w = ((((e5 * q + e4) * q + e3) * q + e2) * q + e1) * q;
        else
            w = std::exp(q) - 1.0f;
        if (g.c * std::fabs(u) > w * std::exp(e - 0.5f * t * t)) continue;
        x = g.s + 0.5f * t;
        return x * x;
    }
}

float gamma_deviate(float rate, float shape, randgen_state& st) { return std_gamma_deviate(shape, st) / rate; }

float GENCHI(float df, randgen_state& st) {
    if (!(df > 0.0f)) {
        say("DF <= 0 in GENCHI - ABORT");
        say("Value of DF: ", df);
        kx::stop("DF <= 0 in GENCHI - ABORT");
    }
    return 2.0f * std_gamma_deviate(0.5f * df, st);
}

float normal_deviate(float mean, float sd, randgen_state& st) { return sd * std_normal_deviate(st) + mean; }

float GENUNF(float low, float high, randgen_state& st) {
    if (low > high) {
        say("LOW > HIGH in GENUNF: LOW ", low, " HIGH: ", high);
        say("Abort");
        kx::stop("LOW > High in GENUNF - Abort");
    }
    return low + rand_uniform(st) * (high - low);
}

i4 IGNUIN(i4 low, i4 high, randgen_state& st) {
    constexpr i4 maxnum = 2147483561;
    if (low > high) {
        say("LOW > HIGH in IGNUIN");
        say(" LOW: ", low, " HIGH: ", high);
        say(" Abort on Fatal ERROR");
        kx::stop("LOW > HIGH in IGNUIN");
    }
    // Widened first, because high - low can exceed i4, as with a negative low and a large high.
    const i8 range = static_cast<i8>(high) - low;
    if (range > maxnum) {
        say(" ( HIGH - LOW ) > 2,147,483,561 in IGNUIN");
        say(" LOW: ", low, " HIGH: ", high);
        say(" Abort on Fatal ERROR");
        kx::stop(" ( HIGH - LOW ) > 2,147,483,561 in IGNUIN");
    }
    if (low == high) return low;
    const i4 n = static_cast<i4>(range) + 1;
    // The full range: rand_int - 1 is already uniform on 0..n-1.
    if (range == maxnum) return static_cast<i4>(low + static_cast<i8>(rand_int(st) - 1));
    const i4 maxnow = (maxnum / n) * n;
    i4 ign;
    do {
        ign = rand_int(st) - 1;
    } while (ign > maxnow);
    return static_cast<i4>(low + static_cast<i8>(ign % n));
}

// Factors A = R^T R in place and leaves the strict lower triangle alone. info is 0 on success,
// otherwise the column whose pivot was not positive, with the columns before it already
// overwritten. The rows 4, 2 and 2, 3 give R11 = 2, R12 = 1, R22 = 1.414.
void cholesky_upper_sp(float* a, i4 lda, i4 n, i4& info) {
    const MatView<float> A(a, n, n, lda);
    info = 0;
    if (n <= 0) return;
    for (i4 j = 1; j <= n; ++j) {
        info = j;
        float s = 0.0f;
        for (i4 k = 1; k <= j - 1; ++k) {
            float dotp = 0.0f;
            for (i4 i = 1; i <= k - 1; ++i) dotp += A(i, k) * A(i, j);
            float t = A(k, j) - dotp;
            t = t / A(k, k);
            A(k, j) = t;
            s = s + t * t;
        }
        s = A(j, j) - s;
        if (s <= 0.0f) return;
        A(j, j) = std::sqrt(s);
    }
    info = 0;
}

// covm is overwritten by its factor. parm receives p, the p means, then the rows of R from the
// diagonal on, p(p+3)/2 + 1 values in all; p = 2 gives p, two means, R11, R12, R22.
void SETGMN(const float* mean, float* covm, i4 p, float* parm) {
    if (p < 1) {
        say("P nonpositive in SETGMN");
        say("Value of P: ", p);
        kx::stop("P nonpositive in SETGMN");
    }
    parm[0] = static_cast<float>(p);
    for (i4 i = 1; i <= p; ++i) parm[i] = mean[i - 1];
    i4 info = 0;
    cholesky_upper_sp(covm, p, p, info);
    if (info != 0) {
        say(" COVM not positive definite in SETGMN");
        kx::stop(" COVM not positive definite in SETGMN");
    }
    i4 icount = p + 1;  // 0-based position of the next stored value
    const MatView<const float> C(covm, p, p);
    for (i4 i = 1; i <= p; ++i)
        for (i4 j = i; j <= p; ++j) parm[icount++] = C(i, j);
}

void mvnormal_deviate(const float* parm, float* x, float* work, randgen_state& st) {
    const i4 p = static_cast<i4>(parm[0]);
    // x = mean + R^T z has covariance R^T R, the matrix given to SETGMN. parm is just read, so one
    // set-up serves many draws; work needs room for p values.
    for (i4 i = 1; i <= p; ++i) work[i - 1] = std_normal_deviate(st);
    // R(j,i), j <= i, is the (i-j+1)-th value of row j; row j starts at 0-based
    // position p+1 + sum_{r<j} (p-r+1).
    for (i4 i = 1; i <= p; ++i) {
        float ae = 0.0f;
        i4 rowstart = p + 1;
        for (i4 j = 1; j <= i; ++j) {
            ae += parm[rowstart + (i - j)] * work[j - 1];
            rowstart += p - j + 1;
        }
        x[i - 1] = ae + parm[i];
    }
}

// Repeats the set-up on each call and overwrites covm, so a second draw needs the covariance
// filled in afresh. Calling SETGMN once and then mvnormal_deviate avoids both.
void mvnormal_vector(const float* mean, float* covm, i4 p, float* x, randgen_state& st) {
    std::vector<float> work(static_cast<std::size_t>(std::max(p, 0)));
    std::vector<float> parm(static_cast<std::size_t>(std::max<i8>(static_cast<i8>(p) * (p + 3) / 2 + 1, 1)), 0.0f);
    SETGMN(mean, covm, p, parm.data());
    mvnormal_deviate(parm.data(), x, work.data(), st);
}

}  // namespace kx::randgen
