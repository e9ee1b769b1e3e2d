// Channel numbers and their owners.
//
// Numbers that the system's files are known by are fixed here and nowhere else; every
// other channel takes a number from the free-unit finder (io::free_unit, or io::new_unit
// for a number that never collides with a fixed one).  A Unit owns one open channel and
// closes it when it goes out of scope, so early returns cannot leak a channel.
//
// Closing and stops: a Unit destroyed while a stop (or any exception) unwinds the stack
// leaves its channel to the top-level catcher, which closes every channel after printing
// the stop's text, so the output order is that of a stop without owners.  Otherwise the
// destructor closes the channel.  A destructor never throws, so a failure of that last
// close goes unreported: a writer calls close() itself, which stops on a failed close.
// Thread safety: as the channel table (see io.hpp); one Unit belongs to one thread.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "util/io.hpp"

namespace kx::units {

/// Standard input and output (connected at start; the channel layer defines them).
inline constexpr int standard_input = io::STDIN;
inline constexpr int standard_output = io::STDOUT;
/// The parameter file (option look-ups read it).
inline constexpr int parameter_file = 40;
/// The file of the random group whose first effect is e is group_file_base + e.
inline constexpr int group_file_base = 50;
/// Lowest number the free-unit finder hands out by default.
inline constexpr int first_free = 10;
/// The lambda transformation file (the byte stream "lambda").
inline constexpr int lambda_file = 48;
/// The sparse operation interface's own files, one open at a time: the older package's
/// ordering file "dorvikm.ord", the factorization file "dorvikm.fac" when no UNIT is given,
/// and the matrix dump.
inline constexpr int sparseop_file = 99;
/// Timing lines of the sparse factorisation's traced sweep and of the timed sparse-inverse
/// sweep (nobody opens it: the lines go to "fort.100").
inline constexpr int solver_timing = 100;
/// Child counts of the elimination-tree statistics ("fort.120" unless already open).
inline constexpr int tree_children = 120;
/// The sparse-inverse dump files "spinv.out3" .. "spinv.out6" and "spinv.pos".
inline constexpr int spinv_out3 = 123, spinv_out4 = 124, spinv_out5 = 125, spinv_out6 = 126, spinv_pos = 127;
/// The genomic files written and read on one fixed channel (the A22-inverse components).
inline constexpr int genomic_file = 456;
/// The scratch file a growing hash table passes its entries through; the second when the
/// first is in use.
inline constexpr int hash_scratch = 999, hash_scratch_second = 1000;
/// The metafounder relationship (Gamma) file.
inline constexpr int gamma_file = 9001;

}  // namespace kx::units

namespace kx::io {

/// Owner of one open channel (move-only).
class Unit {
public:
    Unit() = default;
    /// Opens file on a free channel number from lo..hi (stops as io::open does; with
    /// opts.iostat set, a failure leaves the owner empty and *iostat != 0).
    static Unit open_free(std::string file, OpenOpts opts = {}, int lo = units::first_free, int hi = 10000) {
        const int u = free_unit(lo, hi);
        if (u == NO_UNIT) {
            if (opts.iostat) {
                *opts.iostat = -1;
                return Unit();
            }
            return Unit(open_new(std::move(file), opts));
        }
        return open_fixed(u, std::move(file), opts);
    }
    /// Opens file on the given (fixed) number.
    static Unit open_fixed(int unit, std::string file, OpenOpts opts = {}) {
        const int rc = open(unit, std::move(file), opts);
        return rc == 0 && is_open(unit) ? Unit(unit) : Unit();
    }
    /// Takes ownership of a channel that is already open.
    static Unit adopt(int unit) { return Unit(unit); }

    Unit(Unit&& o) noexcept : unit_(std::exchange(o.unit_, NO_UNIT)), del_(o.del_) {}
    Unit& operator=(Unit&& o) noexcept(false) {
        if (this != &o) {
            close();
            unit_ = std::exchange(o.unit_, NO_UNIT);
            del_ = o.del_;
            unwinding_ = std::uncaught_exceptions();
        }
        return *this;
    }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    /// Closes the channel as try_close() does; when an exception (a stop) unwinds past the
    /// owner, it gives the channel up instead (io::discard: a file written whole keeps its
    /// earlier content).
    ~Unit() {
        if (unit_ == NO_UNIT) return;
        if (std::uncaught_exceptions() > unwinding_)
            discard(unit_);
        else
            (void)try_close(unit_, del_);
    }

    /// The channel number (NO_UNIT when empty).
    int get() const { return unit_; }
    operator int() const { return unit_; }  // NOLINT(implicit): pass a Unit where a channel number goes
    explicit operator bool() const { return unit_ != NO_UNIT; }
    /// Remove the file when the channel is closed.
    void delete_on_close(bool del = true) { del_ = del; }
    /// Closes now (no effect when empty).
    void close() {
        const int u = std::exchange(unit_, NO_UNIT);
        if (u != NO_UNIT) io::close(u, del_);
    }
    /// Gives the channel up without closing it.
    int release() { return std::exchange(unit_, NO_UNIT); }

private:
    explicit Unit(int unit) : unit_(unit) {}
    int unit_ = NO_UNIT;
    bool del_ = false;
    int unwinding_ = std::uncaught_exceptions();  // exceptions in flight when the owner was made
};

}  // namespace kx::io
