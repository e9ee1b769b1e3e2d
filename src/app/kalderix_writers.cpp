// KALDERIX writers: the EBV and accuracy files, the trait-group files and the daily files.
#include "app/detail/kalderix_common.hpp"

#include <algorithm>
#include <array>
#include <atomic>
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
#include "app/detail/overlap.hpp"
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

namespace {

constexpr i8 kAnimalBlock = 4096, kAnimalChunk = 64;

// A block of animals in flight in write_ebv_files or write_group_ebv_files: the lines of
// its prediction-error entries (lpe per animal), its output per chunk of kAnimalChunk
// animals and file, and whether anything did not parse cleanly.
struct AnimalBlock {
    i8 a0 = 0, n = 0;
    std::vector<std::string_view> pev;
    std::vector<std::array<std::string, 3>> out;
    std::vector<i8> nonfinite;  // per chunk
    std::atomic<int> bad{0};

    /// Starts the block of animals a0 .. a0+n-1; returns its number of chunks.
    i8 start(i8 first, i8 count) {
        a0 = first;
        n = count;
        bad = 0;
        const i8 chunks = (n + kAnimalChunk - 1) / kAnimalChunk;
        out.resize(static_cast<std::size_t>(chunks));
        nonfinite.assign(static_cast<std::size_t>(chunks), 0);
        return chunks;
    }
    /// Animals of chunk c (i = begin .. end-1 from a0).
    i8 begin(i8 c) const { return c * kAnimalChunk; }
    i8 end(i8 c) const { return std::min(n, (c + 1) * kAnimalChunk); }
    /// After the work: false when not clean; else its entries are taken from pev (ahead
    /// counts the lines gathered and not taken), its count of accuracies that are not
    /// finite added, and taken set past it.
    bool finish(rr::PevReader& pev_reader, std::size_t lpe, std::size_t& ahead, i8& taken, i8& nonfinite_acc) const {
        if (bad) return false;
        const std::size_t lines = static_cast<std::size_t>(n) * lpe;
        pev_reader.take(lines);
        ahead -= lines;
        taken = a0 + n;
        for (i8 x : nonfinite) nonfinite_acc += x;
        return true;
    }
    /// Writes the output of file f on units[f] (nothing where units[f] is io::NO_UNIT).
    void write(const int* units) const {
        for (const auto& o : out)
            for (std::size_t f = 0; f < 3; ++f)
                if (units[f] != io::NO_UNIT) io::write_lines(units[f], o[f]);
    }
};

// The lines of one animal in the three EBV files (thread-private working storage).
class EbvLines {
public:
    EbvLines(const kalderix_context& cx, const std::shared_ptr<const fio::Compiled>& fmt)
        : st_(cx.run), fmt_(fmt), nt_(cx.model.ntrait), ninc_(cx.run.ninc), nc_(ebv_nc(cx)),
          e1_(cx.run.include_effects[0]), sol(ninc_, nt_, 0.0), pec_(ninc_ * nt_, ninc_ * nt_, 0.0),
          blk_(ninc_, ninc_, 0.0), work_(ninc_, 0.0),
          kinds_{&cx.run.tables.timepoints, &cx.run.tables.cumulative, &cx.run.tables.user} {}

    /// Appends the lines of animal a (solutions in sol, prediction-error entry packed, the
    /// original ID of trait t in ids[t-1]) to out[0..2], each ending in '\n'.
    void append(i8 a, const double* packed, const std::string* ids, std::string* out) {
        if (st_.include_pev) rr::unpack_upper_rows(packed, ninc_ * nt_, pec_);
        for (int t = 1; t <= nt_; ++t)
            for (int f = 0; f < 3; ++f) {
                const rr::FunctionTables& T = *kinds_[f];
                if (!T.asked()) continue;
                vals_.clear();
                for (int p = 1; p <= T.size(); ++p) {
                    const double* c = T.phi(p);
                    r8 ebv = 0.0;
                    for (int k = 1; k <= ninc_; ++k) ebv += c[k - 1] * sol(k, t);
                    vals_.push_back(ebv);
                    if (st_.include_pev) {
                        const r8 pv = rr::pev_form(pec_, nt_, ninc_, nc_, t, t, c, blk_, work_);
                        const r8 acc = rr::accuracy(pv, st_.inb(a), T.var[p - 1](t, t), st_.acctype);
                        if (!std::isfinite(acc)) ++nonfinite;
                        vals_.push_back(acc);
                    }
                }
                if (st_.use_origid)
                    append_record(out[f], fmt_, t, e1_, a, ids[t - 1], vals_);
                else
                    append_record(out[f], fmt_, t, e1_, a, vals_);
                out[f] += '\n';
            }
    }

