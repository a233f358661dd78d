// A long random run of control changes between blocks, through the shipped
// module: what the host sees stays consistent after every step (values
// within their limits, the pin table it was told, the enabled state of the
// dependent controls, one announcement per change), the output stays finite,
// and after Reset and the update button the instance behaves exactly like a
// fresh one given the same settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "harness/zkhost.h"
#include "tests/support/dice.h"

namespace {

using zkhost::BlockBuffers;
using zkhost::HostConfig;
using zkhost::Instance;
using zkhost::StreamLayout;

zkhost::Module& module() { return zkhost::defaultModule(); }


using testdice::Dice;
using testdice::randomDouble;

// Sends one random control change; returns its identifier.
ControlId randomControl(Dice& dice, Instance& inst) {
    static constexpr ControlId ids[] = {0, 1, 1, 2, 5, 6, 6, 7, 8, 8, 9, 9, 10, 11, 12, 12, 13, 16,
                                        3, 4, 14, 15, -1};
    const ControlId id = dice.pick(ids);
    switch (id) {
        case CtrlNumMic: {
            static constexpr std::int32_t values[] = {1, 2, 3, 4, 5, 6, 8, 0, -2, 3, 2};
            inst.setInt32(id, dice.chance(3) ? (dice.chance(50) ? 500 : 600) : dice.pick(values));
            break;
        }
        case CtrlFftLength: {
            static constexpr std::int32_t values[] = {16, 20, 3, 64, 128, 256, 1000, 1024,
                                                      511, 2048, -1, 512, 4096};
            inst.setInt32(id, dice.chance(3) ? 10000 : dice.pick(values));
            break;
        }
        case CtrlInputStructure:
        case CtrlUserDoaSwitch: {
            static constexpr std::uint8_t values[] = {0, 1, 1, 0, 2, 255};
            inst.setByte(id, dice.pick(values));
            break;
        }
        case CtrlFrequencyAmplitude:
        case CtrlField:
        case CtrlCurrentSource:
        case 15:
        case -1: {
            static constexpr std::int32_t values[] = {0, 1, 2, 3, 4, 5, -1, 1000};
            inst.setInt32(id, dice.pick(values));
            break;
        }
        case CtrlMicDistance: inst.setDouble(id, randomDouble(dice, 0.0, 0.2)); break;
        case CtrlUserDoa: inst.setDouble(id, randomDouble(dice, -90, 90)); break;
        case CtrlReservedLevel: inst.setDouble(id, randomDouble(dice, 0, 1)); break;
        case CtrlDeltaDoa: inst.setDouble(id, randomDouble(dice, 0.1, 90)); break;
        case CtrlSourceDistance: inst.setDouble(id, randomDouble(dice, 0.01, 3)); break;
        case CtrlUpdate: inst.setByte(id, 1); break;
        default: inst.setDouble(id, randomDouble(dice, -1, 1)); break;
    }
    return id;
}

struct Settings {
    std::int32_t numMics, fftLength, amplitude, field, source;
    std::uint8_t structure, userDoaSwitch;
    double micDistance, userDoa, reservedLevel, deltaDoa, sourceDistance;
};

Settings readSettings(Instance& inst) {
    return {inst.getInt32(CtrlNumMic).value,         inst.getInt32(CtrlFftLength).value,
            inst.getInt32(CtrlFrequencyAmplitude).value, inst.getInt32(CtrlField).value,
            inst.getInt32(CtrlCurrentSource).value,  inst.getByte(CtrlInputStructure).value,
            inst.getByte(CtrlUserDoaSwitch).value,   inst.getDouble(CtrlMicDistance).value,
            inst.getDouble(CtrlUserDoa).value,       inst.getDouble(CtrlReservedLevel).value,
            inst.getDouble(CtrlDeltaDoa).value,      inst.getDouble(CtrlSourceDistance).value};
}

// The pins the module reads, from its own settings: the DOA pin carries a
// row of four values for every whole frame of a block.
StreamLayout layoutOf(const Settings& s, std::int32_t blockSize) {
    StreamLayout l;
    l.serial = s.structure == 1;
    l.numMics = s.numMics;
    l.blockSize = blockSize;
    l.doaValues = blockSize / s.fftLength * 4;
    return l;
}

// What the host was told about the enabled state of a control: registration
// announces both dependent controls disabled; later state requests change it.
int hostEnabled(const Instance& inst, ControlId id) {
    int enabled = 0;
    for (const zkhost::HostCall& c : inst.calls()) {
        if (c.code == HOST_SET_CONTROL_STATE && c.hasControl && c.control.raw.id == id)
            enabled = c.control.raw.enabled;
    }
    return enabled;
}

::testing::AssertionResult sameSettings(const Settings& x, const Settings& y) {
    if (x.numMics == y.numMics && x.fftLength == y.fftLength && x.amplitude == y.amplitude &&
        x.field == y.field && x.source == y.source && x.structure == y.structure &&
        x.userDoaSwitch == y.userDoaSwitch && x.micDistance == y.micDistance &&
        x.userDoa == y.userDoa && x.reservedLevel == y.reservedLevel &&
        x.deltaDoa == y.deltaDoa && x.sourceDistance == y.sourceDistance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the fresh instance holds other settings";
}

bool isPowerOfTwo(std::int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

void checkHostView(Instance& inst, const Settings& s) {
    EXPECT_GE(s.numMics, 1);
    EXPECT_LE(s.numMics, 500);
    EXPECT_TRUE(isPowerOfTwo(s.fftLength) && s.fftLength >= 16 && s.fftLength <= 8192)
        << s.fftLength;
    EXPECT_TRUE(s.amplitude == 0 || s.amplitude == 1);
    EXPECT_TRUE(s.field == 0 || s.field == 1);
    EXPECT_TRUE(s.source >= 1 && s.source <= 4);
    EXPECT_TRUE(s.micDistance >= 0 && s.micDistance <= 100) << s.micDistance;
    EXPECT_TRUE(s.userDoa >= -90 && s.userDoa <= 90) << s.userDoa;
    EXPECT_TRUE(s.reservedLevel >= 0 && s.reservedLevel <= 1) << s.reservedLevel;
    EXPECT_TRUE(s.deltaDoa >= 0.1 && s.deltaDoa <= 90) << s.deltaDoa;
    EXPECT_TRUE(s.sourceDistance >= 0.01 && s.sourceDistance <= 3) << s.sourceDistance;

    EXPECT_EQ(hostEnabled(inst, CtrlSourceDistance), s.field == 1 ? 1 : 0);
    EXPECT_EQ(hostEnabled(inst, CtrlUserDoa), s.userDoaSwitch == 1 ? 1 : 0);

    // Once a layout was announced, the host's table says what GetPinInfo
    // says, pin by pin (the flag aside, which only GetPinInfo sets).
    const zkhost::PinTable& table = inst.pins();
    if (table.inputCount < 0) return;
    EXPECT_EQ(table.inputCount, s.structure == 1 ? 2 : s.numMics + 1);
    for (std::int32_t pin = 0; pin < table.inputCount; ++pin) {
        ASSERT_TRUE(table.isDescribed(pin)) << "pin " << pin;
        PinInfo info{};
        EXPECT_EQ(inst.getPinInfo(pin, 0, &info), 0);
        const PinInfo& told = table.inputs[static_cast<std::size_t>(pin)];
        EXPECT_EQ(told.pinType, info.pinType) << "pin " << pin;
        EXPECT_EQ(told.primarySize, info.primarySize) << "pin " << pin;
        EXPECT_EQ(told.secondarySize, info.secondarySize) << "pin " << pin;
    }
    const StreamLayout seen = inst.layout();
    const StreamLayout want = layoutOf(s, seen.blockSize);
    EXPECT_EQ(seen.serial, want.serial);
    EXPECT_EQ(seen.numMics, want.numMics);
    EXPECT_EQ(seen.doaValues, want.doaValues);
}

void fillBlock(Dice& dice, BlockBuffers& block, bool withDoa) {
    const StreamLayout& l = block.layout();
    // Quiet and loud blocks, so that frames are judged inactive and active
    // and the SNR estimate moves.
    const double level = dice.chance(50) ? 30.0 : 3000.0;
    for (std::int32_t i = 0; i < l.numMics; ++i) {
        double* x = block.mic(i);
        for (std::int32_t t = 0; t < l.blockSize; ++t) x[t] = dice.uniform(-level, level);
    }
    if (!withDoa) {
        block.clearDoa();
        return;
    }
    std::vector<double> doa(static_cast<std::size_t>(l.doaValues));
    for (std::size_t k = 0; k < doa.size(); ++k) {
        doa[k] = (k >= 4 && dice.chance(40)) ? doa[k - 4] : std::round(dice.uniform(-90, 90));
    }
    block.setDoa(doa);
}

TEST(RandomControls, LongRunKeepsTheHostViewConsistentAndMatchesAFreshInstance) {
    constexpr std::int32_t BLOCK = 1024;
    HostConfig config;
    config.blockSize = BLOCK;
    Instance a(module(), config);
    ASSERT_TRUE(a.created());
    a.registerControls();

    Dice dice(777u);
    constexpr int STEPS = 600;
    for (int step = 0; step < STEPS; ++step) {
        SCOPED_TRACE(step);
        const std::size_t logged = a.calls().size();
        const std::uint32_t roll = dice.below(100);
        if (roll < 35) {
            BlockBuffers block(layoutOf(readSettings(a), BLOCK));
            fillBlock(dice, block, !dice.chance(15));
            ASSERT_EQ(a.process(block), 1);
            for (const double y : block.output()) ASSERT_TRUE(std::isfinite(y));
        } else if (roll < 38) {
            a.reset();
        } else if (roll < 40) {
            static constexpr std::int32_t rates[] = {8000, 16000, 44100, 48000};
            a.onSampleRateChanged(dice.pick(rates), dice.chance(70) ? 1 : 0);
        } else {
            const ControlId id = randomControl(dice, a);
            // At most one announcement, of the control that was set.
            int notices = 0;
            for (std::size_t k = logged; k < a.calls().size(); ++k) {
                if (a.calls()[k].code != HOST_CONTROL_CHANGED) continue;
                ++notices;
                EXPECT_EQ(a.calls()[k].a, id);
            }
            EXPECT_LE(notices, 1);
        }
        checkHostView(a, readSettings(a));
        ASSERT_FALSE(a.sawForeignCall());
        if (::testing::Test::HasFatalFailure()) return;
    }

    // A fresh instance given the final settings. The order matters where a
    // guard does: the user direction is taken only while the switch is 1,
    // the source distance only under the near field.
    const Settings s = readSettings(a);
    HostConfig freshConfig = config;
    freshConfig.sampleRate = a.config().sampleRate;
    Instance b(module(), freshConfig);
    ASSERT_TRUE(b.created());
    b.setInt32(CtrlNumMic, s.numMics);
    b.setByte(CtrlInputStructure, s.structure);
    b.setDouble(CtrlMicDistance, s.micDistance);
    b.setInt32(CtrlFftLength, s.fftLength);
    b.setInt32(CtrlFrequencyAmplitude, s.amplitude);
    b.setDouble(CtrlDeltaDoa, s.deltaDoa);
    b.setDouble(CtrlReservedLevel, s.reservedLevel);
    b.setInt32(CtrlCurrentSource, s.source);
    b.setInt32(CtrlField, 1);
    b.setDouble(CtrlSourceDistance, s.sourceDistance);
    b.setInt32(CtrlField, s.field);
    b.setByte(CtrlUserDoaSwitch, 1);
    b.setDouble(CtrlUserDoa, s.userDoa);
    b.setByte(CtrlUserDoaSwitch, s.userDoaSwitch);

    const std::string displayBefore = a.getText(CtrlDoaDisplay).value;
    for (Instance* e : {&a, &b}) {
        e->reset();
        e->setByte(CtrlUpdate, 1);
    }
    EXPECT_TRUE(sameSettings(s, readSettings(b)));
    EXPECT_EQ(a.getDouble(CtrlSpacingLimit).value, b.getDouble(CtrlSpacingLimit).value);
    EXPECT_EQ(a.getDouble(CtrlSnr).value, b.getDouble(CtrlSnr).value);
    // The one difference: Reset leaves the DOA input's presence as the last
    // frame found it, while a fresh instance counts it present. Only the
    // direction display shows it, until the next frame reads the DOA input.
    if (displayBefore == "No Input DOA Information") {
        EXPECT_EQ(a.getText(CtrlDoaDisplay).value, "No Input DOA Information");
        EXPECT_EQ(b.getText(CtrlDoaDisplay).value, "0.0 [deg]");
    } else {
        EXPECT_EQ(a.getText(CtrlDoaDisplay).value, b.getText(CtrlDoaDisplay).value);
    }

    const StreamLayout layout = layoutOf(s, BLOCK);
    BlockBuffers blockA(layout), blockB(layout);
    Dice inputA(99u), inputB(99u);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        const bool withDoa = k % 4 != 3;
        fillBlock(inputA, blockA, withDoa);
        fillBlock(inputB, blockB, withDoa);
        a.process(blockA);
        b.process(blockB);
        ASSERT_EQ(std::memcmp(blockA.output().data(), blockB.output().data(),
                              blockA.output().size() * sizeof(double)),
                  0);
        // From the first frame on, both have read the DOA input alike.
        if ((k + 1) * BLOCK >= s.fftLength) {
            EXPECT_EQ(a.getText(CtrlDoaDisplay).value, b.getText(CtrlDoaDisplay).value);
        }
        EXPECT_EQ(a.getDouble(CtrlSnr).value, b.getDouble(CtrlSnr).value);
    }
}

}  // namespace
