// PLACEHOLDER until controls land: base-class answers only.
#include "beamformer/plugin.h"
void PlugIn::registerControls() noexcept {}
void PlugIn::setParameter(ControlId, const void*) noexcept {}
std::int32_t PlugIn::getParameter(ControlId, void*) noexcept { return 0; }