    i8 nonfinite = 0;  ///< accuracies that are not finite numbers

private:
    const rr_state& st_;
    std::shared_ptr<const fio::Compiled> fmt_;
    int nt_, ninc_, nc_, e1_;

public:
    Mat<r8> sol;  ///< (ninc, nt) solutions of the animal, rows above nc zero

private:
    Mat<r8> pec_, blk_;
    Vec<r8> work_;
    std::vector<r8> vals_;
    const rr::FunctionTables* kinds_[3];
};

}  // namespace

// The animals go in blocks of kAnimalBlock: while the team computes and formats the lines
// of one block, one of its threads writes the block before and reads the next one ahead
// (its solutions, the lines of its prediction-error entries, its original IDs).  A block
// with anything that does not parse cleanly is done animal by animal in file order, so
// that the first fault stops the run with its message as when the animals go one by one.
void write_ebv_files(kalderix_context& cx) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    const int nt = m.ntrait, ninc = st.ninc;
    const int e1 = st.include_effects[0];
    const int nc = ebv_nc(cx);
    const int L = ninc * nt;
    const rr::FunctionTables* kinds[3] = {&st.tables.timepoints, &st.tables.cumulative, &st.tables.user};
    io::Unit pev_in = st.include_pev ? open_input(st.pev_file, "prediction-error file") : io::Unit();
    rr::PevReader pev(pev_in, st.pev_file);
    io::Unit out[3] = {open_output(st.timepoints_file), open_output(st.cumulative_file), open_output(st.user_file)};
    const auto fmt = fio::compile(ebv_format(st.use_origid, st.include_pev));
    FilteredSolutions fs(cx, nc);
    const std::size_t npacked = static_cast<std::size_t>(L) * (L + 1) / 2;
    auto original_ids = [&](i8 a, std::string* ids) {
        std::string id;
        bool found = false;
        for (int t = 1; t <= nt; ++t) {
            params::get_original_id(st.fields, m, e1, static_cast<int>(a), t, id, found, 64);
            ids[t - 1] = std::string(text::trim(id));
        }
    };

    struct Block : AnimalBlock {
        FilteredSolutions::Window sols;
        std::vector<std::string> ids;  // per animal and trait (origID)
    };
    Block blocks[3];
    const int units[3] = {kinds[0]->asked() ? int(out[0]) : io::NO_UNIT, kinds[1]->asked() ? int(out[1]) : io::NO_UNIT,
                          kinds[2]->asked() ? int(out[2]) : io::NO_UNIT};
    i8 taken = 1, next = 1;  // first animal not yet taken / not yet read ahead
    std::size_t ahead = 0, lpe = 0;  // prediction-error lines read ahead; lines per entry
    auto read = [&](int s) -> i8 {
        if (next > st.nanimals) return 0;
        Block& b = blocks[s];
        const i8 n = std::min(kAnimalBlock, st.nanimals - next + 1);
        const std::size_t lines = static_cast<std::size_t>(n) * lpe;
        if (st.include_pev && (lpe == 0 || !pev.gather(ahead, lines, b.pev))) return -1;
        ahead += st.include_pev ? lines : 0;
        fs.load(next, n, b.sols);
        if (st.use_origid) {
            b.ids.resize(static_cast<std::size_t>(n * nt));
            for (i8 i = 0; i < n; ++i) original_ids(next + i, b.ids.data() + i * nt);
        }
        next += n;
        return b.start(next - n, n);
    };
    auto work = [&](int s, i8 c) {
        Block& b = blocks[s];
        EbvLines el(cx, fmt);
        std::vector<r8> packed(npacked);
        auto& o = b.out[static_cast<std::size_t>(c)];
        for (auto& x : o) x.clear();
        for (i8 i = b.begin(c); i < b.end(c) && !b.bad; ++i) {
            const i8 a = b.a0 + i;
            if (!fs.fetch(b.sols, a, el.sol, nullptr) ||
                (st.include_pev &&
                 !rr::PevReader::parse_entry(b.pev.data() + static_cast<std::size_t>(i) * lpe, lpe, a, npacked,
                                             packed.data()))) {
                b.bad = 1;
                return;
            }
            el.append(a, packed.data(), b.ids.data() + (st.use_origid ? i * nt : 0), o.data());
        }
        b.nonfinite[static_cast<std::size_t>(c)] = el.nonfinite;
    };
    auto finish = [&](int s) { return blocks[s].finish(pev, lpe, ahead, taken, st.nonfinite_acc); };
    auto write = [&](int s) { blocks[s].write(units); };
    const int team = threads_for(st.nanimals, kAnimalRule);
    while (taken <= st.nanimals) {
        next = taken;
        ahead = 0;
        if (st.include_pev) lpe = pev.entry_lines(0, npacked);
        if (run_overlapped(team, read, work, finish, write)) break;
        // The block at `taken`, animal by animal in the order of the files.
        const i8 a0 = taken, n = std::min(kAnimalBlock, st.nanimals - taken + 1);
        EbvLines el(cx, fmt);
        std::vector<r8> packed(npacked);
        std::vector<std::string> ids(static_cast<std::size_t>(nt));
        std::array<std::string, 3> text;
        for (i8 a = a0; a < a0 + n; ++a) {
            el.sol.fill(0.0);
            fs.get(a, el.sol);
            if (st.include_pev) pev.read(a, packed);
            if (st.use_origid) original_ids(a, ids.data());
            el.append(a, packed.data(), ids.data(), text.data());
        }
        st.nonfinite_acc += el.nonfinite;
        for (std::size_t f = 0; f < 3; ++f)
            if (units[f] != io::NO_UNIT) io::write_lines(units[f], text[f]);
        taken = a0 + n;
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

}  // namespace

