// Parameter access seen from inside the instance: which operations redesign
// the steering filters, what the reconfigurations do to the engine's buffers,
// framing and estimates, and a long random run of control changes and blocks
// that keeps the host-interface state and the engine consistent and ends up
// where a fresh instance with the same settings is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "beamformer/plugin.h"
#include "dsp/fft.h"
#include "host/effect_base.h"
#include "tests/support/dice.h"

namespace {

using testdice::Dice;
using testdice::randomDouble;

// The tests use NaN for values a control must refuse, and infinity for values it must pull back to
// its nearest limit.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// A host that answers the stream queries, keeps the codes it was sent and
// the sizes it was last told for each pin.
struct FakeHost {
    // Two default frames of 1024 samples per block, so there are two DOA rows per block unless a
    // test changes this.
    std::int32_t blockSize = 2048;
    std::int32_t sampleRate = 16000;
    std::int32_t sampleFormat = 1;
    // One callback request. The last two fields are filled in only for a control state request;
    // others leave them at 0 and -1.
    struct Call {
        std::int32_t code;
        HostArg a;
        std::uint8_t enabled;  // of a control state request
        ControlId id;          // of a control state request
    };
    std::vector<Call> calls;
    struct Sizes {
        std::int32_t primary;
        std::int32_t secondary;
    };
    // Keyed by pin index. A later report replaces the earlier one, and a missing key means that
    // the host has not been told about that pin.
    std::map<HostArg, Sizes> pinSizes;
};

std::int32_t ZK_STDCALL fakeCallback(ZKEffect* effect, std::int32_t code, HostArg a, HostArg b) {
    auto* host = reinterpret_cast<FakeHost*>(effect->hostContext);
    // -1 marks a request that carries no control id, since 0 is a real one.
    FakeHost::Call call{code, a, 0, -1};
    // For this code b is the address of a record. Its fields are copied here, so nothing depends
    // on how long the caller keeps the record.
    if (code == HOST_SET_CONTROL_STATE && b != 0) {
        const auto* state = reinterpret_cast<const ControlState*>(b);
        call.enabled = state->enabled;
        call.id = state->id;
    }
    if (code == HOST_SET_PIN_INFO && b != 0) {
        const auto* info = reinterpret_cast<const PinInfo*>(b);
        // Only the latest sizes are kept, which lets checkInvariants compare them with the current
        // layout after each step.
        host->pinSizes[a] = {info->primarySize, info->secondarySize};
    }
    host->calls.push_back(call);
    if (code == HOST_GET_STREAM_INFO) return a == 0 ? host->blockSize : host->sampleRate;
    if (code == HOST_GET_SAMPLE_FORMAT) return host->sampleFormat;
    return 0;
}

// Owns one instance and destroys it, object included, at the end of its scope. The FakeHost must
// be declared first, so that it is destroyed later and the callback still has a valid context
// while Destroy runs. Copying is disabled because two owners would destroy the same instance.
class Effect {
public:
    explicit Effect(FakeHost& host)
        : effect_(createEffect(fakeCallback, reinterpret_cast<std::uintptr_t>(&host), 0)) {}
    ~Effect() {
        if (effect_ != nullptr) effect_->ops->Destroy(effect_, 1);
    }
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // No null check is made here, so a test that doubts the construction looks at effect() first.
    PlugIn& operator*() const { return *asPlugIn(effect_); }
    PlugIn* operator->() const { return asPlugIn(effect_); }
    ZKEffect* effect() const { return effect_; }

    // Controls take the address of their value without any type information. The setter chosen
    // must therefore match what the control reads: a 32-bit integer, a double or a single byte.
    // Passing a byte to an integer control would make it read past the value.
    void setInt(ControlId id, std::int32_t v) { effect_->ops->SetParameter(effect_, id, &v, 0); }
    void setDouble(ControlId id, double v) { effect_->ops->SetParameter(effect_, id, &v, 0); }
    void setByte(ControlId id, std::uint8_t v) { effect_->ops->SetParameter(effect_, id, &v, 0); }
    void update() { setByte(CtrlUpdate, 1); }
    void reset() { effect_->ops->Reset(effect_); }
    void blockSizeChanged(std::int32_t size) { effect_->ops->OnBlockSizeChanged(effect_, size, 1); }

private:
    ZKEffect* effect_;
};

// Pin arrays for one Process call of whatever layout the instance has now.
class Block {
public:
    // Sizes everything from the instance's settings at this moment. After a change of microphone
    // count, input structure, block size or frame length a new Block is needed, because the old
    // one has the wrong number or length of pins.
    explicit Block(const PlugIn& p) {
        const std::int32_t numMics = p.engine.config().numMics;
        const bool serial = p.inputStructure == 1;
        // Serial input puts all microphones on one pin, one whole block after another. Four
        // microphones with 2048 samples each give one pin of 8192 values, while the parallel
        // layout gives four pins of 2048.
        const std::size_t micPins = serial ? 1 : static_cast<std::size_t>(numMics);
        const std::size_t pinValues =
            static_cast<std::size_t>(p.blockSize) * (serial ? static_cast<std::size_t>(numMics) : 1);
        data_.assign(micPins, std::vector<double>(pinValues, 0.0));
        // The DOA pin is last in both layouts and holds one row of DOA_SOURCES angles per frame of
        // the block.
        data_.emplace_back(static_cast<std::size_t>(p.framesPerBlock()) * DOA_SOURCES, 0.0);
        // Resized once, before any address is taken: inputs_ points at these records, and growing
        // the vector later would move them away.
        records_.resize(data_.size());
        for (std::size_t i = 0; i < data_.size(); ++i) {
            // With a block shorter than a frame there are no DOA rows, and the pin is then
            // presented as absent.
            records_[i].samples = data_[i].empty() ? nullptr : data_[i].data();
            inputs_.push_back(&records_[i]);
        }
        // Filled with -1 and not 0, so that output left unwritten can be told from silence.
        output_.assign(static_cast<std::size_t>(p.blockSize), -1.0);
        outputRecord_.samples = output_.data();
        // Points at a member of this very object, so a Block is meant to be used where it was
        // built and not copied.
        outputs_[0] = &outputRecord_;
        blockSize_ = static_cast<std::size_t>(p.blockSize);
        serial_ = serial;
    }

