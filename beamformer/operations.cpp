// The operation table that the host calls through, and the factory that
// builds the instance behind LoadEffect. Each function is entered from the
// host; its comment says when the host may call it (docs/host.md has the
// whole contract).
//
// Every operation that computes in floating point runs under a guard that
// masks the floating-point exceptions and gives the host its own state back
// on return, so a host that unmasked them is never trapped by the module.
// While LoadEffect builds the instance, a host that calls back into it from
// its callback finds every operation that would change it doing nothing.
#include <cstdlib>
#include <cstring>
#include <new>

#include "beamformer/plugin.h"
#include "engine/float_state.h"
#include "host/effect_base.h"

namespace {

// Any time, also during teardown by UnLoadEffect. The instance's memory
// goes only with bit 0 of the flags; without it the instance stays, with
// nothing allocated, and a second call is harmless. Ignored while the
// instance is being built: the memory belongs to LoadEffect until it returns.
ZKEffect* ZK_THISCALL opDestroy(ZKEffect* self, std::uint32_t flags) noexcept {
    PlugIn* p = asPlugIn(self);
    if (p->constructing) return self;
    p->engine.release();
    return base_ops::Destroy(self, flags);
}

// Control thread.
void ZK_STDCALL opGetName(ZKEffect*, char* text) noexcept {
    static constexpr char name[MODULE_NAME_BYTES] = "Orlo_K&&T";
    if (text != nullptr) std::memcpy(text, name, sizeof name);
}

// Audio thread, never concurrently with another operation but the meter
// reads of GetParameter.
void ZK_STDCALL opReset(ZKEffect* self) noexcept {
    PlugIn* p = asPlugIn(self);
    if (p->constructing) return;
    const MaskedFloatState guard;
    p->engine.reset();
}

// Audio thread: once per block. The engine keeps its own float state.
std::int32_t ZK_STDCALL opProcess(ZKEffect* self, PinBuffer** inputs, PinBuffer** outputs,
                                  std::int32_t) noexcept {
    PlugIn* p = asPlugIn(self);
    if (p->constructing) return 1;
    return p->process(inputs, outputs);
}

std::uint8_t ZK_STDCALL opGetPinName(ZKEffect* self, std::int32_t pin, std::int32_t direction,
                                     char* text) noexcept {
    return asPlugIn(self)->getPinName(pin, direction, text);
}

// The counts are the module's to announce; these only raise the events,
// through the table as the host would.
std::int32_t ZK_STDCALL opSetInputCount(ZKEffect* self, HostArg, HostArg) noexcept {
    return self->ops->RaiseEvent129(self);
}
std::int32_t ZK_STDCALL opSetOutputCount(ZKEffect* self, HostArg, HostArg) noexcept {
    return self->ops->RaiseEvent130(self);
}

// Control thread, never while Process runs.
void ZK_STDCALL opSetParameter(ZKEffect* self, ControlId id, const void* value,
                               std::int32_t) noexcept {
    PlugIn* p = asPlugIn(self);
    if (p->constructing) return;
    const MaskedFloatState guard;
    p->setParameter(id, value);
}
// Control thread; "SNR [dB]" and "Current Direction of Arrival" also from
// any thread while another operation runs (a meter display).
std::int32_t ZK_STDCALL opGetParameter(ZKEffect* self, ControlId id, void* out) noexcept {
    const MaskedFloatState guard;
    return asPlugIn(self)->getParameter(id, out);
}
std::int32_t ZK_STDCALL opGetPinInfo(ZKEffect* self, std::int32_t pin, std::int32_t direction,
                                     PinInfo* info) noexcept {
    return asPlugIn(self)->getPinInfo(pin, direction, info);
}
// Control thread, never while Process runs.
void ZK_STDCALL opOnSampleRateChanged(ZKEffect* self, std::int32_t rate,
                                      std::int32_t flag) noexcept {
    PlugIn* p = asPlugIn(self);
    if (p->constructing) return;
    const MaskedFloatState guard;
    p->onSampleRateChanged(rate, flag);
}
void ZK_STDCALL opOnBlockSizeChanged(ZKEffect* self, std::int32_t size,
                                     std::int32_t flag) noexcept {
    PlugIn* p = asPlugIn(self);
    if (p->constructing) return;
    p->onBlockSizeChanged(size, flag);
}
void ZK_STDCALL opRegisterControls(ZKEffect* self) noexcept {
    PlugIn* p = asPlugIn(self);
    if (p->constructing) return;
    p->registerControls();
}

constinit const EffectOps plugInOps = {
    opDestroy,
    opGetName,
    opReset,
    opProcess,
    base_ops::Reserved4,
    opGetPinName,
    base_ops::RaiseEvent129,
    base_ops::RaiseEvent130,
    opSetInputCount,
    opSetOutputCount,
    opSetParameter,
    opGetParameter,
    opGetPinInfo,
    base_ops::Reserved13,
    base_ops::Reserved14,
    base_ops::Reserved15,
    base_ops::Reserved16,
    base_ops::Reserved17,
    base_ops::Reserved18,
    opOnSampleRateChanged,
    opOnBlockSizeChanged,
    base_ops::Reserved21,
    base_ops::Reserved22,
    base_ops::Reserved23,
    base_ops::Reserved24,
    opRegisterControls,
};

}  // namespace

ZKEffect* createEffect(HostCallback callback, std::uintptr_t hostContext,
                       std::uintptr_t hostData) noexcept {
    void* memory = std::malloc(sizeof(PlugIn));
    if (memory == nullptr) return nullptr;
    auto* plugIn = new (memory) PlugIn;
    // The table is in place before the first host call, so that a host that
    // calls back into the instance from its callback finds this instance's
    // operations.
    initEffectBase(plugIn, callback, hostContext, hostData);
    plugIn->ops = &plugInOps;
    const MaskedFloatState guard;
    plugIn->constructing = true;
    const bool built = plugIn->construct();
    plugIn->constructing = false;
    if (!built) {
        plugIn->~PlugIn();
        std::free(memory);
        return nullptr;
    }
    return plugIn;
}
