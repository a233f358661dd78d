// 64-byte aligned, non-throwing allocation.
#pragma once

#include <cstddef>

inline constexpr std::size_t ALIGNMENT = 64;

// Returns null on failure or for a size of 0.
void* alignedAlloc(std::size_t bytes) noexcept;
void alignedFree(void* p) noexcept;
