// Internals of the real FFT: the complex engine, the table builder and the
// per-instruction-set kernels behind them. Only dsp/fft*.cpp and the tests
// include this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/fft.h"

// The AVX2/FMA engine is built on x86, 64- and 32-bit, and chosen at run time
// when the processor and the system support it. The 32-bit Windows build
// assumes only 4-byte stack alignment on entry; there MinGW's GCC spills
// 32-byte registers with unaligned moves and realigns the stack of functions
// that need aligned stack space.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ZK_FFT_HAVE_AVX2 1
#else
#define ZK_FFT_HAVE_AVX2 0
#endif

namespace zkfft {

// log2 of the row count R of a row-and-column decomposition of a complex
// length 2^k; 0 means the length is not decomposed. Indexed by k = 0..26.
inline constexpr int ROW_SPLIT_LOG2[27] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // k = 0..11
    4, 5, 6, 7, 7, 8, 9, 9, 9, 8, 8,     // k = 12..22
    9, 9, 9, 9,                          // k = 23..26
};

// Longest length the radix-4 kernel runs on (16 KiB of complex values).
inline constexpr int KERNEL_MAX_LOG2 = 10;

// How a complex length 2^k is computed: up to FFT_MAX_LEVELS decomposition
// levels (R = 2^rowLog2[l] rows of 2^(log2N[l] - rowLog2[l]) values), then the
// rows of the innermost level, of 2^rowKernelLog2 values, either by the kernel
// directly or (when 2^11) as two 1024-point kernels and a combination pass.
struct EnginePlan {
    int levels = 0;
    int log2N[FFT_MAX_LEVELS] = {};
    int rowLog2[FFT_MAX_LEVELS] = {};
    int rowKernelLog2 = 0;  // log2 of the innermost row length
    bool blocked = false;   // innermost rows are 2048 points
};

constexpr EnginePlan enginePlan(int k) noexcept {
    EnginePlan p;
    int len = k;
    while (len > KERNEL_MAX_LOG2 + 1 && ROW_SPLIT_LOG2[len] > 0 && p.levels < FFT_MAX_LEVELS) {
        p.log2N[p.levels] = len;
        p.rowLog2[p.levels] = ROW_SPLIT_LOG2[len];
        len -= ROW_SPLIT_LOG2[len];
        ++p.levels;
    }
    p.rowKernelLog2 = len;
    p.blocked = len == KERNEL_MAX_LOG2 + 1;
    return p;
}

// The stage table of a kernel of length L = 2^c (c >= 5): for each radix-4
// stage after the fused first pass, B = 8 (c odd) or 16 (c even), 4B, ...,
// L/4, and each group of four butterflies q0 = 0, 4, ..., B - 4, six vectors
// of four doubles: the real and the imaginary parts of the factors V^q, V^2q
// and V^3q of kernel table entry q L/(4B), for q = q0, q0 + 2, q0 + 1, q0 + 3
// (the lane order in which the AVX2 stages hold four neighbouring values).
// 6 B doubles per stage.
constexpr std::size_t stageTableDoubles(int c) noexcept {
    std::size_t total = 0;
    for (std::size_t B = (c & 1) ? 8 : 16; 4 * B <= (std::size_t{1} << c); B *= 4) total += 6 * B;
    return total;
}

// Orders 13 and 14 (complex lengths 4096 and 8192, one decomposition level
// over rows of 256 values) also hold the first level's column factors a
// second time, each row's four of a group as a vector of real parts and one
// of imaginary parts in the lane order of the AVX2 column groups (columns
// 0, 2, 1, 3), directly behind the stage table; the groups and rows are in
// the order of columnTwiddles[0]. The AVX2 column pass that reads the rows
// as they stand takes its factors from there.
inline constexpr int COLUMN_LANES_MIN_ORDER = 13;
inline constexpr int COLUMN_LANES_MAX_ORDER = 14;

inline const double* columnLaneTwiddles(const FftSpec* spec) noexcept {
    if (spec->order < COLUMN_LANES_MIN_ORDER || spec->order > COLUMN_LANES_MAX_ORDER)
        return nullptr;
    // The next table starts on the next 64-byte boundary.
    const std::size_t stage = stageTableDoubles(enginePlan(spec->order - 1).rowKernelLog2);
    return spec->stageTwiddles + ((stage + 7) & ~std::size_t{7});
}

struct FftSizes {
    std::size_t specBytes = 0;  // the whole block: record plus tables
    std::size_t tempBytes = 0;  // temporary quarter-wave sine table
    std::int32_t workBytes = 0;
    bool fits = true;  // false when the block does not fit the address space
};

// Sizes for an order 0..27, computed before any memory is obtained.
FftSizes fftSizes(int order) noexcept;

// Fills every table of spec->order behind the record and sets workBytes.
// sine: the quarter-wave table s[i] = sin(2 pi i / n) at the given stride
// (fixedSineTable for orders up to 10, the temporary table above).
void buildFftTables(FftSpec* spec, const double* sine, std::size_t stride) noexcept;

