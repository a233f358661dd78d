// The element loops behind the vector primitives, one table per instruction
// set. Only dsp/vector.cpp and the tests use this header.
//
// Every path computes each element with the same operations in the same
// order (products and sums rounded one by one, no fused multiply-add), so all
// paths give the same bits. The loops run after the primitives' checks: the
// pointers are valid and the counts positive.
#pragma once

#include <cstdint>

// The AVX2 loops are built on x86, 64- and 32-bit (as the transforms' engine
// is), and chosen at run time when the processor and the system support AVX2.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ZK_VECTOR_HAVE_AVX2 1
#else
#define ZK_VECTOR_HAVE_AVX2 0
#endif

namespace zkvec {

struct VectorKernels {
    // The complex pairs of a packed product: srcDst[j], srcDst[j + 1] for
    // j = 1, 3, ..., 2 * pairs - 1 (element 0 and a lone last element are the
    // caller's).
    void (*mulPairs)(const double* src, double* srcDst, std::int32_t pairs) noexcept;
    void (*add)(const double* src, double* srcDst, std::int32_t len) noexcept;
    void (*mulConst)(double value, double* srcDst, std::int32_t len) noexcept;
    void (*square)(const double* src, double* dst, std::int32_t len) noexcept;
};

extern const VectorKernels baselineVectorKernels;
#if ZK_VECTOR_HAVE_AVX2
extern const VectorKernels avx2VectorKernels;
#endif

// True when this processor can run the AVX2 loops.
bool avx2Available() noexcept;

// The loops the primitives run on this processor.
const VectorKernels& activeVectorKernels() noexcept;

}  // namespace zkvec
