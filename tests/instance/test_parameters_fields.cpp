// Parameter access seen from inside the instance: which operations redesign
// the steering filters, what the reconfigurations do to buffers and framing,
// and a long random run of control changes and blocks that keeps every field
// consistent and ends up where a fresh instance with the same settings is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "beamformer/plugin.h"
#include "dsp/fft.h"
#include "host/effect_base.h"
#include "tests/support/dice.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// A host that answers the stream queries and keeps the codes it was sent.
struct FakeHost {
    std::int32_t blockSize = 2048;
    std::int32_t sampleRate = 16000;
    std::int32_t sampleFormat = 1;
    struct Call {
        std::int32_t code;
        HostArg a;
        std::uint8_t enabled;  // of a control state request
        ControlId id;          // of a control state request
    };
    std::vector<Call> calls;
};

std::int32_t ZK_STDCALL fakeCallback(ZKEffect* effect, std::int32_t code, HostArg a, HostArg b) {
    auto* host = reinterpret_cast<FakeHost*>(effect->hostContext);
    FakeHost::Call call{code, a, 0, -1};
    if (code == HOST_SET_CONTROL_STATE && b != 0) {
        const auto* state = reinterpret_cast<const ControlState*>(b);
        call.enabled = state->enabled;
        call.id = state->id;
    }
    host->calls.push_back(call);
    if (code == HOST_GET_STREAM_INFO) return a == 0 ? host->blockSize : host->sampleRate;
    if (code == HOST_GET_SAMPLE_FORMAT) return host->sampleFormat;
    return 0;
}

class Effect {
public:
    explicit Effect(FakeHost& host)
        : effect_(createEffect(fakeCallback, reinterpret_cast<std::uintptr_t>(&host), 0)) {}
    ~Effect() {
        if (effect_ != nullptr) effect_->ops->Destroy(effect_, 1);
    }
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    PlugIn& operator*() const { return *asPlugIn(effect_); }
    PlugIn* operator->() const { return asPlugIn(effect_); }
    ZKEffect* effect() const { return effect_; }

    void setInt(ControlId id, std::int32_t v) { effect_->ops->SetParameter(effect_, id, &v, 0); }
    void setDouble(ControlId id, double v) { effect_->ops->SetParameter(effect_, id, &v, 0); }
    void setByte(ControlId id, std::uint8_t v) { effect_->ops->SetParameter(effect_, id, &v, 0); }
    void update() { setByte(CtrlUpdate, 1); }
    void reset() { effect_->ops->Reset(effect_); }

private:
    ZKEffect* effect_;
};

// Pin arrays for one Process call of whatever layout the instance has now.
class Block {
public:
    explicit Block(const PlugIn& p) {
        const bool serial = p.inputStructure == 1;
        const std::size_t micPins = serial ? 1 : static_cast<std::size_t>(p.numMics);
        const std::size_t pinValues =
            static_cast<std::size_t>(p.blockSize) * (serial ? static_cast<std::size_t>(p.numMics) : 1);
        data_.assign(micPins, std::vector<double>(pinValues, 0.0));
        data_.emplace_back(static_cast<std::size_t>(p.framesPerBlock) * DOA_SOURCES, 0.0);
        records_.resize(data_.size());
        for (std::size_t i = 0; i < data_.size(); ++i) {
            records_[i].samples = data_[i].empty() ? nullptr : data_[i].data();
            inputs_.push_back(&records_[i]);
        }
        output_.assign(static_cast<std::size_t>(p.blockSize), -1.0);
        outputRecord_.samples = output_.data();
        outputs_[0] = &outputRecord_;
        blockSize_ = static_cast<std::size_t>(p.blockSize);
        serial_ = serial;
    }

    double* mic(std::size_t i) {
        return serial_ ? data_[0].data() + i * blockSize_ : data_[i].data();
    }
    std::vector<double>& doa() { return data_.back(); }
    void doaAbsent(bool absent) { records_.back().samples = absent ? nullptr : data_.back().data(); }
    const std::vector<double>& output() const { return output_; }

