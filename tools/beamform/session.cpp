#include "session.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "errors.h"

namespace beamform {

std::unique_ptr<zkhost::Module> openModule(const std::string& path) {
    const std::string file = path.empty() ? zkhost::defaultModulePath() : path;
    auto module = std::make_unique<zkhost::Module>(file);
    if (!module->isOpen()) {
        std::string why = module->error();
        why = why.substr(0, why.find('\n'));
        throw UserError("cannot load the beamformer module: " + why);
    }
    return module;
}

Session::Session(const zkhost::Module& module, const ArraySettings& settings)
    : settings_(settings) {
    zkhost::HostConfig config;
    config.blockSize = settings.frameLength;
    config.sampleRate = settings.sampleRate;
    config.sampleFormat = kSampleFormatAnswer;
    config.logReserve = 256;
    instance_ = std::make_unique<zkhost::Instance>(module, config);
    if (!instance_->created())
        throw UserError("the beamformer module could not create an instance");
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

    zkhost::StreamLayout layout;
    layout.serial = settings.serial;
    layout.numMics = settings.numMics;
    layout.blockSize = settings.frameLength;
    layout.doaValues = 4;  // one frame per block
    // When the module has announced its pins, they must be what this host
    // feeds.
    if (instance_->pins().inputCount >= 0 && instance_->pins().inputCount != layout.inputCount())
        throw UserError("the module announced " + std::to_string(instance_->pins().inputCount) +
                        " input pins where " + std::to_string(layout.inputCount()) +
                        " were expected");
    block_ = std::make_unique<zkhost::BlockBuffers>(layout);
    block_->clearDoa();
}

void Session::requireInt(ControlId id, std::int32_t want, const char* what) {
    const zkhost::Got<std::int32_t> got = instance_->getInt32(id);
    if (got.answer != 1 || got.value != want)
        throw UserError(std::string("the module did not keep the ") + what + " " +
                        std::to_string(want) + " (reads back " + std::to_string(got.value) + ")");
}

void Session::requireDouble(ControlId id, double want, const char* what) {
    const zkhost::Got<double> got = instance_->getDouble(id);
    if (got.answer != 1 || got.value != want) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "the module did not keep the %s %g (reads back %g)", what,
                      want, got.value);
        throw UserError(buf);
    }
}

void Session::steerFixed(double doaDeg) {
    instance_->setByte(CtrlUserDoaSwitch, 1);
    instance_->setDouble(CtrlUserDoa, doaDeg);
    requireDouble(CtrlUserDoa, doaDeg, "user DOA");
    doaInput_ = false;
    if (block_) block_->clearDoa();
}

void Session::followDoaInput(int source) {
    instance_->setInt32(CtrlCurrentSource, source);
    requireInt(CtrlCurrentSource, source, "source to follow");
    instance_->setByte(CtrlUserDoaSwitch, 0);
    doaInput_ = true;
}

void Session::setDoaRow(const double* four) {
    double* doa = block_->doa();
    // The first table presents the pin; later rows are written in place so
    // the per-frame path allocates nothing.
    if (!doa || block_->pinData(block_->layout().doaPinIndex()).size() < 4) {
        block_->setDoa(std::vector<double>(four, four + 4));
    } else {
        for (int k = 0; k < 4; ++k) doa[k] = four[k];
        block_->setInputMode(block_->layout().doaPinIndex(), zkhost::PinMode::Present);
    }
}

const double* Session::process() {
    instance_->process(*block_);
    return block_->output().data();
}

double Session::snrDb() {
    return instance_->getDouble(CtrlSnr).value;
}

std::string Session::doaText() {
    return instance_->getText(CtrlDoaDisplay).value;
}

std::optional<double> Session::displayedDoa() {
    const std::string text = doaText();
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return std::nullopt;
    return v;
}

void Session::reset() {
    instance_->reset();
}

double Session::spacingLimit() {
    return instance_->getDouble(CtrlSpacingLimit).value;
}

}  // namespace beamform
