// What the host may hand Process besides well-formed blocks, the DOA step's
// rules, and Reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/engine/test_frame_fixture.h"

namespace {

using frametest::Engine;
using frametest::noiseSample;
using frametest::Pins;
using frametest::Settings;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double radians(double degrees) {
    return degrees / 180.0 * PI;
}

Settings small(std::int32_t blockSize = 16) {
    Settings set;
    set.numMics = 4;
    set.fftLength = 16;
    set.blockSize = blockSize;
    set.micDistance = 0.05;
    return set;
}

void fillNoise(Pins& pins, const InstanceState& s, std::int64_t start, std::uint64_t seed = 7) {
    for (std::int32_t i = 0; i < s.numMics; ++i)
        for (std::int32_t k = 0; k < s.blockSize; ++k)
            pins.mic(i)[k] = noiseSample(seed, i, start + k);
}

// One DOA row per frame, `degrees` for source 1 and something else for the
// other sources.
std::vector<double> table(const InstanceState& s, double degrees) {
    std::vector<double> t(4 * static_cast<std::size_t>(s.framesPerBlock), -33.0);
    for (std::int32_t r = 0; r < s.framesPerBlock; ++r)
        t[4 * static_cast<std::size_t>(r)] = degrees;
    return t;
}

// Overwrites every filter with a marker that no design produces.
void poisonFilters(InstanceState& s) {
    for (std::int32_t i = 0; i < s.numMics; ++i)
        for (std::int32_t k = 0; k < 2 * s.fftLength; ++k) s.steeringFilters[i][k] = 0.125 + i;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::vector<double> designFor(const Settings& set, double doa) {
    Engine twin(set);
    designSteeringFilters(twin.s, doa);
    return twin.filterCopy();
}

bool allFinite(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

TEST(FrameDoa, RedesignsExactlyWhenTheDirectionChanges) {
    const Settings set = small();
    Engine e(set);
    InstanceState& s = e.s;
    Pins pins(4, 16, false);
    fillNoise(pins, s, 0);

    pins.setDoa(table(s, 20.0));
    processBlock(s, pins.inputs(), pins.outputs());
    EXPECT_EQ(s.currentDoa, radians(20.0));
    EXPECT_TRUE(sameBits(e.filterCopy(), designFor(set, radians(20.0))));

    // The same direction again: the marker survives, nothing was designed.
    poisonFilters(s);
    const std::vector<double> marker = e.filterCopy();
    processBlock(s, pins.inputs(), pins.outputs());
    EXPECT_TRUE(sameBits(e.filterCopy(), marker));

    // One unit in the last place away is a new direction.
    const double next = std::nextafter(20.0, 30.0);
    ASSERT_NE(radians(next), radians(20.0));
    pins.setDoa(table(s, next));
    processBlock(s, pins.inputs(), pins.outputs());
    EXPECT_EQ(s.currentDoa, radians(next));
    EXPECT_TRUE(sameBits(e.filterCopy(), designFor(set, radians(next))));
}

// Directions the table cannot give: not finite, or a row the table does not
// have. Each keeps currentDoa and the filters (the marker), and the table
// still counts as delivered.
TEST(FrameDoa, KeepsDirectionAndFiltersWhenTheRowGivesNone) {
    struct Case {
        const char* what;
        std::int32_t blockSize;       // before the frame in question
        std::int32_t laterBlockSize;  // the block size the frame sees (0: unchanged)
        double value;                 // the table's value for the source followed
        std::int32_t source = 1;      // the source followed
    };
    const Case cases[] = {
        {"NaN", 16, 0, kNaN},
        {"+inf", 16, 0, kInf},
        {"-inf", 16, 0, -kInf},
        {"block shorter than a frame", 8, 0, 45.0},
        {"rows lowered below frameIndex", 32, 16, 45.0},
        {"no such source", 16, 0, 45.0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings set = small(c.blockSize);
        Engine e(set);
        InstanceState& s = e.s;
        // Steer somewhere first, where the table has rows.
        if (s.framesPerBlock > 0) {
            Pins first(4, s.blockSize, false);
            fillNoise(first, s, 0);
            first.setDoa(table(s, 20.0));
            // Half a block under the lowered case leaves frameIndex at 1.
            if (c.laterBlockSize != 0) s.blockSize = 16;
            processBlock(s, first.inputs(), first.outputs());
            if (c.laterBlockSize != 0) {
                ASSERT_EQ(s.frameIndex, 1);
                s.blockSize = c.laterBlockSize;
                s.framesPerBlock = c.laterBlockSize / s.fftLength;
                ASSERT_GE(s.frameIndex, s.framesPerBlock);
            }
        } else {
            s.currentDoa = radians(20.0);
            designSteeringFilters(s, s.currentDoa);
        }
        poisonFilters(s);
        const std::vector<double> marker = e.filterCopy();
        s.doaInputPresent = 0;
        s.currentSource = c.source;

        Pins pins(4, s.blockSize, false);
        fillNoise(pins, s, 16);
        // Every row the table has holds the value. With no rows at all the
        // pin still carries four values, which a read of row 0 would take
        // for 45 degrees; a row past a shorter table lies outside the pin.
        std::vector<double> t(4 * static_cast<std::size_t>(s.framesPerBlock), c.value);
        if (s.framesPerBlock == 0) t.assign(4, 45.0);
        pins.setDoa(t);
        // Exactly one frame step.
        for (std::int32_t k = 0; k < 16 / s.blockSize; ++k)
            processBlock(s, pins.inputs(), pins.outputs());

        EXPECT_EQ(s.currentDoa, radians(20.0));
        EXPECT_TRUE(sameBits(e.filterCopy(), marker));
        EXPECT_EQ(s.doaInputPresent, 1);
    }
}

TEST(FrameDoa, UserDoaSwitchLeavesTheTableUnread) {
    for (std::uint8_t enabled : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{255}}) {
        SCOPED_TRACE(static_cast<int>(enabled));
        for (std::uint8_t present : {std::uint8_t{0}, std::uint8_t{1}}) {
            Engine e(small());
            InstanceState& s = e.s;
            s.userDoaEnabled = enabled;
            s.doaInputPresent = present;
            s.currentDoa = radians(-10.0);
            designSteeringFilters(s, s.currentDoa);
            const std::vector<double> before = e.filterCopy();
            Pins pins(4, 16, false);
            fillNoise(pins, s, 0);
            pins.setDoa(table(s, 60.0));
            processBlock(s, pins.inputs(), pins.outputs());
            pins.clearDoa();
            processBlock(s, pins.inputs(), pins.outputs());
            EXPECT_EQ(s.currentDoa, radians(-10.0));
            EXPECT_EQ(s.doaInputPresent, present);
            EXPECT_TRUE(sameBits(e.filterCopy(), before));
        }
    }
}

// A missing DOA pin, however it is missing, keeps the direction and says so.
TEST(FrameDoa, AbsentDoaPinKeepsTheDirection) {
    enum How { NullSamples, NullRecord, NullArray };
    for (How how : {NullSamples, NullRecord, NullArray}) {
        SCOPED_TRACE(how);
        Engine e(small());
        InstanceState& s = e.s;
        Pins pins(4, 16, false);
        fillNoise(pins, s, 0);
        pins.setDoa(table(s, 30.0));
        processBlock(s, pins.inputs(), pins.outputs());
        ASSERT_EQ(s.doaInputPresent, 1);
        const std::vector<double> filters = e.filterCopy();

        if (how == NullSamples) pins.clearDoa();
        if (how == NullRecord) pins.nullEntry(4);
        processBlock(s, how == NullArray ? nullptr : pins.inputs(), pins.outputs());
        EXPECT_EQ(s.doaInputPresent, 0);
        EXPECT_EQ(s.currentDoa, radians(30.0));
        EXPECT_TRUE(sameBits(e.filterCopy(), filters));
    }
}

// The output of a stream of four blocks where microphone `mic`'s pin is
// missing in block 2, against the same stream with zeros in its place.
TEST(FrameInput, AbsentMicrophoneIsSilenceForThatBlock) {
    enum How { NullSamples, NullRecord, NullArray };
    for (bool serial : {false, true}) {
        for (How how : {NullSamples, NullRecord, NullArray}) {
            SCOPED_TRACE(testing::Message() << (serial ? "serial " : "parallel ") << how);
            Settings set = small(24);
            set.inputStructure = serial ? 1 : 0;
            Engine missing(set);
            Engine zeros(set);
            const std::int32_t pin = serial ? 0 : 2;
            std::vector<double> outMissing, outZeros;
            for (std::int32_t block = 0; block < 5; ++block) {
                Pins a(4, 24, serial), b(4, 24, serial);
                fillNoise(a, missing.s, block * 24);
                fillNoise(b, zeros.s, block * 24);
                a.setDoa(table(missing.s, 10.0 * block));
                b.setDoa(table(zeros.s, 10.0 * block));
                EnginePin* const* inputs = a.inputs();
                if (block == 2) {
                    // Which microphones go silent: the one pin, or all of them.
                    const bool all = serial || how == NullArray;
                    for (std::int32_t i = 0; i < 4; ++i)
                        if (all || i == pin) std::memset(b.mic(i), 0, 24 * sizeof(double));
                    if (how == NullArray) {
                        b.clearDoa();  // the DOA pin is gone with the array
                        inputs = nullptr;
                    } else if (how == NullRecord) {
                        a.nullEntry(pin);
                    } else {
                        a.record(pin).samples = nullptr;
                    }
                }
                EXPECT_EQ(processBlock(missing.s, inputs, a.outputs()), 1);
                processBlock(zeros.s, b.inputs(), b.outputs());
                outMissing.insert(outMissing.end(), a.output().begin(), a.output().end());
                outZeros.insert(outZeros.end(), b.output().begin(), b.output().end());
            }
            EXPECT_TRUE(sameBits(outMissing, outZeros));
            EXPECT_TRUE(allFinite(outMissing));
            EXPECT_EQ(missing.s.doaInputPresent, zeros.s.doaInputPresent);
            EXPECT_EQ(missing.s.snrDb, zeros.s.snrDb);
            EXPECT_EQ(missing.s.energyFloor, zeros.s.energyFloor);
        }
    }
}

// A host that processes in place hands one microphone's input memory in as
// the output pin: every sample of that input is read before the output goes
// there, whether the block carries whole frames or parts of them.
TEST(FrameInput, OutputOverInputMemoryReadsTheInputFirst) {
    for (bool serial : {false, true}) {
        for (std::int32_t blockSize : {16, 32, 24}) {
            for (std::int32_t shared : {0, 3}) {
                SCOPED_TRACE(testing::Message() << (serial ? "serial " : "parallel ") << blockSize
                                                << " mic " << shared);
                Settings set = small(blockSize);
                set.inputStructure = serial ? 1 : 0;
                Engine inPlace(set);
                Engine apart(set);
                std::vector<double> outInPlace, outApart;
                for (std::int32_t block = 0; block < 5; ++block) {
                    Pins a(4, blockSize, serial), b(4, blockSize, serial);
                    fillNoise(a, inPlace.s, block * blockSize);
                    fillNoise(b, apart.s, block * blockSize);
                    a.setDoa(table(inPlace.s, 7.0 * block));
                    b.setDoa(table(apart.s, 7.0 * block));
                    double* io = a.mic(shared);
                    a.outputRecord().samples = io;
                    processBlock(inPlace.s, a.inputs(), a.outputs());
                    processBlock(apart.s, b.inputs(), b.outputs());
                    outInPlace.insert(outInPlace.end(), io, io + blockSize);
                    outApart.insert(outApart.end(), b.output().begin(), b.output().end());
                }
                EXPECT_TRUE(sameBits(outInPlace, outApart));
                EXPECT_EQ(inPlace.s.energyFloor, apart.s.energyFloor);
                EXPECT_EQ(inPlace.s.snrDb, apart.s.snrDb);
            }
        }
    }
}

// Without somewhere to put the output, everything else goes on as usual.
TEST(FrameInput, AbsentOutputChangesNothingButTheOutput) {
    enum How { NullSamples, NullRecord, NullArray };
    for (How how : {NullSamples, NullRecord, NullArray}) {
        SCOPED_TRACE(how);
        Engine with(small(40));
        Engine without(small(40));
        for (std::int32_t block = 0; block < 6; ++block) {
            Pins a(4, 40, false), b(4, 40, false);
            fillNoise(a, with.s, block * 40);
            fillNoise(b, without.s, block * 40);
            a.setDoa(table(with.s, 5.0 * block));
            b.setDoa(table(without.s, 5.0 * block));
            if (how == NullSamples) b.outputRecord().samples = nullptr;
            if (how == NullRecord) b.nullOutputEntry();
            processBlock(with.s, a.inputs(), a.outputs());
            processBlock(without.s, b.inputs(), how == NullArray ? nullptr : b.outputs());
            // Nothing was written where the host left no output.
            for (double y : b.output()) ASSERT_EQ(y, 0.0);
        }
        const InstanceState& x = with.s;
        const InstanceState& y = without.s;
        EXPECT_EQ(x.frameFill, y.frameFill);
        EXPECT_EQ(x.frameIndex, y.frameIndex);
        EXPECT_EQ(x.currentDoa, y.currentDoa);
        EXPECT_EQ(x.energyFloor, y.energyFloor);
        EXPECT_EQ(x.noisePower, y.noisePower);
        EXPECT_EQ(x.signalPower, y.signalPower);
        EXPECT_EQ(x.snrDb, y.snrDb);
        EXPECT_EQ(std::memcmp(x.outputBuffer, y.outputBuffer, 16 * sizeof(double)), 0);
        for (std::int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(std::memcmp(x.frameBuffers[i], y.frameBuffers[i], 32 * sizeof(double)), 0);
    }
}

// A block size of zero or less: Process answers 1 and leaves everything but
// blockPos as it was, the pins included.
TEST(FrameInput, NonPositiveBlockSizeTouchesOnlyBlockPos) {
    for (std::int32_t size : {0, -1, -4096}) {
        SCOPED_TRACE(size);
        Engine e(small());
        InstanceState& s = e.s;
        Pins pins(4, 16, false);
        fillNoise(pins, s, 0);
        pins.setDoa(table(s, 40.0));
        processBlock(s, pins.inputs(), pins.outputs());  // some state to keep
        pins.output().assign(16, 9.0);
        s.blockSize = size;
        s.frameFill = 5;
        s.frameIndex = 0;
        s.blockPos = 0;
        unsigned char before[sizeof(InstanceState)];
        std::memcpy(before, &s, sizeof s);
        const std::vector<double> filters = e.filterCopy();
        std::vector<double> frames(4 * 32);
        for (int i = 0; i < 4; ++i)
            std::memcpy(&frames[32 * static_cast<std::size_t>(i)], s.frameBuffers[i],
                        32 * sizeof(double));

        EXPECT_EQ(processBlock(s, pins.inputs(), pins.outputs()), 1);
        EXPECT_EQ(std::memcmp(before, &s, sizeof s), 0);
        s.blockPos = 3;
        EXPECT_EQ(processBlock(s, pins.inputs(), pins.outputs()), 1);
        EXPECT_EQ(s.blockPos, 0);
        EXPECT_EQ(std::memcmp(before, &s, sizeof s), 0);
        EXPECT_TRUE(sameBits(e.filterCopy(), filters));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::memcmp(&frames[32 * static_cast<std::size_t>(i)], s.frameBuffers[i],
                                  32 * sizeof(double)),
                      0);
        for (double y : pins.output()) EXPECT_EQ(y, 9.0);
    }
}

// A reconfiguration that ran out of memory may leave a buffer missing: the
// instance then outputs silence and touches nothing that is not there.
TEST(FrameInput, MissingBuffersGiveSilence) {
    Engine e(small());
    InstanceState& s = e.s;
    Pins pins(4, 16, false);
    fillNoise(pins, s, 0);
    processBlock(s, pins.inputs(), pins.outputs());
    double** arrays[] = {s.frameBuffers, s.micSpectra, s.steeringFilters};
    for (double** array : arrays) {
        double* kept = array[2];
        array[2] = nullptr;
        pins.output().assign(16, 5.0);
        EXPECT_EQ(processBlock(s, pins.inputs(), pins.outputs()), 1);
        for (double y : pins.output()) EXPECT_EQ(y, 0.0);
        EXPECT_EQ(s.blockPos, 0);
        resetStream(s);
        array[2] = kept;
    }
}

// A stream of `blocks` blocks through `e` with the DOA table at `degrees`;
// returns the output.
std::vector<double> stream(Engine& e, std::int32_t blocks, std::int64_t start, double degrees,
                           std::uint64_t seed) {
    std::vector<double> out;
    for (std::int32_t b = 0; b < blocks; ++b) {
        Pins pins(e.mics(), e.s.blockSize, e.s.inputStructure == 1);
        fillNoise(pins, e.s, start + b * e.s.blockSize, seed);
        pins.setDoa(table(e.s, degrees));
        processBlock(e.s, pins.inputs(), pins.outputs());
        out.insert(out.end(), pins.output().begin(), pins.output().end());
    }
    return out;
}

TEST(FrameReset, RestartsFramingBuffersAndEstimates) {
    Settings set = small(24);
    Engine e(set);
    InstanceState& s = e.s;
    stream(e, 7, 0, 35.0, 3);  // ends in the middle of a frame
    ASSERT_NE(s.frameFill, 0);
    ASSERT_NE(s.noisePower, 0.0);
    s.blockPos = 11;
    s.frameIndex = 1;
    s.currentSource = 3;
    s.doaInputPresent = 0;
    s.speechActive = 1;
    std::vector<double> spectra(4 * 32);
    for (int i = 0; i < 4; ++i)
        std::memcpy(&spectra[32 * static_cast<std::size_t>(i)], s.micSpectra[i],
                    32 * sizeof(double));
    std::vector<double> scratch(s.scratch, s.scratch + 32);

    resetStream(s);

    EXPECT_EQ(s.blockPos, 0);
    EXPECT_EQ(s.frameFill, 0);
    EXPECT_EQ(s.frameIndex, 0);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 32; ++k) ASSERT_EQ(s.frameBuffers[i][k], 0.0);
    for (int k = 0; k < 16; ++k) ASSERT_EQ(s.outputBuffer[k], 0.0);
    EXPECT_EQ(s.energyFloor, 1024.0 * 1024.0 * 2.0 * 16.0);
    EXPECT_EQ(s.energyFloorMin, 1024.0 * 1024.0 * 2.0 * 16.0 / 64.0);
    EXPECT_EQ(s.snrDb, 0.0);
    EXPECT_EQ(s.signalPower, 0.0);
    EXPECT_EQ(s.noisePower, 0.0);
    EXPECT_EQ(s.currentDoa, 0.0);
    // Untouched by a reset.
    EXPECT_EQ(s.currentSource, 3);
    EXPECT_EQ(s.doaInputPresent, 0);
    EXPECT_EQ(s.speechActive, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(&spectra[32 * static_cast<std::size_t>(i)], s.micSpectra[i],
                              32 * sizeof(double)),
                  0);
    EXPECT_EQ(std::memcmp(scratch.data(), s.scratch, 32 * sizeof(double)), 0);
}

// After a reset the DOA input starts from 0 degrees, and a table of exactly 0
// must steer there: the stream is then the one a fresh instance gives.
TEST(FrameReset, StreamAfterResetIsAFreshStart) {
    for (double degrees : {0.0, 25.0}) {
        SCOPED_TRACE(degrees);
        Settings set = small(40);
        Engine used(set);
        stream(used, 5, 0, -50.0, 1);
        resetStream(used.s);
        EXPECT_TRUE(sameBits(used.filterCopy(), designFor(set, 0.0)));
        Engine fresh(set);
        const std::vector<double> a = stream(used, 6, 1000, degrees, 2);
        const std::vector<double> b = stream(fresh, 6, 1000, degrees, 2);
        EXPECT_TRUE(sameBits(a, b));
        EXPECT_EQ(used.s.snrDb, fresh.s.snrDb);
    }
}

TEST(FrameReset, UserDoaKeepsDirectionAndFilters) {
    Engine e(small());
    InstanceState& s = e.s;
    s.userDoaEnabled = 1;
    s.currentDoa = radians(33.0);
    designSteeringFilters(s, s.currentDoa);
    const std::vector<double> filters = e.filterCopy();
    resetStream(s);
    EXPECT_EQ(s.currentDoa, radians(33.0));
    EXPECT_TRUE(sameBits(e.filterCopy(), filters));
}

// One bad input value poisons at most the two frames that hold it; the
// estimates skip those frames and the output is finite again right after.
TEST(FrameInput, NonFiniteSamplesSpoilAtMostTwoFrames) {
    struct Case {
        const char* what;
        std::int32_t mic;
        double value;
    };
    const Case cases[] = {
        {"NaN on microphone 0", 0, kNaN},
        {"+inf on microphone 2", 2, kInf},
        {"-inf on microphone 0", 0, -kInf},
        {"finite, but its square overflows", 0, 1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings set = small();
        set.fullScale = 1.0;  // a floor that the test's levels can cross
        Engine e(set);
        InstanceState& s = e.s;
        const std::int32_t badFrame = 6;
        std::vector<std::vector<double>> outputs;
        double noise = 0, signal = 0, snr = 0;
        for (std::int32_t frame = 0; frame < 14; ++frame) {
            Pins pins(4, 16, false);
            // Quiet frames with a loud one every fourth: frames 4, 5, 8, 9, ...
            // are active, the others not, so both estimates keep moving.
            fillNoise(pins, s, frame * 16);
            const double gain = frame % 4 == 0 && frame > 0 ? 400.0 : 1.0;
            for (std::int32_t i = 0; i < 4; ++i)
                for (std::int32_t k = 0; k < 16; ++k) pins.mic(i)[k] *= gain;
            if (frame == badFrame) pins.mic(c.mic)[5] = c.value;
            pins.setDoa(table(s, 15.0));
            processBlock(s, pins.inputs(), pins.outputs());
            outputs.push_back(pins.output());
            if (frame == badFrame - 1) {
                noise = s.noisePower;
                signal = s.signalPower;
                snr = s.snrDb;
            }
            double power = 0.0;
            for (std::int32_t k = 0; k < 16; ++k) power += s.outputBuffer[k] * s.outputBuffer[k];
            if (frame == badFrame || frame == badFrame + 1) {
                EXPECT_FALSE(std::isfinite(power)) << frame;
                EXPECT_EQ(s.noisePower, noise);
                EXPECT_EQ(s.signalPower, signal);
                EXPECT_EQ(s.snrDb, snr);
                EXPECT_TRUE(std::isfinite(s.energyFloor));
            } else {
                EXPECT_TRUE(std::isfinite(power)) << frame;
            }
        }
        // Frame f's output leaves during block f + 1.
        for (std::int32_t block = 0; block < 14; ++block) {
            const bool spoilt = block == badFrame + 1 || block == badFrame + 2;
            if (!spoilt) {
                EXPECT_TRUE(allFinite(outputs[static_cast<std::size_t>(block)])) << block;
            }
        }
        EXPECT_TRUE(std::isfinite(s.snrDb));
        EXPECT_TRUE(std::isfinite(s.energyFloor));
        EXPECT_NE(s.noisePower, noise);
        EXPECT_NE(s.signalPower, signal);
        EXPECT_NE(s.snrDb, snr);
    }
}

}  // namespace