// The animals go in blocks, as in write_ebv_files: while the team parses a block's EBV
// lines and prediction-error entries and computes and formats its group lines, one of its
// threads writes the block before and gathers the lines of the next.  A block with anything
// that does not parse cleanly is done animal by animal in the order of the files, so that
// the first fault stops the run with its message and the lines before it written.
void write_group_ebv_files(kalderix_context& cx) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    if (!st.groups.present()) return;
    const int nt = m.ntrait;
    const int L = st.ninc * nt;
    const std::size_t npacked = static_cast<std::size_t>(L) * (L + 1) / 2;
    io::Unit pev_in = st.include_pev ? open_input(st.pev_file, "prediction-error file") : io::Unit();
    rr::PevReader pev(pev_in, st.pev_file);
    struct Kind {
        const rr::FunctionTables* T = nullptr;
        const std::string* file = nullptr;
        bool by_columns = false;  // how the lines are read back
        io::Unit in, out;
        std::unique_ptr<LineFeed> feed;
        i8 lineno = 0;          // lines taken
        std::size_t ahead = 0;  // lines read ahead into blocks, not yet taken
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
    for (int f = 0; f < 3; ++f) {
        Kind& k = kinds[f];
        if (!k.T->asked()) continue;
        k.in = open_input(*k.file, "EBV file");
        k.out = open_output(*out_files[f]);
        k.feed = std::make_unique<LineFeed>(k.in);
    }
    std::vector<std::string> labels;
    for (int g = 1; g <= st.groups.ngroups(); ++g)
        labels.push_back(text::assign_padded(32, rr::group_label(st.groups, g, 32)));
    const auto fmt = fio::compile(group_format(st.use_origid, st.include_pev));

    struct Block : AnimalBlock {
        std::vector<std::string_view> lines[3];  // nt lines per animal, per kind
    };
    Block blocks[3];
    int units[3];
    for (int f = 0; f < 3; ++f) units[f] = kinds[f].T->asked() ? int(kinds[f].out) : io::NO_UNIT;
    i8 taken = 1, next = 1;
    std::size_t pev_ahead = 0, lpe = 0;
    auto read = [&](int s) -> i8 {
        if (next > st.nanimals) return 0;
        Block& b = blocks[s];
        const i8 n = std::min(kAnimalBlock, st.nanimals - next + 1);
        const std::size_t lines = static_cast<std::size_t>(n * nt);
        for (Kind& k : kinds) {
            if (!k.T->asked()) continue;
            k.feed->fill(k.ahead + lines);
            if (k.feed->buffered() < k.ahead + lines) return -1;
        }
        const std::size_t plines = static_cast<std::size_t>(n) * lpe;
        if (st.include_pev && (lpe == 0 || !pev.gather(pev_ahead, plines, b.pev))) return -1;
        pev_ahead += st.include_pev ? plines : 0;
        for (int f = 0; f < 3; ++f) {
            Kind& k = kinds[f];
            if (!k.T->asked()) continue;
            auto& v = b.lines[f];
            v.resize(lines);
            for (std::size_t l = 0; l < lines; ++l) v[l] = k.feed->line(k.ahead + l);
            k.ahead += lines;
        }
        next += n;
        return b.start(next - n, n);
    };
    auto work = [&](int s, i8 c) {
        Block& b = blocks[s];
        GroupLines gl(cx, labels, fmt);
        std::vector<r8> packed(npacked), ebv;
        std::string id;
        auto& o = b.out[static_cast<std::size_t>(c)];
        for (auto& x : o) x.clear();
        for (i8 i = b.begin(c); i < b.end(c) && !b.bad; ++i) {
            const i8 a = b.a0 + i;
            if (st.include_pev) {
                if (!rr::PevReader::parse_entry(b.pev.data() + static_cast<std::size_t>(i) * lpe, lpe, a, npacked,
                                                packed.data())) {
                    b.bad = 1;
                    return;
                }
                gl.set_pev(packed.data());
            }
            for (int f = 0; f < 3; ++f) {
                const Kind& k = kinds[f];
                if (!k.T->asked()) continue;
                const int nv = k.T->size();
                ebv.resize(static_cast<std::size_t>(nt * nv));
                for (int t = 0; t < nt; ++t)
                    if (!parse_trait_line(b.lines[f][static_cast<std::size_t>(i * nt + t)], k.by_columns,
                                          st.use_origid, nv, ebv.data() + t * nv, id)
                             .empty()) {
                        b.bad = 1;
                        return;
                    }
                gl.append(*k.T, a, ebv.data(), id, o[static_cast<std::size_t>(f)]);
            }
        }
        b.nonfinite[static_cast<std::size_t>(c)] = gl.nonfinite;
    };
    auto finish = [&](int s) {
        const Block& b = blocks[s];
        if (!b.finish(pev, lpe, pev_ahead, taken, st.nonfinite_acc)) return false;
        const std::size_t lines = static_cast<std::size_t>(b.n * nt);
        for (Kind& k : kinds) {
            if (!k.T->asked()) continue;
            k.feed->take(lines);
            k.ahead -= lines;
            k.lineno += static_cast<i8>(lines);
        }
        return true;
    };
    auto write = [&](int s) { blocks[s].write(units); };
    const int team = threads_for(st.nanimals, kAnimalRule);
    while (taken <= st.nanimals) {
        next = taken;
        pev_ahead = 0;
        for (Kind& k : kinds) k.ahead = 0;
        if (st.include_pev) lpe = pev.entry_lines(0, npacked);
        if (run_overlapped(team, read, work, finish, write)) break;
        // The block at `taken`, animal by animal, each kind read, computed and written before
        // the next is read.
        const i8 a0 = taken, n = std::min(kAnimalBlock, st.nanimals - taken + 1);
        GroupLines gl(cx, labels, fmt);
        std::vector<r8> one(npacked), ebv;
        std::string id, text;
        for (i8 a = a0; a < a0 + n; ++a) {
            if (st.include_pev) {
                pev.read(a, one);
                gl.set_pev(one.data());
            }
            for (Kind& k : kinds) {
                if (!k.T->asked()) continue;
                const int nv = k.T->size();
                ebv.resize(static_cast<std::size_t>(nt * nv));
                for (int t = 0; t < nt; ++t)
                    read_trait_line(*k.feed, *k.file, k.lineno, k.by_columns, st.use_origid, nv, ebv.data() + t * nv,
                                    id);
                text.clear();
                gl.append(*k.T, a, ebv.data(), id, text);
                io::write_lines(k.out, text);
            }
        }
        st.nonfinite_acc += gl.nonfinite;
        taken = a0 + n;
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
