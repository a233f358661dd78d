// Parameter access through the shipped module: the exact host calls each
// SetParameter sends, the values it leaves, and what GetParameter writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "harness/zkhost.h"
#include "tests/module/test_controls_calls.h"

namespace {

using calls::changed;
using calls::state;
using calls::operator+;
using zkhost::HostConfig;
using zkhost::Instance;

zkhost::Module& module() { return zkhost::defaultModule(); }

// NaN compares unequal to everything, itself included, so it can serve as an input here but not as
// an expected value. Rows that send NaN therefore list the value the control held before.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The value of any control with a value, as a double.
double valueOf(Instance& inst, ControlId id) {
    // The getter has to match the width of the control. A double control missing from this list
    // would fall through to the default and be read as a 32-bit integer. Bytes and 32-bit integers
    // convert to double without loss, so the exact comparisons in run hold for them too.
    switch (id) {
        case CtrlInputStructure:
        case CtrlUserDoaSwitch: return inst.getByte(id).value;
        case CtrlMicDistance:
        case CtrlSpacingLimit:
        case CtrlUserDoa:
        case CtrlReservedLevel:
        case CtrlDeltaDoa:
        case CtrlSourceDistance:
        case CtrlSnr: return inst.getDouble(id).value;
        default: return inst.getInt32(id).value;
    }
}

using Step = std::function<void(Instance&)>;

// The lambda copies id and v, because the Step runs long after this function's parameters are
// gone. Which of setI, setD and setB a row uses matters: the parameter call takes an untyped
// address, so the helper decides how many bytes stand behind it.
Step setI(ControlId id, std::int32_t v) {
    return [=](Instance& i) { i.setInt32(id, v); };
}
Step setD(ControlId id, double v) {
    return [=](Instance& i) { i.setDouble(id, v); };
}
Step setB(ControlId id, std::uint8_t v) {
    return [=](Instance& i) { i.setByte(id, v); };
}

// One table row. run builds a new instance for it, applies setup, records what action sends, then
// reads the listed controls back. An empty expected list is itself a check: the action must send
// nothing.
struct Case {
    const char* name;
    std::vector<Step> setup;  // calls sent during these are not compared
    Step action;
    std::vector<std::string> expected;
    // Compared exactly, without tolerance, so the numbers must be the doubles the control really
    // stores. The list may be empty, as for the update button.
    std::vector<std::pair<ControlId, double>> values;  // afterwards
    // Rows that leave this out get 2048, which is two whole frames at the starting frame length of
    // 1024. The DOA pin then has 2 * 4 = 8 values, the 8 passed to the layout helpers below.
    std::int32_t blockSize = 2048;
};

// Works on its own instance, so no row depends on the one before it. A failed ASSERT_TRUE returns
// from this function only, and the caller's loop goes on with the next row.
void run(const Case& c) {
    SCOPED_TRACE(c.name);
    HostConfig config;
    config.blockSize = c.blockSize;
    Instance inst(module(), config);
    ASSERT_TRUE(inst.created());
    for (const Step& s : c.setup) s(inst);
    // This must stand between setup and action. Cleared any earlier, the log would still hold the
    // layouts and change notices that setup caused, and they would count against expected.
    inst.clearCalls();
    c.action(inst);
    // The log is compared before the values are read back, so nothing the reads might cause can
    // enter the comparison.
    EXPECT_TRUE(calls::sameCalls(calls::lines(inst), c.expected));
    for (const auto& [id, value] : c.values) {
        EXPECT_EQ(valueOf(inst, id), value) << "control " << id;
    }
}

using Lines = std::vector<std::string>;

// The new layout is announced first and the change of control 0 last. The count ends between 1 and
// 500: -7 gives 1 and 501 gives 500. The DOA size stays 8 whatever the count, since it follows
// from block and frame length alone.
TEST(SetParameterCalls, NumMic) {
    const Case cases[] = {
        {"same count", {}, setI(CtrlNumMic, 4), {}, {{CtrlNumMic, 4}}},
        {"new count", {}, setI(CtrlNumMic, 6),
         calls::parallelLayout(6, 2048, 8) + Lines{changed(0)}, {{CtrlNumMic, 6}}},
        {"zero becomes one", {}, setI(CtrlNumMic, 0),
         calls::parallelLayout(1, 2048, 8) + Lines{changed(0)}, {{CtrlNumMic, 1}}},
        {"negative becomes one", {}, setI(CtrlNumMic, -7),
         calls::parallelLayout(1, 2048, 8) + Lines{changed(0)}, {{CtrlNumMic, 1}}},
        {"above 500 becomes 500", {}, setI(CtrlNumMic, 501),
         calls::parallelLayout(500, 2048, 8) + Lines{changed(0)}, {{CtrlNumMic, 500}}},
        // Compared before the clamp: a change, although the count stays.
        {"600 while 500", {setI(CtrlNumMic, 500)}, setI(CtrlNumMic, 600),
         calls::parallelLayout(500, 2048, 8) + Lines{changed(0)}, {{CtrlNumMic, 500}}},
        {"500 while 500", {setI(CtrlNumMic, 500)}, setI(CtrlNumMic, 500), {}, {{CtrlNumMic, 500}}},
        {"serial", {setB(CtrlInputStructure, 1)}, setI(CtrlNumMic, 2),
         calls::serialLayout(2, 2048, 8) + Lines{changed(0)}, {{CtrlNumMic, 2}}},
    };
    for (const Case& c : cases) run(c);
}

// The order is the reverse of NumMic: the change notice for control 1 goes out before the layout.
// The byte is compared and stored raw, while the layout tests it for 1, so 7 reads back as 7 but
// is announced as parallel.
TEST(SetParameterCalls, InputStructure) {
    const Case cases[] = {
        {"same byte", {}, setB(CtrlInputStructure, 0), {}, {{CtrlInputStructure, 0}}},
        {"serial", {}, setB(CtrlInputStructure, 1),
         Lines{changed(1)} + calls::serialLayout(4, 2048, 8), {{CtrlInputStructure, 1}}},
        {"back to parallel", {setB(CtrlInputStructure, 1)}, setB(CtrlInputStructure, 0),
         Lines{changed(1)} + calls::parallelLayout(4, 2048, 8), {{CtrlInputStructure, 0}}},
        {"another byte is stored as it is", {}, setB(CtrlInputStructure, 7),
         Lines{changed(1)} + calls::parallelLayout(4, 2048, 8), {{CtrlInputStructure, 7}}},
    };
    for (const Case& c : cases) run(c);
}

// The incoming value is compared with the stored one before it is clamped. With 100 stored, 150
// differs, so the host gets changed(2) although 100 stays; 100 sent again would be silent.
// Infinities take the same path and end at a limit. NaN would pass as a difference and has no
// place in a range, so it has to be turned away: no notice, old value kept.
TEST(SetParameterCalls, DoubleControlsClampCompareBeforeClampAndRefuseNaN) {
    // The NaN rows also pin down the starting values: 0.01 for the microphone distance, 0 for the
    // reserved level, 1 for the delta and 1 for the source distance. The source distance is taken
    // under near field, which is why those rows set CtrlField first; under far field a 2 is
    // dropped silently and 1 remains.
    const Case cases[] = {
        {"mic distance", {}, setD(CtrlMicDistance, 0.5), {changed(2)}, {{CtrlMicDistance, 0.5}}},
        {"mic distance, same", {}, setD(CtrlMicDistance, 0.01), {}, {{CtrlMicDistance, 0.01}}},
        {"mic distance below 0", {}, setD(CtrlMicDistance, -1), {changed(2)}, {{CtrlMicDistance, 0}}},
        {"mic distance above 100", {}, setD(CtrlMicDistance, 150), {changed(2)},
         {{CtrlMicDistance, 100}}},
        {"mic distance 150 while 100", {setD(CtrlMicDistance, 100)}, setD(CtrlMicDistance, 150),
         {changed(2)}, {{CtrlMicDistance, 100}}},
        {"mic distance +inf", {}, setD(CtrlMicDistance, INF), {changed(2)}, {{CtrlMicDistance, 100}}},
        {"mic distance -inf", {}, setD(CtrlMicDistance, -INF), {changed(2)}, {{CtrlMicDistance, 0}}},
        {"mic distance NaN", {}, setD(CtrlMicDistance, NaN), {}, {{CtrlMicDistance, 0.01}}},
        {"reserved level", {}, setD(CtrlReservedLevel, 2), {changed(10)}, {{CtrlReservedLevel, 1}}},
        {"reserved level NaN", {}, setD(CtrlReservedLevel, NaN), {}, {{CtrlReservedLevel, 0}}},
        {"delta doa 0", {}, setD(CtrlDeltaDoa, 0), {changed(11)}, {{CtrlDeltaDoa, 0.1}}},
        {"delta doa 95", {}, setD(CtrlDeltaDoa, 95), {changed(11)}, {{CtrlDeltaDoa, 90}}},
        {"delta doa NaN", {}, setD(CtrlDeltaDoa, NaN), {}, {{CtrlDeltaDoa, 1}}},
        {"source distance under far field", {}, setD(CtrlSourceDistance, 2), {},
         {{CtrlSourceDistance, 1}}},
        {"source distance near field, 0", {setI(CtrlField, 1)}, setD(CtrlSourceDistance, 0),
         {changed(12)}, {{CtrlSourceDistance, 0.01}}},
        {"source distance near field, 5", {setI(CtrlField, 1)}, setD(CtrlSourceDistance, 5),
         {changed(12)}, {{CtrlSourceDistance, 3}}},
        {"source distance near field, NaN", {setI(CtrlField, 1)}, setD(CtrlSourceDistance, NaN),
         {}, {{CtrlSourceDistance, 1}}},
    };
    for (const Case& c : cases) run(c);
}

// Writing the switch sends changed(6) even when the byte is the same, unlike the controls that
// stay silent on an equal value. The state of control 5 is sent only when enablement flips, and
// enabled means exactly 1. So 2 while 1 is stored sends state(5, 0), while 255 over 0 sends no
// state, though both bytes are stored as given.
TEST(SetParameterCalls, UserDoaAndItsSwitch) {
    const Case cases[] = {
        {"user doa while disabled", {}, setD(CtrlUserDoa, 30), {}, {{CtrlUserDoa, 0}}},
        {"user doa 120 while enabled", {setB(CtrlUserDoaSwitch, 1)}, setD(CtrlUserDoa, 120),
         {changed(5)}, {{CtrlUserDoa, 90}}},
        {"user doa -inf while enabled", {setB(CtrlUserDoaSwitch, 1)}, setD(CtrlUserDoa, -INF),
         {changed(5)}, {{CtrlUserDoa, -90}}},
        {"user doa NaN while enabled", {setB(CtrlUserDoaSwitch, 1)}, setD(CtrlUserDoa, NaN), {},
         {{CtrlUserDoa, 0}}},
        {"enable", {}, setB(CtrlUserDoaSwitch, 1), {changed(6), state(5, 1)},
         {{CtrlUserDoaSwitch, 1}}},
        {"enable twice", {setB(CtrlUserDoaSwitch, 1)}, setB(CtrlUserDoaSwitch, 1), {changed(6)},
         {{CtrlUserDoaSwitch, 1}}},
        {"disable", {setB(CtrlUserDoaSwitch, 1)}, setB(CtrlUserDoaSwitch, 0),
         {changed(6), state(5, 0)}, {{CtrlUserDoaSwitch, 0}}},
        {"disable while disabled", {}, setB(CtrlUserDoaSwitch, 0), {changed(6)},
         {{CtrlUserDoaSwitch, 0}}},
        {"another byte while enabled", {setB(CtrlUserDoaSwitch, 1)}, setB(CtrlUserDoaSwitch, 2),
         {changed(6), state(5, 0)}, {{CtrlUserDoaSwitch, 2}}},
        {"another byte while disabled", {}, setB(CtrlUserDoaSwitch, 255), {changed(6)},
         {{CtrlUserDoaSwitch, 255}}},
        // Under a byte other than 1 the user direction is not taken.
        {"user doa under another byte", {setB(CtrlUserDoaSwitch, 2)}, setD(CtrlUserDoa, 10), {},
         {{CtrlUserDoa, 0}}},
    };
    for (const Case& c : cases) run(c);
}

// These controls also compare before clamping, so amplitude 5 over a stored 1 still sends
// changed(7). For the field, state(12, ...) comes before changed(9) and depends on the clamped
// result: 5 while near clamps to 1, nothing flips, and only changed(9) is sent.
TEST(SetParameterCalls, IntegerControls) {
    const Case cases[] = {
        {"constant amplitude", {}, setI(CtrlFrequencyAmplitude, 0), {changed(7)},
         {{CtrlFrequencyAmplitude, 0}}},
        {"amplitude, same", {}, setI(CtrlFrequencyAmplitude, 1), {}, {{CtrlFrequencyAmplitude, 1}}},
        {"amplitude 5", {setI(CtrlFrequencyAmplitude, 0)}, setI(CtrlFrequencyAmplitude, 5),
         {changed(7)}, {{CtrlFrequencyAmplitude, 1}}},
        {"amplitude 5 while 1", {}, setI(CtrlFrequencyAmplitude, 5), {changed(7)},
         {{CtrlFrequencyAmplitude, 1}}},
        {"source 0", {}, setI(CtrlCurrentSource, 0), {changed(16)}, {{CtrlCurrentSource, 1}}},
        {"source 5", {}, setI(CtrlCurrentSource, 5), {changed(16)}, {{CtrlCurrentSource, 4}}},
        {"source 3", {}, setI(CtrlCurrentSource, 3), {changed(16)}, {{CtrlCurrentSource, 3}}},
        {"source, same", {}, setI(CtrlCurrentSource, 1), {}, {{CtrlCurrentSource, 1}}},
        {"near field", {}, setI(CtrlField, 1), {state(12, 1), changed(9)}, {{CtrlField, 1}}},
        {"near field, same", {setI(CtrlField, 1)}, setI(CtrlField, 1), {}, {{CtrlField, 1}}},
        {"field 5 while near", {setI(CtrlField, 1)}, setI(CtrlField, 5), {changed(9)},
         {{CtrlField, 1}}},
        {"far field again", {setI(CtrlField, 1)}, setI(CtrlField, 0), {state(12, 0), changed(9)},
         {{CtrlField, 0}}},
        {"field -1 while far", {}, setI(CtrlField, -1), {changed(9)}, {{CtrlField, 0}}},
        {"update button", {}, setB(CtrlUpdate, 1), {}, {}},
    };
    for (const Case& c : cases) run(c);
}

TEST(SetParameterCalls, FftLength) {
    using calls::getPin;
    // The harness answers HOST_GET_PIN_INFO from the layout announced so
    // far; before any layout it leaves the zeroed record as it is.
    const auto resize = [](std::int32_t doaValues, const std::string& rest = "zero",
                           std::int32_t type = 0) {
        // The pin's description is fetched, its size replaced and the rest handed back, then
        // control 8 is reported. Pin 4 is the DOA pin because four microphones take pins 0 to 3.
        // The type is 0 until a layout has been announced. The last row gets one by going to 3
        // microphones and back to 4, since setting 4 at once would equal the starting count and
        // send nothing.
        return Lines{getPin(4), calls::setPin(4, type, doaValues, rest), changed(8)};
    };
    // The stored length is a power of two from 16 to 8192, and the DOA size is 4 values for each
    // whole frame in the block. For 17 the length becomes 32, 2048 / 32 = 64 frames, hence 256
    // values. For 4096 no whole frame fits, hence 0. The raw length is what gets compared, so 1000
    // while 1024 announces the pin again with the same 8.
    const Case cases[] = {
        {"same length", {}, setI(CtrlFftLength, 1024), {}, {{CtrlFftLength, 1024}}},
        {"1000 while 1024", {}, setI(CtrlFftLength, 1000), resize(8), {{CtrlFftLength, 1024}}},
        {"2048", {}, setI(CtrlFftLength, 2048), resize(4), {{CtrlFftLength, 2048}}},
        {"17 becomes 32", {}, setI(CtrlFftLength, 17), resize(256), {{CtrlFftLength, 32}}},
        {"5 becomes 16", {}, setI(CtrlFftLength, 5), resize(512), {{CtrlFftLength, 16}}},
        {"10000 becomes 8192", {}, setI(CtrlFftLength, 10000), resize(0), {{CtrlFftLength, 8192}}},
        {"10000 while 8192", {setI(CtrlFftLength, 8192)}, setI(CtrlFftLength, 10000), resize(0),
         {{CtrlFftLength, 8192}}},
        {"block shorter than a frame", {}, setI(CtrlFftLength, 4096), resize(0),
         {{CtrlFftLength, 4096}}},
        // After a layout the host hands back the DOA pin's description.
        {"after a layout", {setI(CtrlNumMic, 3), setI(CtrlNumMic, 4)}, setI(CtrlFftLength, 512),
         resize(16, "zero", PIN_TYPE_SIZED), {{CtrlFftLength, 512}}},
    };
    for (const Case& c : cases) run(c);

    // Serial: the DOA pin is pin 1.
    Instance inst(module(), [] {
        HostConfig c;
        c.blockSize = 2048;
        return c;
    }());
    inst.setByte(CtrlInputStructure, 1);
    // The switch to serial has just announced a layout, so the host already holds a sized
    // description for pin 1. Those calls are dropped here and the description stays, which is why
    // PIN_TYPE_SIZED is expected below.
    inst.clearCalls();
    inst.setInt32(CtrlFftLength, 256);
    // 2048 / 256 = 8 frames of 4 values give the 32.
    EXPECT_TRUE(calls::sameCalls(
        calls::lines(inst),
        {getPin(1), calls::setPin(1, PIN_TYPE_SIZED, 32), changed(8)}));
}

TEST(SetParameterCalls, IdentifiersWithoutAHandlerAndNullValues) {
    for (const ControlId id : {3, 4, 14, 15, 17, -1, 1000}) {
        SCOPED_TRACE(id);
        Instance inst(module());
        inst.clearCalls();
        // A real buffer, as long as a text value, so that silence is due to the identifier and not
        // to a null address, and a read through it would stay in bounds.
        unsigned char value[512];
        std::memset(value, 0x11, sizeof value);
        inst.setParameter(id, value);
        EXPECT_TRUE(inst.calls().empty());
    }
    // A null value changes nothing and sends nothing, for every identifier,
    // the button included.
    for (ControlId id = -1; id <= 17; ++id) {
        SCOPED_TRACE(id);
        Instance inst(module());
        // The user direction is refused while the switch is not 1. Without this line a null for
        // control 5 would be dropped for that reason, and the loop would prove nothing about null
        // there.
        inst.setByte(CtrlUserDoaSwitch, 1);
        inst.clearCalls();
        inst.setParameter(id, nullptr);
        EXPECT_TRUE(inst.calls().empty());
        EXPECT_EQ(valueOf(inst, CtrlNumMic), 4);
        EXPECT_EQ(valueOf(inst, CtrlUserDoaSwitch), 1);
        EXPECT_EQ(valueOf(inst, CtrlSpacingLimit), 687.4 / 16000);
    }
}

// Values arrive at whatever address the host has them; nothing assumes
// alignment (the sanitizer build checks the reads).
TEST(SetParameterCalls, UnalignedValues) {
    Instance inst(module());
    // With the array aligned to 8, offsets 1, 13 and 3 are certain to be misaligned for both a
    // double and a 32-bit integer. The values go in and out by memcpy because storing through a
    // cast pointer would itself be undefined.
    alignas(8) unsigned char buffer[32] = {};
    const double d = 0.25;
    const std::int32_t n = 7;
    std::memcpy(buffer + 1, &d, sizeof d);
    inst.setParameter(CtrlMicDistance, buffer + 1);
    std::memcpy(buffer + 13, &n, sizeof n);
    inst.setParameter(CtrlNumMic, buffer + 13);
    EXPECT_EQ(valueOf(inst, CtrlMicDistance), 0.25);
    EXPECT_EQ(valueOf(inst, CtrlNumMic), 7);
    alignas(8) unsigned char out[32];
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(inst.getParameter(CtrlMicDistance, out + 3), 1);
    double back;
    std::memcpy(&back, out + 3, sizeof back);
    EXPECT_EQ(back, 0.25);
}

// ---------------------------------------------------------------------------
// GetParameter

TEST(GetParameter, EveryIdentifierWritesItsWidthOnly) {
    // Hides the outer Case within this test. Rows with answer 0 have width 0, so the whole buffer
    // must keep its filler and the value compared at the end stays 0.
    struct Case {
        ControlId id;
        std::int32_t answer;
        std::size_t width;  // bytes written
        double value;
    };
    // The values are those of an untouched instance. Control 4 is left out because it writes text,
    // which may be far longer than the 16 bytes used here; displayText covers it.
    const Case cases[] = {
        {0, 1, 4, 4},      {1, 1, 1, 0},       {2, 1, 8, 0.01}, {3, 1, 8, 687.4 / 16000},
        {5, 1, 8, 0},      {6, 1, 1, 0},       {7, 1, 4, 1},    {8, 1, 4, 1024},
        {9, 1, 4, 0},      {10, 1, 8, 0},      {11, 1, 8, 1},   {12, 1, 8, 1},
        {14, 1, 8, 0},     {16, 1, 4, 1},      {13, 0, 0, 0},   {15, 0, 0, 0},
        {17, 0, 0, 0},     {-1, 0, 0, 0},      {100000, 0, 0, 0},
    };
    Instance inst(module());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(inst.getParameter(c.id, out), c.answer);
        // Starts at the first byte past the control's width. For a 4-byte control, bytes 4 to 15
        // must still be 0xEE, which catches a value written as a double by mistake.
        for (std::size_t i = c.width; i < sizeof out; ++i) ASSERT_EQ(out[i], 0xEE) << "byte " << i;
        double v = 0;
        if (c.width == 8) {
            std::memcpy(&v, out, 8);
        } else if (c.width == 4) {
            std::int32_t w;
            std::memcpy(&w, out, 4);
            v = w;
        } else if (c.width == 1) {
            v = out[0];
        }
        EXPECT_EQ(v, c.value);
    }
    EXPECT_EQ(inst.getParameter(0, nullptr), 0);
    EXPECT_EQ(inst.getParameter(4, nullptr), 0);
    // The log was not cleared in this test, so neither building the instance nor any of the reads
    // above may have reported a changed control.
    EXPECT_TRUE(inst.callsWithCode(HOST_CONTROL_CHANGED).empty());
}

