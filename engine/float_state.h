// The floating-point state the engine computes in.
//
// A host may run with floating-point exceptions unmasked (for its own
// debugging, say); a division by zero or an overflow in our code must not
// trap it. Each guard below saves the caller's state on entry and puts it
// back exactly on exit, flags included, so the caller sees no trace of what
// ran in between. On 32-bit x86 the math library may compute on the x87
// unit, whose exceptions have their own control word: its environment is
// saved and restored too (saving it also masks its exceptions).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace float_state_detail {

#if defined(__i386__)
// The x87 environment: control, status and tag words and the last
// instruction's pointers, as fnstenv stores it in 32-bit protected mode.
struct X87Environment {
    std::uint32_t words[7];
};
inline void saveX87(X87Environment& env) noexcept {
    // fnstenv also masks every x87 exception until fldenv below.
    __asm__ __volatile__("fnstenv %0" : "=m"(env) : : "memory");
}
inline void restoreX87(const X87Environment& env) noexcept {
    __asm__ __volatile__("fldenv %0" : : "m"(env) : "memory");
}
#endif

#if defined(__SSE2__)
inline constexpr unsigned ALL_EXCEPTIONS_MASKED = 0x1F80;
inline constexpr unsigned EXCEPTION_FLAGS = 0x003F;
#endif

}  // namespace float_state_detail

// The caller's state, saved on construction and put back on destruction; the
// derived guards choose what holds in between.
class SavedFloatState {
public:
    SavedFloatState(const SavedFloatState&) = delete;
    SavedFloatState& operator=(const SavedFloatState&) = delete;

protected:
    SavedFloatState() noexcept {
#if defined(__i386__)
        float_state_detail::saveX87(x87_);
#endif
#if defined(__SSE2__)
        saved_ = _mm_getcsr();
#endif
    }
    ~SavedFloatState() {
#if defined(__SSE2__)
        _mm_setcsr(saved_);
#endif
#if defined(__i386__)
        float_state_detail::restoreX87(x87_);
#endif
    }
#if defined(__SSE2__)
    unsigned saved_ = 0;
#endif

private:
#if defined(__i386__)
    float_state_detail::X87Environment x87_{};
#endif
};

// For the audio path. Denormal samples (a fading tail, a host's
// near-silence) slow the transforms and products by a large factor on x86,
// so while a block is processed the SSE control register holds a state of
// our own: denormal operands count as zero, denormal results become zero,
// rounding to nearest, every exception masked. Every processor that runs a
// current Windows or x86-64 Linux has both flush modes.
class ProcessingFloatState : SavedFloatState {
public:
    ProcessingFloatState() noexcept {
#if defined(__SSE2__)
        _mm_setcsr(PROCESSING_CSR);
#endif
    }

private:
#if defined(__SSE2__)
    static constexpr unsigned FLUSH_TO_ZERO = 0x8000;
    static constexpr unsigned DENORMALS_ARE_ZERO = 0x0040;
    static constexpr unsigned PROCESSING_CSR =
        float_state_detail::ALL_EXCEPTIONS_MASKED | FLUSH_TO_ZERO | DENORMALS_ARE_ZERO;
#endif
};

// For everything else (construction, controls, stream changes): exceptions
// masked and nothing more. Rounding and the flush modes stay the caller's,
// so these operations compute exactly as they would without the guard.
class MaskedFloatState : SavedFloatState {
public:
    MaskedFloatState() noexcept {
#if defined(__SSE2__)
        _mm_setcsr((saved_ | float_state_detail::ALL_EXCEPTIONS_MASKED) &
                   ~float_state_detail::EXCEPTION_FLAGS);
#endif
    }
};
