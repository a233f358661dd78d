// One beamformer run frame by frame: the engine itself, or (for host authors)
// a module file driven the way a host drives it. Both take one frame of every
// microphone per process() call and give the same output to the bit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/config.h"

namespace zkhost {
class Module;
}

namespace beamform {

using ::AmplitudeProfile;
using ::FieldModel;

// The scale the tool presents samples in. The activity floor starts at
// fullScale^2 x 2N (fullScale 1024) and never sinks below a 64th of that;
// presenting a file's full scale (1.0) as 128 x fullScale puts the starting
// floor at -42.1 dBFS (RMS) and the lowest activity threshold (4 x the lowest
// floor) at -54.2 dBFS, so speech from about -50 dBFS up is judged active,
// digital silence and quiet noise inactive, and background noise up to about
// -46 dBFS is followed by the floor from the first frame on.
inline constexpr double kFullScale = 1024.0;
inline constexpr double kSampleScale = 131072.0;  // 2^17 = 128 x kFullScale

struct ArraySettings {
    int numMics = 4;
    int sampleRate = 16000;
    double spacing = 0.01;   // m
    int frameLength = 1024;  // N, a power of two 16..8192
    FieldModel field = FieldModel::Far;
    double sourceDistance = 1.0;  // m, near field only
    AmplitudeProfile profile = AmplitudeProfile::Sinc;
    double deltaDoa = 1.0;  // degrees
    bool serial = false;    // module files only: all microphones in one input pin
};

// What runs the beamformer: the engine linked into the tool, or a module
// file. Throws UserError when the module file cannot be loaded.
class Backend {
public:
    // modulePath empty: the engine.
    explicit Backend(const std::string& modulePath);
    ~Backend();
    const zkhost::Module* module() const { return module_.get(); }

private:
    std::unique_ptr<zkhost::Module> module_;
};

class Session {
public:
    // Configures a beamformer with `settings`, steered to 0 degrees (fixed).
    // Throws UserError when the settings are refused or not kept.
    static std::unique_ptr<Session> open(const Backend& backend, const ArraySettings& settings);
    virtual ~Session() = default;

    const ArraySettings& settings() const { return settings_; }

    // A fixed direction in degrees.
    virtual void steerFixed(double doaDeg) = 0;
    // The direction from a table row per frame, following `source` (1..4).
    virtual void followDoaInput(int source) = 0;
    // The four directions (degrees) of the next frame's row.
    virtual void setDoaRow(const double* four) = 0;

    // Microphone i's next frame goes here (frameLength samples).
    virtual double* mic(int i) = 0;
    // One frame step. Returns the frame's output (frameLength samples).
    virtual const double* process() = 0;

    // The last frame's activity decision and the energy it was taken on.
    virtual bool active() = 0;
    virtual double frameEnergy() = 0;
    virtual double snrDb() = 0;
    // The current direction in degrees, or nullopt while a table is followed
    // and the last frame had none.
    virtual std::optional<double> displayedDoa() = 0;

    virtual void reset() = 0;
    // The spacing above which the array aliases at this sample rate (m).
    virtual double spacingLimit() = 0;

protected:
    explicit Session(const ArraySettings& settings) : settings_(settings) {}
    ArraySettings settings_;
};

}  // namespace beamform
