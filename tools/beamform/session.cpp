/*
 * Runs a beamformer one frame at a time in either of two ways: with the engine linked into the
 * tool, or with a module file driven through the host. Session::open chooses by whether the
 * Backend holds a loaded module. Either constructor applies the settings, refuses those outside
 * the range or not kept, and ends up steered to 0 degrees. For each frame the caller fills the
 * mic() buffers, gives a table row if a table is followed, calls process(), and then reads the
 * activity, the energy and the direction of that frame. A later steer() or followDoaInput()
 * switches between a fixed direction and the table.
 */
#include "session.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "activity.h"
#include "commands.h"
#include "engine/beamformer.h"
#include "errors.h"
#include "harness/zkhost.h"

namespace beamform {

namespace {

// The samples' full scale and the SNR floor for frames scaled by kSampleScale.
EstimatorScale toolScale() {
    EstimatorScale scale;
    scale.fullScale = kFullScale;
    scale.powerRatioFloor = 3.0517578125e-05;  // 2^-15
    return scale;
}

// %g drops trailing zeros, so 0.1 reads "0.1" in a message where std::to_string would give
// "0.100000".
std::string numberText(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The ranges a module file clamps its controls to; a value outside would not
// be kept there, so neither path takes it.
void checkRange(double v, double lo, double hi, const char* what) {
    // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(v >= lo && v <= hi))
        throw UserError(std::string(what) + " " + numberText(v) + " is outside " +
                        numberText(lo) + " to " + numberText(hi));
}

// Four significant digits: 1.23456 m becomes "1.235", and 0.5 stays "0.5".
std::string coordinateText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

}  // namespace

// Kind::LinearDoa is the default of a new Aim, so only the angle has to be set.
Aim Aim::linear(double doaDeg) {
    Aim a;
    a.doaDeg = doaDeg;
    return a;
}

Aim Aim::direction(double azimuthDeg, double elevationDeg) {
    Aim a;
    a.kind = Kind::Direction;
    a.azimuthDeg = azimuthDeg;
    a.elevationDeg = elevationDeg;
    return a;
}

Aim Aim::at(const MicPosition& point) {
    Aim a;
    a.kind = Kind::Point;
    a.point = point;
    return a;
}

// Converts the typed degrees to the radians the engine takes; a point stays in metres. The linear
// case sets no kind and so relies on the default kind of SteeringTarget being the one that reads
// doa.
SteeringTarget Aim::target() const {
    SteeringTarget t;
    switch (kind) {
        case Kind::LinearDoa:
            t.doa = radiansFromTypedDegrees(doaDeg);
            break;
        case Kind::Direction:
            t.kind = SteeringTarget::Kind::Direction;
            t.direction = {radiansFromTypedDegrees(azimuthDeg),
                           radiansFromTypedDegrees(elevationDeg)};
            break;
        case Kind::Point:
            t.kind = SteeringTarget::Kind::Point;
            t.point = point;
            break;
    }
    return t;
}

// The sign is printed for a direction from broadside and for an elevation, where both sides of
// zero occur: 30 gives "+30.0 deg". An azimuth runs from 0 to 360 and goes without.
std::string Aim::text() const {
    char buf[160];
    switch (kind) {
        case Kind::LinearDoa:
            std::snprintf(buf, sizeof buf, "%+.1f deg", doaDeg);
            break;
        case Kind::Direction:
            // An elevation of exactly 0 is left out, so a direction in the horizontal plane shows
            // its azimuth alone.
            if (elevationDeg == 0.0)
                std::snprintf(buf, sizeof buf, "azimuth %.1f deg", azimuthDeg);
            else
                std::snprintf(buf, sizeof buf, "azimuth %.1f deg, elevation %+.1f deg", azimuthDeg,
                              elevationDeg);
            break;
        case Kind::Point:
            return "the point (" + coordinateText(point.x) + ", " + coordinateText(point.y) +
                   ", " + coordinateText(point.z) + ") m";
    }
    return buf;
}

namespace {

// The engine linked into the tool.
class EngineSession final : public Session {
public:
    explicit EngineSession(const ArraySettings& s) : Session(s) {
        // The spacing counts only when no positions are given, so with a geometry its value is not
        // checked.
        if (s.positions.empty()) checkRange(s.spacing, 0.0, 100.0, "microphone spacing");
        // The configuration gets the positions as a bare pointer without a length, so their number
        // must match numMics before the pointer is handed over.
        if (!s.positions.empty() && static_cast<int>(s.positions.size()) != s.numMics)
            throw UserError("the geometry has " + std::to_string(s.positions.size()) +
                            " microphones where " + std::to_string(s.numMics) + " are used");
        checkRange(s.deltaDoa, 0.1, 90.0, "delta DOA");
        if (s.field == FieldModel::Near) checkRange(s.sourceDistance, 0.01, 3.0, "source distance");
        BeamformerConfig config;
        config.numMics = s.numMics;
        config.frameLength = s.frameLength;
        config.sampleRate = s.sampleRate;
        config.micSpacing = s.spacing;
        config.positions = s.positions.empty() ? nullptr : s.positions.data();
        config.deltaDoa = s.deltaDoa;
        config.field = s.field;
        config.sourceDistance = s.sourceDistance;
        config.profile = s.profile;
        config.scale = toolScale();
        const Status status = engine_.configure(config);
        // Lack of memory is told apart from a refused configuration, because the user can act on
        // it differently: a smaller frame length may help with the first.
        if (status == STATUS_NO_MEMORY)
            throw UserError("not enough memory for " + std::to_string(s.numMics) +
                            " microphones at frame length " + std::to_string(s.frameLength));
        if (status != STATUS_OK)
            throw UserError(std::to_string(s.numMics) + " microphones at frame length " +
                            std::to_string(s.frameLength) + " are outside what the engine takes");
        general_ = !s.positions.empty();

        const auto n = static_cast<std::size_t>(s.frameLength);
        // One block holds the microphones one after another. With 4 microphones and frames of 1024
        // samples it has 4096 entries, and microphone 2 starts at 2048. The pointers in channels_
        // point into it, so input_ must not be resized after this.
        input_.assign(n * static_cast<std::size_t>(s.numMics), 0.0);
        output_.assign(n, 0.0);
        for (int i = 0; i < s.numMics; ++i)
            channels_.push_back(input_.data() + n * static_cast<std::size_t>(i));
        // Comes last because steer() needs a configured engine. The virtual call from the
        // constructor reaches this class's own steer(), as the class is final and its members are
        // already built.
        steerFixed(0.0);
    }

