// The host's floating-point traps, for the validator: a host may unmask the
// divide-by-zero, overflow and invalid-operation exceptions (for its own
// debugging, or because a library it loaded did), and every operation of the
// module must then still avoid a trap and leave the control state as it was.
//
// A TrapScope unmasks the three exceptions in the SSE control register and,
// on i686, in the x87 control word (status flags cleared first, so that no
// pending flag fires on the spot), for the duration of one call into the
// module. A trap inside it does not end the process: the handler (SIGFPE on
// Linux, a vectored exception handler on Windows) records where it happened,
// masks every exception in the interrupted context and lets the instruction
// run again, so the call completes with IEEE results and the validator
// reports the trap afterwards. An integer division fault is left to end the
// process as before.
#pragma once

#include <cstdint>
#include <string>

namespace zkhost::validate {

struct FloatControl {
    std::uint32_t mxcsr = 0;  // SSE control and status register (0 where there is none)
    std::uint16_t x87 = 0;    // x87 control word (0 where there is none)
};

// Whether this build can unmask and catch the traps (x86 with SSE).
bool trapsSupported();

class TrapScope {
public:
    // Arms the handler and unmasks the traps; the state it set is armed().
    TrapScope();
    // Puts the state from before back (whatever the module left).
    ~TrapScope();
    TrapScope(const TrapScope&) = delete;
    TrapScope& operator=(const TrapScope&) = delete;

    // Reads the state the module left and disarms; call once, right after
    // the call returned and before anything else computes in floating point.
    void finish();

    const FloatControl& armed() const { return armed_; }
    const FloatControl& left() const { return left_; }
    bool trapped() const;
    // "divide-by-zero at beamformer.so+0x1a2b (function+0x12)".
    std::string trapDescription() const;
    // Empty when the control bits the module left equal those the host set;
    // otherwise what differs. The SSE status flags do not count.
    std::string stateDifference() const;

private:
    FloatControl saved_{}, armed_{}, left_{};
    bool finished_ = false;
};

// The state now, for messages.
FloatControl currentFloatControl();

}  // namespace zkhost::validate