    void process(ZKEffect* e) {
        ASSERT_EQ(e->ops->Process(e, inputs_.data(), outputs_, 0), 1);
    }

private:
    std::vector<std::vector<double>> data_;
    std::vector<PinBuffer> records_;
    std::vector<PinBuffer*> inputs_;
    std::vector<double> output_;
    PinBuffer outputRecord_{};
    PinBuffer* outputs_[1] = {nullptr};
    std::size_t blockSize_ = 0;
    bool serial_ = false;
};

double sumOfSquares(const double* v, std::int32_t n) {
    double s = 0;
    for (std::int32_t i = 0; i < n; ++i) s += v[i] * v[i];
    return s;
}

// Microphone 0's filter before an operation is all marker values. A design
// overwrites every element, and never leaves the filter all zero (its 0 Hz
// gain is not 0), which is how a rebuilt but undesigned buffer would look.
constexpr double MARK = -7.25;

enum class FilterState { Untouched, Zero, Designed };

FilterState filterState(const PlugIn& p) {
    const double* h = p.steeringFilters[0];
    const std::int32_t length = 2 * p.fftLength;
    bool allMark = true, allZero = true;
    for (std::int32_t k = 0; k < length; ++k) {
        allMark = allMark && h[k] == MARK;
        allZero = allZero && h[k] == 0.0;
    }
    if (allMark) return FilterState::Untouched;
    if (allZero) return FilterState::Zero;
    return FilterState::Designed;
}

struct RedesignCase {
    const char* name;
    std::function<void(Effect&)> setup;
    std::function<void(Effect&)> op;
    bool redesigns;
};

TEST(ParameterRedesign, WhichOperationsRedesignTheFilters) {
    const auto none = [](Effect&) {};
    const auto nearField = [](Effect& e) { e.setInt(CtrlField, 1); };
    const auto userDoaOn = [](Effect& e) { e.setByte(CtrlUserDoaSwitch, 1); };
    const RedesignCase cases[] = {
        {"num mic, same count", none, [](Effect& e) { e.setInt(CtrlNumMic, 4); }, true},
        {"num mic, new count", none, [](Effect& e) { e.setInt(CtrlNumMic, 6); }, true},
        {"input structure", none, [](Effect& e) { e.setByte(CtrlInputStructure, 1); }, false},
        {"mic distance, same", none, [](Effect& e) { e.setDouble(CtrlMicDistance, 0.01); }, true},
        {"mic distance, new", none, [](Effect& e) { e.setDouble(CtrlMicDistance, 0.05); }, true},
        {"mic distance, NaN", none, [](Effect& e) { e.setDouble(CtrlMicDistance, NaN); }, false},
        {"user doa while disabled", none, [](Effect& e) { e.setDouble(CtrlUserDoa, 30); }, true},
        {"user doa, NaN", userDoaOn, [](Effect& e) { e.setDouble(CtrlUserDoa, NaN); }, false},
        {"user doa switch, same byte", none,
         [](Effect& e) { e.setByte(CtrlUserDoaSwitch, 0); }, true},
        {"frequency amplitude", none,
         [](Effect& e) { e.setInt(CtrlFrequencyAmplitude, 0); }, false},
        {"fft length, same", none, [](Effect& e) { e.setInt(CtrlFftLength, 1024); }, true},
        {"fft length, new", none, [](Effect& e) { e.setInt(CtrlFftLength, 512); }, true},
        {"field, same", none, [](Effect& e) { e.setInt(CtrlField, 0); }, true},
        {"reserved level", none, [](Effect& e) { e.setDouble(CtrlReservedLevel, 0.5); }, false},
        {"delta doa, same", none, [](Effect& e) { e.setDouble(CtrlDeltaDoa, 1.0); }, true},
        {"delta doa, NaN", none, [](Effect& e) { e.setDouble(CtrlDeltaDoa, NaN); }, false},
        {"source distance under far field", none,
         [](Effect& e) { e.setDouble(CtrlSourceDistance, 2.0); }, true},
        {"source distance, near field", nearField,
         [](Effect& e) { e.setDouble(CtrlSourceDistance, 2.0); }, true},
        {"source distance, NaN", nearField,
         [](Effect& e) { e.setDouble(CtrlSourceDistance, NaN); }, false},
        {"update button", none, [](Effect& e) { e.update(); }, true},
        {"update button, null value", none,
         [](Effect& e) { e.effect()->ops->SetParameter(e.effect(), CtrlUpdate, nullptr, 0); },
         false},
        {"current source", none, [](Effect& e) { e.setInt(CtrlCurrentSource, 2); }, false},
        {"spacing limit id", none, [](Effect& e) { e.setDouble(CtrlSpacingLimit, 1.0); }, false},
        {"snr id", none, [](Effect& e) { e.setDouble(CtrlSnr, 1.0); }, false},
        {"id 15", none, [](Effect& e) { e.setInt(15, 1); }, false},
        {"sample rate, flag 0", none,
         [](Effect& e) { e.effect()->ops->OnSampleRateChanged(e.effect(), 22050, 0); }, false},
        {"sample rate, same", none,
         [](Effect& e) { e.effect()->ops->OnSampleRateChanged(e.effect(), 16000, 1); }, false},
        {"sample rate, new", none,
         [](Effect& e) { e.effect()->ops->OnSampleRateChanged(e.effect(), 22050, 1); }, true},
        {"block size, new", none,
         [](Effect& e) { e.effect()->ops->OnBlockSizeChanged(e.effect(), 4096, 1); }, false},
        {"reset", none, [](Effect& e) { e.reset(); }, false},
    };
    for (const RedesignCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        Effect e(host);
        ASSERT_NE(e.effect(), nullptr);
        c.setup(e);
        for (std::int32_t k = 0; k < 2 * e->fftLength; ++k) e->steeringFilters[0][k] = MARK;
        c.op(e);
        EXPECT_EQ(filterState(*e), c.redesigns ? FilterState::Designed : FilterState::Untouched);
    }
}

