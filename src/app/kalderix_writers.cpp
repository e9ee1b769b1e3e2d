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

#include "util/atomic_file.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "app/line_feed.hpp"
#include "app/detail/overlap.hpp"
#include "app/detail/record_text.hpp"
#include "params/lstova.hpp"
#include "params/params.hpp"

namespace kx::app {

using namespace detail;

namespace {

// Every output of the program is written whole, through the channel layer's replacing write
// (util/io.hpp: a temporary beside the file, renamed onto it at a normal close; a device
// written in place, a link followed): a stop, an exception or an ending signal before the
// close leaves an earlier file of that name as it was, and a file closed before a stop stays
// as written.  The trait-group files of the EBV pass are such channels too, as io::AtomicFile
// (committed or given up in write_group_ebv_files).  An EBV file that the trait-group pass
// reads back must be a regular file (read_back).
io::Unit open_output(const std::string& file, bool read_back = false) {
    return io::Unit::open_free(file, {.status = io::Status::Replace, .action = io::Action::Write, .read_back = read_back});
}

// One of the three EBV files: its tables, its name and its twin's (output_names), and how
// the trait-group pass reads its lines back (write_group_ebv_files reads the EBV files in
// these ways): by columns (the time points with accuracies) or free format.
struct TraitFile {
    const rr::FunctionTables* T = nullptr;
    std::string file;    // the EBV file
    std::string group;   // its trait-group twin ("" when not written)
    bool by_columns = false;
    bool read_back = false;  // the trait-group pass reads the file back
    bool asked() const { return T->asked(); }
};

void trait_files(const kalderix_context& cx, const OutputNames& names, TraitFile (&k)[3]) {
    const rr_state& st = cx.run;
    const rr::FunctionTables* tables[3] = {&st.tables.timepoints, &st.tables.cumulative, &st.tables.user};
    for (std::size_t f = 0; f < 3; ++f)
        k[f] = {tables[f], names.ebv[f], names.group[f], f == 0 && st.include_pev, !names.group[f].empty()};
}

}  // namespace

// ============================================================================================
// The names of the outputs

namespace detail {

OutputNames output_names(const kalderix_context& cx) {
    const rr_state& st = cx.run;
    const bool groups = st.groups.present();
    const bool asked[3] = {st.tables.timepoints.asked(), st.tables.cumulative.asked(), st.tables.user.asked()};
    OutputNames n;
    n.ebv = {st.timepoints_file, st.cumulative_file, st.user_file};
    const std::array<std::string, 3> twins = {st.funcebv_timepoints_file, st.funcebv_cumulative_file,
                                              st.funcebv_user_file};
    for (std::size_t f = 0; f < 3; ++f)
        if (groups && asked[f]) n.group[f] = twins[f];
    for (int e : st.daily_var) {
        // "_" and each effect of the random group that begins at e (none: the bare stems).
        std::string suffix;
        for (int k = 0; k < cx.model.ncorr(e); ++k) suffix.append("_").append(I0(e + k));
        OutputNames::Daily& d = n.daily.emplace_back();
        d.effect = e;
        d.variances = "daily_variances" + suffix;
        d.h2 = "daily_h2" + suffix;
        if (groups) {
            d.group_variances = "daily_variances_group" + suffix;
            d.group_h2 = "daily_h2_group" + suffix;
        }
    }
    return n;
}

// The three EBV files (a kind not asked for is opened and removed at its close), each read
// back by the trait-group pass when its twin is written, the twins, and the daily files.
std::vector<RunOutput> run_outputs(const kalderix_context& cx) {
    const OutputNames n = output_names(cx);
    TraitFile kinds[3];
    trait_files(cx, n, kinds);
    std::vector<RunOutput> v;
    for (const TraitFile& k : kinds) v.push_back({k.file, k.read_back});
    for (const TraitFile& k : kinds)
        if (!k.group.empty()) v.push_back({k.group, false});
    for (const OutputNames::Daily& d : n.daily)
        for (const std::string* f : {&d.variances, &d.h2, &d.group_variances, &d.group_h2})
            if (!f->empty()) v.push_back({*f, false});
    return v;
}

void check_output_names(const kalderix_context& cx) {
    // Every input is known before the first output, whenever the run reads it (the
    // prediction-error file, say, is read only by the EBV pass).
    for (const std::string& in : run_inputs(cx)) io::note_input(in);
    for (const RunOutput& o : run_outputs(cx))
        if (const io::Refusal r = io::write_refusal(o.name, {.read_back = o.read_back}))
            stop("ERROR: cannot write output file " + o.name + ": " + r.text);
}

}  // namespace detail

// ============================================================================================
// EBV files and trait-group files

namespace {

constexpr i8 kAnimalBlock = 1024, kAnimalChunk = 64;

// The first line of a trait file that does not read back, as write_group_ebv_files stops on it.
struct ReadBackFault {
    i8 animal = 0;  // 0: none
    std::string message;
};

// A block of animals in flight in write_ebv_files or write_group_ebv_files: the lines of
// its prediction-error entries (lpe per animal), its output per chunk of kAnimalChunk
// animals and file (the three EBV files, then the three trait-group files), and whether
// anything did not parse cleanly.
struct AnimalBlock {
    i8 a0 = 0, n = 0;
    std::vector<std::string_view> pev;
    std::vector<std::array<std::string, 6>> out;
    std::vector<i8> nonfinite;         // per chunk
    std::vector<ReadBackFault> fault;  // per chunk: its first trait line that does not read back
    i8 group_chunks = 0;               // chunks whose trait-group lines are written (finish)
    std::atomic<int> bad{0};