    // The ranges are checked before anything is changed, so a refused aim leaves the earlier
    // direction in force.
    void steer(const Aim& aim) override {
        switch (aim.kind) {
            case Aim::Kind::LinearDoa:
                checkRange(aim.doaDeg, -90.0, 90.0, "direction");
                // Remembered for followDoaInput(), which starts the table from it. The other kinds
                // of aim have no angle from broadside and leave it alone.
                typedDeg_ = aim.doaDeg;
                break;
            case Aim::Kind::Direction:
                checkRange(aim.azimuthDeg, 0.0, 360.0, "azimuth");
                checkRange(aim.elevationDeg, -90.0, 90.0, "elevation");
                break;
            case Aim::Kind::Point:
                for (const double v : {aim.point.x, aim.point.y, aim.point.z})
                    checkRange(v, -1000.0, 1000.0, "source coordinate");
                break;
        }
        engine_.setDirectionSource(DirectionSource::Fixed);
        engine_.steer(aim.target());
        // Drops the row of an earlier table, so that following a table again does not start on a
        // stale direction.
        rowSet_ = false;
    }
    // Only a line given by its spacing can follow a table, since the rows hold angles from
    // broadside. Until setDoaRow() is called, process() hands the engine no row.
    void followDoaInput(int source) override {
        if (general_)
            throw UserError("a direction table takes directions from broadside; steer a "
                            "geometry frame by frame instead");
        if (source < 1 || source > DOA_SOURCES)
            throw UserError("source " + std::to_string(source) + " is outside 1 to 4");
        source_ = source;
        // As with a module file, the table takes over from the last typed
        // direction.
        engine_.setDirectionSource(DirectionSource::Table);
        engine_.steer(radiansFromTypedDegrees(typedDeg_));
    }
    // The four values are copied, so the caller's array may go away afterwards. The row stays in
    // force for later frames until it is replaced or steer() drops it.
    void setDoaRow(const double* four) override {
        for (int k = 0; k < DOA_SOURCES; ++k) row_[k] = four[k];
        rowSet_ = true;
    }

