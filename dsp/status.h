// Result codes of the signal primitives.
#pragma once

#include <cstdint>

using Status = std::int32_t;

// Success is zero and each failure is negative, so a sign test tells them apart.
enum : Status {
    STATUS_OK = 0,
    STATUS_SIZE_ERROR = -6,
    STATUS_NULL_POINTER = -8,
    STATUS_NO_MEMORY = -9,
    STATUS_DIVIDE_BY_ZERO = -10,
    STATUS_ORDER_ERROR = -15,
    STATUS_SCALING_ERROR = -16,
    STATUS_SPEC_MISMATCH = -17,
};
