// Allocation accounting of the module, for the validator.
//
// On Linux (without sanitizers) the zkhost program defines malloc, free,
// calloc, realloc, posix_memalign, aligned_alloc and memalign itself, forwarding
// to glibc's own entry points; the module file it loads binds its allocations
// to them. While the validator is inside a call into the module it names an
// account (one per instance slot): every block allocated then is charged to
// that account until it is freed, whenever that happens. Calls back into the
// host are not charged (the harness's callback pauses the probe).
//
// Elsewhere (Win32, sanitizer builds, the fuzz targets) available() is false
// and every other function does nothing; reason() says why.
#pragma once

#include <cstdint>

namespace zkhost::probe {

bool available();
const char* reason();  // empty when available

inline constexpr int MAX_ACCOUNTS = 32;

struct Account {
    std::int64_t liveBlocks = 0;
    std::int64_t liveBytes = 0;  // requested sizes of the live blocks
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
};

// Enter a call into the module on behalf of account (0 .. MAX_ACCOUNTS-1).
// With forbid set, every allocation is also counted as a violation (the call
// must not allocate). Calls do not nest.
void enter(int account, bool forbid);
void leave();
// A call into the module made from inside the host callback (a host that
// calls back in while the module is calling it): charged to the account of
// the call in progress, with its own forbid setting. nestedLeave() returns
// to the callback, where nothing is charged. One level deep.
void nestedEnter(bool forbid);
void nestedLeave();

Account account(int id);
void clearAccount(int id);
// Allocations made under forbid since program start.
std::uint64_t violations();
// Blocks the tracker could not record (table full): accounting is then
// incomplete and the validator says so.
bool overflowed();

// The k-th allocation inside the module from now on (k = 1: the next one)
// fails; k = 0 cancels. failed() tells whether it has happened since.
void failNth(std::uint64_t k);
bool failed();

// Module allocations charged in total since program start.
std::uint64_t totalAllocations();

}  // namespace zkhost::probe
