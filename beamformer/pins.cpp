// PLACEHOLDER until pins land: base-class answers only.
#include "beamformer/plugin.h"
std::int32_t PlugIn::getPinInfo(std::int32_t, std::int32_t, PinInfo*) noexcept { return 0; }
std::uint8_t PlugIn::getPinName(std::int32_t, std::int32_t, char*) noexcept { return 0; }
void PlugIn::layoutPins() noexcept {}
void PlugIn::updateDoaPinSize() noexcept {}
void PlugIn::onSampleRateChanged(std::int32_t, std::int32_t) noexcept {}
void PlugIn::onBlockSizeChanged(std::int32_t, std::int32_t) noexcept {}
