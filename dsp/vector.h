// Vector arithmetic on plain double arrays.
#pragma once

#include <cstdint>

#include "dsp/status.h"

Status MulPackedInPlace(const double* src, double* srcDst, std::int32_t len);
Status AddInPlace(const double* src, double* srcDst, std::int32_t len);
Status DivConstInPlace(double value, double* srcDst, std::int32_t len);
Status MulConstInPlace(double value, double* srcDst, std::int32_t len);
Status Square(const double* src, double* dst, std::int32_t len);
Status Sum(const double* src, std::int32_t len, double* sum);