TEST(ParameterReconfiguration, MicCountRebuildsMicBuffersAndKeepsFraming) {
    FakeHost host;
    Effect e(host);
    e->frameFill = 100;
    e->frameIndex = 1;
    e->frameBuffers[0][10] = 5;
    e->micSpectra[3][7] = 5;
    e->outputBuffer[3] = 2;
    e->scratch[0] = 3;
    for (const std::int32_t value : {6, 600, 600}) {
        SCOPED_TRACE(value);
        e->frameBuffers[0][10] = 5;
        e.setInt(CtrlNumMic, value);
        const std::int32_t m = value == 6 ? 6 : 500;
        ASSERT_EQ(e->numMics, m);
        EXPECT_EQ(e->doaPinIndex, m);
        for (std::int32_t i = 0; i < m; ++i) {
            // Reading every element lets the sanitizer check each buffer's size.
            EXPECT_EQ(sumOfSquares(e->frameBuffers[i], 2 * e->fftLength), 0.0);
            EXPECT_EQ(sumOfSquares(e->micSpectra[i], 2 * e->fftLength), 0.0);
            EXPECT_GT(sumOfSquares(e->steeringFilters[i], 2 * e->fftLength), 0.0)
                << "designed after the rebuild";
        }
    }
    EXPECT_EQ(e->frameFill, 100);
    EXPECT_EQ(e->frameIndex, 1);
    EXPECT_EQ(e->outputBuffer[3], 2.0);
    EXPECT_EQ(e->scratch[0], 3.0);
}

