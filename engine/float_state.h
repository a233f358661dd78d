// The floating-point state the engine computes in.
#pragma once

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// Denormal samples (a fading tail, a host's near-silence) slow the transforms
// and products by a large factor on x86. While a block is processed the SSE
// control register holds a state of our own: denormal operands count as
// zero, denormal results become zero, rounding to nearest, every exception
// masked (a host that unmasked one for its own debugging must not trap on an
// infinite sample here). The caller's register comes back exactly as it was,
// flags included, so the caller sees no trace of it. Every processor that
// runs a current Windows or x86-64 Linux has both flush modes.
class ProcessingFloatState {
public:
#if defined(__SSE2__)
    ProcessingFloatState() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(PROCESSING_CSR); }
    ~ProcessingFloatState() { _mm_setcsr(saved_); }
#else
    ProcessingFloatState() noexcept = default;
#endif
    ProcessingFloatState(const ProcessingFloatState&) = delete;
    ProcessingFloatState& operator=(const ProcessingFloatState&) = delete;

private:
#if defined(__SSE2__)
    static constexpr unsigned FLUSH_TO_ZERO = 0x8000;
    static constexpr unsigned DENORMALS_ARE_ZERO = 0x0040;
    static constexpr unsigned ALL_EXCEPTIONS_MASKED = 0x1F80;  // and round to nearest
    static constexpr unsigned PROCESSING_CSR =
        ALL_EXCEPTIONS_MASKED | FLUSH_TO_ZERO | DENORMALS_ARE_ZERO;
    unsigned saved_;
#endif
};
