// The host's floating-point traps: unmasking them around a call, catching a
// trap without ending the process, and telling where it came from.
#include "harness/validate_traps.h"

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// Decides whether the control registers are touched at all. With 0 a TrapScope starts out finished
// and reports neither traps nor changes.
#define ZK_TRAPS_X86 1
#include <xmmintrin.h>
#else
#define ZK_TRAPS_X86 0
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <ucontext.h>
#endif

namespace zkhost::validate {

namespace {

// SSE control register: flags in bits 0-5, masks in 7-12.
constexpr std::uint32_t SSE_FLAGS = 0x003F;
constexpr std::uint32_t SSE_ALL_MASKS = 0x1F80;
constexpr std::uint32_t SSE_INVALID_MASK = 0x0080;
constexpr std::uint32_t SSE_ZERO_DIVIDE_MASK = 0x0200;
constexpr std::uint32_t SSE_OVERFLOW_MASK = 0x0400;
// Bits 6 to 15: the masks, the rounding mode and the two denormal modes. The flags in bits 0-5 are
// left out because ordinary arithmetic sets them, which is no change of control state.
constexpr std::uint32_t SSE_CONTROL_BITS = 0xFFC0;
// x87 control word: masks in bits 0-5 (invalid 0, zero divide 2, overflow 3);
// status word: flags in 0-5, stack fault 6, summary 7, busy 15.
constexpr std::uint16_t X87_ALL_MASKS = 0x003F;
#if defined(__i386__)
// Used on 32-bit x86 alone; on x86-64 the x87 control word stays as the host had it and only SSE
// exceptions are unmasked.
constexpr std::uint16_t X87_TRAPS = 0x0001 | 0x0004 | 0x0008;
#endif
// Bits 0-7 and 15. Bits 8-14, the condition codes and the top of the register stack, must survive,
// or the resumed code would find its x87 registers shifted.
constexpr std::uint16_t X87_STATUS_CLEAR = 0x80FF;

// What the handler saw; written only inside it while armed.
volatile int armedFlag = 0;
volatile int trapCount = 0;
// Linux: si_code; Windows: the exception code.
volatile long firstCode = 0;
// Flags of the trap's register (SSE, or the x87 status word) on Windows,
// where the code alone does not say which exception an SSE trap was.
volatile unsigned firstFlags = 0;
// The pointer itself is volatile, not what it points to, since the handler changes it behind the
// back of the interrupted code.
void* volatile firstAddress = nullptr;
// Past this many traps in one call the handler gives up: the process then
// ends as it would have without it.
constexpr int MAX_TRAPS = 1000;

#if ZK_TRAPS_X86
std::uint16_t readX87() {
    std::uint16_t cw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
// Pending exceptions are cleared before the new word is loaded. A flag left over from earlier
// would otherwise trap at the next waiting x87 instruction once its mask is off.
void writeX87(std::uint16_t cw) {
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw));
}
#endif

#if defined(_WIN32)

// Handles floating-point codes while a scope is armed and passes everything else on to the next
// handler. The first trap is recorded, then the saved registers are changed so that the call can
// go on.
LONG CALLBACK onFloatException(EXCEPTION_POINTERS* e) {
    const DWORD code = e->ExceptionRecord->ExceptionCode;
    switch (code) {
        case EXCEPTION_FLT_DENORMAL_OPERAND:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_STACK_CHECK:
        case EXCEPTION_FLT_UNDERFLOW:
        case 0xC00002B4u:  // STATUS_FLOAT_MULTIPLE_FAULTS (SSE)
        case 0xC00002B5u:  // STATUS_FLOAT_MULTIPLE_TRAPS (SSE)
            break;
        default:
            return EXCEPTION_CONTINUE_SEARCH;
    }
    if (armedFlag == 0 || trapCount >= MAX_TRAPS) return EXCEPTION_CONTINUE_SEARCH;
    trapCount = trapCount + 1;
    CONTEXT* c = e->ContextRecord;
#if defined(__i386__)
    unsigned flags = c->FloatSave.StatusWord & 0x3F;
    // The FXSAVE image may be read and written only if the context says it carries one; without it
    // the SSE register is left alone.
    const bool extended =
        (c->ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS;
    // The FXSAVE image: control word at 0, status word at 2, MXCSR at 24.
    std::uint8_t* fx = c->ExtendedRegisters;
    std::uint32_t mxcsr = 0;
    if (extended) {
        std::memcpy(&mxcsr, fx + 24, 4);
        if (code == 0xC00002B4u || code == 0xC00002B5u) flags = mxcsr & SSE_FLAGS;
    }
#else
    std::uint32_t mxcsr = c->MxCsr;
    unsigned flags = (code == 0xC00002B4u || code == 0xC00002B5u) ? (mxcsr & SSE_FLAGS)
                                                                   : (c->FltSave.StatusWord & 0x3F);
#endif
    // Only the first trap is described, as later ones may merely follow from its result. They
    // still count.
    if (trapCount == 1) {
        firstCode = static_cast<long>(code);
        firstFlags = flags;
        firstAddress = e->ExceptionRecord->ExceptionAddress;
    }
    // Mask everything and clear the pending flags: the instruction runs
    // again and gives its IEEE result.
    mxcsr = (mxcsr | SSE_ALL_MASKS) & ~SSE_FLAGS;
#if defined(__i386__)
    // The x87 state appears in a 32-bit context twice, here and in the FXSAVE image, and both
    // copies are changed so that they agree.
    c->FloatSave.ControlWord |= X87_ALL_MASKS;
    c->FloatSave.StatusWord &= ~static_cast<DWORD>(X87_STATUS_CLEAR);
    if (extended) {
        std::uint16_t fcw, fsw;
        std::memcpy(&fcw, fx + 0, 2);
        std::memcpy(&fsw, fx + 2, 2);
        fcw |= X87_ALL_MASKS;
        fsw &= static_cast<std::uint16_t>(~X87_STATUS_CLEAR);
        std::memcpy(fx + 0, &fcw, 2);
        std::memcpy(fx + 2, &fsw, 2);
        std::memcpy(fx + 24, &mxcsr, 4);
    }
#else
    c->MxCsr = mxcsr;
    c->FltSave.MxCsr = mxcsr;
    c->FltSave.ControlWord |= X87_ALL_MASKS;
    c->FltSave.StatusWord &= static_cast<WORD>(~X87_STATUS_CLEAR);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

// One registration serves the whole process. The handler stays in place between scopes and
// declines exceptions while armedFlag is 0.
void installHandler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    AddVectoredExceptionHandler(1, &onFloatException);
}

#else

// The action that onFpe replaced. It is put back when a signal is not one of ours.
struct sigaction previousAction;

// Returning from here runs the faulting instruction again. It gets through only because the saved
// registers are changed first, or because the earlier action has been put back to deal with it.
void onFpe(int, siginfo_t* info, void* context) {
    const int c = info->si_code;
    const bool floating = c == FPE_FLTDIV || c == FPE_FLTOVF || c == FPE_FLTINV ||
                          c == FPE_FLTUND || c == FPE_FLTRES || c == FPE_FLTSUB;
    if (armedFlag == 0 || !floating || trapCount >= MAX_TRAPS) {
        // Not a trap of ours (an integer division, say): the handler from
        // before takes it when the instruction runs again.
        sigaction(SIGFPE, &previousAction, nullptr);
        return;
    }
    trapCount = trapCount + 1;
    if (trapCount == 1) {
        firstCode = c;
        firstAddress = info->si_addr;
    }
#if defined(__x86_64__)
    auto* uc = static_cast<ucontext_t*>(context);
    if (uc->uc_mcontext.fpregs != nullptr) {
        // This changes the saved context, not the live register: the kernel loads it on return.
        // The masks then stay on for the rest of the call, so a further trap needs code that
        // unmasks again.
        uc->uc_mcontext.fpregs->mxcsr = (uc->uc_mcontext.fpregs->mxcsr | SSE_ALL_MASKS) & ~SSE_FLAGS;
        uc->uc_mcontext.fpregs->cwd |= X87_ALL_MASKS;
        uc->uc_mcontext.fpregs->swd &= static_cast<std::uint16_t>(~X87_STATUS_CLEAR);
    }
#else
    (void)context;
#endif
}

void installHandler() {
    // Installed again for every scope: a sanitizer runtime or an earlier
    // integer fault may have replaced it.
    struct sigaction current;
    sigaction(SIGFPE, nullptr, &current);
    // If onFpe is already in place, installing it again would store onFpe as its own previous
    // action, and a foreign fault would return to it forever. The flag is tested first because
    // sa_sigaction is meaningful only with SA_SIGINFO.
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &onFpe) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &onFpe;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &previousAction);
}

