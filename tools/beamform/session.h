// One beamformer run frame by frame: the engine itself, or (for host authors)
// a module file driven the way a host drives it. Both take one frame of every
// microphone per process() call and give the same output to the bit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/geometry.h"
#include "engine/localizer.h"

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
    double spacing = 0.01;  // m, for a line given by its spacing
    // Any geometry, in channel order (numMics of them), or empty for the line
    // of `spacing`. `geometry` names it as the user gave it.
    std::vector<MicPosition> positions;
    std::string geometry;
    int frameLength = 1024;  // N, a power of two 16..8192
    FieldModel field = FieldModel::Far;
    double sourceDistance = 1.0;  // m, near field only
    AmplitudeProfile profile = AmplitudeProfile::Sinc;
    double deltaDoa = 1.0;  // degrees
    bool serial = false;    // module files only: all microphones in one input pin
};

// A steering direction as the tool takes it: from broadside for a line given
// by its spacing (the module's own terms), an azimuth and elevation for any
// geometry (engine/geometry.h draws the axes), or a source point (near field).
struct Aim {
    enum class Kind { LinearDoa, Direction, Point };
    // Made by the named constructors below (declared so that a braced number
    // is never taken for an Aim).
    Aim() = default;
    Kind kind = Kind::LinearDoa;
    double doaDeg = 0.0;  // LinearDoa: -90 .. 90
    double azimuthDeg = 90.0, elevationDeg = 0.0;  // Direction: 0 .. 360, -90 .. 90
    MicPosition point;    // Point: metres, in the array's axes

    static Aim linear(double doaDeg);
    static Aim direction(double azimuthDeg, double elevationDeg);
    static Aim at(const MicPosition& point);
    SteeringTarget target() const;
    // "+30.0 deg", "azimuth 120.0 deg, elevation 10.0 deg", "the point (1, 0.5, 0) m"
    std::string text() const;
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

    // A fixed direction (a module file takes directions from broadside only).
    virtual void steer(const Aim& aim) = 0;
    void steerFixed(double doaDeg) { steer(Aim::linear(doaDeg)); }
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

    // Localizes every frame from here on (the engine only; a module file
    // throws UserError). Throws UserError when the settings are refused.
    virtual void enableLocalizer(const LocalizerSettings& settings);
    // The localizer after the last frame, or null when none is enabled.
    virtual const Localizer* localizer() const { return nullptr; }

    virtual void reset() = 0;
    // The spacing above which the array aliases at this sample rate (m).
    virtual double spacingLimit() = 0;

protected:
    explicit Session(const ArraySettings& settings) : settings_(settings) {}
    ArraySettings settings_;
};

}  // namespace beamform
