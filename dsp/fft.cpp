// The real FFT primitives: argument checks, spec creation and release, the
// work area, the layout conversions, and the calls into the complex engine.
#include "dsp/fft.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dsp/aligned.h"
#include "dsp/fft_internal.h"
#include "dsp/fft_sine_table.h"
#include "dsp/vector.h"

namespace zkfft {

bool isaAvailable(FftIsa isa) noexcept {
    switch (isa) {
        case FFT_ISA_BASELINE:
            return true;
#if ZK_FFT_HAVE_AVX2
        case FFT_ISA_AVX2_FMA:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
        default:
            return false;
    }
}

FftIsa bestIsa() noexcept {
    return isaAvailable(FFT_ISA_AVX2_FMA) ? FFT_ISA_AVX2_FMA : FFT_ISA_BASELINE;
}

EngineSetting engineForSetting(const char* value) noexcept {
    if (value == nullptr || *value == '\0' || std::strcmp(value, "auto") == 0)
        return {bestIsa(), true};
    if (std::strcmp(value, "baseline") == 0) return {FFT_ISA_BASELINE, true};
    // A request, not a demand: a processor without the instruction set still
    // gets a working engine.
    if (std::strcmp(value, "avx2") == 0)
        return {isaAvailable(FFT_ISA_AVX2_FMA) ? FFT_ISA_AVX2_FMA : FFT_ISA_BASELINE, true};
    return {bestIsa(), false};
}

namespace {

EngineSetting readEngineSetting() noexcept {
    const char* value = std::getenv(ENGINE_VARIABLE);
    const EngineSetting setting = engineForSetting(value);
    // A misspelt name would otherwise leave a run that was meant to test the
    // baseline engine quietly on the other one. Said once, on the standard
    // error stream, which a host may not show; the engine is still chosen.
    if (!setting.recognised)
        std::fprintf(stderr, "zkfft: %s=\"%s\" names no engine (baseline, avx2, auto); using %s\n",
                     ENGINE_VARIABLE, value, isaName(setting.isa));
    return setting;
}

}  // namespace

const char* isaName(FftIsa isa) noexcept {
    return isa == FFT_ISA_AVX2_FMA ? "avx2" : "baseline";
}

FftIsa processIsa() noexcept {
    // Read at the first spec, so that every spec of the process (the
    // module's, a tool's, a test's) runs on one engine, and the environment
    // is read once rather than at every reconfiguration.
    static const EngineSetting setting = readEngineSetting();
    return setting.isa;
}

bool setSpecIsa(FftSpec* spec, FftIsa isa) noexcept {
    if (!isaAvailable(isa)) return false;
    spec->engineIsa = isa;
    return true;
}

namespace {

const FftKernels& kernelsOf(const FftSpec* spec) noexcept {
#if ZK_FFT_HAVE_AVX2
    if (spec->engineIsa == FFT_ISA_AVX2_FMA) return avx2Kernels;
#endif
    (void)spec;
    return baselineKernels;
}

}  // namespace

void complexFftForward(const FftSpec* spec, const double* src, double* dst, double* work,
                       FftReadAhead* ahead) noexcept {
    kernelsOf(spec).forward(spec, src, dst, work, ahead);
}

void complexFftInverse(const FftSpec* spec, double* data, double* work,
                       FftReadAhead* ahead) noexcept {
    kernelsOf(spec).inverse(spec, data, work, ahead);
}

void splitForward(const FftSpec* spec, double* data) noexcept {
    kernelsOf(spec).splitForward(spec, data);
}

void splitInverse(const FftSpec* spec, double* data) noexcept {
    kernelsOf(spec).splitInverse(spec, data);
}

bool splitInverseFiltered(const FftSpec* spec, const double* filter, double* data) noexcept {
    const FftKernels& k = kernelsOf(spec);
    return k.splitInverseFiltered != nullptr && k.splitInverseFiltered(spec, filter, data);
}

bool complexFftForwardHalves(const FftSpec* spec, const double* lower, const double* upper,
                             double* dst, double* work, FftReadAhead* ahead) noexcept {
    const FftKernels& k = kernelsOf(spec);
    return k.forwardHalves != nullptr && k.forwardHalves(spec, lower, upper, dst, work, ahead);
}

}  // namespace zkfft

namespace {

using namespace zkfft;

// The work area of one transform: the caller's, rounded up to 64 bytes, or
// one obtained for this call when the caller passed none.
class WorkArea {
public:
    WorkArea() noexcept = default;
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    ~WorkArea() { alignedFree(owned_); }