#endif

const char* exceptionName() {
#if defined(_WIN32)
    // The flags are asked before the code, since the multiple-fault codes do not name the
    // exception. Flags 0x28, overflow with inexact, give "overflow". With none of the three set,
    // the code decides.
    const unsigned f = firstFlags;
    if (f & 0x04) return "divide-by-zero";
    if (f & 0x08) return "overflow";
    if (f & 0x01) return "invalid operation";
    switch (static_cast<DWORD>(firstCode)) {
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
            return "divide-by-zero";
        case EXCEPTION_FLT_OVERFLOW:
            return "overflow";
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_STACK_CHECK:
            return "invalid operation";
        default:
            return "floating-point exception";
    }
#else
    switch (firstCode) {
        case FPE_FLTDIV:
            return "divide-by-zero";
        case FPE_FLTOVF:
            return "overflow";
        case FPE_FLTINV:
            return "invalid operation";
        case FPE_FLTUND:
            return "underflow";
        case FPE_FLTRES:
            return "inexact result";
        default:
            return "floating-point exception";
    }
#endif
}

// Gives the address as an offset into its module, which stays the same wherever the module is
// loaded: base 0x10000000 and address 0x10001234 give +0x1234.
std::string where(void* address) {
    char text[512];
#if defined(_WIN32)
    HMODULE module = nullptr;
    // The flags allow a lookup by an address inside the module and take no reference, so there is
    // nothing to release afterwards.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &module) &&
        module != nullptr) {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(module, path, sizeof path);
        const char* base = std::strrchr(path, '\\');
        base = base != nullptr ? base + 1 : path;
        std::snprintf(text, sizeof text, "%s+0x%lx", base,
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address) -
                                                 reinterpret_cast<std::uintptr_t>(module)));
        return text;
    }