TEST(ParameterReconfiguration, FrameLengthRebuildsEverythingAndRestartsFraming) {
    struct Case {
        std::int32_t value;
        std::int32_t n;
        std::int32_t format;
    };
    const Case cases[] = {{1000, 1024, 1}, {17, 32, 1}, {5, 16, 2}, {10000, 8192, 1}, {4096, 4096, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        FakeHost host;
        host.sampleFormat = c.format;
        Effect e(host);
        e->frameFill = 100;
        e->frameIndex = 1;
        e->outputBuffer[3] = 2;
        e->frameBuffers[1][9] = 4;
        e->energyFloor = 12;
        e->snrDb = 3;
        e.setInt(CtrlFftLength, c.value);
        ASSERT_EQ(e->fftLength, c.n);
        EXPECT_EQ(e->framesPerBlock, host.blockSize / c.n);
        EXPECT_EQ(e->frameFill, 0);
        EXPECT_EQ(e->blockPos, 0);
        EXPECT_EQ(e->frameIndex, 0);
        const double floor = 2.0 * e->fullScale * e->fullScale * c.n;
        EXPECT_EQ(e->energyFloor, floor);
        EXPECT_EQ(e->energyFloorMin, floor * 0.015625);
        EXPECT_EQ(e->snrDb, 3.0) << "the estimates other than the floor go on";
        EXPECT_EQ(sumOfSquares(e->outputBuffer, c.n), 0.0);
        EXPECT_EQ(sumOfSquares(e->scratch, 2 * c.n), 0.0);
        for (std::int32_t i = 0; i < e->numMics; ++i) {
            EXPECT_EQ(sumOfSquares(e->frameBuffers[i], 2 * c.n), 0.0);
            EXPECT_GT(sumOfSquares(e->steeringFilters[i], 2 * c.n), 0.0);
        }
        const auto order = static_cast<std::int32_t>(std::lround(std::log2(2.0 * c.n)));
        EXPECT_EQ(e->fftSpec2N->order, order);
        EXPECT_EQ(e->fftSpecN->order, order - 1);
    }
}

// The activity decision weighs the previous and the current frame of
// microphone 0. Whatever clears the frame buffers in between (a restart, new
// buffers for another microphone count or frame length) leaves only the
// current frame to count: a loud frame after it is not active on its own,
// and the next one, with two loud halves, is.
TEST(ParameterReconfiguration, ActivityCountsOnlyTheFramesTheBuffersHold) {
    struct Case {
        const char* what;
        std::function<void(Effect&)> op;
        bool clears;
    };
    const Case cases[] = {
        {"nothing in between", [](Effect&) {}, false},
        {"Reset", [](Effect& e) { e.reset(); }, true},
        {"another microphone count", [](Effect& e) { e.setInt(CtrlNumMic, e->numMics + 2); }, true},
        {"another frame length and back",
         [](Effect& e) {
             e.setInt(CtrlFftLength, 512);
             e.setInt(CtrlFftLength, 1024);
         },
         true},
    };
    // N samples of this magnitude hold 3.125 times the starting floor, 2N
    // samples 6.25 times: active only with both halves loud.
    const double level = 2.5 * 1024.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        host.blockSize = 1024;
        Effect e(host);
        e.setInt(CtrlFftLength, 1024);
        ASSERT_EQ(e->framesPerBlock, 1);
        const auto loudFrame = [&e, level] {
            Block block(*e);
            for (std::int32_t k = 0; k < 1024; ++k) block.mic(0)[k] = k % 2 == 0 ? level : -level;
            block.process(e.effect());
        };
        loudFrame();
        EXPECT_EQ(e->speechActive, 0);
        c.op(e);
        loudFrame();
        EXPECT_EQ(e->speechActive, c.clears ? 0 : 1);
        loudFrame();
        EXPECT_EQ(e->speechActive, 1);
    }
}

TEST(ParameterReconfiguration, UserDoaAndMirrorFlags) {
    FakeHost host;
    Effect e(host);
    e.setDouble(CtrlUserDoa, 30);
    EXPECT_EQ(e->userDoa, 0.0) << "ignored while the switch is off";
    e.setByte(CtrlUserDoaSwitch, 1);
    EXPECT_EQ(e->userDoaControlOn, 1);
    e.setDouble(CtrlUserDoa, 45);
    EXPECT_EQ(e->currentDoa, 45 * PI / 180);
    e.setDouble(CtrlUserDoa, -INF);
    EXPECT_EQ(e->userDoa, -90.0);
    EXPECT_EQ(e->currentDoa, -90 * PI / 180);
    e->currentDoa = 0.3;  // as Process would leave it
    e.setByte(CtrlUserDoaSwitch, 0);
    EXPECT_EQ(e->currentDoa, -90 * PI / 180) << "switching off moves to the user direction";
    EXPECT_EQ(e->userDoaControlOn, 0);
    e.setByte(CtrlUserDoaSwitch, 7);
    EXPECT_EQ(e->userDoaEnabled, 7);
    EXPECT_EQ(e->userDoaControlOn, 0) << "only 1 enables the control";

    e.setInt(CtrlField, 9);
    EXPECT_EQ(e->fieldModel, 1);
    EXPECT_EQ(e->nearFieldControlOn, 1);
    e.setInt(CtrlField, -9);
    EXPECT_EQ(e->fieldModel, 0);
    EXPECT_EQ(e->nearFieldControlOn, 0);
}