    // Start of microphone i's samples in either layout. In serial form with 2048 samples per
    // block, microphone 2 begins at element 4096.
    double* mic(std::size_t i) {
        return serial_ ? data_[0].data() + i * blockSize_ : data_[i].data();
    }
    std::vector<double>& doa() { return data_.back(); }
    // Only the pointer in the record is cleared. The pin entry and its angles stay, so calling
    // this with false brings the same rows back.
    void doaAbsent(bool absent) { records_.back().samples = absent ? nullptr : data_.back().data(); }
    const std::vector<double>& output() const { return output_; }

    // The fatal assertion returns from this function only. The random run asks HasFatalFailure()
    // to stop the whole test.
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

// Serves as a test for silence and for signal in one number. A NaN anywhere makes the sum NaN,
// which fails both the equality with 0 and the greater-than checks.
double sumOfSquares(const double* v, std::int32_t n) {
    double s = 0;
    for (std::int32_t i = 0; i < n; ++i) s += v[i] * v[i];
    return s;
}

// Processes `quiet` blocks of faint noise on every microphone, then `loud`
// blocks at full scale. Each quiet frame takes the floor a quarter of the way
// down; once it is below a twelfth of its start (nine frames) the loud frames
// are active and the SNR estimate moves. Any block leaves signal in the
// frames, the output and the scratch spectrum.
void drive(Effect& e, Dice& dice, int quiet, int loud) {
    // Levels scale with the sample format, so quiet and loud mean the same in relation to the
    // energy floor. With full scale 1024 the faint noise stays within ±1.024.
    const double fullScale = e->engine.config().scale.fullScale;
    for (int k = 0; k < quiet + loud; ++k) {
        // Built anew for each block, because the output and pin records belong to one Process
        // call.
        Block block(*e);
        const double level = (k < quiet ? 0.001 : 1.0) * fullScale;
        for (std::int32_t i = 0; i < e->engine.config().numMics; ++i) {
            double* x = block.mic(static_cast<std::size_t>(i));
            for (std::int32_t t = 0; t < e->blockSize; ++t) x[t] = dice.uniform(-level, level);
        }
        block.process(e.effect());
    }
}

// ---------------------------------------------------------------------------
// Which operations redesign

// Every microphone's filter.
using Filters = std::vector<std::vector<double>>;

// Returns copies, not pointers: a later design overwrites the engine's filters, and the test needs
// the earlier contents to compare with. The count and length come from the current settings, so
// sets from before and after a resize differ in shape as well.
Filters filters(const PlugIn& p) {
    const std::int32_t length = 2 * p.engine.config().frameLength;
    Filters f;
    for (std::int32_t mic = 0; mic < p.engine.config().numMics; ++mic)
        f.emplace_back(p.engine.filter(mic), p.engine.filter(mic) + length);
    return f;
}

// Recognises filters that were allocated again but not designed, which is otherwise easy to
// mistake for a changed design.
bool allZero(const Filters& f) {
    for (const auto& h : f)
        for (const double v : h)
            if (v != 0.0) return false;
    return true;
}

// What an operation left behind, found by comparing the filters before it, after it, and after a
// forced design. Other covers contents that match none of these.
enum class FilterState { Untouched, Zero, Designed, Other };

const char* nameOf(FilterState s) {
    switch (s) {
        case FilterState::Untouched: return "untouched";
        case FilterState::Zero: return "zero";
        case FilterState::Designed: return "designed";
        default: return "other";
    }
}

// setup brings a new instance into the state the case needs, op is the single operation under
// test, and redesigns is the expected outcome.
struct RedesignCase {
    const char* name;
    std::function<void(Effect&)> setup;
    std::function<void(Effect&)> op;
    bool redesigns;
};

// Before an operation the filters are left stale: the amplitude profile goes
// to constant, which the filters take only at their next design, so they
// still hold the sinc design (microphones 1 on differ between the two). After
// the operation, filters that are what a fresh design for the state it left
// gives, and not what was there before, were redesigned; a rebuilt but
// undesigned buffer would be all zero. The frequency amplitude case brings
// its own difference: the operation is that change.
TEST(ParameterRedesign, WhichOperationsRedesignTheFilters) {
    // Takes effect in the settings at once but in the filters only at the next design, which is
    // what makes a redesign visible.
    const auto stale = [](Effect& e) { e.setInt(CtrlFrequencyAmplitude, 0); };
    // Cases without special needs still have to start from stale filters, so this is the same
    // function under a name that reads better in the table.
    const auto none = stale;
    // The field is switched first and the profile last. Setting the field designs the filters, so
    // the other order would use up the staleness before the operation under test.
    const auto nearField = [stale](Effect& e) {
        e.setInt(CtrlField, 1);
        stale(e);
    };
    // The switch also triggers a design, so here too the profile change has to come afterwards.
    const auto userDoaOn = [stale](Effect& e) {
        e.setByte(CtrlUserDoaSwitch, 1);
        stale(e);
    };
    // The operation under test is itself the profile change, so the filters are left as
    // constructed.
    const auto fresh = [](Effect&) {};
    // A redesign does not depend on the value having been taken or having changed: repeating the
    // same count, setting the user direction while its switch is off, or the source distance under
    // the far field all expect one. A NaN, a null value or an id that cannot be set expects none.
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
        {"frequency amplitude", fresh,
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
        const Filters before = filters(*e);
        c.op(e);
        const Filters after = filters(*e);
        // Forces a design for whatever settings the operation left. This is the reference, and it
        // has to come after both snapshots because it overwrites the filters.
        e->redesign();
        const Filters designed = filters(*e);
        // If the stale filters already equalled the reference, Untouched and Designed could not be
        // told apart, so the test stops instead of passing for no reason.
        ASSERT_NE(before, designed) << "the case cannot tell a redesign from none";

        FilterState state = FilterState::Other;
        // Untouched is tried first, because filters that did not change are the answer whatever
        // else they may resemble.
        if (after == before)
            state = FilterState::Untouched;
        else if (allZero(after))
            state = FilterState::Zero;
        else if (after == designed)
            state = FilterState::Designed;
        EXPECT_STREQ(nameOf(state), nameOf(c.redesigns ? FilterState::Designed
                                                       : FilterState::Untouched));
    }
}

// ---------------------------------------------------------------------------
// Reconfigurations

TEST(ParameterReconfiguration, MicCountRebuildsMicBuffersAndKeepsFraming) {
    FakeHost host;
    // Two blocks of 2648 samples are five frame steps and 176 samples into
    // the next frame, at row 1 of two. Blocks of exactly two frames keep both
    // where they are after that.
    host.blockSize = 2648;
    Effect e(host);
    Dice dice(5u);
    drive(e, dice, 0, 2);
    // The position 176 samples into a frame survives this change, and from here each block adds
    // exactly two frames and brings fill and row back to the same values.
    e.blockSizeChanged(2048);
    const Beamformer& engine = e->engine;
    // 600 is above the maximum and becomes 500. The second 600 therefore asks for the count
    // already in use, and the buffers must still be rebuilt and cleared.
    for (const std::int32_t value : {6, 600, 600}) {
        SCOPED_TRACE(value);
        // Puts fresh signal into the buffers, which the previous round left at zero. Without it
        // the checks for zero after the change could not fail.
        drive(e, dice, 0, 1);
        const std::int32_t n = engine.config().frameLength;
        const std::int32_t fill = engine.frameFill();
        const std::int32_t index = engine.frameIndex();
        // Both positions must differ from 0, or a restart of the framing would look the same as
        // keeping it.
        ASSERT_NE(fill, 0);
        ASSERT_NE(index, 0);
        ASSERT_GT(sumOfSquares(engine.frame(0), 2 * n), 0.0);
        // Raw addresses are kept on purpose, to show later that these buffers were not allocated
        // again. Their contents are copied separately.
        const double* output = engine.output();
        const double* scratch = engine.frameBuffers().scratch();
        const std::vector<double> outputBefore(output, output + n);
        const std::vector<double> scratchBefore(scratch, scratch + 2 * n);
        ASSERT_GT(sumOfSquares(output, n), 0.0);
        ASSERT_GT(sumOfSquares(scratch, 2 * n), 0.0);

        e.setInt(CtrlNumMic, value);
        // The count after limiting: 6 is taken as it is, 600 ends at 500.
        const std::int32_t m = value == 6 ? 6 : 500;
        ASSERT_EQ(engine.config().numMics, m);
        // Input is parallel here, so the DOA pin moves with the number of microphones.
        EXPECT_EQ(e->doaPinIndex, m);
        for (std::int32_t i = 0; i < m; ++i) {
            // Reading every element lets the sanitizer check each buffer's size.
            EXPECT_EQ(sumOfSquares(engine.frame(i), 2 * n), 0.0);
            EXPECT_GT(sumOfSquares(engine.filter(i), 2 * n), 0.0) << "designed after the rebuild";
        }
        EXPECT_EQ(engine.frameFill(), fill);
        EXPECT_EQ(engine.frameIndex(), index);
        // What the frame length sizes stays, in place and as it was.
        EXPECT_EQ(engine.output(), output);
        EXPECT_EQ(engine.frameBuffers().scratch(), scratch);
        EXPECT_EQ(std::vector<double>(output, output + n), outputBefore);
        EXPECT_EQ(std::vector<double>(scratch, scratch + 2 * n), scratchBefore);
    }
}

TEST(ParameterReconfiguration, FrameLengthRebuildsEverythingAndRestartsFraming) {
    struct Case {
        std::int32_t value;
        std::int32_t n;
        std::int32_t format;
    };
    // Lengths are rounded up to a power of two and kept between 16 and 8192: 1000 becomes 1024, 17
    // becomes 32, 5 becomes 16, and 10000 stops at 8192. The first case lands on the length
    // already in use and still has to rebuild everything.
    const Case cases[] = {{1000, 1024, 1}, {17, 32, 1}, {5, 16, 2}, {10000, 8192, 1}, {4096, 4096, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        FakeHost host;
        host.sampleFormat = c.format;
        // Nine blocks of 2648 samples end 280 samples into a frame, at row 1.
        host.blockSize = 2648;
        Effect e(host);
        Dice dice(11u);
        // Six quiet blocks of 2648 samples complete 15 frames, more than the nine needed to bring
        // the floor low enough, so the three loud blocks then move the SNR estimate.
        drive(e, dice, 6, 3);
        const Beamformer& engine = e->engine;
        const FrameEstimates& est = engine.estimates();
        const double fullScale = engine.config().scale.fullScale;
        ASSERT_NE(engine.frameFill(), 0);
        ASSERT_NE(engine.frameIndex(), 0);
        // 2 * fullScale² * 1024 is the floor at construction. It has to have moved, otherwise the
        // restart checked below would be invisible.
        ASSERT_NE(est.energyFloor(), 2.0 * fullScale * fullScale * 1024);
        ASSERT_NE(est.snrDb(), 0.0);
        ASSERT_GT(sumOfSquares(engine.output(), 1024), 0.0);
        ASSERT_GT(sumOfSquares(engine.frame(1), 2048), 0.0);
        // Copied because est refers to the live estimates, which the frame length change works on.
        const double snrDb = est.snrDb();
        const double signalPower = est.signalPower();
        const double noisePower = est.noisePower();

        e.setInt(CtrlFftLength, c.value);
        ASSERT_EQ(engine.config().frameLength, c.n);
        // The host learns the DOA pin's new size.
        ASSERT_EQ(host.pinSizes.count(e->doaPinIndex), 1u);
        // The division drops its remainder before the multiplication: a block of 2648 has 82 rows
        // at length 32, 2 rows at 1024, and none at 8192, where the reported size is 0.
        EXPECT_EQ(host.pinSizes[e->doaPinIndex].primary, host.blockSize / c.n * DOA_SOURCES);
        EXPECT_EQ(engine.frameFill(), 0);
        EXPECT_EQ(engine.frameIndex(), 0);
        // The floor grows with the frame length. With full scale 1024 and length 32 it is
        // 67108864, and its minimum, a 64th, is 1048576.
        const double floor = 2.0 * fullScale * fullScale * c.n;
        EXPECT_EQ(est.energyFloor(), floor);
        EXPECT_EQ(est.energyFloorMin(), floor * 0.015625);
        EXPECT_EQ(est.snrDb(), snrDb) << "the estimates other than the floor go on";
        EXPECT_EQ(est.signalPower(), signalPower);
        EXPECT_EQ(est.noisePower(), noisePower);
        EXPECT_EQ(engine.frameBuffers().length(), c.n);
        EXPECT_EQ(sumOfSquares(engine.output(), c.n), 0.0);
        EXPECT_EQ(sumOfSquares(engine.frameBuffers().scratch(), 2 * c.n), 0.0);
        for (std::int32_t i = 0; i < engine.config().numMics; ++i) {
            EXPECT_EQ(sumOfSquares(engine.frame(i), 2 * c.n), 0.0);
            EXPECT_GT(sumOfSquares(engine.filter(i), 2 * c.n), 0.0);
        }
        // Order of the transform over two frame lengths: 6 for length 32, 14 for 8192. Rounding
        // removes any error the logarithm leaves, and the design transform, over one frame length,
        // is one order lower.
        const auto order = static_cast<std::int32_t>(std::lround(std::log2(2.0 * c.n)));
        EXPECT_EQ(engine.frameBuffers().frameTransform().spec()->order, order);
        EXPECT_EQ(engine.frameBuffers().designTransform().spec()->order, order - 1);
    }
}

// The activity decision weighs the previous and the current frame of
// microphone 0. Whatever clears the frame buffers in between (a restart, new
// buffers for another microphone count or frame length) leaves only the
// current frame to count: a loud frame after it is not active on its own,
// and the next one, with two loud halves, is.
TEST(ParameterReconfiguration, ActivityCountsOnlyTheFramesTheBuffersHold) {
    // clears says whether the operation empties the frame buffers, and with that whether the next
    // loud frame stands alone.
    struct Case {
        const char* what;
        std::function<void(Effect&)> op;
        bool clears;
    };
    const Case cases[] = {
        {"nothing in between", [](Effect&) {}, false},
        {"Reset", [](Effect& e) { e.reset(); }, true},
        {"another microphone count",
         [](Effect& e) { e.setInt(CtrlNumMic, e->engine.config().numMics + 2); }, true},
        {"another frame length and back",
         [](Effect& e) {
             // Two rebuilds that end at the original length, so the frame size and the starting
             // floor are the same as before and only the lost signal can change the decision.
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
        // One block must be exactly one frame, so that each call of loudFrame() yields one
        // activity decision.
        ASSERT_EQ(e->framesPerBlock(), 1);
        // The sign alternates while the magnitude stays fixed, so the energy is exact and does not
        // depend on random draws. Only microphone 0 gets signal, as it is the one the decision
        // looks at.
        const auto loudFrame = [&e, level] {
            Block block(*e);
            for (std::int32_t k = 0; k < 1024; ++k) block.mic(0)[k] = k % 2 == 0 ? level : -level;
            block.process(e.effect());
        };
        loudFrame();
        // The previous half still holds the zeros from construction, so the first loud frame
        // counts 3.125 and stays below the threshold.
        EXPECT_FALSE(e->engine.estimates().active());
        c.op(e);
        loudFrame();
        // Without clearing, both halves are now loud and reach 6.25. After clearing, the frame is
        // in the same position as the very first one.
        EXPECT_EQ(e->engine.estimates().active(), !c.clears);
        // One more loud frame makes both halves loud in every case, which shows that the operation
        // delayed the decision and did not switch it off.
        loudFrame();
        EXPECT_TRUE(e->engine.estimates().active());
    }
}

TEST(ParameterReconfiguration, UserDoaAndMirrorFlags) {
    FakeHost host;
    Effect e(host);
    const Beamformer& engine = e->engine;
    e.setDouble(CtrlUserDoa, 30);
    EXPECT_EQ(e->userDoa, 0.0) << "ignored while the switch is off";
    e.setByte(CtrlUserDoaSwitch, 1);
    EXPECT_EQ(e->userDoaControlOn, 1);
    EXPECT_EQ(engine.directionSource(), DirectionSource::Fixed);
    e.setDouble(CtrlUserDoa, 45);
    // The control takes degrees and the engine holds radians. The conversion is written in the
    // same order here, so the comparison can be exact.
    EXPECT_EQ(engine.direction(), 45 * PI / 180);
    // Infinity is limited to the end of the range, whereas a NaN is refused altogether.
    e.setDouble(CtrlUserDoa, -INF);
    EXPECT_EQ(e->userDoa, -90.0);
    EXPECT_EQ(engine.direction(), -90 * PI / 180);
    e->engine.steer(0.3);  // a direction other than the user's
    e.setByte(CtrlUserDoaSwitch, 0);
    EXPECT_EQ(engine.direction(), -90 * PI / 180) << "switching off moves to the user direction";
    EXPECT_EQ(e->userDoaControlOn, 0);
    EXPECT_EQ(engine.directionSource(), DirectionSource::Table);
    // The byte is stored as given. Zero or not decides whether the direction is held, but only the
    // exact value 1 enables the direction control, so 7 separates the two rules.
    e.setByte(CtrlUserDoaSwitch, 7);
    EXPECT_EQ(e->userDoaEnabled, 7);
    EXPECT_EQ(e->userDoaControlOn, 0) << "only 1 enables the control";
    EXPECT_EQ(engine.directionSource(), DirectionSource::Fixed) << "7 holds the direction";

    // Numbers outside the choices end at the nearest one, 9 at near and -9 at far, and the flag
    // for the near field control follows the result.
    e.setInt(CtrlField, 9);
    EXPECT_EQ(engine.config().field, FieldModel::Near);
    EXPECT_EQ(e->nearFieldControlOn, 1);
    e.setInt(CtrlField, -9);
    EXPECT_EQ(engine.config().field, FieldModel::Far);
    EXPECT_EQ(e->nearFieldControlOn, 0);
}

// ---------------------------------------------------------------------------
// Random run

void randomControl(Dice& dice, Effect& e) {
    // An id listed twice is drawn twice as often. The second row adds ids that are read-only,
    // unused or outside the range, which must leave the state consistent as well.
    static constexpr ControlId ids[] = {0, 1, 2, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12, 12, 13, 16,
                                        3, 4, 14, 15, 17, -1};
    const ControlId id = dice.pick(ids);
    // Each group passes a value of the type its control reads. Ids without a case of their own are
    // given a double, the largest of the three types, so there are enough bytes whatever is read.
    switch (id) {
        case CtrlNumMic: {
            static constexpr std::int32_t values[] = {1, 2, 3, 4, 5, 7, 8, 0, -3, 2, 3, 6};
            // 500 microphones are slow to process; a run visits them rarely.
            e.setInt(id, dice.chance(3) ? (dice.chance(50) ? 500 : 600) : dice.pick(values));
            return;
        }
        case CtrlFftLength: {
            // Mixes powers of two with lengths that need rounding and with values below the
            // minimum, such as 5 and -4. The longest length is drawn separately because its blocks
            // and designs cost the most.
            static constexpr std::int32_t values[] = {16, 17, 5, 64, 100, 128, 256, 1000,
                                                      1024, 511, 2048, -4, 33, 512};
            e.setInt(id, dice.chance(2) ? 10000 : dice.pick(values));
            return;
        }
        case CtrlInputStructure:
        case CtrlUserDoaSwitch: {
            // 2 and 255 are neither off nor exactly 1, the values for which holding the direction
            // and enabling its control differ.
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

// Subtracting 1 flips the lowest set bit and all bits below it, so the and is 0 only when a single
// bit is set: 1024 & 1023 is 0, while 1000 & 999 is 992. The test for v > 0 comes first to keep
// out zero and negative numbers.
bool isPowerOfTwo(std::int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Stops at the first bad element, so that a buffer full of NaN gives one message and not
// thousands. The failure is not fatal, and the other buffers are still examined.
void expectFinite(const double* v, std::int32_t n, const char* what) {
    for (std::int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) {
            ADD_FAILURE() << what << " element " << i << " is " << v[i];
            return;
        }
    }
}

// Relations that must hold after any operation, whatever came before. The fatal checks come first,
// because later lines divide by the frame length and index by the microphone count.
void checkInvariants(Effect& e, const FakeHost& host) {
    const PlugIn& p = *e;
    const Beamformer& engine = p.engine;
    const BeamformerConfig& config = engine.config();
    ASSERT_TRUE(engine.configured());
    ASSERT_GE(config.numMics, MIN_MICS);
    ASSERT_LE(config.numMics, MAX_MICS);
    ASSERT_TRUE(isPowerOfTwo(config.frameLength)) << config.frameLength;
    ASSERT_GE(config.frameLength, MIN_FRAME_LENGTH);
    ASSERT_LE(config.frameLength, MAX_FRAME_LENGTH);
    const std::int32_t n = config.frameLength;
    // Once the host has been told about the DOA pin, it holds one row per
    // frame of a block.
    const auto told = host.pinSizes.find(p.doaPinIndex);
    // Absent until the first report, so a run that has not yet changed the layout has nothing to
    // compare here.
    if (told != host.pinSizes.end()) {
        EXPECT_EQ(told->second.primary, p.blockSize / n * DOA_SOURCES);
        EXPECT_EQ(told->second.secondary, p.blockSize / n * DOA_SOURCES);
    }
    EXPECT_GE(engine.frameFill(), 0);
    EXPECT_LT(engine.frameFill(), n);
    EXPECT_GE(engine.frameIndex(), 0);
    // A block shorter than a frame has no rows at all. The lower bound of 1 then leaves 0 as the
    // only allowed index.
    EXPECT_LT(engine.frameIndex(), std::max(p.framesPerBlock(), 1));
    // Serial input uses pin 0 for all microphones, which puts the DOA pin at 1 whatever their
    // number.
    EXPECT_EQ(p.doaPinIndex, p.inputStructure == 1 ? 1 : config.numMics);
    double limit = 0;
    EXPECT_EQ(e.effect()->ops->GetParameter(e.effect(), CtrlSpacingLimit, &limit), 1);
    EXPECT_EQ(limit, 687.4 / config.sampleRate);

    EXPECT_GE(config.micSpacing, 0.0);
    EXPECT_LE(config.micSpacing, 100.0);
    EXPECT_GE(p.userDoa, -90.0);
    EXPECT_LE(p.userDoa, 90.0);
    EXPECT_GE(config.deltaDoa, 0.1);
    EXPECT_LE(config.deltaDoa, 90.0);
    EXPECT_GE(config.sourceDistance, 0.01);
    EXPECT_LE(config.sourceDistance, 3.0);
    EXPECT_GE(p.reservedLevel, 0.0);
    EXPECT_LE(p.reservedLevel, 1.0);
    EXPECT_TRUE(config.profile == AmplitudeProfile::Constant ||
                config.profile == AmplitudeProfile::Sinc);
    EXPECT_TRUE(config.field == FieldModel::Far || config.field == FieldModel::Near);
    EXPECT_GE(p.currentSource, 1);
    EXPECT_LE(p.currentSource, DOA_SOURCES);
    // The two control flags repeat what the settings say. They are compared after every step
    // because a change that updates only one side would leave the host showing the wrong controls.
    EXPECT_EQ(p.nearFieldControlOn, config.field == FieldModel::Near ? 1 : 0);
    EXPECT_EQ(p.userDoaControlOn, p.userDoaEnabled == 1 ? 1 : 0);
    EXPECT_EQ(engine.directionSource(),
              p.userDoaEnabled == 0 ? DirectionSource::Table : DirectionSource::Fixed);
    // Only a held direction has to equal the user's. With the switch at 0 the rows of the DOA pin
    // steer, and the two may differ.
    if (p.userDoaEnabled != 0) {
        EXPECT_EQ(engine.direction(), p.userDoa * PI / 180);
    }

    const FrameEstimates& est = engine.estimates();
    const double floor = config.scale.fullScale * config.scale.fullScale * 2.0 * n;
    EXPECT_EQ(est.energyFloorMin(), floor * 0.015625);
    // Quiet frames lower the floor, but not below a 64th of its start for the current frame
    // length.
    EXPECT_GE(est.energyFloor(), est.energyFloorMin());

    const FrameBuffers& frame = engine.frameBuffers();
    ASSERT_EQ(frame.length(), n);
    ASSERT_NE(engine.output(), nullptr);
    ASSERT_NE(frame.scratch(), nullptr);
    ASSERT_NE(frame.frameTransform().spec(), nullptr);
    ASSERT_NE(frame.designTransform().spec(), nullptr);
    const auto order = static_cast<std::int32_t>(std::lround(std::log2(2.0 * n)));
    EXPECT_EQ(frame.frameTransform().spec()->order, order);
    EXPECT_EQ(frame.designTransform().spec()->order, order - 1);
    for (std::int32_t i = 0; i < config.numMics; ++i) {
        ASSERT_NE(engine.frame(i), nullptr);
        ASSERT_NE(engine.filter(i), nullptr);
        // Every element is read, so a buffer of the wrong size shows under
        // the sanitizer.
        expectFinite(engine.frame(i), 2 * n, "frame buffer");
        expectFinite(engine.filter(i), 2 * n, "steering filter");
    }
    expectFinite(engine.output(), n, "output buffer");
    expectFinite(frame.scratch(), 2 * n, "scratch");
}

void fillBlock(Dice& dice, Block& block, const PlugIn& p, bool withDoa) {
    // Quiet and loud blocks, so that frames are judged inactive and active
    // and the SNR estimate moves.
    const double level = dice.chance(50) ? 30.0 : 3000.0;
    // The number of draws depends on microphone count and block size, so two instances get equal
    // data from equal seeds only if their layouts agree.
    for (std::int32_t i = 0; i < p.engine.config().numMics; ++i) {
        double* x = block.mic(static_cast<std::size_t>(i));
        for (std::int32_t t = 0; t < p.blockSize; ++t) x[t] = dice.uniform(-level, level);
    }
    block.doaAbsent(!withDoa);
    // Rows that sometimes repeat the previous one, so that frames both keep
    // and change the direction.
    std::vector<double>& doa = block.doa();
    for (std::size_t k = 0; k < doa.size(); ++k) {
        // A repeated angle is taken from the same source one row earlier, so the first row has
        // nothing to repeat and is always drawn. Angles are whole degrees.
        doa[k] = (k >= DOA_SOURCES && dice.chance(40)) ? doa[k - DOA_SOURCES]
                                                       : std::round(dice.uniform(-90, 90));
    }
}

// Compares what the host would read, bit by bit. Both arrays start at zero, so a control that
// writes only one or four bytes leaves the rest equal and all kinds of control can share the
// 8-byte comparison.
void expectSameSettings(Effect& a, Effect& b) {
    for (const ControlId id : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16}) {
        unsigned char x[8] = {}, y[8] = {};
        EXPECT_EQ(a.effect()->ops->GetParameter(a.effect(), id, x), 1);
        EXPECT_EQ(b.effect()->ops->GetParameter(b.effect(), id, y), 1);
        EXPECT_EQ(std::memcmp(x, y, sizeof x), 0) << "control " << id;
    }
}

TEST(ParameterRandomRun, StaysConsistentAndMatchesAFreshInstance) {
    // The seed is fixed, so a failure at some step happens again at the same step.
    Dice dice(20240611u);
    FakeHost hostA;
    hostA.blockSize = 1024;
    Effect a(hostA);
    ASSERT_NE(a.effect(), nullptr);

    constexpr int STEPS = 700;
    for (int step = 0; step < STEPS; ++step) {
        SCOPED_TRACE(step);
        // Out of 100 rolls 35 process a block, 3 reset, 2 change the sample rate and the remaining
        // 60 change a control.
        const std::uint32_t roll = dice.below(100);
        if (roll < 35) {
            // The layout may have changed in the previous step, so the pins are laid out again for
            // each block.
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
            // The last argument is drawn too: with 0 the notification must be ignored, as the
            // redesign table also expects.
            a.effect()->ops->OnSampleRateChanged(a.effect(), dice.pick(rates), dice.chance(70));
        } else {
            randomControl(dice, a);
        }
        checkInvariants(a, hostA);
        // A fatal failure inside checkInvariants() returns only from there. Without this line the
        // run would go on with a broken instance and bury the first message.
        if (::testing::Test::HasFatalFailure()) return;
    }

    // A fresh instance told the same settings. The order matters where a
    // guard does: the user direction is taken only while the switch is 1, the
    // source distance only under the near field.
    const BeamformerConfig& configA = a->engine.config();
    // Copied for its block size and sample format, which construction asks for. The recorded calls
    // and pin sizes belong to the first instance and are dropped.
    FakeHost hostB = hostA;
    hostB.calls.clear();
    hostB.pinSizes.clear();
    // The second instance starts at the default rate and learns the real one through the
    // notification below, the same way the first one did.
    hostB.sampleRate = 16000;
    Effect b(hostB);
    b.effect()->ops->OnSampleRateChanged(b.effect(), configA.sampleRate, 1);
    b.setInt(CtrlNumMic, configA.numMics);
    b.setByte(CtrlInputStructure, a->inputStructure);
    b.setDouble(CtrlMicDistance, configA.micSpacing);
    b.setInt(CtrlFftLength, configA.frameLength);
    b.setInt(CtrlFrequencyAmplitude, static_cast<std::int32_t>(configA.profile));
    b.setDouble(CtrlDeltaDoa, configA.deltaDoa);
    b.setDouble(CtrlReservedLevel, a->reservedLevel);
    b.setInt(CtrlCurrentSource, a->currentSource);
    // Near field for a moment, so that the source distance is accepted; the real field follows two
    // lines later.
    b.setInt(CtrlField, 1);
    b.setDouble(CtrlSourceDistance, configA.sourceDistance);
    b.setInt(CtrlField, static_cast<std::int32_t>(configA.field));
    // The same detour for the user direction: switch to 1, set the angle, then store the actual
    // byte, which may also be 0, 2 or 255.
    b.setByte(CtrlUserDoaSwitch, 1);
    b.setDouble(CtrlUserDoa, a->userDoa);
    b.setByte(CtrlUserDoaSwitch, a->userDoaEnabled);

    // Read before the reset, so that the check below can show that Reset leaves it alone.
    const bool aHadDoa = a->engine.tablePresent();
    // Reset brings the framing of both to the same starting point. The update then designs the
    // filters anew, because the long run may have left a profile change that its filters had not
    // taken up yet.
    for (Effect* e : {&a, &b}) {
        e->reset();
        e->update();
    }
    expectSameSettings(a, b);
    EXPECT_TRUE(a->engine.config() == b->engine.config());
    EXPECT_EQ(a->engine.direction(), b->engine.direction());
    // Reset leaves the DOA input's presence as the last frame found it; a
    // fresh instance starts with it present. Only the direction display can
    // differ, until the next frame that reads the DOA input.
    EXPECT_TRUE(b->engine.tablePresent());
    EXPECT_EQ(a->engine.tablePresent(), aHadDoa);

    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        Block blockA(*a), blockB(*b);
        // Two generators with one seed give both instances the same samples and angles. The seed
        // changes with k, so the blocks differ from each other.
        Dice same(1000u + static_cast<std::uint32_t>(k));
        Dice same2(1000u + static_cast<std::uint32_t>(k));
        // Blocks 4 and 9 come without DOA rows, so that both ways of finding the direction are
        // compared.
        const bool withDoa = k % 5 != 4;
        fillBlock(same, blockA, *a, withDoa);
        fillBlock(same2, blockB, *b, withDoa);
        blockA.process(a.effect());
        blockB.process(b.effect());
        // Sizes must agree before the bytes are compared, since the length of the first output is
        // used for both.
        ASSERT_EQ(blockA.output().size(), blockB.output().size());
        // Bitwise and without tolerance: after the same settings and a reset, both instances must
        // perform the same arithmetic in the same order.
        EXPECT_EQ(std::memcmp(blockA.output().data(), blockB.output().data(),
                              blockA.output().size() * sizeof(double)),
                  0);
    }
    expectSameSettings(a, b);
    EXPECT_EQ(a->engine.direction(), b->engine.direction());
    const FrameEstimates& estA = a->engine.estimates();
    const FrameEstimates& estB = b->engine.estimates();
    // Equal estimates after the twelve blocks show that nothing from the 700 random steps still
    // reaches them. They are compared directly because a difference here need not show in the
    // output yet.
    EXPECT_EQ(estA.energyFloor(), estB.energyFloor());
    EXPECT_EQ(estA.snrDb(), estB.snrDb());
    EXPECT_EQ(estA.signalPower(), estB.signalPower());
    EXPECT_EQ(estA.noisePower(), estB.noisePower());
    EXPECT_EQ(estA.active(), estB.active());
}

}  // namespace
