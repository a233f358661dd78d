// PLACEHOLDER until the engine lands: nothing is designed or processed.
// Delete this file when engine/steering.cpp, frame.cpp and activity.cpp exist.
#include "engine/engine.h"
std::int32_t processBlock(InstanceState&, EnginePin* const*, EnginePin* const*) { return 1; }
void resetStream(InstanceState&) {}