// ---------------------------------------------------------------------------
// Random run

using testdice::Dice;
using testdice::randomDouble;

void randomControl(Dice& dice, Effect& e) {
    static constexpr ControlId ids[] = {0, 1, 2, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12, 12, 13, 16,
                                        3, 4, 14, 15, 17, -1};
    const ControlId id = dice.pick(ids);
    switch (id) {
        case CtrlNumMic: {
            static constexpr std::int32_t values[] = {1, 2, 3, 4, 5, 7, 8, 0, -3, 2, 3, 6};
            // 500 microphones are slow to process; a run visits them rarely.
            e.setInt(id, dice.chance(3) ? (dice.chance(50) ? 500 : 600) : dice.pick(values));
            return;
        }
        case CtrlFftLength: {
            static constexpr std::int32_t values[] = {16, 17, 5, 64, 100, 128, 256, 1000,
                                                      1024, 511, 2048, -4, 33, 512};
            e.setInt(id, dice.chance(2) ? 10000 : dice.pick(values));
            return;
        }
        case CtrlInputStructure:
        case CtrlUserDoaSwitch: {
            static constexpr std::uint8_t values[] = {0, 1, 1, 0, 2, 255};
            e.setByte(id, dice.pick(values));
            return;
        }
        case CtrlFrequencyAmplitude:
        case CtrlField:
        case CtrlCurrentSource:
        case 15:
        case 17:
        case -1: {
            static constexpr std::int32_t values[] = {0, 1, 2, 3, 4, 5, -1, 1000};
            e.setInt(id, dice.pick(values));
            return;
        }
        case CtrlMicDistance: e.setDouble(id, randomDouble(dice, 0.0, 0.2)); return;
        case CtrlUserDoa: e.setDouble(id, randomDouble(dice, -90, 90)); return;
        case CtrlReservedLevel: e.setDouble(id, randomDouble(dice, 0, 1)); return;
        case CtrlDeltaDoa: e.setDouble(id, randomDouble(dice, 0.1, 90)); return;
        case CtrlSourceDistance: e.setDouble(id, randomDouble(dice, 0.01, 3)); return;
        case CtrlUpdate: e.update(); return;
        default: e.setDouble(id, randomDouble(dice, -1, 1)); return;
    }
}

bool isPowerOfTwo(std::int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

void expectFinite(const double* v, std::int32_t n, const char* what) {
    for (std::int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) {
            ADD_FAILURE() << what << " element " << i << " is " << v[i];
            return;
        }
    }
}

