// Vector arithmetic on plain double arrays.
#pragma once

#include <cstdint>

#include "dsp/status.h"

// Multiplies packed spectra: a real element 0, complex pairs, then a lone real if len is even; len
// 4 holds one pair.
Status MulPackedInPlace(const double* src, double* srcDst, std::int32_t len) noexcept;
Status AddInPlace(const double* src, double* srcDst, std::int32_t len) noexcept;
Status DivConstInPlace(double value, double* srcDst, std::int32_t len) noexcept;
Status MulConstInPlace(double value, double* srcDst, std::int32_t len) noexcept;
Status Square(const double* src, double* dst, std::int32_t len) noexcept;
// On an error *sum keeps its old value.
Status Sum(const double* src, std::int32_t len, double* sum) noexcept;