    // output_ holds exactly one frame, so its size serves as the distance between microphones, the
    // same one used to fill channels_.
    double* mic(int i) override { return input_.data() + output_.size() * static_cast<std::size_t>(i); }
    // The returned samples live in output_ and are overwritten by the next call, so a caller that
    // needs them longer must copy them.
    const double* process() override {
        BeamformerBlock block;
        block.channels = channels_.data();
        block.length = settings_.frameLength;
        // A null row tells the engine that this frame has no table; source_ counts from 1, as the
        // user gives it.
        block.table = {rowSet_ ? row_ : nullptr, source_};
        engine_.process(block, output_.data());
        return output_.data();
    }

    bool active() override { return engine_.active(); }
    double frameEnergy() override { return engine_.estimates().lastEnergy(); }
    double snrDb() override { return engine_.snrDb(); }
    // In table mode a frame without a row has no direction to show. In fixed mode the engine's
    // direction is converted back from radians.
    std::optional<double> displayedDoa() override {
        if (engine_.directionSource() == DirectionSource::Table && !engine_.tablePresent())
            return std::nullopt;
        return degreesForDisplay(engine_.direction());
    }
    // The localizer is set up from the engine's own configuration, which the constructor has
    // completed by now, and is attached only once its own configure() has succeeded.
    void enableLocalizer(const LocalizerSettings& settings) override {
        const Status status = localizer_.configure(engine_.config(), settings);
        if (status == STATUS_NO_MEMORY) throw UserError("not enough memory for the localizer");
        if (status != STATUS_OK || engine_.attach(&localizer_) != STATUS_OK)
            throw UserError("the localizer does not take this array (it needs two or more "
                            "microphones apart, and a band of frequencies within the frame)");
    }
    const Localizer* localizer() const override {
        return localizer_.configured() ? &localizer_ : nullptr;
    }

