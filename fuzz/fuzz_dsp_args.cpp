// Fuzz target: bytes become calls of the signal primitives with fuzzed
// orders, scalings, lengths, null pointers, spec records, work areas,
// read-aheads, engines and values. Every array is allocated at exactly the
// size the call may use, so AddressSanitizer reports any access past it.
// Checked for each call: the status the check order gives, nothing written
// on an error, values bit for bit as the definitions give them (vector
// primitives), in-place and out-of-place transforms alike, transform round
// trips within rounding, and the fused primitives of the frame path (the
// forward transform from two halves, with a read-ahead, and the filter
// product inside the inverse) bit for bit against the plain calls they stand
// for, on either engine.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_internal.h"
#include "dsp/vector.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr std::int32_t IMAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t IMIN = std::numeric_limits<std::int32_t>::min();
// Valid orders above this make create() return before it calls the library. The table in
// expectedWorkSize() also ends at 18, so raising this limit needs new entries there.
constexpr int LARGEST_CREATED = 18;  // larger valid orders are not built (memory, time)
constexpr int LARGEST_RUN = 16;      // transforms run up to this order
// The fused primitives also at the orders where the filtered inverse hands
// over to the separate passes.
constexpr int LARGEST_FUSED = 18;

// Aborting is what makes the fuzzer record the input as a crash. The two numbers have no fixed
// meaning; each caller passes what helps to read its own failure, often the status it got and the
// one it wanted.
[[noreturn]] void fault(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "fuzz_dsp_args: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// Hands out the fuzz bytes in order. Once they run out every read gives zero, so a step that has
// begun can finish on an input of whatever length, and the same bytes lead to the same calls
// again.
class Input {
public:
    Input(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    bool more() const { return pos_ < n_; }
    std::uint8_t byte() { return pos_ < n_ ? d_[pos_++] : 0; }
    // The first byte read ends up highest: 1, 2, 3, 4 give 0x01020304.
    std::uint32_t word() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = (v << 8) | byte();
        return v;
    }
    template <typename T, std::size_t N>
    T pick(const T (&v)[N]) {
        // A value listed twice in the table is picked about twice as often, which is how the
        // callers' tables set their weights.
        return v[byte() % N];
    }
    // One selector byte chooses the kind of number. Selectors 8 to 11 share the default, so about
    // a third of the values are ordinary ones and the rest sit at the edges of the format. An
    // exhausted input selects 0.0.
    double value() {
        switch (byte() % 12) {
            case 0:
                return 0.0;
            case 1:
                return -0.0;
            case 2:
                return NaN;
            case 3:
                return byte() % 2 ? INF : -INF;
            case 4:
                return std::numeric_limits<double>::denorm_min() * (1 + byte());
            case 5:
                return std::numeric_limits<double>::max() / (1 + byte());
            case 6: {
                // Two words give an arbitrary bit pattern, so NaNs with odd payloads and values of
                // any exponent can turn up.
                std::uint64_t bits = (static_cast<std::uint64_t>(word()) << 32) | word();
                double v;
                std::memcpy(&v, &bits, sizeof v);
                return v;
            }
            case 7:
                return static_cast<double>(static_cast<std::int8_t>(byte()));
            default:
                // Maps a word evenly onto -1000 up to just below 1000: word 0 gives -1000 and word
                // 0x80000000 gives 0.
                return (static_cast<double>(word()) / 4294967296.0 - 0.5) * 2000.0;
        }
    }

private:
    const std::uint8_t* d_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

// An array of exactly n doubles (at least one, so that it has an address).
struct Array {
    // Lengths of zero or less still allocate one element, so Array(-5) has size 1. The elements
    // start uninitialised and must be filled before they are read.
    explicit Array(std::int64_t n)
        : size(n > 0 ? static_cast<std::size_t>(n) : 1), data(new double[size]) {}
    // Must stay declared before data: members are initialised in declaration order, and the
    // allocation uses size.
    std::size_t size;
    std::unique_ptr<double[]> data;
    double* get() { return data.get(); }
};

void fill(Input& in, double* p, std::size_t n) {
    // A few fuzzed values repeated, so that short inputs still fill long arrays.
    double pattern[8];
    for (double& v : pattern) v = in.value();
    const std::uint8_t stride = static_cast<std::uint8_t>(1 + in.byte() % 8);
    // The k / 8 term shifts the pattern by one place after every eight elements, so blocks differ:
    // with stride 1, elements 0 to 7 take entries 0 to 7 and element 8 takes entry 1. With stride
    // 8 the first term vanishes and the array holds runs of eight equal values.
    for (std::size_t k = 0; k < n; ++k) p[k] = pattern[(k * stride + k / 8) % 8];
}

// Compares bits, so 0.0 and -0.0 count as different. Two NaNs match whatever their sign and
// payload, since those may depend on how an operation was carried out.
bool same(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}
bool sameArrays(const double* a, const double* b, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (!same(a[k], b[k])) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Transforms

struct Spec {
    // Owned by the pool, but as a plain pointer: erasing a Spec does not release it. FftSpecFree
    // must be called first, as create() does when it evicts and the entry point does at the end.
    FftSpec* spec = nullptr;
    // The order that was asked for. Array sizes come from this copy, not from the library's own
    // record.
    int order = 0;
    int scaling = 0;
};

// The size that FftWorkBufferSize must report for a valid spec: nothing up to order 12, then the
// table plus 64 bytes. Order 13 gives 1024 + 64 = 1088, and order 18 gives 16448. Orders above 18
// would index past the table.
std::int32_t expectedWorkSize(int order) {
    if (order <= 12) return 0;
    static constexpr std::int32_t bytes[] = {1024, 2048, 4096, 8192, 8192, 16384};  // 13..18
    return bytes[order - 13] + 64;
}

// Works out the expected status first, then calls FftSpecCreate and compares. A spec that passes
// the field checks joins the pool, which the other steps draw from.
void create(Input& in, std::vector<Spec>& pool) {
    static constexpr std::int32_t orders[] = {-1, 0,  1,  2,  3,  4,    5,    6,  7,  8,
                                              9,  10, 11, 12, 13, 14,   15,   16, 17, 18,
                                              27, 28, 29, 30, 31, IMIN, IMAX, 5,  6,  7};
    static constexpr std::int32_t scalings[] = {1, 2, 4, 8, 2, 2, 0, 3, 16, -1, IMAX};
    const std::int32_t order = in.pick(orders);
    const std::int32_t scaling = in.pick(scalings);
    const auto hint = static_cast<std::int32_t>(in.word());
    const bool nullOut = in.byte() % 16 == 0;
    const bool validScaling = scaling == 1 || scaling == 2 || scaling == 4 || scaling == 8;
    // The chain follows the library's check order, which shows when several arguments are bad.
    // Order 31 with scaling 3 is an order error, because the range 0 to 30 is checked first. Order
    // 28 with scaling 3 is a scaling error, because the limit of 27 comes after the scaling check.
    Status want = STATUS_OK;
    if (nullOut)
        want = STATUS_NULL_POINTER;
    else if (order < 0 || order > 30)
        want = STATUS_ORDER_ERROR;
    else if (!validScaling)
        want = STATUS_SCALING_ERROR;
    else if (order > 27)
        want = STATUS_ORDER_ERROR;
    // This skips valid large orders alone. A call that is expected to fail goes ahead whatever its
    // order, as it should build nothing.
    if (want == STATUS_OK && order > LARGEST_CREATED) return;

    // A marker address that is compared but not dereferenced. Starting from null would hide an
    // error path that stores null.
    FftSpec* const untouched = reinterpret_cast<FftSpec*>(std::uintptr_t{0x5A5A5A50});
    FftSpec* spec = untouched;
    const Status got = FftSpecCreate(nullOut ? nullptr : &spec, order, scaling, hint);
    if (got != want) fault("FftSpecCreate status", got, want);
    if (got != STATUS_OK) {
        if (spec != untouched) fault("FftSpecCreate wrote the spec pointer on an error", got);
        return;
    }
    const double n = std::ldexp(1.0, order);
    // The factor is compared exactly, so it has to be computed in this form. For order 4 it is
    // 1/16 with scaling 1 or 2, 1/4 with scaling 4, and 0 with scaling 8.
    const double factor = scaling == 4   ? 1.0 / std::sqrt(n)
                          : scaling == 8 ? 0.0
                                         : std::ldexp(1.0, -order);
    if (spec != nullptr && spec->engineIsa != zkfft::processIsa())
        fault("FftSpecCreate: not on the process's engine", spec->engineIsa, zkfft::processIsa());
    // Scaling 1 applies the factor to the forward transform, 2 to the inverse, 4 to both and 8 to
    // neither.
    if (spec == nullptr || spec->specKind != SPEC_KIND_REAL_FFT || spec->order != order ||
        spec->algorithmHint != hint || spec->scaleForward != (scaling == 1 || scaling == 4) ||
        spec->scaleInverse != (scaling == 2 || scaling == 4) || spec->scaleFactor != factor)
        fault("FftSpecCreate: spec fields", order, scaling);
    if (reinterpret_cast<std::uintptr_t>(spec) % 64 != 0) fault("spec not on 64 bytes", order);
    // No valid size is -7, so a call that reports success without writing the size fails the
    // comparison.
    std::int32_t size = -7;
    if (FftWorkBufferSize(spec, &size) != STATUS_OK || size != expectedWorkSize(order))
        fault("FftWorkBufferSize", size, expectedWorkSize(order));
    // At most three specs live at once, which bounds memory. The oldest is freed before its entry
    // is erased, because the entry holds the last pointer to it.
    if (pool.size() >= 3) {
        if (FftSpecFree(pool.front().spec) != STATUS_OK) fault("FftSpecFree");
        pool.erase(pool.begin());
    }
    pool.push_back({spec, order, scaling});
}

// A work area of exactly the reported size, at an offset that breaks the
// 64-byte alignment, or none.
struct Work {
    // Owns the memory that area points into, so the Work must outlive the calls that use area.
    // Moving a Work leaves the block at its address, and area stays valid.
    std::unique_ptr<std::uint8_t[]> block;
    std::uint8_t* area = nullptr;
};
Work work(Input& in, const FftSpec* spec) {
    Work w;
    std::int32_t size = 0;
    // The size is asked of the library here; create() has already compared it with
    // expectedWorkSize().
    if (FftWorkBufferSize(spec, &size) != STATUS_OK) fault("FftWorkBufferSize on a valid spec");
    const std::uint8_t mode = in.byte() % 4;
    if (mode == 0 || size == 0) return w;  // null: the transform obtains its own, or needs none
    const std::size_t offset = mode == 1 ? 0 : 1 + in.byte() % 63;
    // The offset is added to the allocation, so the area still ends exactly where the block ends
    // and one byte too many is out of bounds. With 1088 bytes and offset 5 the block has 1093
    // bytes and the area is its last 1088.
    w.block.reset(new std::uint8_t[static_cast<std::size_t>(size) + offset]);
    w.area = w.block.get() + offset;
    return w;
}

// Runs one spec forward out of place, forward in place, and back again. The forward results must
// agree with each other, and the inverse must return the source times a known scale.
void transform(Input& in, std::vector<Spec>& pool) {
    if (pool.empty()) return;
    const Spec& s = pool[in.byte() % pool.size()];
    if (s.order > LARGEST_RUN) return;
    const std::size_t n = std::size_t{1} << s.order;
    Array src(static_cast<std::int64_t>(n)), dst(static_cast<std::int64_t>(n)),
        copy(static_cast<std::int64_t>(n)), inPlace(static_cast<std::int64_t>(n));
    fill(in, src.get(), n);
    std::memcpy(copy.get(), src.get(), n * sizeof(double));
    Work w = work(in, s.spec);

    if (FftForwardToPacked(src.get(), dst.get(), s.spec, w.area) != STATUS_OK)
        fault("FftForwardToPacked status", s.order);
    // A plain byte comparison, stricter than sameArrays(): even the payload of a NaN in the source
    // has to survive.
    if (std::memcmp(src.get(), copy.get(), n * sizeof(double)) != 0)
        fault("out-of-place forward transform changed its source", s.order);
    std::memcpy(inPlace.get(), src.get(), n * sizeof(double));
    if (FftForwardToPackedInPlace(inPlace.get(), s.spec, w.area) != STATUS_OK)
        fault("FftForwardToPackedInPlace status", s.order);
    // This has to come before the inverse, which overwrites dst.
    if (!sameArrays(inPlace.get(), dst.get(), n))
        fault("in-place and out-of-place forward transforms differ", s.order);

    if (FftInverseFromPackedInPlace(dst.get(), s.spec, w.area) != STATUS_OK)
        fault("FftInverseFromPackedInPlace status", s.order);

    // Round trip, where the values leave room for the transform's sums.
    double largest = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // An infinity or a NaN spreads through the transform's sums, so there is no round trip to
        // compare.
        if (!std::isfinite(src.get()[k])) return;
        largest = std::max(largest, std::fabs(src.get()[k]));
    }
    if (largest > 1e100) return;
    // Without scaling in either direction a round trip multiplies by n: order 3 returns 8 times
    // the input. The other modes apply 1/n once or 1/sqrt(n) twice, which cancels it.
    const double scale = s.scaling == FFT_SCALE_NONE ? static_cast<double>(n) : 1.0;
    // The bound grows with the number of stages and with the size of the data. Order 4 with a
    // largest value of 1 and scale 1 gives 1e-13 * 5 * 4 = 2e-12. The final 1e-300 leaves room for
    // rounding among subnormal inputs, where the product itself would shrink to nothing.
    const double tolerance =
        1e-13 * (s.order + 1) * std::sqrt(static_cast<double>(n)) * scale * largest + 1e-300;
    for (std::size_t k = 0; k < n; ++k) {
        const double want = scale * src.get()[k];
        // Written as a negated <= so that a NaN in the result fails; a plain > would let it pass.
        if (!(std::fabs(dst.get()[k] - want) <= tolerance))
            fault("round trip outside rounding", s.order, static_cast<long long>(k));
    }
}

// Errors of the transforms and of the spec queries: the first failing check
// decides, and nothing is written.
void transformErrors(Input& in, std::vector<Spec>& pool) {
    // A record of zero bytes stands for memory that is no spec. The calls must answer
    // STATUS_SPEC_MISMATCH for it.
    FftSpec zeroed;
    std::memset(&zeroed, 0, sizeof zeroed);
    const std::uint8_t which = in.byte();
    const FftSpec* spec = nullptr;
    // Without a pool spec there is no order to go by, so the arrays get 32 elements.
    int order = 5;
    switch (which % 3) {
        case 0:
            spec = nullptr;
            break;
        case 1:
            spec = &zeroed;
            break;
        default: {
            if (pool.empty()) return;
            const Spec& chosen = pool[in.byte() % pool.size()];
            spec = chosen.spec;
            order = chosen.order;
            break;
        }
    }
    if (order > LARGEST_RUN) return;
    const std::size_t n = std::size_t{1} << order;
    Array a(static_cast<std::int64_t>(n)), b(static_cast<std::int64_t>(n)),
        keep(static_cast<std::int64_t>(n));
    fill(in, a.get(), n);
    fill(in, b.get(), n);
    std::memcpy(keep.get(), b.get(), n * sizeof(double));
    const bool nullSrc = in.byte() % 2 == 0;
    // A non-null source forces a null destination, so at least one of the two is null. The second
    // byte is read only when the source is null.
    const bool nullDst = !nullSrc || in.byte() % 2 == 0;
    const Status kind = spec == nullptr   ? STATUS_NULL_POINTER
                        : spec == &zeroed ? STATUS_SPEC_MISMATCH
                                          : STATUS_OK;
    // The spec is checked before the arrays, so a bad spec decides the status even when an array
    // is null too.
    const Status want = kind != STATUS_OK ? kind : STATUS_NULL_POINTER;
    Status got =
        FftForwardToPacked(nullSrc ? nullptr : a.get(), nullDst ? nullptr : b.get(), spec, nullptr);
    if (got != want) fault("FftForwardToPacked error status", got, want);
    if (std::memcmp(b.get(), keep.get(), n * sizeof(double)) != 0)
        fault("forward wrote on an error");
    // The in-place calls get a real array here, which is possible only because the spec is bad.
    // With a valid spec they would succeed and overwrite b.
    if (kind != STATUS_OK) {
        got = FftForwardToPackedInPlace(b.get(), spec, nullptr);
        if (got != kind) fault("FftForwardToPackedInPlace error status", got, kind);
        got = FftInverseFromPackedInPlace(b.get(), spec, nullptr);
        if (got != kind) fault("FftInverseFromPackedInPlace error status", got, kind);
        if (std::memcmp(b.get(), keep.get(), n * sizeof(double)) != 0)
            fault("transform wrote on an error");
        // The marker 1234 shows whether a failing query wrote its output.
        std::int32_t size = 1234;
        got = FftWorkBufferSize(spec, &size);
        if (got != kind || size != 1234) fault("FftWorkBufferSize error", got, size);
        // The record is null or on this function's stack, so the call must refuse it without
        // releasing anything. A valid spec does not come here, since the pool still owns it.
        got = FftSpecFree(const_cast<FftSpec*>(spec));
        if (got != kind) fault("FftSpecFree error status", got, kind);
    } else {
        if (FftForwardToPackedInPlace(nullptr, spec, nullptr) != STATUS_NULL_POINTER ||
            FftInverseFromPackedInPlace(nullptr, spec, nullptr) != STATUS_NULL_POINTER)
            fault("in-place transform of a null array");
        std::int32_t size = 0;
        if (FftWorkBufferSize(spec, nullptr) != STATUS_NULL_POINTER ||
            FftWorkBufferSize(nullptr, &size) != STATUS_NULL_POINTER)
            fault("FftWorkBufferSize with a null pointer");
    }
}

// Moves a spec of the pool to the other engine, or back, where the processor
// has it: every later call on it runs there.
void engine(Input& in, std::vector<Spec>& pool) {
    if (pool.empty()) return;
    FftSpec* spec = pool[in.byte() % pool.size()].spec;
    // The fuzzed choice is one of the two engine values 0 and 1, possibly the one the spec is
    // already on.
    const auto isa = static_cast<zkfft::FftIsa>(in.byte() % 2);
    const std::int32_t before = spec->engineIsa;
    const bool moved = zkfft::setSpecIsa(spec, isa);
    // The move must succeed exactly when the processor has the engine. A refused move must leave
    // the spec on the engine it had, which the next check compares with before.
    if (moved != zkfft::isaAvailable(isa)) fault("setSpecIsa against isaAvailable", isa, moved);
    if (spec->engineIsa != (moved ? isa : before))
        fault("setSpecIsa: engine", spec->engineIsa, isa);
}

// ---------------------------------------------------------------------------
// The fused primitives of the frame path

// A read-ahead over fuzzed ranges: stretches of the call's own arrays, null or
// empty ranges, more than four, and addresses that are no memory of this
// process (a read-ahead only names lines to bring in; nothing may be read
// from it into a result). add() is checked against its definition.
struct Target {
    const void* start;
    std::size_t bytes;
};
// Makes zero to six add() calls on ra and checks each against a snapshot taken just before it. The
// count of targets must not be zero, as it is used as a divisor.
void buildAhead(Input& in, FftReadAhead& ra, const Target* targets, std::size_t count) {
    const int adds = in.byte() % 7;
    for (int k = 0; k < adds; ++k) {
        const void* start = nullptr;
        std::size_t bytes = 0;
        const Target& t = targets[in.byte() % count];
        switch (in.byte() % 6) {
            // A null start with a length above zero, which add() must ignore.
            case 0:
                bytes = 1 + in.byte();
                break;
            // A real address with zero bytes, which add() must ignore as well.
            case 1:
                start = t.start;
                break;
            case 2:
            case 3:
                start = t.start;
                bytes = t.bytes;
                break;
            case 4: {
                // A stretch that stays inside the target: for 80 bytes and from = 72 the length is
                // 1 to 8. The zero test avoids a division by zero for an empty target, which
                // occurs for the lower half at order 0.
                const std::size_t from = t.bytes == 0 ? 0 : in.word() % t.bytes;
                start = static_cast<const std::uint8_t*>(t.start) + from;
                bytes = t.bytes - from == 0 ? 0 : 1 + in.word() % (t.bytes - from);
                break;
            }
            default: {
                const std::uint64_t wild =
                    (static_cast<std::uint64_t>(in.word()) << 32) | in.word();
                start = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(wild));
                bytes = static_cast<std::size_t>(in.word()) << (in.byte() % 24);
                break;
            }
        }
        const FftReadAhead before = ra;
        ra.add(start, bytes);
        // The definition of add(): a range is taken if it has an address and a length and a slot
        // is free. Otherwise the record must stay as it was.
        const bool kept = start != nullptr && bytes != 0 && before.count < FftReadAhead::MAX_RANGES;
        if (ra.count != before.count + (kept ? 1 : 0) || ra.current != before.current)
            fault("FftReadAhead::add: count", ra.count, kept);
        if (kept) {
            const auto a = reinterpret_cast<std::uintptr_t>(start);
            // The start is rounded down to its 64-byte line, while the end is kept exact. Start
            // 0x1048 with 100 bytes gives next 0x1040 and end 0x10AC.
            if (ra.next[before.count] != (a & ~std::uintptr_t{63}) ||
                ra.end[before.count] != a + bytes)
                fault("FftReadAhead::add: range", before.count);
        }
        for (int r = 0; r < before.count; ++r)
            if (ra.next[r] != before.next[r] || ra.end[r] != before.end[r])
                fault("FftReadAhead::add changed an earlier range", r);
    }
}

// What a transform may do to a read-ahead: go on through its ranges in
// steps of one cache line, in order, and nothing else.
void checkAheadProgress(const FftReadAhead& before, const FftReadAhead& after) {
    // The current range may advance, up to count when all ranges are done, but may not go back. A
    // transform may not add or drop ranges.
    if (after.count != before.count || after.current < before.current ||
        after.current > after.count)
        fault("read-ahead: range counters", after.current, after.count);
    for (int r = 0; r < FftReadAhead::MAX_RANGES; ++r) {
        if (after.end[r] != before.end[r]) fault("read-ahead: a range's end changed", r);
        if (r < after.current) continue;  // done with
        // Only the range at current may be partly walked, so its next may differ from before by
        // whole lines. Ranges after it must still be at their start.
        const std::uintptr_t moved = after.next[r] - before.next[r];
        if (r > after.current && moved != 0) fault("read-ahead: a later range moved", r);
        if (moved % 64 != 0) fault("read-ahead: not by whole lines", r);
    }
}

// One spec of the pool, an input in two halves (as a frame's older half and
// its new half lie apart), a filter spectrum, and one of: the forward
// transform from the halves, the forward transform with a read-ahead, the
// filter product and inverse, or a whole frame step (the halves, then the
// filtered inverse, with the one read-ahead carried through both). Each
// against the plain primitives, bit for bit, inputs left alone.
void fused(Input& in, std::vector<Spec>& pool) {
    if (pool.empty()) return;
    const Spec& s = pool[in.byte() % pool.size()];
    if (s.order > LARGEST_FUSED) return;
    const std::size_t n = std::size_t{1} << s.order;
    // At order 0 the single element belongs to the upper half and the lower one is empty. From
    // order 1 on both have n/2 elements.
    const std::size_t lowerN = n / 2, upperN = n - n / 2;
    // The halves are separate allocations, so a primitive that treats them as one continuous array
    // runs out of bounds. joined holds the same values in one piece for the plain calls.
    Array lower(static_cast<std::int64_t>(lowerN)), upper(static_cast<std::int64_t>(upperN)),
        joined(static_cast<std::int64_t>(n)), filter(static_cast<std::int64_t>(n)),
        got(static_cast<std::int64_t>(n)), want(static_cast<std::int64_t>(n)),
        keepLower(static_cast<std::int64_t>(lowerN)), keepUpper(static_cast<std::int64_t>(upperN)),
        keepFilter(static_cast<std::int64_t>(n)), spare(static_cast<std::int64_t>(n)),
        keepSpare(static_cast<std::int64_t>(n));
    fill(in, lower.get(), lowerN);
    fill(in, upper.get(), upperN);
    fill(in, filter.get(), n);
    fill(in, spare.get(), n);
    std::memcpy(joined.get(), lower.get(), lowerN * sizeof(double));
    std::memcpy(joined.get() + lowerN, upper.get(), upperN * sizeof(double));
    std::memcpy(keepLower.get(), lower.get(), lowerN * sizeof(double));
    std::memcpy(keepUpper.get(), upper.get(), upperN * sizeof(double));
    std::memcpy(keepFilter.get(), filter.get(), n * sizeof(double));
    std::memcpy(keepSpare.get(), spare.get(), n * sizeof(double));
    // The fused and the plain calls share this area one after the other, so the later ones start
    // with whatever the earlier ones left in it.
    Work w = work(in, s.spec);

    FftReadAhead ahead;
    const bool useAhead = in.byte() % 4 != 0;
    if (useAhead) {
        // spare goes to no transform as an argument; the read-ahead alone can name it. A change in
        // it therefore shows that a range was written through.
        const Target targets[] = {{lower.get(), lowerN * sizeof(double)},
                                  {upper.get(), upperN * sizeof(double)},
                                  {filter.get(), n * sizeof(double)},
                                  {spare.get(), n * sizeof(double)}};
        buildAhead(in, ahead, targets, 4);
    }
    // Taken after the ranges were added, so the later comparison sees what the transforms did and
    // not buildAhead().
    const FftReadAhead aheadBefore = ahead;
    FftReadAhead* const ra = useAhead ? &ahead : nullptr;

    const auto check = [&](Status st, const char* what) {
        if (st != STATUS_OK) fault(what, s.order, st);
    };
    const std::uint8_t mode = in.byte() % 4;
    switch (mode) {
        case 0:
            check(FftForwardToPackedHalves(lower.get(), upper.get(), got.get(), s.spec, w.area, ra),
                  "FftForwardToPackedHalves status");
            check(FftForwardToPacked(joined.get(), want.get(), s.spec, w.area),
                  "FftForwardToPacked status");
            break;
        case 1:
            check(FftForwardToPackedAhead(joined.get(), got.get(), s.spec, w.area, ra),
                  "FftForwardToPackedAhead status");
            check(FftForwardToPacked(joined.get(), want.get(), s.spec, w.area),
                  "FftForwardToPacked status");
            break;
        case 2:
            // The spectrum to filter: the joined input read as a packed one.
            std::memcpy(got.get(), joined.get(), n * sizeof(double));
            // Both sides start from the same spectrum: got goes through the one fused call, want
            // through the product and then the inverse.
            std::memcpy(want.get(), joined.get(), n * sizeof(double));
            check(FftFilterInverseInPlace(filter.get(), got.get(), s.spec, w.area, ra),
                  "FftFilterInverseInPlace status");
            check(MulPackedInPlace(filter.get(), want.get(), static_cast<std::int32_t>(n)),
                  "MulPackedInPlace status");
            check(FftInverseFromPackedInPlace(want.get(), s.spec, w.area),
                  "FftInverseFromPackedInPlace status");
            break;
        default:
            // Both fused calls get the same ra, so the inverse goes on in the ranges where the
            // forward transform stopped. The plain path then does the same work in three calls.
            check(FftForwardToPackedHalves(lower.get(), upper.get(), got.get(), s.spec, w.area, ra),
                  "FftForwardToPackedHalves status");
            check(FftFilterInverseInPlace(filter.get(), got.get(), s.spec, w.area, ra),
                  "FftFilterInverseInPlace status");
            check(FftForwardToPacked(joined.get(), want.get(), s.spec, w.area),
                  "FftForwardToPacked status");
            check(MulPackedInPlace(filter.get(), want.get(), static_cast<std::int32_t>(n)),
                  "MulPackedInPlace status");
            check(FftInverseFromPackedInPlace(want.get(), s.spec, w.area),
                  "FftInverseFromPackedInPlace status");
            break;
    }
    if (!sameArrays(got.get(), want.get(), n))
        fault("fused primitive differs from the plain calls", s.order, mode);
    // Checked in every mode, including for arrays that the mode did not pass, because the
    // read-ahead may name them anyway.
    if (std::memcmp(lower.get(), keepLower.get(), lowerN * sizeof(double)) != 0 ||
        std::memcmp(upper.get(), keepUpper.get(), upperN * sizeof(double)) != 0 ||
        std::memcmp(filter.get(), keepFilter.get(), n * sizeof(double)) != 0 ||
        std::memcmp(spare.get(), keepSpare.get(), n * sizeof(double)) != 0)
        fault("fused primitive wrote to an input or a read-ahead range", s.order, mode);
    checkAheadProgress(aheadBefore, ahead);
}

// Errors of the fused primitives: the transform's checks first (null spec,
// a record that is no spec, null arrays), then the fused call's own (null
// upper half, null filter); nothing is written, the read-ahead included.
void fusedErrors(Input& in, std::vector<Spec>& pool) {
    FftSpec zeroed;
    std::memset(&zeroed, 0, sizeof zeroed);
    const FftSpec* spec = nullptr;
    int order = 5;
    switch (in.byte() % 3) {
        case 0:
            break;
        case 1:
            spec = &zeroed;
            break;
        default: {
            if (pool.empty()) return;
            const Spec& chosen = pool[in.byte() % pool.size()];
            spec = chosen.spec;
            order = chosen.order;
            break;
        }
    }
    if (order > LARGEST_FUSED) return;
    const std::size_t n = std::size_t{1} << order;
    Array a(static_cast<std::int64_t>(n)), b(static_cast<std::int64_t>(n)),
        c(static_cast<std::int64_t>(n)), keepB(static_cast<std::int64_t>(n)),
        keepC(static_cast<std::int64_t>(n));
    fill(in, a.get(), n);
    fill(in, b.get(), n);
    fill(in, c.get(), n);
    std::memcpy(keepB.get(), b.get(), n * sizeof(double));
    std::memcpy(keepC.get(), c.get(), n * sizeof(double));
    FftReadAhead ahead;
    // One real range, so that a failing call which steps through the read-ahead changes the record
    // and is noticed.
    ahead.add(a.get(), n * sizeof(double));
    const FftReadAhead aheadBefore = ahead;
    const Status kind = spec == nullptr   ? STATUS_NULL_POINTER
                        : spec == &zeroed ? STATUS_SPEC_MISMATCH
                                          : STATUS_OK;
    // With a valid spec, at least one pointer of each call is null.
    const std::uint8_t nulls = in.byte();
    const bool nullLower = (nulls & 1) != 0, nullDst = (nulls & 4) != 0;
    // With a valid spec and nulls = 0 nothing would be null and the call would succeed, so the
    // upper half is made null instead.
    const bool nullUpper = (nulls & 2) != 0 || (kind == STATUS_OK && !nullLower && !nullDst);
    const Status halvesWant = kind != STATUS_OK ? kind : STATUS_NULL_POINTER;
    Status got = FftForwardToPackedHalves(nullLower ? nullptr : a.get(),
                                          nullUpper ? nullptr : a.get() + n / 2,
                                          nullDst ? nullptr : b.get(), spec, nullptr, &ahead);
    if (got != halvesWant) fault("FftForwardToPackedHalves error status", got, halvesWant);
    if (kind != STATUS_OK) {
        // The arrays are real here, so the status can come from nothing but the spec.
        got = FftForwardToPackedAhead(a.get(), b.get(), spec, nullptr, &ahead);
        if (got != kind) fault("FftForwardToPackedAhead error status", got, kind);
    } else {
        got = FftForwardToPackedAhead(nulls & 8 ? a.get() : nullptr, nulls & 8 ? nullptr : b.get(),
                                      spec, nullptr, &ahead);
        if (got != STATUS_NULL_POINTER) fault("FftForwardToPackedAhead null array", got);
    }
    // With a valid spec exactly one of filter and data is null: the filter if bit 16 is clear, the
    // data if it is set. With a bad spec the two bits act independently, as the spec's status must
    // win in either case.
    const bool nullFilter = kind == STATUS_OK ? (nulls & 16) == 0 : (nulls & 16) != 0;
    const bool nullData = kind == STATUS_OK ? !nullFilter : (nulls & 32) != 0;
    got = FftFilterInverseInPlace(nullFilter ? nullptr : a.get(), nullData ? nullptr : c.get(),
                                  spec, nullptr, &ahead);
    const Status filterWant = kind != STATUS_OK ? kind : STATUS_NULL_POINTER;
    if (got != filterWant) fault("FftFilterInverseInPlace error status", got, filterWant);
    if (std::memcmp(b.get(), keepB.get(), n * sizeof(double)) != 0 ||
        std::memcmp(c.get(), keepC.get(), n * sizeof(double)) != 0)
        fault("fused primitive wrote on an error", order);
    if (std::memcmp(&ahead, &aheadBefore, sizeof ahead) != 0)
        fault("fused primitive moved the read-ahead on an error", order);
}

// ---------------------------------------------------------------------------
// Vector primitives against their definitions

void vectors(Input& in) {
    // Small lengths and the neighbours of powers of two, so that whole blocks and the leftover
    // elements of a loop are both reached. The values of zero and below test the size error.
    static constexpr std::int32_t lengths[] = {-5, -1, 0,  1,  2,  3,  4,  5,   6,   7,    8,   9,
                                               15, 16, 17, 31, 32, 33, 64, 255, 256, 1000, IMIN};
    const std::uint8_t which = in.byte() % 6;
    std::int32_t len = in.pick(lengths);
    if (in.byte() % 4 == 0) len = static_cast<std::int32_t>(in.byte()) + 1;
    const std::uint8_t nulls = in.byte();
    // About five in eight calls get no null from here. A remainder of 3 nulls the result pointer
    // of Sum and has no effect on the others.
    const bool nullA = nulls % 8 == 1, nullB = nulls % 8 == 2;
    Array a(len), b(len), before(len), want(len);
    fill(in, a.get(), a.size);
    fill(in, b.get(), b.size);
    std::memcpy(before.get(), b.get(), b.size * sizeof(double));
    // A quarter of the values are a zero of either sign, so that the division error and the zero
    // factor come up often.
    const double value = in.byte() % 4 == 0 ? (in.byte() % 2 ? 0.0 : -0.0) : in.value();
    // Zero for lengths that are not positive, so the loops for the expected values do nothing
    // while the call still gets the raw length.
    const auto n = static_cast<std::size_t>(len > 0 ? len : 0);

    double* pa = nullA ? nullptr : a.get();
    double* pb = nullB ? nullptr : b.get();
    Status want_status = STATUS_OK;
    Status got = STATUS_OK;
    double sum = 12345.0;
    switch (which) {
        case 0:  // MulPackedInPlace(src, srcDst, len)
            want_status = !pa || !pb ? STATUS_NULL_POINTER
                          : len <= 0 ? STATUS_SIZE_ERROR
                                     : STATUS_OK;
            // The expected product needs a positive length: with length 0 the even case would
            // write d[-1].
            if (want_status == STATUS_OK) {
                std::memcpy(want.get(), b.get(), n * sizeof(double));
                double* d = want.get();
                const double* s = a.get();
                // Element 0 is a lone real value, and so is the last one when the length is even;
                // the rest are pairs of real and imaginary part. Length 8 has pairs at 1, 3 and 5
                // and a lone element 7; length 7 has the same pairs and no lone end.
                d[0] = s[0] * d[0];
                if (len % 2 == 0) d[len - 1] = d[len - 1] * s[len - 1];
                for (std::int32_t p = 0; p < (len - 1) / 2; ++p) {
                    const std::int32_t k = 2 * p + 1;
                    // All four parts are read first, because d[k] is overwritten before d[k + 1]
                    // is computed.
                    const double x = s[k], y = s[k + 1], c = d[k], e = d[k + 1];
                    d[k] = x * c - y * e;
                    d[k + 1] = x * e + y * c;
                }
            }
            got = MulPackedInPlace(pa, pb, len);
            break;
        case 1:  // AddInPlace(src, srcDst, len)
            want_status = !pa || !pb ? STATUS_NULL_POINTER
                          : len <= 0 ? STATUS_SIZE_ERROR
                                     : STATUS_OK;
            for (std::size_t k = 0; k < n; ++k) want.get()[k] = a.get()[k] + b.get()[k];
            got = AddInPlace(pa, pb, len);
            break;
        case 2:    // DivConstInPlace(value, srcDst, len)
        case 3: {  // MulConstInPlace(value, srcDst, len)
            const bool div = which == 2;
            // The divisor is checked last. The test value == 0.0 covers -0.0 too, and a NaN
            // divisor is not an error.
            want_status = !pb                   ? STATUS_NULL_POINTER
                          : len <= 0            ? STATUS_SIZE_ERROR
                          : div && value == 0.0 ? STATUS_DIVIDE_BY_ZERO
                                                : STATUS_OK;
            // Division is defined as multiplication by the reciprocal, which can differ in the
            // last bit: 49 * (1.0 / 49) is not exactly 1. For a zero divisor the factor is
            // infinite, but the error return below comes before the values are compared.
            const double factor = div ? 1.0 / value : value;
            // Factor 1 keeps the element's bits. A zero factor of either sign gives +0.0 even
            // where the element is infinite or NaN; dividing by an infinity ends up here as well.
            for (std::size_t k = 0; k < n; ++k)
                want.get()[k] = factor == 1.0   ? b.get()[k]
                                : factor == 0.0 ? 0.0
                                                : b.get()[k] * factor;
            got = div ? DivConstInPlace(value, pb, len) : MulConstInPlace(value, pb, len);
            break;
        }
        case 4:  // Square(src, dst, len)
            want_status = !pa || !pb ? STATUS_NULL_POINTER
                          : len <= 0 ? STATUS_SIZE_ERROR
                                     : STATUS_OK;
            for (std::size_t k = 0; k < n; ++k) want.get()[k] = a.get()[k] * a.get()[k];
            got = Square(pa, pb, len);
            break;
        default: {  // Sum(src, len, sum)
            const bool nullSum = nulls % 8 == 3;
            want_status = !pa || nullSum ? STATUS_NULL_POINTER
                          : len <= 0     ? STATUS_SIZE_ERROR
                                         : STATUS_OK;
            // Sum writes no array, so it is checked here and returns before the common comparison
            // of b.
            got = Sum(pa, len, nullSum ? nullptr : &sum);
            if (got != want_status) fault("Sum status", got, want_status);
            double total = 0.0;
            // Rounding depends on the order of additions, so the bit comparison holds Sum to
            // adding from the first element to the last, starting at +0.0.
            for (std::size_t k = 0; k < n; ++k) total += a.get()[k];
            // On an error the marker 12345.0 must still be in place.
            if (got == STATUS_OK ? !same(sum, total) : sum != 12345.0) fault("Sum value", len);
            return;
        }
    }
    if (got != want_status) fault("vector primitive status", which, got);
    if (got != STATUS_OK) {
        // Compares b.size elements, not n, so the one element allocated for a length such as -5 is
        // covered too.
        if (std::memcmp(b.get(), before.get(), b.size * sizeof(double)) != 0)
            fault("vector primitive wrote on an error", which, got);
        return;
    }
    if (!sameArrays(b.get(), want.get(), n)) fault("vector primitive value", which, len);
}

}  // namespace

// The entry point that libFuzzer calls for each input. The pool is local, so specs and their
// engine choices do not carry over to the next input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    std::vector<Spec> pool;
    int steps = 0;
    // Stops at the end of the input or after 64 steps, which bounds the time of a run. A step
    // chosen by the last byte still runs, on zeros.
    while (in.more() && steps++ < 64) {
        // One byte picks the step. Transforms, vector primitives and fused calls have two cases
        // each and so come up about twice as often as the others. Steps that need a spec return
        // early while the pool is empty.
        switch (in.byte() % 10) {
            case 0:
                create(in, pool);
                break;
            case 1:
            case 2:
                transform(in, pool);
                break;
            case 3:
                transformErrors(in, pool);
                break;
            case 4:
            case 5:
                vectors(in);
                break;
            case 6:
            case 7:
                fused(in, pool);
                break;
            case 8:
                fusedErrors(in, pool);
                break;
            default:
                engine(in, pool);
                break;
        }
    }
    // Frees what create() did not evict. Without this the leak check of AddressSanitizer, where
    // enabled, would report the specs.
    for (Spec& s : pool)
        if (FftSpecFree(s.spec) != STATUS_OK) fault("FftSpecFree of a valid spec");
    return 0;
}
