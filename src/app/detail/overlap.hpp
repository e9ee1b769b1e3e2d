// Blocks of a file pass run on a team as a pipeline: reading, work, finishing and writing of
// different blocks overlap, and no thread waits for another unless there is nothing left to
// do.
//
// The steps, each a task that any thread of the team takes when it is due:
//   read(slot)        -> number of chunks of the next block, read into slot; 0 when the input
//                        is done; -1 when the next block cannot go this way (left to the caller)
//   work(slot, c)     -> chunk c of the block in slot (any thread, chunks in any order)
//   finish(slot)      -> once the block's chunks are done, blocks in order: true when the
//                        block is clean (its input is then taken); false leaves it, and what
//                        follows, untaken
//   write(slot, f)    -> the block's output to file f (f = 0 .. writers-1), blocks in order
// Up to `slots` blocks are in flight: a block is read into a slot once the block that held it
// is written to every file.  Reads go in block order one at a time, and never beside a
// finish (both move the input); the writes of each file go in block order one at a time,
// the files side by side on different threads (so the kernel copies run at once), beside
// reads, so each must use a channel of its own.  Chunks are taken from the oldest block
// first, and a thread with nothing to do sleeps until a step makes something due (the thread
// that ends a step goes on with one of the steps it made due, and wakes one sleeper for each
// of the others): a thread that the system holds back delays only the step it holds, not
// the whole team.
//
// A stop raised by a step ends the pass once the steps under way are done, and is raised
// then; of several, the one the blocks would meet first one by one (block by block: its
// read, its finish, its writes in file order).  A read that stops after a block that is not
// clean is dropped: that block goes to the caller, which reads it again.
// Returns true when the input was done; false when a block was left to the caller.
#pragma once

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "util/array.hpp"