// The direction display: written with its zero and nothing after it.
std::string displayText(Instance& inst, std::size_t* written = nullptr) {
    // The 64 extra bytes let an overlong write show up as changed filler instead of running off
    // the array. 0x7F is the same number whether char is signed or not, so the comparison below
    // works everywhere; a filler such as 0xEE would compare unequal where char is signed.
    char text[CONTROL_TEXT_SIZE + 64];
    std::memset(text, 0x7F, sizeof text);
    EXPECT_EQ(inst.getParameter(CtrlDoaDisplay, text), 1);
    const std::string s = zkhost::fieldText(text, CONTROL_TEXT_SIZE);
    EXPECT_LT(s.size(), static_cast<std::size_t>(CONTROL_TEXT_SIZE));
    // Begins after the terminating zero. Zero padding up to the full field size would fail here
    // too, since the filler is not zero.
    for (std::size_t i = s.size() + 1; i < sizeof text; ++i) {
        if (text[i] != 0x7F) {
            ADD_FAILURE() << "byte " << i << " written after the text";
            break;
        }
    }
    if (written != nullptr) *written = s.size() + 1;
    return s;
}

TEST(GetParameter, DirectionDisplay) {
    Instance inst(module());
    EXPECT_EQ(displayText(inst), "0.0 [deg]") << "the DOA input counts as present at first";

    // The switch has to come first: a user direction sent while it is off is dropped. The steps of
    // this test build on one another, as they all use one instance.
    inst.setByte(CtrlUserDoaSwitch, 1);
    inst.setDouble(CtrlUserDoa, 30);
    EXPECT_EQ(displayText(inst), "30.0 [deg]");
    inst.setDouble(CtrlUserDoa, -12.34);
    EXPECT_EQ(displayText(inst), "-12.3 [deg]");
    inst.setDouble(CtrlUserDoa, 120);
    EXPECT_EQ(displayText(inst), "90.0 [deg]");
    // Turning the user direction off moves to it as well.
    inst.setDouble(CtrlUserDoa, 45);
    // The 45 set while the switch was on is still displayed after it goes off. No block has been
    // processed, so the DOA input still counts as present and the display gives a number, not the
    // missing-input text.
    inst.setByte(CtrlUserDoaSwitch, 0);
    EXPECT_EQ(displayText(inst), "45.0 [deg]");
}

