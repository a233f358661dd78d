// Control registration: the fourteen records as the host receives them, byte
// for byte, and the option values they point at.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "harness/zkhost.h"

namespace {

using zkhost::ControlRecord;
using zkhost::HostCall;
using zkhost::Instance;

zkhost::Module& module() { return zkhost::defaultModule(); }

// One entry of an option list: the text shown and the number the instance must store for it. List
// order matters and need not follow the values: "Sinc Profile" comes first with 1, "Constant
// Amplitude (Delay and Sum)" second with 0.
struct Option {
    const char* text;
    std::int32_t value;
};

// One expected registration call. extraKind decides which of the later fields checkRecord looks
// at; the others stay at zero, empty or null in the table and are not compared.
struct Expected {
    ControlId id;
    const char* label;
    std::int32_t valueType;
    std::int32_t valueSize;
    std::uint8_t enabled;
    std::uint8_t readOnly;
    // Compared with the first argument of the host call, not with a field of the record.
    HostArg settingFlag;
    std::int32_t extraKind;  // 0: none
    // The maximum comes first, so a row for -90 to 90 reads 90.0, -90.0.
    double maximum, minimum;                // range
    std::vector<Option> options;            // option list
    // The null defaults let rows without captions end at the option list.
    const char* first = nullptr;            // button caption, or toggle's on text
    const char* second = nullptr;           // toggle's off text
};

// Rows stand in the order in which the calls must arrive, which is not id order, because the tests
// pair row i with call i. The table is built on the first call and lives until the program ends,
// so the returned reference stays valid.
const std::vector<Expected>& registrationTable() {
    static const std::vector<Expected> table = {
        {14, "SNR [dB]", VALUE_DOUBLE, 8, 0, 1, 0, 0, 0, 0, {}},
        {13, "Manual Update Beamforming Weights", VALUE_BYTE, 1, 1, 0, 0, EXTRA_BUTTON, 0, 0, {},
         "Update Beamforming"},
        {12, "Source Distance (Near-Filed) [m]", VALUE_DOUBLE, 8, 0, 0, 1, EXTRA_RANGE, 3.0, 0.0, {}},
        {9, "Field", VALUE_INT32, 4, 1, 0, 1, EXTRA_OPTION_LIST, 0, 0,
         {{"Far-Field", 0}, {"Near-Field", 1}}},
        {11, "Delta DOA [deg]", VALUE_DOUBLE, 8, 1, 0, 1, EXTRA_RANGE, 90.0, 0.0, {}},
        {7, "Frequency Amplitude", VALUE_INT32, 4, 1, 0, 1, EXTRA_OPTION_LIST, 0, 0,
         {{"Sinc Profile", 1}, {"Constant Amplitude (Delay and Sum)", 0}}},
        {8, "FFT length", VALUE_INT32, 4, 1, 0, 1, 0, 0, 0, {}},
        {16, "Current Source [1..4]", VALUE_INT32, 4, 1, 0, 1, EXTRA_RANGE, 4.0, 1.0, {}},
        {5, "User DOA [deg]", VALUE_DOUBLE, 8, 0, 0, 1, EXTRA_RANGE, 90.0, -90.0, {}},
        {6, "User DOA", VALUE_BYTE, 1, 1, 0, 1, EXTRA_TOGGLE, 0, 0, {}, "Enable", "Disable"},
        {4, "Current Direction of Arrival", VALUE_TEXT, 512, 0, 1, 0, 0, 0, 0, {}},
        {2, "Mic Distance [m]", VALUE_DOUBLE, 8, 1, 0, 1, 0, 0, 0, {}},
        {0, "Num Mic", VALUE_INT32, 4, 1, 0, 1, 0, 0, 0, {}},
        {1, "Input structure", VALUE_BYTE, 1, 1, 0, 1, EXTRA_TOGGLE, 0, 0, {}, "Serial", "Parallel"},
    };
    return table;
}

// A text field holds the text, its zero, and zeros up to its end: every
// record starts zero-filled.
void expectText(const char* field, std::size_t size, const char* text, const char* what) {
    const std::size_t n = std::strlen(text);
    // Strictly less, so that the terminating zero fits too. A failed ASSERT leaves only this
    // function; the caller goes on with its next check.
    ASSERT_LT(n, size);
    EXPECT_EQ(std::memcmp(field, text, n), 0)
        << what << ": \"" << zkhost::fieldText(field, size) << "\"";
    // Starts at n, so the terminator is checked along with the padding: for "Field", bytes 5 up to
    // the end of the field must be zero.
    for (std::size_t i = n; i < size; ++i)
        ASSERT_EQ(field[i], 0) << what << " byte " << i << " after the text";
}

template <typename T>
bool allZero(const T& bytes) {
    for (const auto b : bytes)
        if (b != 0) return false;
    return true;
}

// Compares one recorded call with its table row. The effect pointer serves only as the base
// address for the option values. A fatal failure ends this record alone, and the caller's loop
// continues with the next.
void checkRecord(const HostCall& call, const Expected& e, const ZKEffect* effect) {
    SCOPED_TRACE(e.label);
    EXPECT_EQ(call.code, HOST_ADD_CONTROL);
    EXPECT_EQ(call.a, e.settingFlag);
    ASSERT_TRUE(call.hasControl);
    const ControlRecord& r = call.control;
    const ControlDescriptor& d = r.raw;
    expectText(d.label, sizeof d.label, e.label, "label");
    EXPECT_EQ(d.enabled, e.enabled);
    EXPECT_EQ(d.readOnly, e.readOnly);
    EXPECT_TRUE(allZero(d.reserved));
    EXPECT_EQ(d.valueType, e.valueType);
    EXPECT_EQ(d.valueSize, e.valueSize);
    EXPECT_EQ(d.id, e.id);
    EXPECT_EQ(r.extraKind, e.extraKind);
    // A control without extra data must carry a null address; none of the extra records is read
    // for it.
    if (e.extraKind == 0) {
        EXPECT_EQ(r.extraAddress, 0u);
        return;
    }
    ASSERT_NE(r.extraAddress, 0u);
    switch (e.extraKind) {
        case EXTRA_RANGE:
            EXPECT_EQ(r.range.size, 32);
            EXPECT_EQ(r.range.rangeFlag, 1);
            EXPECT_TRUE(allZero(r.range.reserved));
            EXPECT_EQ(r.range.maximum, e.maximum);
            EXPECT_EQ(r.range.minimum, e.minimum);
            break;
        case EXTRA_BUTTON:
            EXPECT_EQ(r.button.size, 296);
            expectText(r.button.caption, sizeof r.button.caption, e.first, "caption");
            EXPECT_EQ(r.button.buttonValue, 100);
            EXPECT_TRUE(allZero(r.button.reserved));
            break;
        case EXTRA_TOGGLE:
            EXPECT_EQ(r.toggle.size, 572);
            expectText(r.toggle.onText, sizeof r.toggle.onText, e.first, "on text");
            expectText(r.toggle.offText, sizeof r.toggle.offText, e.second, "off text");
            EXPECT_TRUE(allZero(r.toggle.reserved));
            break;
        case EXTRA_OPTION_LIST: {
            // 16 bytes on the 32-bit host; the record's own size elsewhere.
            EXPECT_EQ(r.optionList.size, static_cast<std::int32_t>(sizeof(ControlOptionList)));
            // The count announced in the record and the number of options captured must both
            // match, since the loop below indexes the captured ones by the expected size.
            ASSERT_EQ(r.optionList.count, static_cast<std::int32_t>(e.options.size()));
            ASSERT_EQ(r.options.size(), e.options.size());
            // Addresses are compared as integers, because ordering pointers into unrelated objects
            // is not defined.
            const auto base = reinterpret_cast<std::uintptr_t>(effect);
            for (std::size_t i = 0; i < e.options.size(); ++i) {
                SCOPED_TRACE(e.options[i].text);
                expectText(r.options[i].raw.text, sizeof r.options[i].raw.text, e.options[i].text,
                           "option");
                ASSERT_TRUE(r.options[i].hasValue);
                EXPECT_EQ(r.options[i].value, e.options[i].value);
                // The values are fields of the instance, past the base part.
                EXPECT_GE(r.options[i].valueAddress, base + sizeof(ZKEffect));
                // A loose upper bound rather than the exact instance size. An instance that grows
                // so far that these fields lie 4096 bytes or more from its start fails here.
                EXPECT_LT(r.options[i].valueAddress, base + 4096);
            }
            break;
        }
        default:
            break;
    }
}

TEST(RegisterControls, FourteenRecordsInOrder) {
    Instance inst(module());
    ASSERT_TRUE(inst.created());
    // Drops whatever was recorded before, so that index 0 is the first registration call.
    inst.clearCalls();
    inst.registerControls();
    const std::vector<Expected>& table = registrationTable();
    ASSERT_EQ(inst.calls().size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) checkRecord(inst.calls()[i], table[i], inst.effect());
}

// The option values live in the instance, not in the call's records: the
// four addresses are distinct, the same at every registration, and still
// hold their values after the call.
TEST(RegisterControls, OptionValuesAreInstanceFieldsThatOutliveTheCall) {
    Instance inst(module());
    inst.clearCalls();
    inst.registerControls();
    // A copy, because the recording is cleared before the second registration.
    const std::vector<HostCall> first = inst.calls();
    inst.clearCalls();
    inst.registerControls();
    const std::vector<HostCall> second = inst.calls();
    ASSERT_EQ(first.size(), 14u);
    ASSERT_EQ(second.size(), 14u);

    // Equal addresses collapse in the set, so its final size shows whether two options share a
    // field.
    std::set<std::uintptr_t> addresses;
    for (std::size_t i = 0; i < first.size(); ++i) {
        const ControlRecord& a = first[i].control;
        const ControlRecord& b = second[i].control;
        EXPECT_EQ(std::memcmp(a.raw.label, b.raw.label, sizeof a.raw.label), 0);
        // Fatal on a mismatch, since k indexes both lists.
        ASSERT_EQ(a.options.size(), b.options.size());
        for (std::size_t k = 0; k < a.options.size(); ++k) {
            EXPECT_EQ(a.options[k].valueAddress, b.options[k].valueAddress);
            addresses.insert(a.options[k].valueAddress);
            std::int32_t now;
            // Reads the instance's memory as it is now, after both registrations, and compares it
            // with the value recorded during the first. This needs the instance to be still alive.
            std::memcpy(&now, reinterpret_cast<const void*>(a.options[k].valueAddress), sizeof now);
            EXPECT_EQ(now, a.options[k].value);
        }
    }
    // Two lists, field and amplitude profile, with two options each.
    EXPECT_EQ(addresses.size(), 4u);

    // Registration while the near field and the user direction are on still
    // announces their dependent controls disabled.
    Instance on(module());
    // Both switches are set before the recording is cleared, so calls they may cause are not
    // counted as registrations.
    on.setInt32(CtrlField, 1);
    on.setByte(CtrlUserDoaSwitch, 1);
    on.clearCalls();
    on.registerControls();
    ASSERT_EQ(on.calls().size(), 14u);
    // The same table applies unchanged: its rows for ids 12 and 5 expect enabled 0 even with both
    // switches on.
    for (std::size_t i = 0; i < 14; ++i) checkRecord(on.calls()[i], registrationTable()[i], on.effect());
}

}  // namespace