    // False when an area was needed and could not be obtained.
    bool settle(const FftSpec* spec, std::uint8_t* work) noexcept {
        if (spec->workBytes <= 0) return true;
        if (work != nullptr) {
            const std::uintptr_t a =
                (reinterpret_cast<std::uintptr_t>(work) + 63) & ~std::uintptr_t{63};
            area_ = reinterpret_cast<double*>(work + (a - reinterpret_cast<std::uintptr_t>(work)));
            return true;
        }
        owned_ = alignedAlloc(static_cast<std::size_t>(spec->workBytes));
        area_ = static_cast<double*>(owned_);
        return owned_ != nullptr;
    }
    double* area() const noexcept { return area_; }

private:
    double* area_ = nullptr;
    void* owned_ = nullptr;
};

Status checkTransform(const void* src, const void* dst, const FftSpec* spec) noexcept {
    if (spec == nullptr) return STATUS_NULL_POINTER;
    if (spec->specKind != SPEC_KIND_REAL_FFT) return STATUS_SPEC_MISMATCH;
    if (src == nullptr || dst == nullptr) return STATUS_NULL_POINTER;
    return STATUS_OK;
}

Status forwardToPacked(const double* src, double* dst, const FftSpec* spec, std::uint8_t* work,
                       FftReadAhead* ahead) noexcept {
    const Status st = checkTransform(src, dst, spec);
    if (st != STATUS_OK) return st;
    const int order = spec->order;
    if (order <= 5) {
        smallRealForward(order, src, dst, spec->scaleForward == 1, spec->scaleFactor);
        return STATUS_OK;
    }
    WorkArea area;
    if (!area.settle(spec, work)) return STATUS_NO_MEMORY;
    complexFftForward(spec, src, dst, area.area(), ahead);
    zkfft::splitForward(spec, dst);
    return STATUS_OK;
}

// The forward transform of lower[0 .. n/2 - 1] followed by upper[0 .. n -
// n/2 - 1]: the engine's permutation reads the halves where they are when it
// can; otherwise they are joined in dst and transformed there in place,
// which gives the same bits.
Status forwardHalvesToPacked(const double* lower, const double* upper, double* dst,
                             const FftSpec* spec, std::uint8_t* work,
                             FftReadAhead* ahead) noexcept {
    const Status st = checkTransform(lower, dst, spec);
    if (st != STATUS_OK) return st;
    if (upper == nullptr) return STATUS_NULL_POINTER;
    const int order = spec->order;
    const std::size_t n = std::size_t{1} << order;
    const auto join = [&] {
        std::memcpy(dst, lower, (n / 2) * sizeof(double));
        std::memcpy(dst + n / 2, upper, (n - n / 2) * sizeof(double));
    };
    if (order <= 5) {
        join();
        smallRealForward(order, dst, dst, spec->scaleForward == 1, spec->scaleFactor);
        return STATUS_OK;
    }
    WorkArea area;
    if (!area.settle(spec, work)) return STATUS_NO_MEMORY;
    if (!zkfft::complexFftForwardHalves(spec, lower, upper, dst, area.area(), ahead)) {
        join();
        complexFftForward(spec, dst, dst, area.area(), ahead);
    }
    zkfft::splitForward(spec, dst);
    return STATUS_OK;
}

// The general inverse; offered to callers only in place.
Status inverseFromPacked(const double* src, double* dst, const FftSpec* spec,
                         std::uint8_t* work) noexcept {
    const Status st = checkTransform(src, dst, spec);
    if (st != STATUS_OK) return st;
    const int order = spec->order;
    if (order <= 5) {
        smallRealInverse(order, src, dst, spec->scaleInverse == 1, spec->scaleFactor);
        return STATUS_OK;
    }
    WorkArea area;
    if (!area.settle(spec, work)) return STATUS_NO_MEMORY;
    if (src != dst) std::memcpy(dst, src, (std::size_t{1} << order) * sizeof(double));
    zkfft::splitInverse(spec, dst);
    complexFftInverse(spec, dst, area.area());
    return STATUS_OK;
}

// The packed product with filter, then the inverse in place. The fused
// kernel gives the bits of the product pass followed by the inverse split;
// without one (orders 0 to 5, or none for this length and instruction set)
// the two run one after the other. The work area is settled first, so that
// a failure to obtain one leaves the data untouched either way.
Status filterInverse(const double* filter, double* data, const FftSpec* spec, std::uint8_t* work,
                     FftReadAhead* ahead) noexcept {
    const Status st = checkTransform(data, data, spec);
    if (st != STATUS_OK) return st;
    if (filter == nullptr) return STATUS_NULL_POINTER;
    const int order = spec->order;
    const std::int32_t n = std::int32_t{1} << order;
    if (order <= 5) {
        const Status product = MulPackedInPlace(filter, data, n);
        if (product != STATUS_OK) return product;
        smallRealInverse(order, data, data, spec->scaleInverse == 1, spec->scaleFactor);
        return STATUS_OK;
    }
    WorkArea area;
    if (!area.settle(spec, work)) return STATUS_NO_MEMORY;
    if (!zkfft::splitInverseFiltered(spec, filter, data)) {
        const Status product = MulPackedInPlace(filter, data, n);
        if (product != STATUS_OK) return product;
        zkfft::splitInverse(spec, data);
    }
    complexFftInverse(spec, data, area.area(), ahead);
    return STATUS_OK;
}

}  // namespace

