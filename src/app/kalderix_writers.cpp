// KALDERIX writers: the EBV and accuracy files, the trait-group files and the daily files.
#include "app/detail/kalderix_common.hpp"

#include <algorithm>
#include <memory>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "app/line_feed.hpp"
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
void write_ebv_files(kalderix_context& cx) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    const int nt = m.ntrait, ninc = st.ninc;
    const int e1 = st.include_effects[0];
    const int nc = ebv_nc(cx);
    const int L = ninc * nt;
    const rr::FunctionTables* kinds[3] = {&st.tables.timepoints, &st.tables.cumulative, &st.tables.user};
    constexpr i8 kAnimalBlock = 8192;

    io::Unit pev_in = st.include_pev ? open_input(st.pev_file, "prediction-error file") : io::Unit();
    rr::PevReader pev(pev_in, st.pev_file);
    io::Unit out[3] = {open_output(st.timepoints_file), open_output(st.cumulative_file), open_output(st.user_file)};
    const auto fmt = fio::compile(ebv_format(st.use_origid, st.include_pev));
    FilteredSolutions fs(cx, nc);
    const std::size_t npacked = static_cast<std::size_t>(L) * (L + 1) / 2;

    struct Animal {
        Mat<r8> sol;
        std::vector<std::string> ids;  // per trait (origID)
        std::string out[3];            // lines of the three files, each ending in '\n'
    };
    std::vector<Animal> block(static_cast<std::size_t>(std::min<i8>(kAnimalBlock, std::max<i8>(st.nanimals, 1))));
    for (auto& b : block) {
        b.sol = Mat<r8>(ninc, nt, 0.0);
        b.ids.assign(static_cast<std::size_t>(nt), std::string());
    }
    std::vector<r8> packed(block.size() * npacked), one(npacked);
    std::string id, text;
    bool found = false;

    for (i8 a0 = 1; a0 <= st.nanimals; a0 += kAnimalBlock) {
        const i8 n = std::min<i8>(kAnimalBlock, st.nanimals - a0 + 1);
        // A block whose entries are not all clean is read entry by entry, in animal order
        // with the solutions, so that the first fault stops the run as it would one by one.
        const bool pev_clean = !st.include_pev || pev.try_block(a0, n, npacked, packed.data());
        for (i8 i = 0; i < n; ++i) {
            Animal& b = block[static_cast<std::size_t>(i)];
            const i8 a = a0 + i;
            b.sol.fill(0.0);
            fs.get(a, b.sol);
            if (!pev_clean) {
                pev.read(a, one);
                std::copy(one.begin(), one.end(), packed.begin() + static_cast<std::ptrdiff_t>(i * npacked));
            }
            if (st.use_origid)
                for (int t = 1; t <= nt; ++t) {
                    params::get_original_id(st.fields, m, e1, static_cast<int>(a), t, id, found, 64);
                    b.ids[static_cast<std::size_t>(t - 1)] = std::string(text::trim(id));
                }
        }
        i8 nonfinite = 0;
#pragma omp parallel reduction(+ : nonfinite) num_threads(threads_for(n, kAnimalRule))
        {
            Mat<r8> pec(L, L, 0.0), blk(ninc, ninc, 0.0);
            Vec<r8> work(ninc, 0.0);
            std::vector<r8> vals;
#pragma omp for schedule(dynamic, 32)
            for (i8 i = 0; i < n; ++i) {
                Animal& b = block[static_cast<std::size_t>(i)];
                const i8 a = a0 + i;
                if (st.include_pev) rr::unpack_upper_rows(packed.data() + i * npacked, L, pec);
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

namespace {

// The trait-group lines of one animal, kind by kind (thread-private working storage).
class GroupLines {
public:
    GroupLines(const kalderix_context& cx, const std::vector<std::string>& labels,
               const std::shared_ptr<const fio::Compiled>& fmt)
        : st_(cx.run), labels_(labels), fmt_(fmt), nt_(cx.model.ntrait), ninc_(cx.run.ninc), nc_(ebv_nc(cx)),
          pec_(ninc_ * nt_, ninc_ * nt_, 0.0), blk_(ninc_, ninc_, 0.0), work_(ninc_, 0.0) {}

    /// The prediction-error (co)variances of the animal (packed upper triangle).
    void set_pev(const double* packed) { rr::unpack_upper_rows(packed, ninc_ * nt_, pec_); }

    /// Appends the lines of animal a for the functions of T: ebv[(t-1)*n + p-1] is the EBV
    /// of trait t for function p read back from its file, id the original ID there.
    void append(const rr::FunctionTables& T, i8 a, const r8* ebv, const std::string& id, std::string& o) {
        const auto& G = st_.groups;
        const int n = T.size();
        if (st_.include_pev) {
            cross_.resize(static_cast<std::size_t>(n), Mat<r8>::bounds(0, nt_, 0, nt_, 0.0));
            for (int p = 1; p <= n; ++p)
                for (int t1 = 1; t1 <= nt_; ++t1)
                    for (int t2 = 1; t2 <= nt_; ++t2)
                        cross_[static_cast<std::size_t>(p - 1)](t1, t2) =
                            rr::pev_form(pec_, nt_, ninc_, nc_, t1, t2, T.phi(p), blk_, work_);
        }
        for (int g = 1; g <= G.ngroups(); ++g) {
            vals_.clear();
            for (int p = 1; p <= n; ++p) {
                r8 s = 0.0;
                for (int j = 1; j <= G.maxgt(); ++j) {
                    const int tr = G.traits(g, j);
                    s += G.weights(g, j) * (tr >= 1 ? ebv[static_cast<std::size_t>((tr - 1) * n + p - 1)] : 0.0);
                }
                vals_.push_back(s);
                if (st_.include_pev) {
                    const r8 pev = rr::weighted_form(cross_[static_cast<std::size_t>(p - 1)], G, g, g);
                    const r8 acc = rr::accuracy(pev, st_.inb(a), T.group_var(g, p), st_.acctype);
                    if (!std::isfinite(acc)) ++nonfinite;
                    vals_.push_back(acc);
                }
            }
            const std::string& label = labels_[static_cast<std::size_t>(g - 1)];
            if (st_.use_origid)
                append_record(o, fmt_, label, st_.include_effects[0], a, std::string(text::trim(id)), vals_);
            else
                append_record(o, fmt_, label, st_.include_effects[0], a, vals_);
            o += '\n';
        }
    }

    i8 nonfinite = 0;  ///< accuracies that are not finite numbers

private:
    const rr_state& st_;
    const std::vector<std::string>& labels_;
    std::shared_ptr<const fio::Compiled> fmt_;
    int nt_, ninc_, nc_;
    Mat<r8> pec_, blk_;
    Vec<r8> work_;
    std::vector<Mat<r8>> cross_;
    std::vector<r8> vals_;
};

// Writes text without its last line end (the write ends the line).
void write_lines(int unit, std::string& text) {
    if (text.empty()) return;
    text.pop_back();
    io::write_text(unit, text);
}

}  // namespace

// The animals go in blocks, as in write_ebv_files: the block's prediction-error entries and
// EBV lines are read ahead and parsed on all threads, its group lines computed and formatted
// there and written in order.  A block with anything that does not parse cleanly is done
// animal by animal in the order of the files, so that the first fault stops the run with
// its message and the lines before it written.
void write_group_ebv_files(kalderix_context& cx) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    if (!st.groups.present()) return;
    const int nt = m.ntrait;
    const int L = st.ninc * nt;
    const std::size_t npacked = static_cast<std::size_t>(L) * (L + 1) / 2;
    constexpr i8 kAnimalBlock = 8192;

    io::Unit pev_in = st.include_pev ? open_input(st.pev_file, "prediction-error file") : io::Unit();
    rr::PevReader pev(pev_in, st.pev_file);
    struct Kind {
        const rr::FunctionTables* T = nullptr;
        const std::string* file = nullptr;
        bool by_columns = false;  // how the lines are read back
        io::Unit in, out;
        std::unique_ptr<LineFeed> feed;
        i8 lineno = 0;
        std::vector<r8> ebv;          // (function, trait, animal) of the block
        std::vector<std::string> id;  // per line of the block
        std::string text;
    };
    Kind kinds[3];
    kinds[0].T = &st.tables.timepoints;
    kinds[0].file = &st.timepoints_file;
    kinds[0].by_columns = st.include_pev;
    kinds[1].T = &st.tables.cumulative;
    kinds[1].file = &st.cumulative_file;
    kinds[2].T = &st.tables.user;
    kinds[2].file = &st.user_file;
    const std::string* out_files[3] = {&st.funcebv_timepoints_file, &st.funcebv_cumulative_file,
                                       &st.funcebv_user_file};
    const std::size_t nblock = static_cast<std::size_t>(std::min<i8>(kAnimalBlock, std::max<i8>(st.nanimals, 1)));
    for (int f = 0; f < 3; ++f) {
        Kind& k = kinds[f];
        if (!k.T->asked()) continue;
        k.in = open_input(*k.file, "EBV file");
        k.out = open_output(*out_files[f]);
        k.feed = std::make_unique<LineFeed>(k.in);
        k.ebv.assign(nblock * static_cast<std::size_t>(nt * k.T->size()), 0.0);
        k.id.assign(nblock * static_cast<std::size_t>(nt), std::string());
    }
    std::vector<std::string> labels;
    for (int g = 1; g <= st.groups.ngroups(); ++g)
        labels.push_back(text::assign_padded(32, rr::group_label(st.groups, g, 32)));
    const auto fmt = fio::compile(group_format(st.use_origid, st.include_pev));
    std::vector<r8> packed(nblock * npacked), one(npacked);
    std::vector<std::string> out(nblock * 3);

    for (i8 a0 = 1; a0 <= st.nanimals; a0 += kAnimalBlock) {
        const i8 n = std::min<i8>(kAnimalBlock, st.nanimals - a0 + 1);
        const std::size_t lines = static_cast<std::size_t>(n) * static_cast<std::size_t>(nt);
        // The EBV lines first: the entries are taken only when everything else is clean.
        bool clean = true;
        for (Kind& k : kinds) {
            if (!clean || !k.T->asked()) continue;
            k.feed->fill(lines);
            if (k.feed->buffered() < lines) clean = false;
        }
        if (clean) {
            int bad = 0;
            for (Kind& k : kinds) {
                if (!k.T->asked()) continue;
                const int nv = k.T->size();
#pragma omp parallel for schedule(dynamic, 256) reduction(| : bad) num_threads(threads_for(static_cast<i8>(lines), kLineRule))
                for (std::size_t l = 0; l < lines; ++l)
                    if (!bad && !parse_trait_line(k.feed->line(l), k.by_columns, st.use_origid, nv,
                                                  k.ebv.data() + l * static_cast<std::size_t>(nv), k.id[l])
                                     .empty())
                        bad = 1;
            }
            clean = !bad && (!st.include_pev || pev.try_block(a0, n, npacked, packed.data()));
        }
        if (clean) {
            i8 nonfinite = 0;
#pragma omp parallel reduction(+ : nonfinite) num_threads(threads_for(n, kAnimalRule))
            {
                GroupLines gl(cx, labels, fmt);
#pragma omp for schedule(dynamic, 32)
                for (i8 i = 0; i < n; ++i) {
                    const auto I = static_cast<std::size_t>(i);
                    if (st.include_pev) gl.set_pev(packed.data() + I * npacked);
                    for (int f = 0; f < 3; ++f) {
                        const Kind& k = kinds[f];
                        std::string& o = out[I * 3 + static_cast<std::size_t>(f)];
                        o.clear();
                        if (!k.T->asked()) continue;
                        const std::size_t per = static_cast<std::size_t>(nt * k.T->size());
                        gl.append(*k.T, a0 + i, k.ebv.data() + I * per, k.id[I * static_cast<std::size_t>(nt) + nt - 1], o);
                    }
                }
                nonfinite += gl.nonfinite;
            }
            st.nonfinite_acc += nonfinite;
            for (int f = 0; f < 3; ++f) {
                Kind& k = kinds[f];
                if (!k.T->asked()) continue;
                k.text.clear();
                for (i8 i = 0; i < n; ++i) k.text += out[static_cast<std::size_t>(i) * 3 + static_cast<std::size_t>(f)];
                write_lines(k.out, k.text);
                k.feed->take(lines);
                k.lineno += static_cast<i8>(lines);
            }
            continue;
        }
        // Animal by animal, each kind read, computed and written before the next is read.
        GroupLines gl(cx, labels, fmt);
        std::string id;
        for (i8 a = a0; a < a0 + n; ++a) {
            if (st.include_pev) {
                pev.read(a, one);
                gl.set_pev(one.data());
            }
            for (Kind& k : kinds) {
                if (!k.T->asked()) continue;
                const int nv = k.T->size();
                for (int t = 0; t < nt; ++t)
                    read_trait_line(*k.feed, *k.file, k.lineno, k.by_columns, st.use_origid, nv,
                                    k.ebv.data() + static_cast<std::size_t>(t * nv), id);
                k.text.clear();
                gl.append(*k.T, a, k.ebv.data(), id, k.text);
                write_lines(k.out, k.text);
            }
        }
        st.nonfinite_acc += gl.nonfinite;
    }
    pev_in.close();
    for (Kind& k : kinds) {
        k.in.close();
        k.out.close();
    }
}

// ============================================================================================
// Daily files

void write_daily_files(kalderix_context& cx) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    if (st.daily_var.empty()) return;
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
            rr::trait_tables(phi.data(), ninc, c, nt, group_block(m, e), sum_block(st), nullptr, V, T);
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
