// Blocks of a file pass run on a team, with the reading and writing of the neighbouring
// blocks overlapping the work on each block.
//
// While the team works on block i, its threads write block i-1 (one thread per output
// file) and one reads block i+1, then they join the work; three slots hold the blocks in
// flight.  The steps:
//   read(slot)        -> number of chunks of the block read into slot; 0 when the input is
//                        done; -1 when the next block cannot go this way (left to the caller)
//   work(slot, c)     -> chunk c of the block in slot (on any thread, chunks in any order)
//   finish(slot)      -> after the work, on one thread: true when the block is clean (its
//                        input is then taken); false leaves it, and what follows, untaken
//   write(slot, k)    -> the block's output to file k (k = 0 .. writers-1), in block order
// Reads go in block order one at a time, and so do the writes of each file; the files are
// written at once on different threads (so the kernel copies run side by side), and a read
// may run beside them, so each must use a channel of its own.  A stop raised by a step ends
// the pass once the team is out of the region and is raised then, in the order the blocks
// would meet it one by one: a stop in writing a block (the first file's first), or in
// finishing it, before a stop in reading the next (which is raised only after the blocks
// before it are written).
// Returns true when the input was done; false when a block was left to the caller.
#pragma once

#include <barrier>
#include <exception>
#include <optional>
#include <vector>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "util/array.hpp"

namespace kx::app::detail {

inline int team_size() {
#ifdef _OPENMP
    return omp_get_num_threads();
#else
    return 1;
#endif
}

// The team meets after each block at a barrier that sleeps rather than spins: a thread
// that waits for the one still reading or writing leaves its core to others.
template <class Read, class Work, class Finish, class Write>
bool run_overlapped(int team, int writers, Read&& read, Work&& work, Finish&& finish, Write&& write) {
    i8 chunks[3] = {read(0), 0, 0};
    if (chunks[0] <= 0) return chunks[0] == 0;
    std::exception_ptr err_read, err_finish;
    std::vector<std::exception_ptr> err_writes(static_cast<std::size_t>(writers));
    std::exception_ptr err_write;  // the first file's, once the writes of a block are done
    bool quit = false, done = false;
    int last = -1;  // slot of a block finished clean but not yet written when the loop ends
    i8 cur = 0;     // the block the team works on
    auto decide = [&]() noexcept {  // once every thread is done with block cur
        const int s = static_cast<int>(cur % 3), nx = static_cast<int>((cur + 1) % 3);
        for (const auto& e : err_writes)
            if (e && !err_write) err_write = e;
        try {
            if (err_write || !finish(s)) {
                quit = true;
            } else if (chunks[nx] <= 0) {
                quit = true;
                last = s;
                done = chunks[nx] == 0;
            }
        } catch (...) {
            err_finish = std::current_exception();
            quit = true;
        }
        ++cur;
    };
    std::optional<std::barrier<decltype(decide)>> meet;
#pragma omp parallel num_threads(team)
    {
#pragma omp single
        meet.emplace(team_size(), decide);
        for (i8 i = 0;; ++i) {
            const int nx = static_cast<int>((i + 1) % 3);
            if (i > 0) {
#pragma omp for schedule(dynamic, 1) nowait
                for (int k = 0; k < writers; ++k) {
                    try {
                        write(static_cast<int>((i + 2) % 3), k);
                    } catch (...) {
                        err_writes[static_cast<std::size_t>(k)] = std::current_exception();
                    }
                }
            }
#pragma omp single nowait
            {
                try {
                    chunks[nx] = read(nx);
                } catch (...) {
                    err_read = std::current_exception();
                    chunks[nx] = -1;
                }
            }
            const int s = static_cast<int>(i % 3);
#pragma omp for schedule(dynamic, 1) nowait
            for (i8 c = 0; c < chunks[s]; ++c) work(s, c);
            meet->arrive_and_wait();
            if (quit) break;
        }
    }
    if (err_write) std::rethrow_exception(err_write);
    if (err_finish) std::rethrow_exception(err_finish);
    if (last >= 0)
        for (int k = 0; k < writers; ++k) write(last, k);
    if (err_read && last >= 0) std::rethrow_exception(err_read);  // else the block is read again
    return done;
}

}  // namespace kx::app::detail