    // Resets the engine alone; the row, the source and the typed direction kept in this class stay
    // as they were.
    void reset() override { engine_.reset(); }
    // The leading :: picks the free function. Without it the name would find this member, which
    // takes no argument.
    double spacingLimit() override { return ::spacingLimit(settings_.sampleRate); }

private:
    Localizer localizer_;  // declared first: it outlives the engine's attachment
    Beamformer engine_;
    std::vector<double> input_;  // microphone after microphone, one frame each
    std::vector<const double*> channels_;
    std::vector<double> output_;
    double row_[DOA_SOURCES] = {};
    // Whether row_ holds a row to hand over. A separate flag is needed because four zeros are a
    // valid row, all pointing to broadside.
    bool rowSet_ = false;
    int source_ = 1;
    double typedDeg_ = 0.0;
    bool general_ = false;  // positions rather than the line of a spacing
};

// A module file loaded through the reference host, told its stream (one
// frame per block, the sample rate, the sample format), configured through
// its controls, then fed one frame of every microphone per Process call. The
// module does not expose its activity decision; the tool follows it from the
// very samples it hands to microphone 0.
class ModuleSession final : public Session {
public:
    // Sets every control first and reads them back afterwards, so a value that a later control has
    // altered is caught as well. The stream buffers come last, once the settings are known to be
    // kept.
    ModuleSession(const zkhost::Module& module, const ArraySettings& settings)
        : Session(settings), mirror_(kFullScale, settings.frameLength) {
        if (!settings.positions.empty())
            throw UserError("a module file takes a line given by its spacing (--spacing), not "
                            "a geometry");
        zkhost::HostConfig config;
        config.blockSize = settings.frameLength;
        config.sampleRate = settings.sampleRate;
        config.sampleFormat = 1;  // the answer for which the module takes kFullScale
        config.logReserve = 256;
        instance_ = std::make_unique<zkhost::Instance>(module, config);
        if (!instance_->created())
            throw UserError("the beamformer module could not create an instance");
        // The controls have to be registered before any of them can be set or read below.
        instance_->registerControls();

        // Settings in an order where each one is accepted: the source distance
        // counts only under the near-field model.
        instance_->setInt32(CtrlNumMic, settings.numMics);
        instance_->setByte(CtrlInputStructure, settings.serial ? 1 : 0);
        instance_->setDouble(CtrlMicDistance, settings.spacing);
        instance_->setInt32(CtrlFftLength, settings.frameLength);
        instance_->setInt32(CtrlField, static_cast<std::int32_t>(settings.field));
        if (settings.field == FieldModel::Near)
            instance_->setDouble(CtrlSourceDistance, settings.sourceDistance);
        instance_->setDouble(CtrlDeltaDoa, settings.deltaDoa);
        instance_->setInt32(CtrlFrequencyAmplitude, static_cast<std::int32_t>(settings.profile));
        // Runs while block_ is still null, which is why steer() tests block_ before clearing the
        // table pin.
        steerFixed(0.0);

        requireInt(CtrlNumMic, settings.numMics, "microphone count");
        requireInt(CtrlFftLength, settings.frameLength, "frame length");
        requireInt(CtrlField, static_cast<std::int32_t>(settings.field), "field model");
        requireInt(CtrlFrequencyAmplitude, static_cast<std::int32_t>(settings.profile),
                   "amplitude profile");
        requireDouble(CtrlMicDistance, settings.spacing, "microphone spacing");
        requireDouble(CtrlDeltaDoa, settings.deltaDoa, "delta DOA");
        if (settings.field == FieldModel::Near)
            requireDouble(CtrlSourceDistance, settings.sourceDistance, "source distance");
        if (instance_->getByte(CtrlInputStructure).value != (settings.serial ? 1 : 0))
            throw UserError("the module did not keep the input structure");

        // Describes the pins for the buffers. A negative input count from the module means it has
        // announced none, and the comparison below is then skipped.
        zkhost::StreamLayout layout;
        layout.serial = settings.serial;
        layout.numMics = settings.numMics;
        layout.blockSize = settings.frameLength;
        layout.doaValues = DOA_SOURCES;  // one frame per block
        // When the module has announced its pins, they must be what this host
        // feeds.
        if (instance_->pins().inputCount >= 0 &&
            instance_->pins().inputCount != layout.inputCount())
            throw UserError("the module announced " +
                            std::to_string(instance_->pins().inputCount) + " input pins where " +
                            std::to_string(layout.inputCount()) + " were expected");
        block_ = std::make_unique<zkhost::BlockBuffers>(layout);
        // Starts without a table row, to match the fixed direction set above.
        block_->clearDoa();
    }

    // The range is not checked here: an angle the module does not keep shows up when it is read
    // back.
    void steer(const Aim& aim) override {
        if (aim.kind != Aim::Kind::LinearDoa)
            throw UserError("a module file steers a line by its direction from broadside only");
        const double doaDeg = aim.doaDeg;
        instance_->setByte(CtrlUserDoaSwitch, 1);
        instance_->setDouble(CtrlUserDoa, doaDeg);
        requireDouble(CtrlUserDoa, doaDeg, "user DOA");
        // Takes away the row of an earlier table; null only during the constructor.
        if (block_) block_->clearDoa();
    }
    // The source is set and confirmed before the switch leaves the fixed direction, so a refused
    // source does not start the table.
    void followDoaInput(int source) override {
        instance_->setInt32(CtrlCurrentSource, source);
        requireInt(CtrlCurrentSource, source, "source to follow");
        instance_->setByte(CtrlUserDoaSwitch, 0);
    }
    void setDoaRow(const double* four) override {
        double* doa = block_->doa();
        // The first table presents the pin; later rows are written in place
        // so the per-frame path allocates nothing.
        if (!doa || block_->pinData(block_->layout().doaPinIndex()).size() < 4) {
            block_->setDoa(std::vector<double>(four, four + 4));
        } else {
            for (int k = 0; k < 4; ++k) doa[k] = four[k];
            // Writing values through the pointer does not change the pin's mode, so the pin is
            // marked present here, as a steer() in between may have cleared it.
            block_->setInputMode(block_->layout().doaPinIndex(), zkhost::PinMode::Present);
        }
    }

