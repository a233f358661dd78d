// beamform simulate: a scene file rendered to microphone signals.
#pragma once

#include <string>

namespace beamform {

struct SimulateOptions {
    std::string scene, output;
    std::string truth;  // the sources' directions as a DOA track, when given
    std::string ir;     // the impulse responses, when given
    bool progress = true;
    bool quiet = false;
    bool noClobber = false;
};

int simulateCommand(const SimulateOptions& options);

}  // namespace beamform
