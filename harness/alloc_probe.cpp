// Allocation accounting of the module: the allocation functions of the zkhost
// program on Linux, or a stand-in that reports itself unavailable.
#include "harness/alloc_probe.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define ZK_PROBE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Clang answers __has_feature above, while GCC announces its sanitizers through these macros, so
// both compilers end up with the same switch.
#define ZK_PROBE_SANITIZED 1
#endif

#if defined(__linux__) && defined(__GLIBC__) && !defined(ZK_PROBE_SANITIZED) && \
    !defined(ZK_NO_ALLOC_PROBE)
#define ZK_PROBE_ACTIVE 1
#else
#define ZK_PROBE_ACTIVE 0
#endif

#if ZK_PROBE_ACTIVE

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "harness/zkhost.h"

extern "C" {
// glibc's own entry points. The functions below must call these and not the standard names, which
// would lead back into themselves.
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

using zkhost::probe::Account;
using zkhost::probe::MAX_ACCOUNTS;

// The validator is single-threaded; the module has no threads. Plain
// globals in static storage, so that nothing here allocates.
int currentAccount = -1;  // -1: not inside a module call
bool forbidding = false;
int pauseDepth = 0;  // inside the host callback
Account accounts[MAX_ACCOUNTS];
std::uint64_t violationCount = 0;
std::uint64_t charged = 0;
std::uint64_t requestCount = 0;
// A value of requestCount, not a countdown; 0 means that no failure is armed.
std::uint64_t failAt = 0;
bool failureDone = false;
bool tableOverflow = false;
bool hooksInstalled = false;

// Live module blocks: address -> (account, usable size). Open addressing with
// linear probing and backward-shift deletion, so no tombstones pile up.
struct Entry {
    std::uintptr_t address;  // 0: empty
    std::size_t bytes;
    int account;
};
constexpr std::size_t TABLE_BITS = 18;
constexpr std::size_t TABLE_SIZE = std::size_t{1} << TABLE_BITS;
// 26214 * 7 = 183498 entries, about 70 percent. The free rest keeps the probe chains short and
// guarantees the empty entry at which the search loops stop.
constexpr std::size_t TABLE_MAX = TABLE_SIZE / 10 * 7;
Entry table[TABLE_SIZE];
std::size_t tableCount = 0;

// Multiplicative hash: the low four address bits, which hardly vary between heap blocks, are
// dropped, and the top 18 bits of the 64-bit product become an index within the table.
std::size_t home(std::uintptr_t p) {
    return static_cast<std::size_t>(((p >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - TABLE_BITS));
}

bool charging() {
    return currentAccount >= 0 && pauseDepth == 0;
}

// Needs a valid currentAccount and a block that is not yet in the table; callers check charging()
// or set the account themselves.
void insert(void* block, std::size_t bytes) {
    const auto p = reinterpret_cast<std::uintptr_t>(block);
    Account& a = accounts[currentAccount];
    ++a.allocations;
    ++a.liveBlocks;
    a.liveBytes += static_cast<std::int64_t>(bytes);
    ++charged;
    if (forbidding) ++violationCount;
    // The counters above have already moved. A block that finds the table full is therefore
    // counted as allocated, but its later free goes unnoticed and the live figures stay high; the
    // flag makes that visible.
    if (tableCount >= TABLE_MAX) {
        tableOverflow = true;
        return;
    }
    std::size_t i = home(p);
    while (table[i].address != 0) i = (i + 1) & (TABLE_SIZE - 1);
    table[i] = Entry{p, bytes, currentAccount};
    ++tableCount;
}

// Runs for every non-null free in the program, so most lookups may concern blocks that were never
// charged; an empty entry ends the search for those. The free is booked on the account stored in
// the entry, whichever call is in progress.
void erase(void* block) {
    if (tableCount == 0) return;
    const auto p = reinterpret_cast<std::uintptr_t>(block);
    std::size_t i = home(p);
    while (table[i].address != p) {
        if (table[i].address == 0) return;  // not a module block
        i = (i + 1) & (TABLE_SIZE - 1);
    }
    Account& a = accounts[table[i].account];
    --a.liveBlocks;
    a.liveBytes -= static_cast<std::int64_t>(table[i].bytes);
    ++a.frees;
    --tableCount;
    // Backward shift: pull later entries of the cluster into the hole when
    // their home position allows it.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & (TABLE_SIZE - 1); table[j].address != 0;
         j = (j + 1) & (TABLE_SIZE - 1)) {
        const std::size_t h = home(table[j].address);
        // An entry may move only if its home does not lie after the hole, counted around the ring.
        // With hole 5 and j 7, home 4 moves and home 6 stays, since a search starting at 6 would
        // miss it in 5. The second form covers a hole at the table's end with j wrapped to its
        // start: hole 262143, j 1, home 0 stays, home 262140 moves.
        const bool movable = hole <= j ? (h <= hole || h > j) : (h <= hole && h > j);
        if (movable) {
            table[hole] = table[j];
            hole = j;
        }
    }
    // The last hole becomes the empty entry that ends the cluster.
    table[hole] = Entry{0, 0, 0};
}

// False when this request is the one to refuse.
bool admit() {
    if (!charging()) return true;
    // Only charged requests are numbered, so allocations by the harness or its callback do not
    // shift the point of failure.
    ++requestCount;
    if (failAt != 0 && requestCount == failAt) {
        // Disarmed before returning, so exactly one request fails and the module's cleanup can
        // allocate again.
        failAt = 0;
        failureDone = true;
        errno = ENOMEM;
        return false;
    }
    return true;
}

void allocated(void* p, std::size_t bytes) {
    if (p != nullptr && charging()) insert(p, bytes);
}

void pauseProbe() {
    ++pauseDepth;
}
void resumeProbe() {
    --pauseDepth;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    if (!admit()) return nullptr;
    void* p = __libc_malloc(size);
    allocated(p, size);
    return p;
}

void free(void* p) {
    if (p == nullptr) return;
    // The entry goes before the block does, so the table never holds an address that glibc is free
    // to hand out again.
    erase(p);
    __libc_free(p);
}

void* calloc(std::size_t count, std::size_t size) {
    if (!admit()) return nullptr;
    void* p = __libc_calloc(count, size);
    // If the product overflows, glibc's calloc returns null and allocated() ignores the wrapped
    // size.
    allocated(p, count * size);
    return p;
}

void* realloc(void* p, std::size_t size) {
    // Left to malloc() before admit() is reached here, so that the request is numbered once.
    if (p == nullptr) return malloc(size);
    if (size == 0) {
        free(p);
        return nullptr;
    }
    // A refusal leaves the old block and its entry as they were, as realloc promises on failure.
    if (!admit()) return nullptr;
    // The old block's owner keeps the new one.
    int owner = -1;
    if (tableCount != 0) {
        const auto key = reinterpret_cast<std::uintptr_t>(p);
        for (std::size_t i = home(key); table[i].address != 0; i = (i + 1) & (TABLE_SIZE - 1)) {
            if (table[i].address == key) {
                owner = table[i].account;
                break;
            }
        }
    }
    void* q = __libc_realloc(p, size);
    if (q != nullptr) {
        // Only after success, because a failed resize leaves the old block live. It must also
        // precede insert(): when the block grew in place, q equals p and the address would be
        // entered twice.
        erase(p);
        // During a charged call the new block goes to that call's account; the owner found above
        // matters only when nothing is being charged.
        if (charging()) {
            insert(q, size);
        } else if (owner >= 0) {
            // insert() reads the account and the forbid flag from the globals, so they are
            // borrowed for one call. With forbidding off, a resize made outside the module is not
            // a violation.
            const int saved = currentAccount;
            const bool savedForbid = forbidding;
            currentAccount = owner;
            forbidding = false;
            insert(q, size);
            currentAccount = saved;
            forbidding = savedForbid;
        }
    }
    return q;
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // The alignment must be a power of two and a multiple of the pointer size: with 8-byte
    // pointers 8 and 16 pass, 4 and 24 do not. Such calls are turned away before admit() and do
    // not count as requests.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0)
        return EINVAL;
    if (!admit()) return ENOMEM;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    allocated(p, size);
    *out = p;
    return 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (!admit()) return nullptr;
    void* p = __libc_memalign(alignment, size);
    allocated(p, size);
    return p;
}

void* memalign(std::size_t alignment, std::size_t size) {
    if (!admit()) return nullptr;
    void* p = __libc_memalign(alignment, size);
    allocated(p, size);
    return p;
}

}  // extern "C"