    double* mic(int i) override { return block_->mic(i); }
    const double* process() override {
        // The mirror must get each frame exactly once, before the module runs on the block, so
        // that its decision and energy belong to the same frame as the output.
        active_ = mirror_.frame(block_->mic(0));
        instance_->process(*block_);
        return block_->output().data();
    }

    bool active() override { return active_; }
    double frameEnergy() override { return mirror_.lastEnergy(); }
    double snrDb() override { return instance_->getDouble(CtrlSnr).value; }
    // The direction is available only as display text. strtod reads a leading number and ignores
    // what follows, so "30.0 deg" would give 30; text that does not begin with a number leaves end
    // at the start and means no direction.
    std::optional<double> displayedDoa() override {
        const std::string text = instance_->getText(CtrlDoaDisplay).value;
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end == text.c_str()) return std::nullopt;
        return v;
    }
    // Both are reset together, or the mirrored activity would carry on from frames the module has
    // forgotten.
    void reset() override {
        instance_->reset();
        mirror_.restart();
    }
    double spacingLimit() override { return instance_->getDouble(CtrlSpacingLimit).value; }

private:
    void requireInt(ControlId id, std::int32_t want, const char* what) {
        const zkhost::Got<std::int32_t> got = instance_->getInt32(id);
        if (got.answer != 1 || got.value != want)
            throw UserError(std::string("the module did not keep the ") + what + " " +
                            std::to_string(want) + " (reads back " + std::to_string(got.value) +
                            ")");
    }
    // Compares exactly, because a kept value comes back bit for bit while a clamped one does not:
    // a source distance of 5 held at 3 reads back 3 and is refused.
    void requireDouble(ControlId id, double want, const char* what) {
        const zkhost::Got<double> got = instance_->getDouble(id);
        if (got.answer != 1 || got.value != want) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "the module did not keep the %s %g (reads back %g)",
                          what, want, got.value);
            throw UserError(buf);
        }
    }

    std::unique_ptr<zkhost::Instance> instance_;
    // Null until the constructor has checked the settings and the pins.
    std::unique_ptr<zkhost::BlockBuffers> block_;
    ActivityMirror mirror_;
    bool active_ = false;
};

}  // namespace

// The default for sessions without a localizer; EngineSession overrides it.
void Session::enableLocalizer(const LocalizerSettings&) {
    throw UserError("a module file does not localize; locating runs on the built-in engine");
}

// The same refusal as in the ModuleSession constructor, but raised as a command line error by
// callers that know both options before any module is opened.
void refuseModuleWithGeometry(const std::string& module, const std::vector<MicPosition>& positions) {
    if (!module.empty() && !positions.empty())
        throw CommandLineError("a module file takes a line given by its spacing (--spacing), "
                               "not a geometry");
}

// An empty path leaves module_ null, which Session::open takes as the choice of the engine.
// "beam.so" becomes "./beam.so", while "lib/beam.so" is used as given.
Backend::Backend(const std::string& modulePath) {
    if (modulePath.empty()) return;
    // A name without a slash is the file in the current folder, as for any
    // other file the tool is given; the loader would search the library path.
    module_ = std::make_unique<zkhost::Module>(
        modulePath.find('/') == std::string::npos ? "./" + modulePath : modulePath);
    if (!module_->isOpen()) {
        std::string why = module_->error();
        // Keeps the first line of the loader's message; without a line break find() gives npos and
        // the whole text stays.
        why = why.substr(0, why.find('\n'));
        throw UserError("cannot load the beamformer module: " + why);
    }
}

// Defined here because the header only declares zkhost::Module, and unique_ptr needs the complete
// type to delete it.
Backend::~Backend() = default;

// The session borrows the module; the Backend goes on owning it.
std::unique_ptr<Session> Session::open(const Backend& backend, const ArraySettings& settings) {
    if (backend.module() != nullptr)
        return std::make_unique<ModuleSession>(*backend.module(), settings);
    return std::make_unique<EngineSession>(settings);
}

}  // namespace beamform