#else
    Dl_info info;
    if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
        const char* base = std::strrchr(info.dli_fname, '/');
        base = base != nullptr ? base + 1 : info.dli_fname;
        const auto offset = reinterpret_cast<std::uintptr_t>(address) -
                            reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        // Without a known symbol near the address only the module offset is printed.
        if (info.dli_sname != nullptr)
            std::snprintf(text, sizeof text, "%s+0x%lx (%s+0x%lx)", base,
                          static_cast<unsigned long>(offset), info.dli_sname,
                          static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address) -
                                                     reinterpret_cast<std::uintptr_t>(info.dli_saddr)));
        else
            std::snprintf(text, sizeof text, "%s+0x%lx", base, static_cast<unsigned long>(offset));
        return text;
    }
#endif
    // Reached when the address belongs to no known module, for instance after a jump through a bad
    // pointer.
    std::snprintf(text, sizeof text, "address %p", address);
    return text;
}

}  // namespace

bool trapsSupported() {
    return ZK_TRAPS_X86 != 0;
}

FloatControl currentFloatControl() {
    FloatControl s;
#if ZK_TRAPS_X86
    s.mxcsr = _mm_getcsr();
    s.x87 = readX87();
#endif
    return s;
}

// Saves the host's state and unmasks the three exceptions until finish(). The trap record is
// shared by the whole process and cleared here, so scopes must not overlap, and a scope's results
// must be read before the next one starts.
TrapScope::TrapScope() {
#if ZK_TRAPS_X86
    saved_ = currentFloatControl();
    installHandler();
    trapCount = 0;
    firstCode = 0;
    firstFlags = 0;
    firstAddress = nullptr;
    // Clears old flags along with the three masks. From the usual 0x1F80 this makes 0x1900:
    // denormal, underflow and inexact stay masked.
    armed_.mxcsr = saved_.mxcsr & ~(SSE_FLAGS | SSE_INVALID_MASK | SSE_ZERO_DIVIDE_MASK |
                                     SSE_OVERFLOW_MASK);
#if defined(__i386__)
    armed_.x87 = static_cast<std::uint16_t>(saved_.x87 & ~X87_TRAPS);
#else
    armed_.x87 = saved_.x87;
#endif
    // Armed before anything is unmasked, so that even the first trap finds the handler ready.
    // finish() goes the other way and disarms after the masks are back.
    armedFlag = 1;
    writeX87(armed_.x87);
    _mm_setcsr(armed_.mxcsr);
#else
    finished_ = true;
#endif
}

// Puts the host's state back even when the scope is left early, by an exception for example.
TrapScope::~TrapScope() {
    if (!finished_) finish();
}

void TrapScope::finish() {
    // A second run would store the restored host state as what the call left behind and hide a
    // change.
    if (finished_) return;
#if ZK_TRAPS_X86
    // Has to be read before the two restores below, as it is what stateDifference compares.
    left_ = currentFloatControl();
    _mm_setcsr(saved_.mxcsr);
    writeX87(saved_.x87);
    armedFlag = 0;
#endif
    finished_ = true;
}

// Reads the shared count, which finish() leaves alone, so the answer remains available after the
// scope has finished.
bool TrapScope::trapped() const {
    return trapCount > 0;
}

std::string TrapScope::trapDescription() const {
    if (trapCount == 0) return "";
    std::string r = std::string(exceptionName()) + " at " + where(firstAddress);
    if (trapCount > 1) r += " (and " + std::to_string(trapCount - 1) + " more traps after it)";
    return r;
}

// Compares with the armed state, not the saved one, because the armed state is what the call was
// given. Meaningful only after finish(); an empty string means no change.
std::string TrapScope::stateDifference() const {
    char text[256];
    std::string r;
    if ((left_.mxcsr & SSE_CONTROL_BITS) != (armed_.mxcsr & SSE_CONTROL_BITS)) {
        std::snprintf(text, sizeof text, "MXCSR control bits 0x%04X, the host's were 0x%04X",
                      static_cast<unsigned>(left_.mxcsr & SSE_CONTROL_BITS),
                      static_cast<unsigned>(armed_.mxcsr & SSE_CONTROL_BITS));
        r += text;
    }
    // The control word holds no exception flags, so it is compared whole.
    if (left_.x87 != armed_.x87) {
        std::snprintf(text, sizeof text, "%sx87 control word 0x%04X, the host's was 0x%04X",
                      r.empty() ? "" : "; ", static_cast<unsigned>(left_.x87),
                      static_cast<unsigned>(armed_.x87));
        r += text;
    }
    return r;
}

}  // namespace zkhost::validate
