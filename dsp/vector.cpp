// Vector arithmetic on plain double arrays.
//
// Every routine checks its pointers in argument order, then the length, then
// (division only) the divisor, and returns before writing anything when a
// check fails. The element loops are kept plain so that the compiler may
// vectorise them: each element's result depends on that element alone, so
// vector and scalar code give the same bits. Sum is the exception and stays a
// strictly sequential running total (see there).
#include "dsp/vector.h"

Status MulPackedInPlace(const double* src, double* srcDst, std::int32_t len) noexcept {
    if (src == nullptr || srcDst == nullptr) return STATUS_NULL_POINTER;
    if (len <= 0) return STATUS_SIZE_ERROR;

    srcDst[0] = src[0] * srcDst[0];
    // An even length ends with the real value at half the sample rate; an
    // odd length ends with a complete pair.
    std::int32_t pairsEnd = len;  // one past the last element of a pair
    if (len % 2 == 0) {
        srcDst[len - 1] = srcDst[len - 1] * src[len - 1];
        pairsEnd = len - 1;
    }
    // Both values of a pair are read before either is written, so that
    // src == srcDst squares the spectrum.
    for (std::int32_t j = 1; j + 1 < pairsEnd; j += 2) {
        const double a = src[j];
        const double b = src[j + 1];
        const double c = srcDst[j];
        const double d = srcDst[j + 1];
        srcDst[j] = a * c - b * d;
        srcDst[j + 1] = a * d + b * c;
    }
    return STATUS_OK;
}

Status AddInPlace(const double* src, double* srcDst, std::int32_t len) noexcept {
    if (src == nullptr || srcDst == nullptr) return STATUS_NULL_POINTER;
    if (len <= 0) return STATUS_SIZE_ERROR;
    for (std::int32_t i = 0; i < len; ++i) srcDst[i] = src[i] + srcDst[i];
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
    for (std::int32_t i = 0; i < len; ++i) srcDst[i] = srcDst[i] * value;
    return STATUS_OK;
}

Status Square(const double* src, double* dst, std::int32_t len) noexcept {
    if (src == nullptr || dst == nullptr) return STATUS_NULL_POINTER;
    if (len <= 0) return STATUS_SIZE_ERROR;
    for (std::int32_t i = 0; i < len; ++i) dst[i] = src[i] * src[i];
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