// Blocks whose DOA pin has no table make the display say so, unless the user
// direction is on; a table brings the direction back, however large it is.
TEST(GetParameter, DirectionDisplayFollowsTheDoaInput) {
    HostConfig config;
    // Equal to the starting frame length, so a block holds one whole frame and the DOA pin has
    // exactly the four values given to setDoa below.
    config.blockSize = 1024;
    Instance inst(module(), config);
    zkhost::BlockBuffers block(inst.layout());
    block.clearDoa();
    // The display learns about the missing table when a block is processed; clearing the pin in
    // the buffers alone changes nothing in the instance.
    inst.process(block);
    EXPECT_EQ(displayText(inst), "No Input DOA Information");

    // The display tests the switch for non-zero, whereas taking a user direction needs exactly 1.
    // Byte 7 therefore replaces the message with the direction held so far, 0.0. Going back to 0
    // brings the message back, because the last block still had no table.
    inst.setByte(CtrlUserDoaSwitch, 7);
    EXPECT_EQ(displayText(inst), "0.0 [deg]") << "any switch byte but 0 shows the direction";
    inst.setByte(CtrlUserDoaSwitch, 0);
    EXPECT_EQ(displayText(inst), "No Input DOA Information");

    // The display shows the first of the four values, rounded to one decimal.
    block.setDoa({-20.3, 1, 2, 3});
    inst.process(block);
    EXPECT_EQ(displayText(inst), "-20.3 [deg]");
    // Switching the user direction on steers to it at once, without a block.
    inst.setByte(CtrlUserDoaSwitch, 1);
    EXPECT_EQ(displayText(inst), "0.0 [deg]");
    inst.setByte(CtrlUserDoaSwitch, 0);

    // A direction as large as the display's degrees stay finite for still
    // fits the 512 bytes of a text value.
    block.setDoa({5e307, 0, 0, 0});
    // 5e307 has 308 digits before the point. With the 8 characters of \".0 [deg]\" and the zero
    // that makes 317 bytes, above the 300 checked for and within the 512. The digits themselves
    // are not compared, only the tail and the length.
    inst.process(block);
    std::size_t written = 0;
    const std::string huge = displayText(inst, &written);
    EXPECT_EQ(huge.substr(huge.size() - 8), ".0 [deg]");
    EXPECT_GT(written, 300u);
    EXPECT_LE(written, static_cast<std::size_t>(CONTROL_TEXT_SIZE));
}

}  // namespace
