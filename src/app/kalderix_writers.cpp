// KALDERIX writers: the EBV and accuracy files, the trait-group files and the daily files.
#include "app/detail/kalderix_common.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "params/lstova.hpp"
#include "params/params.hpp"

namespace kx::app {

using namespace detail;

namespace {

// ---- prediction-error entries ---------------------------------------------------------------

// Appends the record(s) of the items in a compiled format (no line end after the last).
template <class... Args>
void append_record(std::string& o, const std::shared_ptr<const fio::Compiled>& f, const Args&... items) {
    fio::Writer w(f);
    (fio::detail::put_item(w, items), ...);
    o += w.finish();
}


std::string ebv_format(bool origid, bool pev) {
    std::string f = origid ? "(3I10,1X,A" : "(3I10";
    f += pev ? ",*(1X,F20.8,1X,F8.4))" : ",*(1X,F20.8))";
    return f;
}

std::string group_format(bool origid, bool pev) {
    std::string f = origid ? "(A,1X,2I10,1X,A" : "(A,1X,2I10";
    f += pev ? ",*(1X,F20.8,1X,F8.4))" : ",*(1X,F20.8))";
    return f;
}
}  // namespace

// ============================================================================================
// EBV files

// The animals go in blocks: their solutions, prediction-error entries and original IDs are
// read in order, their lines are computed and formatted on all threads, and the block's
// text is written in order, so the files are the same as from one thread.
void write_ebv_files(rr_state& st) {
    const auto& m = pd();
    const int nt = m.ntrait, ninc = st.ninc;
    const int e1 = st.include_effects[0];
    const int nc = ebv_nc(st);
    const int L = ninc * nt;
    const rr::FunctionTables* kinds[3] = {&st.tables.timepoints, &st.tables.cumulative, &st.tables.user};
    constexpr i8 kAnimalBlock = 8192;

    io::Unit pev_in = st.include_pev ? open_input(st.pev_file, "prediction-error file") : io::Unit();
    rr::PevReader pev(pev_in, st.pev_file);
    io::Unit out[3] = {open_output(st.timepoints_file), open_output(st.cumulative_file), open_output(st.user_file)};
    const auto fmt = fio::compile(ebv_format(st.use_origid, st.include_pev));
    FilteredSolutions fs(st, nc);
    const std::size_t npacked = static_cast<std::size_t>(L) * (L + 1) / 2;

    struct Animal {
        Mat<r8> sol;
        std::vector<r8> packed;
        std::vector<std::string> ids;  // per trait (origID)
        std::string out[3];            // lines of the three files, each ending in '\n'
    };
    std::vector<Animal> block(static_cast<std::size_t>(std::min<i8>(kAnimalBlock, std::max<i8>(st.nanimals, 1))));
    for (auto& b : block) {
        b.sol = Mat<r8>(ninc, nt, 0.0);
        b.packed.assign(npacked, 0.0);
        b.ids.assign(static_cast<std::size_t>(nt), std::string());
    }
    std::string id, text;
    bool found = false;

    for (i8 a0 = 1; a0 <= st.nanimals; a0 += kAnimalBlock) {
        const i8 n = std::min<i8>(kAnimalBlock, st.nanimals - a0 + 1);
        for (i8 i = 0; i < n; ++i) {
            Animal& b = block[static_cast<std::size_t>(i)];
            const i8 a = a0 + i;
            b.sol.fill(0.0);
            fs.get(a, b.sol);
            if (st.include_pev) pev.read(a, b.packed);
            if (st.use_origid)
                for (int t = 1; t <= nt; ++t) {
                    params::get_original_id(st.fields, m, e1, static_cast<int>(a), t, id, found, 64);
                    b.ids[static_cast<std::size_t>(t - 1)] = std::string(text::trim(id));
                }
        }
        i8 nonfinite = 0;
#pragma omp parallel reduction(+ : nonfinite)
        {
            Mat<r8> pec(L, L, 0.0), blk(ninc, ninc, 0.0);
            Vec<r8> work(ninc, 0.0);
            std::vector<r8> vals;
#pragma omp for schedule(dynamic, 32)
            for (i8 i = 0; i < n; ++i) {
                Animal& b = block[static_cast<std::size_t>(i)];
                const i8 a = a0 + i;
                if (st.include_pev) rr::unpack_upper_rows(b.packed.data(), L, pec);
                auto one_value = [&](const double* c, r8 V, int t) {
                    r8 ebv = 0.0;
                    for (int k = 1; k <= ninc; ++k) ebv += c[k - 1] * b.sol(k, t);
                    vals.push_back(ebv);
                    if (st.include_pev) {
                        const r8 p = rr::pev_form(pec, nt, ninc, nc, t, t, c, blk, work);
                        const r8 acc = rr::accuracy(p, st.inb(a), V, st.acctype);
                        if (!std::isfinite(acc)) ++nonfinite;
                        vals.push_back(acc);
                    }
                };
                auto put_line = [&](int f, int t) {
                    std::string& o = b.out[f];
                    if (st.use_origid)
                        append_record(o, fmt, t, e1, a, b.ids[static_cast<std::size_t>(t - 1)], vals);
                    else
                        append_record(o, fmt, t, e1, a, vals);
                    o += '\n';
                };
                for (auto& o : b.out) o.clear();
                for (int t = 1; t <= nt; ++t)
                    for (int f = 0; f < 3; ++f) {
                        const rr::FunctionTables& T = *kinds[f];
                        if (!T.asked()) continue;
                        vals.clear();
                        for (int p = 1; p <= T.size(); ++p) one_value(T.phi(p), T.var[p - 1](t, t), t);
                        put_line(f, t);
                    }
            }
        }
        st.nonfinite_acc += nonfinite;
        for (int f = 0; f < 3; ++f) {
            if (!kinds[f]->asked()) continue;
            text.clear();
            for (i8 i = 0; i < n; ++i) text += block[static_cast<std::size_t>(i)].out[f];
            if (!text.empty()) {
                text.pop_back();  // the write ends the last line
                io::write_text(out[f], text);
            }
        }
    }
    st.scratch.delete_on_close();
    st.scratch.close();
    pev_in.close();
    for (int f = 0; f < 3; ++f) {
        out[f].delete_on_close(!kinds[f]->asked());  // a kind not asked for leaves no file
        out[f].close();
    }
}

void write_group_ebv_files(rr_state& st) {
    if (!st.groups.present()) return;
    const auto& m = pd();
    const int nt = m.ntrait, ninc = st.ninc;
    const int e1 = st.include_effects[0];
    const int nc = ebv_nc(st);
    const int L = ninc * nt;
    const int ng = st.groups.ngroups(), mg = st.groups.maxgt();
    const bool tp = !st.timepoints.empty(), cu = st.has_cumulative(), us = !st.user_coeff.empty();
    const int ntp = static_cast<int>(st.timepoints.size());

    io::Unit pev_in = st.include_pev ? open_input(st.pev_file, "prediction-error file") : io::Unit();
    rr::PevReader pev(pev_in, st.pev_file);
    io::Unit in[3], out[3];
    if (tp) {
        in[0] = open_input(st.timepoints_file, "EBV file");
        out[0] = open_output(st.funcebv_timepoints_file);
    }
    if (cu) {
        in[1] = open_input(st.cumulative_file, "EBV file");
        out[1] = open_output(st.funcebv_cumulative_file);
    }
    if (us) {
        in[2] = open_input(st.user_file, "EBV file");
        out[2] = open_output(st.funcebv_user_file);
    }
    Mat<r8> pec(L, L, 0.0), blk(ninc, ninc, 0.0);
    Mat<r8> pev_cross = Mat<r8>::bounds(0, nt, 0, nt, 0.0);
    Mat<r8> tp_ebv(std::max(ntp, 1), nt, 0.0);
    std::vector<Mat<r8>> cross_tp(static_cast<std::size_t>(ntp), pev_cross);
    Vec<r8> trait_ebv = Vec<r8>::bounds(0, nt, 0.0);
    Vec<r8> work(ninc, 0.0);
    std::vector<r8> packed(static_cast<std::size_t>(L) * (L + 1) / 2);
    std::vector<std::string> labels;
    for (int g = 1; g <= ng; ++g) labels.push_back(text::assign_padded(32, rr::group_label(st.groups, g, 32)));
    const std::string fmt = group_format(st.use_origid, st.include_pev);
    std::string id;
    std::vector<r8> vals, col(static_cast<std::size_t>(std::max(ntp, 1)));
    i8 line33 = 0, line34 = 0, line35 = 0;

    auto fill_cross = [&](const double* c) {
        for (int t1 = 1; t1 <= nt; ++t1)
            for (int t2 = 1; t2 <= nt; ++t2) pev_cross(t1, t2) = rr::pev_form(pec, nt, ninc, nc, t1, t2, c, blk, work);
    };
    auto group_acc = [&](const Mat<r8>& cross, int g, r8 V, i8 a) {
        const r8 pev = rr::weighted_form(cross, st.groups, g, g);
        const r8 acc = rr::accuracy(pev, st.inb(a), V, st.acctype);
        if (!std::isfinite(acc)) ++st.nonfinite_acc;
        return acc;
    };
    auto put_line = [&](int unit, int g, i8 a) {
        if (st.use_origid)
            fio::write(unit, fmt, labels[static_cast<std::size_t>(g - 1)], e1, a, std::string(text::trim(id)), vals);
        else
            fio::write(unit, fmt, labels[static_cast<std::size_t>(g - 1)], e1, a, vals);
    };
    auto weighted_ebv = [&](const Vec<r8>& te, int g) {
        r8 s = 0.0;
        for (int j = 1; j <= mg; ++j) s += st.groups.weights(g, j) * te(st.groups.traits(g, j));
        return s;
    };
    auto one_kind = [&](int in_unit, const std::string& file, i8& lineno, int out_unit, const rr::FunctionTables& T,
                        i8 a) {
        for (int k = 1; k <= nt; ++k) read_trait_line(in_unit, file, lineno, false, st.use_origid, 1, &trait_ebv(k), id);
        if (st.include_pev) fill_cross(T.phi(1));
        for (int g = 1; g <= ng; ++g) {
            vals.clear();
            vals.push_back(weighted_ebv(trait_ebv, g));
            if (st.include_pev) vals.push_back(group_acc(pev_cross, g, T.group_var(g, 1), a));
            put_line(out_unit, g, a);
        }
    };

    for (i8 a = 1; a <= st.nanimals; ++a) {
        if (st.include_pev) {
            pev.read(a, packed);
            rr::unpack_upper_rows(packed.data(), L, pec);
        }
        if (tp) {
            for (int k = 1; k <= nt; ++k) {
                read_trait_line(in[0], st.timepoints_file, line33, st.include_pev, st.use_origid, ntp, col.data(), id);
                for (int p = 1; p <= ntp; ++p) tp_ebv(p, k) = col[static_cast<std::size_t>(p - 1)];
            }
            if (st.include_pev)
                for (int p = 1; p <= ntp; ++p) {
                    fill_cross(st.tables.timepoints.phi(p));
                    cross_tp[static_cast<std::size_t>(p - 1)] = pev_cross;
                }
            for (int g = 1; g <= ng; ++g) {
                vals.clear();
                for (int p = 1; p <= ntp; ++p) {
                    r8 s = 0.0;
                    for (int j = 1; j <= mg; ++j) {
                        const int tr = st.groups.traits(g, j);
                        s += st.groups.weights(g, j) * (tr >= 1 ? tp_ebv(p, tr) : 0.0);
                    }
                    vals.push_back(s);
                    if (st.include_pev)
                        vals.push_back(group_acc(cross_tp[static_cast<std::size_t>(p - 1)], g, st.tables.timepoints.group_var(g, p), a));
                }
                put_line(out[0], g, a);
            }
        }
        if (cu) one_kind(in[1], st.cumulative_file, line34, out[1], st.tables.cumulative, a);
        if (us) one_kind(in[2], st.user_file, line35, out[2], st.tables.user, a);
    }
    pev_in.close();
    for (auto& u : in) u.close();
    for (auto& u : out) u.close();
}

// ============================================================================================
// Daily files

void write_daily_files(rr_state& st) {
    if (st.daily_var.empty()) return;
    const auto& m = pd();
    const int nt = m.ntrait, ninc = st.ninc;
    const bool grp = st.groups.present();
    const int ng = st.groups.ngroups();
    for (int e : st.daily_var) {
        const int c = m.ncorr(e);
        std::string suffix;
        for (int k = 0; k < c; ++k) suffix.append("_").append(I0(e + k));
        io::Unit var = open_output("daily_variances" + suffix);
        io::Unit h2 = open_output("daily_h2" + suffix);
        io::Unit gvar, gh2;
        if (grp) {
            gvar = open_output("daily_variances_group" + suffix);
            gh2 = open_output("daily_h2_group" + suffix);
        }
        const long long d0 = static_cast<long long>(std::trunc(st.time_min));
        const long long d1 = static_cast<long long>(std::trunc(st.time_max));
        Mat<r8> V, T;
        std::vector<r8> vv, hh, gv, gh;
        for (long long d = d0; d <= d1; ++d) {
            const r8 t = rr::standardize_time(static_cast<r8>(d), st.time_min, st.time_max);
            auto phi = rr::legendre_vector(static_cast<r8>(d), st.time_min, st.time_max, ninc);
            rr::trait_tables(phi.data(), ninc, c, nt, group_block(e), sum_block(st), nullptr, V, T);
            vv.clear();
            hh.clear();
            for (int i = 1; i <= nt; ++i) {
                for (int j = i; j <= nt; ++j) vv.push_back(V(i, j));
                hh.push_back(V(i, i) / (m.r_matrix(i, i) + T(i, i)));
            }
            fio::write(var, "(I4,1X,F12.8,*(1X,F20.8))", d, t, vv);
            fio::write(h2, "(I4,1X,F12.8,*(1X,F20.8))", d, t, hh);
            if (grp) {
                gv.clear();
                gh.clear();
                for (int g = 1; g <= ng; ++g) {
                    for (int h = g; h <= ng; ++h) gv.push_back(rr::weighted_form(V, st.groups, g, h));
                    const r8 den = rr::weighted_form(T, st.groups, g, g) + rr::weighted_form_plain(m.r_matrix, st.groups, g, g);
                    gh.push_back(rr::weighted_form(V, st.groups, g, g) / den);
                }
                fio::write(gvar, "(I4,1X,F12.8,*(1X,F20.8))", d, t, gv);
                fio::write(gh2, "(I4,1X,F12.8,*(1X,F20.8))", d, t, gh);
            }
        }
        var.close();
        h2.close();
        gvar.close();
        gh2.close();
    }
}

}  // namespace kx::app