    /// Starts the block of animals a0 .. a0+n-1; returns its number of chunks.
    i8 start(i8 first, i8 count) {
        a0 = first;
        n = count;
        bad = 0;
        const i8 chunks = (n + kAnimalChunk - 1) / kAnimalChunk;
        out.resize(static_cast<std::size_t>(chunks));
        nonfinite.assign(static_cast<std::size_t>(chunks), 0);
        fault.resize(static_cast<std::size_t>(chunks));
        for (auto& f : fault) f.animal = 0;
        group_chunks = chunks;
        return chunks;
    }
    /// Animals of chunk c (i = begin .. end-1 from a0).
    i8 begin(i8 c) const { return c * kAnimalChunk; }
    i8 end(i8 c) const { return std::min(n, (c + 1) * kAnimalChunk); }
    /// After the work: false when not clean; else its entries are taken from pev (ahead
    /// counts the lines gathered and not taken), its count of accuracies that are not
    /// finite added, and taken set past it.  The first read-back fault, in file order,
    /// goes to first; the trait-group lines after it are not written.
    bool finish(rr::PevReader& pev_reader, std::size_t lpe, std::size_t& ahead, i8& taken, i8& nonfinite_acc,
                ReadBackFault& first) {
        if (bad) return false;
        const std::size_t lines = static_cast<std::size_t>(n) * lpe;
        pev_reader.take(lines);
        ahead -= lines;
        taken = a0 + n;
        for (i8 x : nonfinite) nonfinite_acc += x;
        group_chunks = first.animal > 0 ? 0 : static_cast<i8>(out.size());
        for (std::size_t c = 0; first.animal == 0 && c < fault.size(); ++c)
            if (fault[c].animal > 0) {
                first = std::move(fault[c]);
                group_chunks = static_cast<i8>(c) + 1;  // its lines before the fault stand
            }
        return true;
    }
    /// Writes the output of file f on units[f] (nothing where units[f] is io::NO_UNIT).
    void write(const int* units, int f) const {
        if (units[f] == io::NO_UNIT) return;
        const i8 chunks = f < 3 ? static_cast<i8>(out.size()) : group_chunks;
        for (i8 c = 0; c < chunks; ++c) io::write_lines(units[f], out[static_cast<std::size_t>(c)][static_cast<std::size_t>(f)]);
    }
};

// The lines of one animal in the three EBV files (thread-private working storage).
class EbvLines {
public:
    explicit EbvLines(const kalderix_context& cx)
        : st_(cx.run), nt_(cx.model.ntrait), ninc_(cx.run.ninc), nc_(ebv_nc(cx)),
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
                const std::string_view id = st_.use_origid ? std::string_view(ids[t - 1]) : std::string_view();
                append_ebv_record(out[f], t, e1_, a, st_.use_origid ? &id : nullptr, vals_.data(), vals_.size(),
                                  st_.include_pev);
                out[f] += '\n';
            }
    }

    i8 nonfinite = 0;  ///< accuracies that are not finite numbers

private:
    const rr_state& st_;
    int nt_, ninc_, nc_, e1_;

public:
    Mat<r8> sol;  ///< (ninc, nt) solutions of the animal, rows above nc zero

private:
    Mat<r8> pec_, blk_;
    Vec<r8> work_;
    std::vector<r8> vals_;
    const rr::FunctionTables* kinds_[3];
};

