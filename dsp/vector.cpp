// Vector arithmetic on plain double arrays.
//
// Every routine checks its pointers in argument order, then the length, then
// (division only) the divisor, and returns before writing anything when a
// check fails. The element loops behind the checks come in one version per
// instruction set (dsp/vector_paths.h): each element's result depends on that
// element alone and is computed with the same roundings on every path, so the
// paths give the same bits. Sum is the exception and stays a strictly
// sequential running total (see there).
#include "dsp/vector.h"

#include "dsp/vector_paths.h"

#if ZK_VECTOR_HAVE_AVX2
#include <immintrin.h>
#endif

namespace zkvec {
namespace {

// Plain loops; the compiler vectorises them for the baseline instruction set
// (SSE2 on x86).

void mulPairsBaseline(const double* src, double* srcDst, std::int32_t pairs) noexcept {
    // Both values of a pair are read before either is written, so that
    // src == srcDst squares the spectrum.
    const std::int32_t end = 2 * pairs + 1;
    for (std::int32_t j = 1; j < end; j += 2) {
        const double a = src[j];
        const double b = src[j + 1];
        const double c = srcDst[j];
        const double d = srcDst[j + 1];
        srcDst[j] = a * c - b * d;
        srcDst[j + 1] = a * d + b * c;
    }
}

void addBaseline(const double* src, double* srcDst, std::int32_t len) noexcept {
    for (std::int32_t i = 0; i < len; ++i) srcDst[i] = src[i] + srcDst[i];
}

void mulConstBaseline(double value, double* srcDst, std::int32_t len) noexcept {
    for (std::int32_t i = 0; i < len; ++i) srcDst[i] = srcDst[i] * value;
}

void squareBaseline(const double* src, double* dst, std::int32_t len) noexcept {
    for (std::int32_t i = 0; i < len; ++i) dst[i] = src[i] * src[i];
}

#if ZK_VECTOR_HAVE_AVX2
// Four doubles per register. Compiled for AVX2 without FMA, so that no
// product can be fused into the following addition: every element is rounded
// exactly as in the plain loops. Only intrinsics run under this target.
#define ZK_AVX2 __attribute__((target("avx2")))

// Two complex pairs per register: (a0 b0 a1 b1) times (c0 d0 c1 d1) is
// (a0 c0 - b0 d0, a0 d0 + b0 c0, ...), the subtraction in the even lanes and
// the addition in the odd lanes of one addsub.
ZK_AVX2 inline __m256d mulPairs2(__m256d ab, __m256d cd) noexcept {
    const __m256d aa = _mm256_movedup_pd(ab);
    const __m256d bb = _mm256_permute_pd(ab, 0xF);
    const __m256d dc = _mm256_permute_pd(cd, 0x5);
    return _mm256_addsub_pd(_mm256_mul_pd(aa, cd), _mm256_mul_pd(bb, dc));
}

ZK_AVX2 void mulPairsAvx2(const double* src, double* srcDst, std::int32_t pairs) noexcept {
    const double* s = src + 1;
    double* d = srcDst + 1;
    std::int32_t k = 0;
    // Every load of an iteration comes before its stores, which keeps the
    // in-place square right.
    for (; k + 4 <= pairs; k += 4) {
        const __m256d ab0 = _mm256_loadu_pd(s + 2 * k);
        const __m256d ab1 = _mm256_loadu_pd(s + 2 * k + 4);
        const __m256d cd0 = _mm256_loadu_pd(d + 2 * k);
        const __m256d cd1 = _mm256_loadu_pd(d + 2 * k + 4);
        _mm256_storeu_pd(d + 2 * k, mulPairs2(ab0, cd0));
        _mm256_storeu_pd(d + 2 * k + 4, mulPairs2(ab1, cd1));
    }
    if (k + 2 <= pairs) {
        const __m256d ab = _mm256_loadu_pd(s + 2 * k);
        const __m256d cd = _mm256_loadu_pd(d + 2 * k);
        _mm256_storeu_pd(d + 2 * k, mulPairs2(ab, cd));
        k += 2;
    }
    if (k < pairs) {
        const __m128d ab = _mm_loadu_pd(s + 2 * k);
        const __m128d cd = _mm_loadu_pd(d + 2 * k);
        const __m128d t1 = _mm_mul_pd(_mm_movedup_pd(ab), cd);
        const __m128d t2 = _mm_mul_pd(_mm_permute_pd(ab, 0x3), _mm_permute_pd(cd, 0x1));
        _mm_storeu_pd(d + 2 * k, _mm_addsub_pd(t1, t2));
    }
}

ZK_AVX2 void addAvx2(const double* src, double* srcDst, std::int32_t len) noexcept {
    std::int32_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m256d a0 = _mm256_add_pd(_mm256_loadu_pd(src + i), _mm256_loadu_pd(srcDst + i));
        const __m256d a1 =
            _mm256_add_pd(_mm256_loadu_pd(src + i + 4), _mm256_loadu_pd(srcDst + i + 4));
        _mm256_storeu_pd(srcDst + i, a0);
        _mm256_storeu_pd(srcDst + i + 4, a1);
    }
    for (; i < len; ++i) srcDst[i] = src[i] + srcDst[i];
}

ZK_AVX2 void mulConstAvx2(double value, double* srcDst, std::int32_t len) noexcept {
    const __m256d v = _mm256_set1_pd(value);
    std::int32_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m256d a0 = _mm256_mul_pd(_mm256_loadu_pd(srcDst + i), v);
        const __m256d a1 = _mm256_mul_pd(_mm256_loadu_pd(srcDst + i + 4), v);
        _mm256_storeu_pd(srcDst + i, a0);
        _mm256_storeu_pd(srcDst + i + 4, a1);
    }
    for (; i < len; ++i) srcDst[i] = srcDst[i] * value;
}

