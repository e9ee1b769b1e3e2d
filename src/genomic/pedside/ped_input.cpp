// GET_PED: the renumbered pedigree into the module pedigree, with the original IDs, years
// of birth and sexes on request.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "genomic/pedside/pedrel.hpp"
#include "genomic/grm/relfile.hpp"
#include "params/params.hpp"
#include "util/fio.hpp"
#include "util/io.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace kx::grm {

namespace {

constexpr std::size_t origid_len = 25;

/// The part of a file name after its last "/".
std::string base_name(const std::string& path) {
    const auto k = path.find_last_of('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

/// True when the line holds no item (list-directed input passes over it).
bool blank_line(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

/// Where a refused line stands, for the messages.
std::string where(const std::string& file, i8 line) {
    return "in file \"" + file + "\", line " + text::itoa(line);
}

}  // namespace

void GET_PED(std::optional<std::string> filename, std::optional<int> unit, bool keep_groups, genomic_context& cx) {
    if (!filename && !unit) stop("GET_PED: either filename or unit has to be present");
    io::Unit own;
    int u = unit.value_or(io::NO_UNIT);
    if (filename) {
        io::OpenOpts o;
        o.action = io::Action::Read;
        if (unit)
            io::open(*unit, *filename, o);
        else {
            own = io::Unit::open_free(*filename, o);
            u = own;
        }
    }
    io::rewind(u);
    const std::string file = base_name(io::name_of(u));

    // Counting pass: the first item of every line, until one is not an integer.
    i4 n = 0, maxid = 0;
    std::string_view line;
    while (io::read_line_view(u, line) == io::ReadStatus::Ok) {
        if (blank_line(line)) continue;
        int a = 0;
        if (fio::read_list_str(line, a) != io::ReadStatus::Ok) break;
        ++n;
        maxid = std::max(maxid, a);
    }
    fio::write(io::STDOUT, "(A,I0,A,A,A)", " Read ", n, " animals from pedigree file: ", "\"" + file, "\"");
    if (n < maxid)
        stop_lines({" Inconsistent pedigree: The pedigree file is edited by user or it is broken.",
                    " If you would like to run GBLUP, please create dummy pedigree."});
    if (n != maxid) fio::write(io::STDOUT, "(2(A,I0))", " Remark: The pedigree file is created by user. nrows=", n, " maxid=", maxid);
    if (n == 0) stop("GET_PED: no animals in pedigree file");

    pedigree_side& ps = cx.ped;
    ps.ped = Mat<i4>(n, 4, 0);
    io::rewind(u);
    i8 lineno = 0;
    while (io::read_line_view(u, line) == io::ReadStatus::Ok) {
        ++lineno;
        if (blank_line(line)) continue;
        int a = 0, s = 0, d = 0;
        if (fio::read_list_str(line, a, s, d) != io::ReadStatus::Ok) break;
        // Rows exist for codes 1..n only; a negative parent code is no code at all.
        if (a < 1 || a > n)
            stop("GET_PED: animal code " + text::itoa(a) + " outside 1.." + text::itoa(n) + " " + where(file, lineno));
        if (s < 0 || d < 0)
            stop("GET_PED: negative parent code of animal " + text::itoa(a) + " " + where(file, lineno));
        // Original IDs are kept for every code up to the largest; a pedigree of n animals has
        // at most 2n group codes after them, so a larger code is no code of this pedigree.
        if (cx.opt.files.lorigID && std::max(s, d) > 3 * static_cast<i8>(n))
            stop("GET_PED: parent code " + text::itoa(std::max(s, d)) + " of animal " + text::itoa(a) +
                 " beyond the codes of a pedigree of " + text::itoa(n) + " animals " + where(file, lineno));
        if (a == s || a == d) {
            fio::write(io::STDOUT, "(A,3I12)", " Animal Id equal to Sire/Dam Id - relationships removed !!", a, s, d);
            s = d = 0;
        }
        ps.ped(a, 1) = a;
        ps.ped(a, 2) = s;
        ps.ped(a, 3) = d;
        ps.ped(a, 4) = 0;
        if (!ps.reorder_noted && ((s >= a && s <= n) || (d >= a && d <= n))) {
            if (cx.msg > 0)
                fio::write(io::STDOUT, "(A)",
                           " Pedigree was in not chronological order (parent first), reodering will be performed!!!");
            cx.desc.desc_A22.which = 4;
            ps.reorder_noted = true;
        }
    }

    ps.maxcode = 0;
    for (i4 v : ps.ped.vec()) ps.maxcode = std::max(ps.maxcode, v);
    if (!keep_groups && ps.maxcode > n) {
        fio::write(io::STDOUT, "(/,A)", " Pedigree with UPG - setting to zero to create A22");
        for (i4& v : ps.ped.vec())
            if (v > n) v = 0;
    }
    ps.inb = Vec<r8>::bounds(0, n, 0.0);

    if (!cx.opt.files.lorigID) return;
    fio::write(io::STDOUT, "(/,A)", " Reading Original IDs from pedigree file ");
    // Every animal code has a place, even when the reading pass ended before its line.
    const i4 top = std::max(ps.maxcode, n);
    ps.origid = Vec<std::string>::bounds(0, top, std::string());
    ps.yob = Vec<i4>(n, 0);
    ps.sex = Vec<i4>(n, 0);
    if (cx.opt.files.lorigid_db) {
        relfile::origid_hash_init(cx.ped.origid_db);
        dbh::align_db(ps.origid_db, static_cast<i4>(1.7f * static_cast<r4>(n)));
    }
    ps.origid(0) = text::assign_padded(origid_len, "0");
    // Codes without a line of their own (groups above n) keep a label: "UPG@" and the code
    // less the largest animal code.
    for (i4 c = 1; c <= top; ++c) ps.origid(c) = "UPG@" + text::itoa(static_cast<long long>(c) - n);

    io::rewind(u);
    std::array<i4, 100> ints{};
    std::vector<std::string> words(100);
    i4 nread = 0;
    for (;;) {
        int count = 0;
        params::read_line_words_plain(u, ints, words, count, 100);
        if (count < 0) break;
        if (count < 10) {
            stop_lines({"", " Wrong pedigree file, should be from LISTOVA with original IDs in the 10th column"});
        }
        ++nread;
        const i4 a = ints[0];
        if (a < 1 || a > n)
            stop("GET_PED: animal code " + text::itoa(a) + " outside 1.." + text::itoa(n) + " " + where(file, nread));
        const std::string id = words[9].substr(0, origid_len);
        ps.origid(a) = id;
        if (cx.opt.files.lorigid_db) {
            dbh::insert_el_char(ps.origid_db, "OrigID", words[9]);
            dbh::insert_el_int(ps.origid_db, "ren", a);
        }
        ps.yob(a) = std::abs(ints[4]);
        ps.sex(a) = (ints[7] > 0 ? 1 : 0) + (ints[8] > 0 ? 2 : 0);
    }
    if (cx.msg > 100) {
        fio::print("Original IDs read: ", nread);
        for (i4 r = 1; r <= std::min(nread, n); ++r)
            fio::write(io::STDOUT, "(6I10,1X,A)", ps.ped(r, 1), ps.ped(r, 2), ps.ped(r, 3), ps.ped(r, 4), ps.yob(r),
                       ps.sex(r), ps.origid(r));
    }
}

}  // namespace kx::grm