// The trait-group lines of one animal, kind by kind (thread-private working storage).
class GroupLines {
public:
    GroupLines(const kalderix_context& cx, const std::vector<std::string>& labels)
        : st_(cx.run), labels_(labels), nt_(cx.model.ntrait), ninc_(cx.run.ninc), nc_(ebv_nc(cx)),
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
            const std::string_view oid = text::trim(id);
            append_group_record(o, labels_[static_cast<std::size_t>(g - 1)], st_.include_effects[0], a,
                                st_.use_origid ? &oid : nullptr, vals_.data(), vals_.size(), st_.include_pev);
            o += '\n';
        }
    }

    /// The lines of animal a for kind k from its nt trait lines as the EBV file holds them
    /// (text, the lines after line0 of the file), appended to o; false, with the stop of
    /// write_group_ebv_files in why, when a line does not read back.
    bool append_read_back(const TraitFile& k, i8 a, std::string_view text, i8 line0, std::string& o,
                          std::string& why) {
        const int nv = k.T->size();
        ebv_.resize(static_cast<std::size_t>(nt_ * nv));
        for (int t = 0; t < nt_; ++t) {
            const std::size_t e = text.find('\n');
            const std::string_view line = text.substr(0, e);
            text.remove_prefix(e + 1);
            const std::string bad = parse_trait_line(line, k.by_columns, st_.use_origid, nv, ebv_.data() + t * nv, id_);
            if (!bad.empty()) {
                why = "ERROR: file " + k.file + ", line " + I0(line0 + t + 1) + ": " + bad;
                return false;
            }
        }
        append(*k.T, a, ebv_.data(), id_, o);
        return true;
    }

    i8 nonfinite = 0;  ///< accuracies that are not finite numbers

private:
    const rr_state& st_;
    const std::vector<std::string>& labels_;
    int nt_, ninc_, nc_;
    Mat<r8> pec_, blk_;
    Vec<r8> work_;
    std::vector<Mat<r8>> cross_;
    std::vector<r8> vals_, ebv_;
    std::string id_;
};

std::vector<std::string> group_labels(const rr_state& st) {
    std::vector<std::string> labels;
    for (int g = 1; g <= st.groups.ngroups(); ++g)
        labels.push_back(text::assign_padded(32, rr::group_label(st.groups, g, 32)));
    return labels;
}

// The trait-group lines made in the EBV pass go to the trait-group files written whole
// (as every output, see open_output), which write_group_ebv_files puts in place.  When such a
// file cannot be begun, nothing is made in the EBV pass, and write_group_ebv_files reads the
// EBV files back itself.
bool open_group_parts(rr_state& st, const TraitFile (&kinds)[3]) {
    for (auto& p : st.group_parts) p.reset();
    if (!st.groups.present()) return false;
    for (int f = 0; f < 3; ++f) {
        if (!kinds[f].asked()) continue;
        int ios = 0;
        auto& part = st.group_parts[static_cast<std::size_t>(f)];
        part = std::make_unique<io::AtomicFile>(kinds[f].group,
                                                io::OpenOpts{.action = io::Action::Write, .iostat = &ios});
        if (ios != 0 || !part->ok()) {
            for (auto& p : st.group_parts) p.reset();
            return false;
        }
    }
    return true;
}

}  // namespace