namespace zkhost::probe {

bool available() {
    return true;
}
const char* reason() {
    return "";
}

// The first call installs the callback hooks, so charging pauses whenever the module calls the
// host. An id out of range becomes -1: nothing is charged then, and failNth() does not advance.
void enter(int id, bool forbid) {
    if (!hooksInstalled) {
        zkhost::CallbackHooks hooks;
        hooks.enter = &pauseProbe;
        hooks.leave = &resumeProbe;
        zkhost::setCallbackHooks(hooks);
        hooksInstalled = true;
    }
    currentAccount = id >= 0 && id < MAX_ACCOUNTS ? id : -1;
    forbidding = forbid;
}

void leave() {
    currentAccount = -1;
    forbidding = false;
}

namespace {
// A single saved pair, hence one level: a second nestedEnter() would overwrite the state to return
// to.
int nestedSavedPause = 0;
bool nestedSavedForbid = false;
}  // namespace

void nestedEnter(bool forbid) {
    nestedSavedPause = pauseDepth;
    nestedSavedForbid = forbidding;
    // Zero makes charging() true again, while currentAccount still names the interrupted call.
    pauseDepth = 0;
    forbidding = forbid;
}

void nestedLeave() {
    pauseDepth = nestedSavedPause;
    forbidding = nestedSavedForbid;
}

Account account(int id) {
    return id >= 0 && id < MAX_ACCOUNTS ? accounts[id] : Account{};
}
void clearAccount(int id) {
    // Resets the counters only. Blocks still in the table keep their account number, and freeing
    // one afterwards takes the live figures below zero, so clear an account when it holds no
    // blocks.
    if (id >= 0 && id < MAX_ACCOUNTS) accounts[id] = Account{};
}
std::uint64_t violations() {
    return violationCount;
}
bool overflowed() {
    return tableOverflow;
}

void failNth(std::uint64_t k) {
    failureDone = false;
    // With 40 requests so far, k = 1 arms 41; admit() counts the next request as 41 and refuses
    // it.
    failAt = k == 0 ? 0 : requestCount + k;
}
bool failed() {
    return failureDone;
}
std::uint64_t totalAllocations() {
    // Includes resized blocks, since realloc() records the result through insert() as a new
    // allocation.
    return charged;
}

}  // namespace zkhost::probe

#else  // no probe on this platform or build

namespace zkhost::probe {

bool available() {
    return false;
}
const char* reason() {
#if defined(_WIN32)
    return "not available in the Win32 build (no portable way to interpose the allocator)";
#elif defined(ZK_PROBE_SANITIZED)
    return "not available under the sanitizers (they bring their own allocator; "
           "LeakSanitizer reports leaks at exit)";
#else
    return "not available in this build";
#endif
}
void enter(int, bool) {}
void leave() {}
void nestedEnter(bool) {}
void nestedLeave() {}
Account account(int) {
    return {};
}
void clearAccount(int) {}
std::uint64_t violations() {
    return 0;
}
bool overflowed() {
    return false;
}
void failNth(std::uint64_t) {}
bool failed() {
    return false;
}
std::uint64_t totalAllocations() {
    return 0;
}

}  // namespace zkhost::probe

#endif
