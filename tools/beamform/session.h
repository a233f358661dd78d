// One beamformer instance driven as a host drives it: loaded from the module
// file through the reference host, told its stream (one frame per block, the
// sample rate, the sample format), configured through its controls, then fed
// one frame of every microphone per Process call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "harness/zkhost.h"

namespace beamform {

// What the tool tells the module about its samples, and the scale it presents
// them in. The module's activity floor starts at fullScale^2 x 2N (fullScale
// 1024 for this answer) and never sinks below a 64th of that; presenting a
// file's full scale (1.0) as 128 x fullScale puts the starting floor at
// -42.1 dBFS (RMS) and the lowest activity threshold (4 x the lowest floor) at
// -54.2 dBFS, so speech from about -50 dBFS up is judged active, digital
// silence and quiet noise inactive, and background noise up to about
// -46 dBFS is followed by the floor from the first frame on.
inline constexpr std::int32_t kSampleFormatAnswer = 1;
inline constexpr double kModuleFullScale = 1024.0;
inline constexpr double kSampleScale = 131072.0;  // 2^17 = 128 x kModuleFullScale

enum class FieldModel { Far = 0, Near = 1 };
enum class AmplitudeProfile { Constant = 0, Sinc = 1 };

struct ArraySettings {
    int numMics = 4;
    int sampleRate = 16000;
    double spacing = 0.01;   // m
    int frameLength = 1024;  // N, a power of two 16..8192
    FieldModel field = FieldModel::Far;
    double sourceDistance = 1.0;  // m, near field only
    AmplitudeProfile profile = AmplitudeProfile::Sinc;
    double deltaDoa = 1.0;  // degrees
    bool serial = false;    // all microphones in one input pin
};

// Opens the module file: `path`, or beamformer.so next to the executable when
// empty. Throws UserError when it cannot be loaded.
std::unique_ptr<zkhost::Module> openModule(const std::string& path);

class Session {
public:
    // Creates the instance and sets every control from `settings`; the
    // direction stays at 0 degrees (fixed) until steerFixed/followDoaInput.
    // Throws UserError when the module refuses or does not keep a setting.
    Session(const zkhost::Module& module, const ArraySettings& settings);

    const ArraySettings& settings() const { return settings_; }
    int frameLength() const { return settings_.frameLength; }
    int numMics() const { return settings_.numMics; }

    // A fixed direction through the user-DOA controls; the DOA pin is left
    // without data.
    void steerFixed(double doaDeg);
    // The direction from the DOA pin, following `source` (1..4).
    void followDoaInput(int source);

    // Microphone i's next frame goes here (frameLength samples).
    double* mic(int i) { return block_->mic(i); }
    // The four DOA values (degrees) that the next frame's DOA pin carries.
    void setDoaRow(const double* four);
    // One Process call: one frame step. Returns the block's output.
    const double* process();

    double snrDb();
    // The "Current Direction of Arrival" display as a number (degrees), or
    // nullopt when it reads "No Input DOA Information".
    std::optional<double> displayedDoa();
    std::string doaText();

    void reset();
    // Spacing limit the module reports for this sample rate (m).
    double spacingLimit();

private:
    void requireInt(ControlId id, std::int32_t want, const char* what);
    void requireDouble(ControlId id, double want, const char* what);

    ArraySettings settings_;
    std::unique_ptr<zkhost::Instance> instance_;
    std::unique_ptr<zkhost::BlockBuffers> block_;
    bool doaInput_ = false;
};

}  // namespace beamform