// The animals go in blocks of kAnimalBlock through a pipeline (run_overlapped): the team
// computes and formats the lines of the blocks read ahead (their solutions, the lines of
// their prediction-error entries, their original IDs), and the blocks are written in order,
// each file on a thread of its own.  A block with anything that does not parse cleanly is
// done animal by animal in file order, so that the first fault stops the run with its
// message as when the animals go one by one.
//
// With trait groups, the trait-group lines are made here too, from each animal's EBV lines
// as they are written (the text write_group_ebv_files would read back from the files), into
// the trait-group files' temporaries.  The first line that does not read back is kept (its
// stop is write_group_ebv_files'), and no trait-group line after it is written.  A stop here
// gives up every file of the pass (the EBV files too: their earlier content stays), so the
// trait-group files stay untouched as when the EBV pass stops before the trait-group pass
// starts.
void write_ebv_files(kalderix_context& cx) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    const int nt = m.ntrait, ninc = st.ninc;
    const int e1 = st.include_effects[0];
    const int nc = ebv_nc(cx);
    const int L = ninc * nt;
    TraitFile kinds[3];
    trait_files(cx, output_names(cx), kinds);
    io::Unit pev_in = st.include_pev ? open_input(st.pev_file, "prediction-error file") : io::Unit();
    rr::PevReader pev(pev_in, st.pev_file);
    io::Unit out[3] = {open_output(kinds[0].file, kinds[0].read_back), open_output(kinds[1].file, kinds[1].read_back),
                       open_output(kinds[2].file, kinds[2].read_back)};
    const bool groups = open_group_parts(st, kinds);
    st.group_stop.clear();
    try {
        const std::vector<std::string> labels = groups ? group_labels(st) : std::vector<std::string>();
        FilteredSolutions fs(cx, nc);
        const std::size_t npacked = static_cast<std::size_t>(L) * (L + 1) / 2;
        std::string id;  // (the reader's: one at a time)
        auto original_ids = [&](i8 a, std::string* ids) {
            bool found = false;
            for (int t = 1; t <= nt; ++t) {
                params::get_original_id(st.fields, m, e1, static_cast<int>(a), t, id, found, 64);
                ids[t - 1].assign(text::trim(id));
            }
        };
        ReadBackFault first;  // the first trait line that does not read back
        // The trait-group lines of animal a from its EBV lines text[0..2] (the text each
        // holds from start[f] on), appended to o[3..5]; false once a line does not read back.
        auto group_lines = [&](GroupLines& gl, i8 a, const double* packed, const std::string* text,
                               const std::size_t* start, std::string* o, ReadBackFault& fault) {
            if (st.include_pev) gl.set_pev(packed);
            for (int f = 0; f < 3; ++f) {
                if (!kinds[f].asked()) continue;
                const std::string_view lines = std::string_view(text[f]).substr(start[f]);
                if (!gl.append_read_back(kinds[f], a, lines, (a - 1) * nt, o[3 + f], fault.message)) {
                    fault.animal = a;
                    return false;
                }
            }
            return true;
        };

        struct Block : AnimalBlock {
            FilteredSolutions::Window sols;
            std::vector<std::string> ids;  // per animal and trait (origID)
        };
        std::vector<Block> blocks(kSlots);
        int units[6];
        for (int f = 0; f < 3; ++f) {
            units[f] = kinds[f].asked() ? int(out[f]) : io::NO_UNIT;
            units[3 + f] = groups && kinds[f].asked() ? st.group_parts[static_cast<std::size_t>(f)]->unit() : io::NO_UNIT;
        }
        i8 taken = 1, next = 1;          // first animal not yet taken / not yet read ahead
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
            EbvLines el(cx);
            std::unique_ptr<GroupLines> gl = groups ? std::make_unique<GroupLines>(cx, labels) : nullptr;
            std::vector<r8> packed(npacked);
            auto& o = b.out[static_cast<std::size_t>(c)];
            auto& fault = b.fault[static_cast<std::size_t>(c)];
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
                const std::size_t start[3] = {o[0].size(), o[1].size(), o[2].size()};
                el.append(a, packed.data(), b.ids.data() + (st.use_origid ? i * nt : 0), o.data());
                if (gl && fault.animal == 0) group_lines(*gl, a, packed.data(), o.data(), start, o.data(), fault);
            }
            b.nonfinite[static_cast<std::size_t>(c)] = el.nonfinite + (gl ? gl->nonfinite : 0);
        };
        auto finish = [&](int s) { return blocks[s].finish(pev, lpe, ahead, taken, st.nonfinite_acc, first); };
        auto write = [&](int s, int f) { blocks[s].write(units, f); };
        const int team = threads_for(st.nanimals, kAnimalRule);
        while (taken <= st.nanimals) {
            next = taken;
            ahead = 0;
            if (st.include_pev) lpe = pev.entry_lines(0, npacked);
            if (run_overlapped(team, kSlots, 6, read, work, finish, write)) break;
            // The block at `taken`, animal by animal in the order of the files.
            const i8 a0 = taken, n = std::min(kAnimalBlock, st.nanimals - taken + 1);
            EbvLines el(cx);
            std::unique_ptr<GroupLines> gl = groups ? std::make_unique<GroupLines>(cx, labels) : nullptr;
            std::vector<r8> packed(npacked);
            std::vector<std::string> ids(static_cast<std::size_t>(nt));
            std::array<std::string, 6> text;
            for (i8 a = a0; a < a0 + n; ++a) {
                el.sol.fill(0.0);
                fs.get(a, el.sol);
                if (st.include_pev) pev.read(a, packed);
                if (st.use_origid) original_ids(a, ids.data());
                for (auto& x : text) x.clear();
                const std::size_t start[3] = {0, 0, 0};
                el.append(a, packed.data(), ids.data(), text.data());
                if (gl && first.animal == 0) group_lines(*gl, a, packed.data(), text.data(), start, text.data(), first);
                for (std::size_t f = 0; f < 6; ++f)
                    if (units[f] != io::NO_UNIT) io::write_lines(units[f], text[f]);
            }
            st.nonfinite_acc += el.nonfinite + (gl ? gl->nonfinite : 0);
            taken = a0 + n;
        }
        if (first.animal > 0) st.group_stop = std::move(first.message);
    } catch (...) {
        for (auto& p : st.group_parts) p.reset();  // removes the temporaries, and never throws
        throw;
    }
    st.scratch.delete_on_close();
    st.scratch.close();
    pev_in.close();
    for (int f = 0; f < 3; ++f) {
        out[f].delete_on_close(!kinds[f].asked());  // a kind not asked for leaves no file
        out[f].close();
    }
}