void checkInvariants(const PlugIn& p) {
    ASSERT_GE(p.numMics, MIN_MICS);
    ASSERT_LE(p.numMics, MAX_MICS);
    ASSERT_TRUE(isPowerOfTwo(p.fftLength)) << p.fftLength;
    ASSERT_GE(p.fftLength, MIN_FFT_LENGTH);
    ASSERT_LE(p.fftLength, MAX_FFT_LENGTH);
    const std::int32_t n = p.fftLength;
    EXPECT_EQ(p.framesPerBlock, p.blockSize / n);
    EXPECT_EQ(p.blockPos, 0);
    EXPECT_GE(p.frameFill, 0);
    EXPECT_LT(p.frameFill, n);
    EXPECT_GE(p.frameIndex, 0);
    EXPECT_LT(p.frameIndex, std::max(p.framesPerBlock, 1));
    EXPECT_EQ(p.doaPinIndex, p.inputStructure == 1 ? 1 : p.numMics);
    EXPECT_EQ(p.spacingLimit, 687.4 / p.sampleRate);

    EXPECT_GE(p.micDistance, 0.0);
    EXPECT_LE(p.micDistance, 100.0);
    EXPECT_GE(p.userDoa, -90.0);
    EXPECT_LE(p.userDoa, 90.0);
    EXPECT_GE(p.deltaDoa, 0.1);
    EXPECT_LE(p.deltaDoa, 90.0);
    EXPECT_GE(p.sourceDistance, 0.01);
    EXPECT_LE(p.sourceDistance, 3.0);
    EXPECT_GE(p.reservedLevel, 0.0);
    EXPECT_LE(p.reservedLevel, 1.0);
    EXPECT_TRUE(p.amplitudeProfile == 0 || p.amplitudeProfile == 1);
    EXPECT_TRUE(p.fieldModel == 0 || p.fieldModel == 1);
    EXPECT_GE(p.currentSource, 1);
    EXPECT_LE(p.currentSource, DOA_SOURCES);
    EXPECT_EQ(p.nearFieldControlOn, p.fieldModel == 1 ? 1 : 0);
    EXPECT_EQ(p.userDoaControlOn, p.userDoaEnabled == 1 ? 1 : 0);
    if (p.userDoaEnabled != 0) {
        EXPECT_EQ(p.currentDoa, p.userDoa * PI / 180);
    }

    const double floor = p.fullScale * p.fullScale * 2.0 * n;
    EXPECT_EQ(p.energyFloorMin, floor * 0.015625);
    EXPECT_GE(p.energyFloor, p.energyFloorMin);

    ASSERT_NE(p.outputBuffer, nullptr);
    ASSERT_NE(p.scratch, nullptr);
    ASSERT_NE(p.fftSpec2N, nullptr);
    ASSERT_NE(p.fftSpecN, nullptr);
    const auto order = static_cast<std::int32_t>(std::lround(std::log2(2.0 * n)));
    EXPECT_EQ(p.fftSpec2N->order, order);
    EXPECT_EQ(p.fftSpecN->order, order - 1);
    ASSERT_NE(p.frameBuffers, nullptr);
    ASSERT_NE(p.micSpectra, nullptr);
    ASSERT_NE(p.steeringFilters, nullptr);
    for (std::int32_t i = 0; i < p.numMics; ++i) {
        ASSERT_NE(p.frameBuffers[i], nullptr);
        ASSERT_NE(p.micSpectra[i], nullptr);
        ASSERT_NE(p.steeringFilters[i], nullptr);
        // Every element is read, so a buffer of the wrong size shows under
        // the sanitizer.
        expectFinite(p.frameBuffers[i], 2 * n, "frame buffer");
        expectFinite(p.steeringFilters[i], 2 * n, "steering filter");
        expectFinite(p.micSpectra[i], 2 * n, "spectrum");
    }
    expectFinite(p.outputBuffer, n, "output buffer");
    expectFinite(p.scratch, 2 * n, "scratch");
}

void fillBlock(Dice& dice, Block& block, const PlugIn& p, bool withDoa) {
    // Quiet and loud blocks, so that frames are judged inactive and active
    // and the SNR estimate moves.
    const double level = dice.chance(50) ? 30.0 : 3000.0;
    for (std::int32_t i = 0; i < p.numMics; ++i) {
        double* x = block.mic(static_cast<std::size_t>(i));
        for (std::int32_t t = 0; t < p.blockSize; ++t) x[t] = dice.uniform(-level, level);
    }
    block.doaAbsent(!withDoa);
    // Rows that sometimes repeat the previous one, so that frames both keep
    // and change the direction.
    std::vector<double>& doa = block.doa();
    for (std::size_t k = 0; k < doa.size(); ++k) {
        doa[k] = (k >= DOA_SOURCES && dice.chance(40)) ? doa[k - DOA_SOURCES]
                                                       : std::round(dice.uniform(-90, 90));
    }
}

