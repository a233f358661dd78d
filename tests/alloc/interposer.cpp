// Allocation functions of the test program, forwarding to glibc's own entry
// points. They are exported from the executable, so the module file that the
// harness loads binds its allocation calls to them.
#include "tests/alloc/interposer.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "harness/zkhost.h"

extern "C" {
// Calling glibc's entry points by these names bypasses the replacements below; calling malloc from
// inside malloc would recurse.
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// Counts every unpaused request, refused ones included, whereas allocations counts only those that
// yielded a block. failAt is compared with this number.
std::atomic<std::uint64_t> requests{0};
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> frees{0};
std::atomic<std::uint64_t> refused{0};
std::atomic<std::uint64_t> failAt{0};  // request number to refuse, 0: none
std::atomic<bool> failed{false};
// Per thread, so pausing one thread leaves the others counted, and a depth instead of a flag so
// that pauses can nest.
thread_local int pauseDepth = 0;

// Addresses of blocks allocated inside the open Window: open addressing
// with tombstones, cleared when a Window opens or closes. Static storage, so
// tracking itself never allocates.
constexpr std::size_t TABLE_BITS = 16;
constexpr std::size_t TABLE_SIZE = std::size_t{1} << TABLE_BITS;
constexpr std::uintptr_t EMPTY = 0;
// Neither 0 nor 1 can be the address of an allocated block, so both are free to serve as markers.
constexpr std::uintptr_t TOMBSTONE = 1;
std::uintptr_t table[TABLE_SIZE];
std::size_t tableLive = 0;
std::size_t tableUsed = 0;  // live entries and tombstones
bool tableOverflow = false;
std::atomic<bool> tracking{false};
std::atomic_flag tableLock = ATOMIC_FLAG_INIT;

// A spin lock held for the enclosing scope. Code under it must not allocate or free while tracking
// is on, since that would try to take the same lock again and spin forever.
struct TableGuard {
    TableGuard() {
        while (tableLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TableGuard() { tableLock.clear(std::memory_order_release); }
};

std::size_t slotOf(std::uintptr_t p) {
    // Drops the low four bits, which are zero for 16-byte aligned blocks, then keeps the top 16
    // bits of the product, giving a slot from 0 to 65535. Address 0x10 lands in slot 0x9E37.
    return static_cast<std::size_t>(((p >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - TABLE_BITS));
}

void trackInsert(void* block) {
    const auto p = reinterpret_cast<std::uintptr_t>(block);
    TableGuard guard;
    // The limit is 49152 of 65536 slots, tombstones included. It keeps EMPTY slots in the table,
    // without which the probe loops might not end. A block arriving beyond it goes untracked, and
    // the flag records that live counts are no longer complete.
    if (tableUsed >= TABLE_SIZE / 4 * 3) {
        tableOverflow = true;
        return;
    }
    for (std::size_t i = slotOf(p);; i = (i + 1) & (TABLE_SIZE - 1)) {
        if (table[i] == EMPTY || table[i] == TOMBSTONE) {
            // A reused tombstone is already part of tableUsed.
            if (table[i] == EMPTY) ++tableUsed;
            table[i] = p;
            ++tableLive;
            return;
        }
    }
}

void trackErase(void* block) {
    const auto p = reinterpret_cast<std::uintptr_t>(block);
    TableGuard guard;
    if (tableLive == 0) return;
    for (std::size_t i = slotOf(p);; i = (i + 1) & (TABLE_SIZE - 1)) {
        // Reaching EMPTY means the block was never entered, for example because it was allocated
        // before the Window opened.
        if (table[i] == EMPTY) return;
        if (table[i] == p) {
            // Marking the slot EMPTY would cut the probe path to entries that were placed beyond
            // it.
            table[i] = TOMBSTONE;
            --tableLive;
            return;
        }
    }
}

void trackClear() {
    TableGuard guard;
    for (std::uintptr_t& e : table) e = EMPTY;
    tableLive = 0;
    tableUsed = 0;
    tableOverflow = false;
}

// False when this request is the one to refuse.
bool admit() {
    if (pauseDepth > 0) return true;
    // fetch_add returns the old count, so adding 1 numbers the requests from 1.
    const std::uint64_t n = requests.fetch_add(1) + 1;
    std::uint64_t target = failAt.load();
    // The exchange resets failAt to 0, so a single request is refused and later ones go through.
    if (target != 0 && n == target && failAt.compare_exchange_strong(target, 0)) {
        failed = true;
        refused.fetch_add(1);
        errno = ENOMEM;
        return false;
    }
    return true;
}

void allocated(void* p) {
    if (p == nullptr || pauseDepth > 0) return;
    allocations.fetch_add(1);
    if (tracking.load()) trackInsert(p);
}

void released(void* p) {
    if (p == nullptr) return;
    if (pauseDepth == 0) frees.fetch_add(1);
    // Erased even while paused, because a block allocated inside the Window may be freed during a
    // pause and would otherwise still count as live.
    if (tracking.load()) trackErase(p);
}

bool validAlignment(std::size_t alignment) {
    return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

// The initializer runs install before main; the comma expression just gives it a value to store.
const bool installedAtStart = (alloc::install(), true);

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    if (!admit()) return nullptr;
    void* p = __libc_malloc(size);
    allocated(p);
    return p;
}

void free(void* p) {
    // Recorded before the block is given back. Afterwards another thread could receive the same
    // address, and its new entry would be the one erased.
    released(p);
    __libc_free(p);
}

void* calloc(std::size_t count, std::size_t size) {
    if (!admit()) return nullptr;
    void* p = __libc_calloc(count, size);
    allocated(p);
    return p;
}

void* realloc(void* p, std::size_t size) {
    if (p == nullptr) return malloc(size);
    if (size == 0) {
        // glibc frees the block and returns null.
        released(p);
        return __libc_realloc(p, 0);
    }
    if (!admit()) return nullptr;
    void* q = __libc_realloc(p, size);
    // A success counts as one free and one allocation, even if the block did not move. On failure
    // the old block is still valid, so nothing is recorded.
    if (q != nullptr) {
        released(p);
        allocated(q);
    }
    return q;
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // Checked before admit, so a call with invalid arguments does not use up a request number.
    if (!validAlignment(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
    if (!admit()) return ENOMEM;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    allocated(p);
    *out = p;
    return 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    if (!validAlignment(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    if (!admit()) return nullptr;
    void* p = __libc_memalign(alignment, size);
    allocated(p);
    return p;
}

void* memalign(std::size_t alignment, std::size_t size) {
    if (!admit()) return nullptr;
    void* p = __libc_memalign(alignment, size);
    allocated(p);
    return p;
}

}  // extern "C"

namespace alloc {

void install() {
    (void)installedAtStart;
    // The hooks pause counting on entry to a host callback and resume it on leaving, which keeps
    // the harness's own allocations out of the totals.
    zkhost::CallbackHooks hooks;
    hooks.enter = &pause;
    hooks.leave = &resume;
    zkhost::setCallbackHooks(hooks);
}

Totals totals() {
    Totals t;
    t.allocations = allocations.load();
    t.frees = frees.load();
    t.refused = refused.load();
    return t;
}

void failNth(std::uint64_t k) {
    failed = false;
    // k counts from the next request: with 40 requests so far, failNth(3) sets 43 and the third
    // one from now is refused. Zero disarms.
    failAt = k == 0 ? 0 : requests.load() + k;
}

bool failureHappened() {
    return failed.load();
}

void pause() {
    ++pauseDepth;
}
void resume() {
    --pauseDepth;
}

// The totals never reset, so a Window reports differences from its start. The table is shared, so
// only one Window may be open at a time; a second would clear the first one's entries.
Window::Window() : start_(totals()) {
    trackClear();
    tracking = true;
}

Window::~Window() {
    tracking = false;
    trackClear();
}

std::uint64_t Window::allocations() const {
    return totals().allocations - start_.allocations;
}
std::uint64_t Window::frees() const {
    return totals().frees - start_.frees;
}

std::uint64_t Window::live() const {
    TableGuard guard;
    // Covers only blocks allocated since the Window opened and not yet freed; it may be too low
    // once overflowed() is true.
    return tableLive;
}

bool Window::overflowed() const {
    TableGuard guard;
    return tableOverflow;
}

}  // namespace alloc