// Fills s[0 .. n/4] for order >= 11 from the platform's sine and cosine.
void computeQuarterSine(int order, double* s) noexcept;

// The complex transform of m = n/2 values (interleaved re, im). work is the
// caller's area already on a 64-byte boundary (null when workBytes is 0);
// ahead, when not null, is touched on the way (see FftReadAhead).
void complexFftForward(const FftSpec* spec, const double* src, double* dst, double* work,
                       FftReadAhead* ahead = nullptr) noexcept;
void complexFftInverse(const FftSpec* spec, double* data, double* work,
                       FftReadAhead* ahead = nullptr) noexcept;

// Split steps between the half-length complex spectrum and the real spectrum,
// in place on n doubles (orders 6 and up); they also convert between the
// working slots and the packed layout. splitForward: Z in natural order to
// the packed X. splitInverse: the packed X to 2Z, ready for the inverse
// complex transform.
void splitForward(const FftSpec* spec, double* data) noexcept;
void splitInverse(const FftSpec* spec, double* data) noexcept;
// data = data times filter (packed product), then splitInverse, in one pass
// when the spec's instruction set has the fused kernel for this length;
// false, with nothing written, when it has not.
bool splitInverseFiltered(const FftSpec* spec, const double* filter, double* data) noexcept;
// complexFftForward from the m/2 values at lower followed by the m/2 at
// upper, when the spec's instruction set reads them where they are; false,
// with nothing written, when it does not.
bool complexFftForwardHalves(const FftSpec* spec, const double* lower, const double* upper,
                             double* dst, double* work, FftReadAhead* ahead = nullptr) noexcept;

// Straight-line transforms. smallReal*: orders 0..5, packed layout in and out
// (src may equal dst). complex32*: the 32-point complex transform, natural
// order, scaled by sf when scale is true (src may equal dst).
void smallRealForward(int order, const double* src, double* dst, bool scale, double sf) noexcept;
void smallRealInverse(int order, const double* src, double* dst, bool scale, double sf) noexcept;
void complex32Forward(const double* src, double* dst, bool scale, double sf) noexcept;
void complex32Inverse(const double* src, double* dst, bool scale, double sf) noexcept;

// Instruction sets the engine and split steps can run on. The spec records
// the one it runs on when it is created (processIsa()).
enum FftIsa : std::int32_t {
    FFT_ISA_BASELINE = 0,  // SSE2 on x86 (one complex value per register)
    FFT_ISA_AVX2_FMA = 1,  // x86-64 with AVX2 and FMA
};

// The transforms take the call's read-ahead (null for none); a unit that
// does not touch one ignores it.
struct FftKernels {
    void (*forward)(const FftSpec*, const double*, double*, double*, FftReadAhead*) noexcept;
    void (*inverse)(const FftSpec*, double*, double*, FftReadAhead*) noexcept;
    void (*splitForward)(const FftSpec*, double*) noexcept;
    void (*splitInverse)(const FftSpec*, double*) noexcept;
    // Optional (null when the unit has none): the packed product with a
    // filter spectrum, formed as the inverse split reads its values, then the
    // split; the same bits as the product pass followed by splitInverse.
    // False, with nothing written, for lengths the unit leaves to those two.
    bool (*splitInverseFiltered)(const FftSpec*, const double* filter, double* data) noexcept;
    // The complex forward transform from a source in two halves (lower, then
    // upper) into dst, with the bits of forward on the joined array; false,
    // with nothing written, for lengths the unit leaves to a joined copy.
    bool (*forwardHalves)(const FftSpec*, const double* lower, const double* upper, double* dst,
                          double* work, FftReadAhead* ahead) noexcept;
};

extern const FftKernels baselineKernels;
#if ZK_FFT_HAVE_AVX2
extern const FftKernels avx2Kernels;
#endif

FftIsa bestIsa() noexcept;
bool isaAvailable(FftIsa isa) noexcept;

// The engine new specs run on: bestIsa(), unless the environment variable
// ZK_FFT_ENGINE, read once at the first FftSpecCreate of the process, asks
// for another. Its values: "baseline" (the SSE2 engine every x86 processor
// runs, and the only one elsewhere), "avx2" (the AVX2/FMA engine where the
// processor has it, the baseline one where not), "auto" or empty (the
// best). Any other value is reported once on the standard error stream and
// the best engine is used.
inline constexpr const char* ENGINE_VARIABLE = "ZK_FFT_ENGINE";
struct EngineSetting {
    FftIsa isa;
    bool recognised;
};
// What a value of ZK_FFT_ENGINE (null: not set) chooses on this processor.
EngineSetting engineForSetting(const char* value) noexcept;
FftIsa processIsa() noexcept;
// "baseline" or "avx2": the value of ZK_FFT_ENGINE that chooses isa.
const char* isaName(FftIsa isa) noexcept;

// For tests: make a spec run on another instruction set (when available).
bool setSpecIsa(FftSpec* spec, FftIsa isa) noexcept;

}  // namespace zkfft