Status FftSpecCreate(FftSpec** spec, std::int32_t order, std::int32_t scaling,
                     std::int32_t algorithmHint) noexcept {
    if (spec == nullptr) return STATUS_NULL_POINTER;
    if (order < 0 || order > 30) return STATUS_ORDER_ERROR;
    if (scaling != FFT_SCALE_FORWARD && scaling != FFT_SCALE_INVERSE &&
        scaling != FFT_SCALE_SQRT_BOTH && scaling != FFT_SCALE_NONE) {
        return STATUS_SCALING_ERROR;
    }
    if (order > FFT_MAX_ORDER) return STATUS_ORDER_ERROR;

    const FftSizes sizes = fftSizes(order);
    if (!sizes.fits) return STATUS_NO_MEMORY;
    void* block = alignedAlloc(sizes.specBytes);
    if (block == nullptr) return STATUS_NO_MEMORY;
    double* temp = nullptr;
    if (sizes.tempBytes > 0) {
        temp = static_cast<double*>(alignedAlloc(sizes.tempBytes));
        if (temp == nullptr) {
            alignedFree(block);
            return STATUS_NO_MEMORY;
        }
    }

    auto* s = ::new (block) FftSpec{};
    s->order = order;
    s->algorithmHint = algorithmHint;
    const double n = std::ldexp(1.0, order);
    switch (scaling) {
        case FFT_SCALE_FORWARD:
            s->scaleForward = 1;
            s->scaleFactor = 1.0 / n;
            break;
        case FFT_SCALE_INVERSE:
            s->scaleInverse = 1;
            s->scaleFactor = 1.0 / n;
            break;
        case FFT_SCALE_SQRT_BOTH:
            s->scaleForward = 1;
            s->scaleInverse = 1;
            s->scaleFactor = 1.0 / std::sqrt(n);
            break;
        default:
            break;
    }
    s->specKind = SPEC_KIND_REAL_FFT;
    s->engineIsa = processIsa();
    if (order >= 6) {
        if (order <= 10) {
            buildFftTables(s, fixedSineTable, std::size_t{1} << (10 - order));
        } else {
            computeQuarterSine(order, temp);
            buildFftTables(s, temp, 1);
        }
    }
    alignedFree(temp);
    s->memoryBlock = block;
    *spec = s;
    return STATUS_OK;
}

Status FftWorkBufferSize(const FftSpec* spec, std::int32_t* size) noexcept {
    if (spec == nullptr || size == nullptr) return STATUS_NULL_POINTER;
    if (spec->specKind != SPEC_KIND_REAL_FFT) return STATUS_SPEC_MISMATCH;
    *size = spec->workBytes > 0 ? spec->workBytes + 64 : 0;
    return STATUS_OK;
}

Status FftSpecFree(FftSpec* spec) noexcept {
    if (spec == nullptr) return STATUS_NULL_POINTER;
    if (spec->specKind != SPEC_KIND_REAL_FFT) return STATUS_SPEC_MISMATCH;
    spec->specKind = 0;
    alignedFree(spec->memoryBlock);
    return STATUS_OK;
}

Status FftForwardToPacked(const double* src, double* dst, const FftSpec* spec,
                          std::uint8_t* work) noexcept {
    return forwardToPacked(src, dst, spec, work, nullptr);
}

Status FftForwardToPackedAhead(const double* src, double* dst, const FftSpec* spec,
                               std::uint8_t* work, FftReadAhead* ahead) noexcept {
    return forwardToPacked(src, dst, spec, work, ahead);
}

Status FftForwardToPackedHalves(const double* lower, const double* upper, double* dst,
                                const FftSpec* spec, std::uint8_t* work,
                                FftReadAhead* ahead) noexcept {
    return forwardHalvesToPacked(lower, upper, dst, spec, work, ahead);
}

Status FftForwardToPackedInPlace(double* srcDst, const FftSpec* spec, std::uint8_t* work) noexcept {
    return forwardToPacked(srcDst, srcDst, spec, work, nullptr);
}

Status FftInverseFromPackedInPlace(double* srcDst, const FftSpec* spec,
                                   std::uint8_t* work) noexcept {
    return inverseFromPacked(srcDst, srcDst, spec, work);
}

Status FftFilterInverseInPlace(const double* filter, double* srcDst, const FftSpec* spec,
                               std::uint8_t* work, FftReadAhead* ahead) noexcept {
    return filterInverse(filter, srcDst, spec, work, ahead);
}

void FftReadAhead::add(const void* start, std::size_t bytes) noexcept {
    if (start == nullptr || bytes == 0 || count == MAX_RANGES) return;
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    next[count] = first & ~std::uintptr_t{63};  // from the start of its cache line
    end[count] = first + bytes;
    ++count;
}
