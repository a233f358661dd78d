// The beamformer effect: instance state, buffers and the host operations.
#pragma once

#include "engine/state.h"
#include "host/zk_abi.h"

// The base comes first so that the object starts with the host-visible
// fields; the instance's own fields follow.
struct PlugIn : ZKEffect, InstanceState {
    // Construction after the object's memory is obtained; false when a buffer
    // or transform spec could not be obtained (everything acquired is then
    // released again).
    bool construct(HostCallback callback, std::uintptr_t hostContext,
                   std::uintptr_t hostData) noexcept;

    // Buffer routines; the allocating ones return false when memory ran out,
    // leaving every pointer either valid or null.
    bool allocateBuffers() noexcept;
    bool allocateMicBuffers() noexcept;
    void releaseBuffers() noexcept;
    void releaseMicBuffers() noexcept;

    std::int32_t host(std::int32_t code, HostArg a, HostArg b) noexcept {
        return hostCallback(this, code, a, b);
    }

    // Pins and stream layout.
    std::int32_t getPinInfo(std::int32_t pin, std::int32_t direction, PinInfo* info) noexcept;
    std::uint8_t getPinName(std::int32_t pin, std::int32_t direction, char* text) noexcept;
    void layoutPins() noexcept;
    void updateDoaPinSize() noexcept;
    void onSampleRateChanged(std::int32_t rate, std::int32_t flag) noexcept;
    void onBlockSizeChanged(std::int32_t size, std::int32_t flag) noexcept;

    // Controls.
    void registerControls() noexcept;
    void setParameter(ControlId id, const void* value) noexcept;
    std::int32_t getParameter(ControlId id, void* out) noexcept;
};

inline PlugIn* asPlugIn(ZKEffect* effect) noexcept { return static_cast<PlugIn*>(effect); }