namespace kx::app::detail {

template <class Read, class Work, class Finish, class Write>
bool run_overlapped(int team, int slots, int writers, Read&& read, Work&& work, Finish&& finish, Write&& write) {
    struct Slot {
        i8 chunks = 0, claimed = 0, done = 0;
    };
    std::vector<Slot> slot(static_cast<std::size_t>(slots));
    std::vector<i8> written(static_cast<std::size_t>(writers), 0);  // blocks written, per file
    std::vector<char> writing(static_cast<std::size_t>(writers), 0);
    i8 nread = 0, nfinished = 0;  // blocks read; blocks finished clean
    bool reading = false, finishing = false, read_end = false, input_done = false;
    int busy = 0;  // steps under way
    // Every step has a place in the order of the blocks one by one: block k's read, then its
    // work and finish, then its writes in file order.  A stop, or a block that is not clean,
    // sets a horizon: only steps before it start from then on.
    const i8 per_block = 2 + writers;
    auto key = [per_block](i8 block, int step) { return block * per_block + step; };  // step 0 read, 1 work/finish, 2+f write
    constexpr i8 kNone = INT64_MAX;
    i8 err_key = kNone, unclean = -1;
    std::exception_ptr err;
    auto horizon = [&] { return std::min(err_key, unclean >= 0 ? key(unclean, 1) : kNone); };
    std::mutex mu;
    std::condition_variable cv;
    auto fail = [&](i8 k, std::exception_ptr e) {  // under mu
        if (k < err_key) {
            err = std::move(e);
            err_key = k;
        }
    };
    auto min_written = [&] { return writers > 0 ? *std::min_element(written.begin(), written.end()) : nfinished; };
    auto at = [&](i8 block) -> Slot& { return slot[static_cast<std::size_t>(block % slots)]; };
    auto slot_of = [&](i8 block) { return static_cast<int>(block % slots); };
    // The steps that could start now (under mu), at most `cap`.
    auto due = [&](i8 cap) {
        const i8 h = horizon();
        i8 n = 0;
        for (int f = 0; f < writers; ++f) {
            const i8 k = written[static_cast<std::size_t>(f)];
            n += !writing[static_cast<std::size_t>(f)] && k < nfinished && key(k, 2 + f) < h;
        }
        if (!finishing && !reading &&
            ((nfinished < nread && key(nfinished, 1) < h && at(nfinished).done == at(nfinished).chunks) ||
             (!read_end && key(nread, 0) < h && nread < min_written() + slots)))
            ++n;  // a finish or a read (never both at once)
        for (i8 k = nfinished; n < cap && k < nread && key(k, 1) < h; ++k) n += at(k).chunks - at(k).claimed;
        return std::min(n, cap);
    };
    int sleeping = 0, waking = 0;  // threads waiting on cv; of them, woken and not yet running

#pragma omp parallel num_threads(team)
    {
        std::unique_lock lk(mu);
        for (;;) {
            const i8 h = horizon();
            bool did = false, quiet = false;
            // 1. writes: the next block of a file, once finished
            for (int f = 0; f < writers && !did; ++f) {
                const i8 k = written[static_cast<std::size_t>(f)];
                if (writing[static_cast<std::size_t>(f)] || k >= nfinished || key(k, 2 + f) >= h) continue;
                writing[static_cast<std::size_t>(f)] = 1;
                ++busy;
                lk.unlock();
                std::exception_ptr e;
                try {
                    write(slot_of(k), f);
                } catch (...) {
                    e = std::current_exception();
                }
                lk.lock();
                if (e) fail(key(k, 2 + f), std::move(e));
                ++written[static_cast<std::size_t>(f)];
                writing[static_cast<std::size_t>(f)] = 0;
                --busy;
                did = true;
            }
            // 2. finish: the next block, once its chunks are done (never beside a read)
            if (!did && !finishing && !reading && nfinished < nread && key(nfinished, 1) < h &&
                at(nfinished).done == at(nfinished).chunks) {
                const i8 k = nfinished;
                finishing = true;
                ++busy;
                lk.unlock();
                bool clean = false;
                std::exception_ptr e;
                try {
                    clean = finish(slot_of(k));
                } catch (...) {
                    e = std::current_exception();
                }
                lk.lock();
                if (e)
                    fail(key(k, 1), std::move(e));
                else if (clean)
                    ++nfinished;
                else
                    unclean = k;
                finishing = false;
                --busy;
                did = true;
            }
            // 3. read: the next block, into a free slot (never beside a finish)
            if (!did && !reading && !finishing && !read_end && key(nread, 0) < h && nread < min_written() + slots) {
                const i8 k = nread;
                reading = true;
                ++busy;
                lk.unlock();
                i8 c = -1;
                std::exception_ptr e;
                try {
                    c = read(slot_of(k));
                } catch (...) {
                    e = std::current_exception();
                }
                lk.lock();
                if (e) {
                    read_end = true;
                    fail(key(k, 0), std::move(e));
                } else if (c > 0) {
                    at(k) = Slot{c, 0, 0};
                    ++nread;
                } else {
                    read_end = true;
                    input_done = c == 0;
                }
                reading = false;
                --busy;
                did = true;
            }
            // 4. work: a chunk of the oldest block with chunks left
            for (i8 k = nfinished; !did && k < nread && key(k, 1) < h; ++k) {
                Slot& s = at(k);
                if (s.claimed >= s.chunks) continue;
                const i8 c = s.claimed++;
                ++busy;
                lk.unlock();
                std::exception_ptr e;
                try {
                    work(slot_of(k), c);
                } catch (...) {
                    e = std::current_exception();
                }
                lk.lock();
                if (e) fail(key(k, 1), std::move(e));
                --busy;
                did = true;
                quiet = ++s.done < s.chunks && !e;  // only a block's last chunk makes a step due
            }
            if (did) {
                // This thread goes on with one of the steps now due; a sleeping thread is
                // woken for each of the others (waking them all would have most find nothing).
                if (const int idle = sleeping - waking; !quiet && idle > 0)
                    for (i8 w = std::min<i8>(due(idle + 1) - 1, idle); w > 0; --w) {
                        ++waking;
                        cv.notify_one();
                    }
                continue;
            }
            if (busy == 0) break;  // nothing under way and nothing due: the pass is over
            ++sleeping;
            cv.wait(lk);
            --sleeping;
            waking -= waking > 0;
        }
        cv.notify_all();
    }
    // A stop after a block that is not clean belongs to blocks the caller reads again.
    if (err && !(unclean >= 0 && err_key > key(unclean, 1))) std::rethrow_exception(err);
    return !err && unclean < 0 && input_done && nfinished == nread;
}

}  // namespace kx::app::detail