// With the trait-group lines made in the EBV pass, the files are opened as below (so that a
// file that cannot be opened stops as it would) and replaced by those lines; a line of an EBV
// file that did not read back gives them up and stops the run (the trait-group files keep
// their earlier content, as when the lines are read back here).
//
// Otherwise the animals go in blocks, as in write_ebv_files: the team parses the blocks' EBV
// lines and prediction-error entries and computes and formats their group lines.  A block
// with anything that does not parse cleanly is done animal by animal in the order of the
// files, so that the first fault stops the run with its message; the trait-group files,
// unfinished, are given up.
void write_group_ebv_files(kalderix_context& cx) {
    rr_state& st = cx.run;
    const params::parameter_data& m = cx.model;
    if (!st.groups.present()) return;
    const int nt = m.ntrait;
    const int L = st.ninc * nt;
    const std::size_t npacked = static_cast<std::size_t>(L) * (L + 1) / 2;
    TraitFile files[3];
    trait_files(cx, output_names(cx), files);
    const bool made = std::any_of(st.group_parts.begin(), st.group_parts.end(), [](const auto& p) { return p != nullptr; });
    auto drop_parts = [&] {
        for (auto& p : st.group_parts) p.reset();
    };
    struct Kind {
        io::Unit in, out;
        std::unique_ptr<LineFeed> feed;
        i8 lineno = 0;          // lines taken
        std::size_t ahead = 0;  // lines read ahead into blocks, not yet taken
    };
    Kind kinds[3];
    io::Unit pev_in;
    try {
        pev_in = st.include_pev ? open_input(st.pev_file, "prediction-error file") : io::Unit();
        for (int f = 0; f < 3; ++f) {
            Kind& k = kinds[f];
            if (!files[f].asked()) continue;
            k.in = open_input(files[f].file, "EBV file");
            if (!made) k.out = open_output(files[f].group);
        }
    } catch (...) {
        drop_parts();
        throw;
    }
    if (made) {
        if (!st.group_stop.empty()) {
            drop_parts();
            pev_in.close();
            for (Kind& k : kinds) k.in.close();
            stop(st.group_stop);
        }
        for (int f = 0; f < 3; ++f) {
            if (!files[f].asked()) continue;
            const std::string why = st.group_parts[static_cast<std::size_t>(f)]->try_commit();
            st.group_parts[static_cast<std::size_t>(f)].reset();
            if (!why.empty()) {
                drop_parts();
                stop(why);
            }
        }
        pev_in.close();
        for (Kind& k : kinds) k.in.close();
        return;
    }
    rr::PevReader pev(pev_in, st.pev_file);
    for (int f = 0; f < 3; ++f)
        if (files[f].asked()) kinds[f].feed = std::make_unique<LineFeed>(kinds[f].in);
    const std::vector<std::string> labels = group_labels(st);

    struct Block : AnimalBlock {
        std::vector<std::string_view> lines[3];  // nt lines per animal, per kind
    };
    std::vector<Block> blocks(kSlots);
    int units[6];
    for (int f = 0; f < 3; ++f) {
        units[f] = io::NO_UNIT;
        units[3 + f] = files[f].asked() ? int(kinds[f].out) : io::NO_UNIT;
    }
    ReadBackFault none;  // faults here stop the run at once
    i8 taken = 1, next = 1;
    std::size_t pev_ahead = 0, lpe = 0;
    auto read = [&](int s) -> i8 {
        if (next > st.nanimals) return 0;
        Block& b = blocks[s];
        const i8 n = std::min(kAnimalBlock, st.nanimals - next + 1);
        const std::size_t lines = static_cast<std::size_t>(n * nt);
        for (int f = 0; f < 3; ++f) {
            Kind& k = kinds[f];
            if (!files[f].asked()) continue;
            k.feed->fill(k.ahead + lines);
            if (k.feed->buffered() < k.ahead + lines) return -1;
        }
        const std::size_t plines = static_cast<std::size_t>(n) * lpe;
        if (st.include_pev && (lpe == 0 || !pev.gather(pev_ahead, plines, b.pev))) return -1;
        pev_ahead += st.include_pev ? plines : 0;
        for (int f = 0; f < 3; ++f) {
            Kind& k = kinds[f];
            if (!files[f].asked()) continue;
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
        GroupLines gl(cx, labels);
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
                const TraitFile& k = files[f];
                if (!k.asked()) continue;
                const int nv = k.T->size();
                ebv.resize(static_cast<std::size_t>(nt * nv));
                for (int t = 0; t < nt; ++t)
                    if (!parse_trait_line(b.lines[f][static_cast<std::size_t>(i * nt + t)], k.by_columns,
                                          st.use_origid, nv, ebv.data() + t * nv, id)
                             .empty()) {
                        b.bad = 1;
                        return;
                    }
                gl.append(*k.T, a, ebv.data(), id, o[static_cast<std::size_t>(3 + f)]);
            }
        }
        b.nonfinite[static_cast<std::size_t>(c)] = gl.nonfinite;
    };
    auto finish = [&](int s) {
        Block& b = blocks[s];
        if (!b.finish(pev, lpe, pev_ahead, taken, st.nonfinite_acc, none)) return false;
        const std::size_t lines = static_cast<std::size_t>(b.n * nt);
        for (int f = 0; f < 3; ++f) {
            Kind& k = kinds[f];
            if (!files[f].asked()) continue;
            k.feed->take(lines);
            k.ahead -= lines;
            k.lineno += static_cast<i8>(lines);
        }
        return true;
    };
    auto write = [&](int s, int f) { blocks[s].write(units, 3 + f); };
    const int team = threads_for(st.nanimals, kAnimalRule);
    while (taken <= st.nanimals) {
        next = taken;
        pev_ahead = 0;
        for (Kind& k : kinds) k.ahead = 0;
        if (st.include_pev) lpe = pev.entry_lines(0, npacked);
        if (run_overlapped(team, kSlots, 3, read, work, finish, write)) break;
        // The block at `taken`, animal by animal, each kind read, computed and written before
        // the next is read.
        const i8 a0 = taken, n = std::min(kAnimalBlock, st.nanimals - taken + 1);
        GroupLines gl(cx, labels);
        std::vector<r8> one(npacked), ebv;
        std::string id, text;
        for (i8 a = a0; a < a0 + n; ++a) {
            if (st.include_pev) {
                pev.read(a, one);
                gl.set_pev(one.data());
            }
            for (int f = 0; f < 3; ++f) {
                Kind& k = kinds[f];
                if (!files[f].asked()) continue;
                const int nv = files[f].T->size();
                ebv.resize(static_cast<std::size_t>(nt * nv));
                for (int t = 0; t < nt; ++t)
                    read_trait_line(*k.feed, files[f].file, k.lineno, files[f].by_columns, st.use_origid, nv,
                                    ebv.data() + t * nv, id);
                text.clear();
                gl.append(*files[f].T, a, ebv.data(), id, text);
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
    const OutputNames names = output_names(cx);
    for (const OutputNames::Daily& files : names.daily) {
        const int e = files.effect, c = m.ncorr(e);
        io::Unit var = open_output(files.variances);
        io::Unit h2 = open_output(files.h2);
        io::Unit gvar, gh2;
        if (grp) {
            gvar = open_output(files.group_variances);
            gh2 = open_output(files.group_h2);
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