void expectSameSettings(Effect& a, Effect& b) {
    for (const ControlId id : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16}) {
        unsigned char x[8] = {}, y[8] = {};
        EXPECT_EQ(a.effect()->ops->GetParameter(a.effect(), id, x), 1);
        EXPECT_EQ(b.effect()->ops->GetParameter(b.effect(), id, y), 1);
        EXPECT_EQ(std::memcmp(x, y, sizeof x), 0) << "control " << id;
    }
}

TEST(ParameterRandomRun, StaysConsistentAndMatchesAFreshInstance) {
    Dice dice(20240611u);
    FakeHost hostA;
    hostA.blockSize = 1024;
    Effect a(hostA);
    ASSERT_NE(a.effect(), nullptr);

    constexpr int STEPS = 700;
    for (int step = 0; step < STEPS; ++step) {
        SCOPED_TRACE(step);
        const std::uint32_t roll = dice.below(100);
        if (roll < 35) {
            Block block(*a);
            fillBlock(dice, block, *a, !dice.chance(15));
            block.process(a.effect());
            for (const double y : block.output()) {
                ASSERT_TRUE(std::isfinite(y));
            }
        } else if (roll < 38) {
            a.reset();
        } else if (roll < 40) {
            static constexpr std::int32_t rates[] = {8000, 16000, 44100, 48000};
            a.effect()->ops->OnSampleRateChanged(a.effect(), dice.pick(rates), dice.chance(70));
        } else {
            randomControl(dice, a);
        }
        checkInvariants(*a);
        if (::testing::Test::HasFatalFailure()) return;
    }

    // A fresh instance told the same settings. The order matters where a
    // guard does: the user direction is taken only while the switch is 1, the
    // source distance only under the near field.
    FakeHost hostB = hostA;
    hostB.calls.clear();
    hostB.sampleRate = 16000;
    Effect b(hostB);
    b.effect()->ops->OnSampleRateChanged(b.effect(), a->sampleRate, 1);
    b.setInt(CtrlNumMic, a->numMics);
    b.setByte(CtrlInputStructure, a->inputStructure);
    b.setDouble(CtrlMicDistance, a->micDistance);
    b.setInt(CtrlFftLength, a->fftLength);
    b.setInt(CtrlFrequencyAmplitude, a->amplitudeProfile);
    b.setDouble(CtrlDeltaDoa, a->deltaDoa);
    b.setDouble(CtrlReservedLevel, a->reservedLevel);
    b.setInt(CtrlCurrentSource, a->currentSource);
    b.setInt(CtrlField, 1);
    b.setDouble(CtrlSourceDistance, a->sourceDistance);
    b.setInt(CtrlField, a->fieldModel);
    b.setByte(CtrlUserDoaSwitch, 1);
    b.setDouble(CtrlUserDoa, a->userDoa);
    b.setByte(CtrlUserDoaSwitch, a->userDoaEnabled);

    const bool aHadDoa = a->doaInputPresent != 0;
    for (Effect* e : {&a, &b}) {
        e->reset();
        e->update();
    }
    expectSameSettings(a, b);
    EXPECT_EQ(a->currentDoa, b->currentDoa);
    // Reset leaves the DOA input's presence as the last frame found it; a
    // fresh instance starts with it present. Only the direction display can
    // differ, until the next frame that reads the DOA input.
    EXPECT_EQ(b->doaInputPresent, 1);
    EXPECT_EQ(a->doaInputPresent, aHadDoa ? 1 : 0);

    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        Block blockA(*a), blockB(*b);
        Dice same(1000u + static_cast<std::uint32_t>(k));
        Dice same2(1000u + static_cast<std::uint32_t>(k));
        const bool withDoa = k % 5 != 4;
        fillBlock(same, blockA, *a, withDoa);
        fillBlock(same2, blockB, *b, withDoa);
        blockA.process(a.effect());
        blockB.process(b.effect());
        ASSERT_EQ(blockA.output().size(), blockB.output().size());
        EXPECT_EQ(std::memcmp(blockA.output().data(), blockB.output().data(),
                              blockA.output().size() * sizeof(double)),
                  0);
    }
    expectSameSettings(a, b);
    EXPECT_EQ(a->currentDoa, b->currentDoa);
    EXPECT_EQ(a->energyFloor, b->energyFloor);
}

}  // namespace
