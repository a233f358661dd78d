// Allocation interposer for Linux test programs.
//
// interposer.cpp defines malloc, free, calloc, realloc, posix_memalign,
// aligned_alloc and memalign in the test program itself; they forward to
// glibc's __libc_* entry points. A module file loaded with dlopen resolves its
// allocation calls to these definitions, so a test sees (and can refuse)
// every allocation the module makes.
//
// Counting and failure injection apply to calls made while not paused. The
// harness's recording callback pauses them (see install()), so the
// call log's own storage never counts. Everything runs on the test's thread;
// the counters are atomics only so that stray threads cannot tear them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace alloc {

// Pauses counting inside the harness's recording callback. Runs by itself
// at program start; calling it again is harmless.
void install();

// Totals since program start, of unpaused calls only. An allocation is any
// successful malloc, calloc, realloc with a new block, posix_memalign,
// aligned_alloc or memalign; a free is any free (or realloc to size 0) of a
// non-null pointer.
struct Totals {
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    std::uint64_t refused = 0;  // allocations failed on purpose
};
Totals totals();

// The k-th unpaused allocation request from now on (k = 1: the next one)
// returns null (errno ENOMEM); only that one. k = 0 cancels.
void failNth(std::uint64_t k);
// True once the request chosen by failNth has been refused.
bool failureHappened();

// Nestable pause of counting and failure injection on this thread.
void pause();
void resume();
class Paused {
public:
    Paused() { pause(); }
    ~Paused() { resume(); }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;
};

// Counts what happens between its construction and each query: unpaused
// allocations, frees, and the blocks allocated since then that are still not
// freed (each address tracked, so frees of older blocks do not offset them).
// One Window at a time.
class Window {
public:
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    std::uint64_t allocations() const;
    std::uint64_t frees() const;
    // Blocks allocated inside the window and not freed yet.
    std::uint64_t live() const;
    // True when more blocks were live at once than the tracker can hold;
    // live() is then a lower bound.
    bool overflowed() const;

private:
    Totals start_;
};

// Runs attempt() with the k-th allocation from now on refused (failNth) and
// says whether it was; a refused attempt must leave none of its blocks
// behind.
template <typename Attempt>
bool refusedAttempt(std::uint64_t k, Attempt&& attempt) {
    Window w;
    failNth(k);
    attempt();
    const bool refused = failureHappened();
    failNth(0);
    if (refused) {
        EXPECT_EQ(w.live(), 0u) << "blocks of the attempt left behind";
    }
    EXPECT_FALSE(w.overflowed());
    return refused;
}

}  // namespace alloc
