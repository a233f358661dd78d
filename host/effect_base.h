// The effect base: its fields' starting values and the default operations.
#pragma once

#include "host/zk_abi.h"

// Sets the base fields as a freshly built effect object holds them.
void initEffectBase(ZKEffect* effect, HostCallback callback, std::uintptr_t hostContext,
                    std::uintptr_t hostData) noexcept;

// Sends one request to the host through the effect's callback.
inline std::int32_t callHost(ZKEffect* effect, std::int32_t code, HostArg a, HostArg b) noexcept {
    return effect->hostCallback(effect, code, a, b);
}

// The operation table of the base class; derived classes copy the slots they
// keep from these functions.
namespace base_ops {
ZKEffect* ZK_THISCALL Destroy(ZKEffect* self, std::uint32_t flags) noexcept;
void ZK_STDCALL GetName(ZKEffect* self, char* text) noexcept;
void ZK_STDCALL Reset(ZKEffect* self) noexcept;
std::int32_t ZK_STDCALL Process(ZKEffect* self, PinBuffer** inputs, PinBuffer** outputs,
                                std::int32_t reserved) noexcept;
void ZK_STDCALL Reserved4(ZKEffect* self) noexcept;
std::uint8_t ZK_STDCALL GetPinName(ZKEffect* self, std::int32_t pin, std::int32_t direction,
                                   char* text) noexcept;
std::int32_t ZK_STDCALL RaiseEvent129(ZKEffect* self) noexcept;
std::int32_t ZK_STDCALL RaiseEvent130(ZKEffect* self) noexcept;
std::int32_t ZK_STDCALL SetInputCount(ZKEffect* self, HostArg a, HostArg b) noexcept;
std::int32_t ZK_STDCALL SetOutputCount(ZKEffect* self, HostArg a, HostArg b) noexcept;
void ZK_STDCALL SetParameter(ZKEffect* self, ControlId id, const void* value,
                             std::int32_t reserved) noexcept;
std::int32_t ZK_STDCALL GetParameter(ZKEffect* self, ControlId id, void* out) noexcept;
std::int32_t ZK_STDCALL GetPinInfo(ZKEffect* self, std::int32_t pin, std::int32_t direction,
                                   PinInfo* info) noexcept;
std::int32_t ZK_STDCALL Reserved13(ZKEffect* self) noexcept;
std::int32_t ZK_STDCALL Reserved14(ZKEffect* self, std::int32_t) noexcept;
std::int32_t ZK_STDCALL Reserved15(ZKEffect* self, std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t) noexcept;
std::int32_t ZK_STDCALL Reserved16(ZKEffect* self, std::int32_t, std::int32_t) noexcept;
void ZK_STDCALL Reserved17(ZKEffect* self) noexcept;
void ZK_STDCALL Reserved18(ZKEffect* self) noexcept;
void ZK_STDCALL OnSampleRateChanged(ZKEffect* self, std::int32_t rate, std::int32_t flag) noexcept;
void ZK_STDCALL OnBlockSizeChanged(ZKEffect* self, std::int32_t size, std::int32_t flag) noexcept;
void ZK_STDCALL Reserved21(ZKEffect* self, std::int32_t, std::int32_t, std::int32_t) noexcept;
std::int32_t ZK_STDCALL Reserved22(ZKEffect* self, std::int32_t, std::int32_t,
                                   std::int32_t) noexcept;
std::int32_t ZK_STDCALL Reserved23(ZKEffect* self, std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t) noexcept;
std::int32_t ZK_STDCALL Reserved24(ZKEffect* self, std::int32_t, std::int32_t, std::int32_t,
                                   std::int32_t) noexcept;
void ZK_STDCALL RegisterControls(ZKEffect* self) noexcept;
}  // namespace base_ops

// The base class's table, every slot its default.
extern const EffectOps baseEffectOps;

// Builds the module's effect object; null when it cannot be built. Provided
// by the effect class.
ZKEffect* createEffect(HostCallback callback, std::uintptr_t hostContext,
                       std::uintptr_t hostData) noexcept;
