// The beamformer effect: the host interface over one engine instance.
//
// The engine owns the configuration, the buffers, the framing, the direction
// and the estimates. This object keeps only what the host interface itself
// needs: the stream block size the host announced, the control values that
// are not engine settings, the enabled
// state last requested for two controls, the DOA pin's index, the option
// values that registered option lists point at, and the channel table that
// hands the host's pins to the engine.
#pragma once

#include "engine/beamformer.h"
#include "host/zk_abi.h"

// The "Input structure" value under which one pin carries every microphone.
inline constexpr std::uint8_t INPUT_SERIAL = 1;

struct PlugIn : ZKEffect {
    Beamformer engine;

    std::int32_t blockSize = 0;
    std::uint8_t inputStructure = 0;
    // 0: the DOA pin steers; 1: the user DOA steers; any other value: the
    // direction stays where it is.
    std::uint8_t userDoaEnabled = 0;
    double userDoa = 0;  // degrees
    double reservedLevel = 0;
    std::int32_t currentSource = 1;  // the DOA table column followed, 1..4

    std::uint8_t nearFieldControlOn = 0;
    std::uint8_t userDoaControlOn = 0;
    std::int32_t doaPinIndex = 4;
    std::uint32_t layoutGeneration = 0;  // counts the pin layouts sent

    std::int32_t optionFarField = 0;
    std::int32_t optionNearField = 1;
    std::int32_t optionConstantAmplitude = 0;
    std::int32_t optionSincProfile = 1;

    // Set while LoadEffect builds the instance: the operations that would
    // change it ignore a host that calls back into it from its callback.
    bool constructing = false;

    // Where each microphone's samples start in the current Process call.
    const double* channels[MAX_MICS] = {};

    // Construction once the base part is set up and the operation table is
    // in place: asks the host for its stream and configures the engine;
    // false when a buffer or transform spec could not be obtained.
    bool construct() noexcept;

    std::int32_t host(std::int32_t code, HostArg a, HostArg b) noexcept {
        return hostCallback(this, code, a, b);
    }

    // Designs the filters for the current direction under the engine's
    // configuration as it stands.
    void redesign() noexcept { engine.steer(engine.direction()); }
    // How the direction is chosen under the current "User DOA" value.
    void applyDirectionSource() noexcept {
        engine.setDirectionSource(userDoaEnabled == 0 ? DirectionSource::Table
                                                      : DirectionSource::Fixed);
    }

    std::int32_t process(PinBuffer* const* inputs, PinBuffer* const* outputs) noexcept;
    std::int32_t framesPerBlock() const noexcept { return engine.framesPerBlock(blockSize); }
    // Whether every pin of this layout announces a sample count that fits
    // the host's 32-bit size fields and the address space.
    static bool pinsFit(std::int32_t numMics, std::int32_t blockSize,
                        std::uint8_t inputStructure) noexcept;

    // Pins and stream layout.
    std::int32_t getPinInfo(std::int32_t pin, std::int32_t direction, PinInfo* info) noexcept;
    std::uint8_t getPinName(std::int32_t pin, std::int32_t direction, char* text) noexcept;
    void layoutPins() noexcept;
    void updateDoaPinSize() noexcept;
    // Fetches pin's record from the host and sends it back with size(), unless
    // the host's callback had the pins laid out anew meanwhile.
    template <typename Size>
    void resizePin(std::int32_t pin, Size size) noexcept;
    void onSampleRateChanged(std::int32_t rate, std::int32_t flag) noexcept;
    void onBlockSizeChanged(std::int32_t size, std::int32_t flag) noexcept;

    // Controls.
    void registerControls() noexcept;
    void setParameter(ControlId id, const void* value) noexcept;
    std::int32_t getParameter(ControlId id, void* out) noexcept;
};

inline PlugIn* asPlugIn(ZKEffect* effect) noexcept { return static_cast<PlugIn*>(effect); }
