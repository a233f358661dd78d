/*
 * Supplies the behaviour an effect object has before a derived class replaces any of it.
 * initEffectBase fills the fields the host sees and points ops at baseEffectOps, through which the
 * host reaches the functions in base_ops. Most of these ignore their arguments and return a
 * constant, while the event and pin-count operations pass a request to the host through the stored
 * callback. They therefore depend on initEffectBase having run first.
 */
#include "host/effect_base.h"

#include <cstdlib>
#include <cstring>

// Works on storage the caller already has and calls nothing. It overwrites ops, so a derived class
// must install its own table after this call, not before. The callback is stored without a check;
// LoadEffect turns a null one away before createEffect is reached.
void initEffectBase(ZKEffect* effect, HostCallback callback, std::uintptr_t hostContext,
                    std::uintptr_t hostData) noexcept {
    // reservedArea and the three bytes after reservedFlag are left as they are.
    effect->ops = &baseEffectOps;
    effect->hostCallback = callback;
    effect->reservedFlag = 0;
    effect->hostContext = hostContext;
    effect->reservedWord1 = 0;
    effect->reservedWord2 = 0;
    effect->hostData = hostData;
    effect->reservedWord3 = 2;
}

namespace base_ops {

// Effect objects are obtained with std::malloc by their factory; the base
// part owns nothing else.
ZKEffect* ZK_THISCALL Destroy(ZKEffect* self, std::uint32_t flags) noexcept {
    // Bit 0 of flags asks for the storage to be released as well; UnLoadEffect passes 1. In that
    // case the returned pointer is only an address and must not be dereferenced.
    if (flags & 1u) std::free(self);
    return self;
}
void ZK_STDCALL GetName(ZKEffect*, char*) noexcept {}
void ZK_STDCALL Reset(ZKEffect*) noexcept {}
std::int32_t ZK_STDCALL Process(ZKEffect*, PinBuffer**, PinBuffer**, std::int32_t) noexcept {
    // The output buffers are not touched, so they keep what they held before the call.
    return 1;
}
void ZK_STDCALL Reserved4(ZKEffect*) noexcept {}
std::uint8_t ZK_STDCALL GetPinName(ZKEffect*, std::int32_t, std::int32_t, char*) noexcept {
    // Nothing is written to text, so a caller that reads it regardless must have set it
    // beforehand.
    return 0;
}
std::int32_t ZK_STDCALL RaiseEvent129(ZKEffect* self) noexcept {
    return callHost(self, HOST_EVENT_129, 0, 0);
}
std::int32_t ZK_STDCALL RaiseEvent130(ZKEffect* self) noexcept {
    return callHost(self, HOST_EVENT_130, 0, 0);
}
std::int32_t ZK_STDCALL SetInputCount(ZKEffect* self, HostArg a, HostArg b) noexcept {
    return callHost(self, HOST_SET_INPUT_COUNT, a, b);
}
std::int32_t ZK_STDCALL SetOutputCount(ZKEffect* self, HostArg a, HostArg b) noexcept {
    return callHost(self, HOST_SET_OUTPUT_COUNT, a, b);
}
void ZK_STDCALL SetParameter(ZKEffect*, ControlId, const void*, std::int32_t) noexcept {}
// Returns 0 and leaves out unwritten, whichever id is asked for.
std::int32_t ZK_STDCALL GetParameter(ZKEffect*, ControlId, void*) noexcept { return 0; }
std::int32_t ZK_STDCALL GetPinInfo(ZKEffect*, std::int32_t, std::int32_t, PinInfo*) noexcept {
    return 0;
}
std::int32_t ZK_STDCALL Reserved13(ZKEffect*) noexcept { return 0; }
std::int32_t ZK_STDCALL Reserved14(ZKEffect*, std::int32_t) noexcept { return 0; }
std::int32_t ZK_STDCALL Reserved15(ZKEffect*, std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t) noexcept {
    return 1;
}
std::int32_t ZK_STDCALL Reserved16(ZKEffect*, std::int32_t, std::int32_t) noexcept { return 1; }
void ZK_STDCALL Reserved17(ZKEffect*) noexcept {}
void ZK_STDCALL Reserved18(ZKEffect*) noexcept {}
void ZK_STDCALL OnSampleRateChanged(ZKEffect*, std::int32_t, std::int32_t) noexcept {}
void ZK_STDCALL OnBlockSizeChanged(ZKEffect*, std::int32_t, std::int32_t) noexcept {}
void ZK_STDCALL Reserved21(ZKEffect*, std::int32_t, std::int32_t, std::int32_t) noexcept {}
std::int32_t ZK_STDCALL Reserved22(ZKEffect*, std::int32_t, std::int32_t, std::int32_t) noexcept {
    return 0;
}
std::int32_t ZK_STDCALL Reserved23(ZKEffect*, std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t) noexcept {
    return 0;
}
std::int32_t ZK_STDCALL Reserved24(ZKEffect*, std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t) noexcept {
    return 0;
}
void ZK_STDCALL RegisterControls(ZKEffect*) noexcept {}

}  // namespace base_ops

// Slots are filled by position, so this order must match EffectOps. The compiler rejects a swap
// only if the signatures differ: exchanging RaiseEvent129 and RaiseEvent130 would go unnoticed.
// constinit guarantees the table is complete before any dynamic initializer runs.
constinit const EffectOps baseEffectOps = {
    base_ops::Destroy,       base_ops::GetName,       base_ops::Reset,
    base_ops::Process,       base_ops::Reserved4,     base_ops::GetPinName,
    base_ops::RaiseEvent129, base_ops::RaiseEvent130, base_ops::SetInputCount,
    base_ops::SetOutputCount, base_ops::SetParameter, base_ops::GetParameter,
    base_ops::GetPinInfo,    base_ops::Reserved13,    base_ops::Reserved14,
    base_ops::Reserved15,    base_ops::Reserved16,    base_ops::Reserved17,
    base_ops::Reserved18,    base_ops::OnSampleRateChanged, base_ops::OnBlockSizeChanged,
    base_ops::Reserved21,    base_ops::Reserved22,    base_ops::Reserved23,
    base_ops::Reserved24,    base_ops::RegisterControls,
};