ZK_AVX2 void squareAvx2(const double* src, double* dst, std::int32_t len) noexcept {
    std::int32_t i = 0;
    for (; i + 8 <= len; i += 8) {
        const __m256d a0 = _mm256_loadu_pd(src + i);
        const __m256d a1 = _mm256_loadu_pd(src + i + 4);
        _mm256_storeu_pd(dst + i, _mm256_mul_pd(a0, a0));
        _mm256_storeu_pd(dst + i + 4, _mm256_mul_pd(a1, a1));
    }
    for (; i < len; ++i) dst[i] = src[i] * src[i];
}

#undef ZK_AVX2
#endif

}  // namespace

const VectorKernels baselineVectorKernels = {mulPairsBaseline, addBaseline, mulConstBaseline,
                                             squareBaseline};
#if ZK_VECTOR_HAVE_AVX2
const VectorKernels avx2VectorKernels = {mulPairsAvx2, addAvx2, mulConstAvx2, squareAvx2};
#endif

bool avx2Available() noexcept {
#if ZK_VECTOR_HAVE_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

const VectorKernels& activeVectorKernels() noexcept {
#if ZK_VECTOR_HAVE_AVX2
    if (avx2Available()) return avx2VectorKernels;
#endif
    return baselineVectorKernels;
}

}  // namespace zkvec

using zkvec::activeVectorKernels;

Status MulPackedInPlace(const double* src, double* srcDst, std::int32_t len) noexcept {
    if (src == nullptr || srcDst == nullptr) return STATUS_NULL_POINTER;
    if (len <= 0) return STATUS_SIZE_ERROR;

    srcDst[0] = src[0] * srcDst[0];
    // An even length ends with the real value at half the sample rate; an
    // odd length ends with a complete pair.
    if (len % 2 == 0) srcDst[len - 1] = srcDst[len - 1] * src[len - 1];
    const std::int32_t pairs = (len - 1) / 2;
    if (pairs > 0) activeVectorKernels().mulPairs(src, srcDst, pairs);
    return STATUS_OK;
}

Status AddInPlace(const double* src, double* srcDst, std::int32_t len) noexcept {
    if (src == nullptr || srcDst == nullptr) return STATUS_NULL_POINTER;
    if (len <= 0) return STATUS_SIZE_ERROR;
    activeVectorKernels().add(src, srcDst, len);
    return STATUS_OK;
}

Status DivConstInPlace(double value, double* srcDst, std::int32_t len) noexcept {
    if (srcDst == nullptr) return STATUS_NULL_POINTER;
    if (len <= 0) return STATUS_SIZE_ERROR;
    if (value == 0.0) return STATUS_DIVIDE_BY_ZERO;  // +0 and -0; NaN passes
    // One division, then multiplications by the rounded reciprocal: this is
    // what callers get bit for bit, even where it differs from the quotient.
    const double reciprocal = 1.0 / value;
    return MulConstInPlace(reciprocal, srcDst, len);
}

Status MulConstInPlace(double value, double* srcDst, std::int32_t len) noexcept {
    if (srcDst == nullptr) return STATUS_NULL_POINTER;
    if (len <= 0) return STATUS_SIZE_ERROR;
    if (value == 1.0) return STATUS_OK;
    if (value == 0.0) {
        // Zero replaces everything, NaN and infinities included, by +0.
        for (std::int32_t i = 0; i < len; ++i) srcDst[i] = 0.0;
        return STATUS_OK;
    }
    activeVectorKernels().mulConst(value, srcDst, len);
    return STATUS_OK;
}

Status Square(const double* src, double* dst, std::int32_t len) noexcept {
    if (src == nullptr || dst == nullptr) return STATUS_NULL_POINTER;
    if (len <= 0) return STATUS_SIZE_ERROR;
    activeVectorKernels().square(src, dst, len);
    return STATUS_OK;
}

Status Sum(const double* src, std::int32_t len, double* sum) noexcept {
    if (src == nullptr || sum == nullptr) return STATUS_NULL_POINTER;
    if (len <= 0) return STATUS_SIZE_ERROR;
    // One running total in element order, rounded after every addition. The
    // activity decision compares such sums, so the order is part of the
    // result: no reassociation, no pairwise or compensated summation.
    double total = 0.0;
    for (std::int32_t i = 0; i < len; ++i) total += src[i];
    *sum = total;
    return STATUS_OK;
}
