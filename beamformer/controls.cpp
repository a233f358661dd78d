// Control registration: the fourteen controls the host draws, in the order
// the host lays them out.
//
// Every record sent here lives on this call's stack; the host must copy what it
// keeps. The one exception is what the option lists point at: the option value
// fields of the instance, which live as long as the instance.
#include <cstdio>
#include <cstring>

#include "beamformer/plugin.h"

namespace {

// Whether the host should treat the control as a setting of the instance
// (everything except the two displays and the button).
constexpr HostArg SETTING = 1;
constexpr HostArg NOT_SETTING = 0;

constexpr std::int32_t BUTTON_VALUE = 100;

template <std::size_t N>
void writeText(char (&field)[N], const char* text) noexcept {
    std::snprintf(field, N, "%s", text);
}

struct Descriptor {
    const char* label;
    ControlId id;
    std::int32_t valueType;
    std::int32_t valueSize;
    std::uint8_t enabled;
    std::uint8_t readOnly;
};

ControlDescriptor describe(const Descriptor& d) noexcept {
    ControlDescriptor c;
    std::memset(&c, 0, sizeof c);
    writeText(c.label, d.label);
    c.enabled = d.enabled;
    c.readOnly = d.readOnly;
    c.valueType = d.valueType;
    c.valueSize = d.valueSize;
    c.id = d.id;
    return c;
}

ControlRange range(double maximum, double minimum) noexcept {
    ControlRange r;
    std::memset(&r, 0, sizeof r);
    r.kind = EXTRA_RANGE;
    r.size = static_cast<std::int32_t>(sizeof r);
    r.rangeFlag = 1;
    r.maximum = maximum;
    r.minimum = minimum;
    return r;
}

ControlToggle toggle(const char* onText, const char* offText) noexcept {
    ControlToggle t;
    std::memset(&t, 0, sizeof t);
    t.kind = EXTRA_TOGGLE;
    t.size = static_cast<std::int32_t>(sizeof t);
    writeText(t.onText, onText);
    writeText(t.offText, offText);
    return t;
}

// Two options with the addresses of the fields that hold their values. The
// entries' trailing words are zero, so the host never sees stack contents.
struct TwoOptions {
    ControlOption entries[2];
    ControlOptionList list;
};

void options(TwoOptions& o, const char* firstText, std::int32_t* firstValue,
             const char* secondText, std::int32_t* secondValue) noexcept {
    std::memset(&o, 0, sizeof o);
    writeText(o.entries[0].text, firstText);
    o.entries[0].value = firstValue;
    writeText(o.entries[1].text, secondText);
    o.entries[1].value = secondValue;
    o.list.kind = EXTRA_OPTION_LIST;
    o.list.size = static_cast<std::int32_t>(sizeof o.list);
    o.list.count = 2;
    o.list.options = o.entries;
}

}  // namespace

// Control thread. Reads nothing of the instance but the option fields'
// addresses: the Source Distance and User DOA controls always start disabled,
// which is what the mirror flags hold after construction.
void PlugIn::registerControls() noexcept {
    auto add = [this](HostArg settingFlag, ControlDescriptor& c, void* extra) noexcept {
        c.extra = extra;
        host(HOST_ADD_CONTROL, settingFlag, reinterpret_cast<HostArg>(&c));
    };

    {
        ControlDescriptor c = describe({"SNR [dB]", CtrlSnr, VALUE_DOUBLE, 8, 0, 1});
        add(NOT_SETTING, c, nullptr);
    }
    {
        ControlDescriptor c = describe(
            {"Manual Update Beamforming Weights", CtrlUpdate, VALUE_BYTE, 1, 1, 0});
        ControlButton b;
        std::memset(&b, 0, sizeof b);
        b.kind = EXTRA_BUTTON;
        b.size = static_cast<std::int32_t>(sizeof b);
        writeText(b.caption, "Update Beamforming");
        b.buttonValue = BUTTON_VALUE;
        add(NOT_SETTING, c, &b);
    }
    {
        ControlDescriptor c = describe(
            {"Source Distance (Near-Filed) [m]", CtrlSourceDistance, VALUE_DOUBLE, 8, 0, 0});
        ControlRange r = range(3.0, 0.0);
        add(SETTING, c, &r);
    }
    {
        ControlDescriptor c = describe({"Field", CtrlField, VALUE_INT32, 4, 1, 0});
        TwoOptions o;
        options(o, "Far-Field", &optionFarField, "Near-Field", &optionNearField);
        add(SETTING, c, &o.list);
    }
    {
        ControlDescriptor c = describe({"Delta DOA [deg]", CtrlDeltaDoa, VALUE_DOUBLE, 8, 1, 0});
        ControlRange r = range(90.0, 0.0);
        add(SETTING, c, &r);
    }
    {
        ControlDescriptor c =
            describe({"Frequency Amplitude", CtrlFrequencyAmplitude, VALUE_INT32, 4, 1, 0});
        TwoOptions o;
        options(o, "Sinc Profile", &optionSincProfile, "Constant Amplitude (Delay and Sum)",
                &optionConstantAmplitude);
        add(SETTING, c, &o.list);
    }
    {
        ControlDescriptor c = describe({"FFT length", CtrlFftLength, VALUE_INT32, 4, 1, 0});
        add(SETTING, c, nullptr);
    }
    {
        ControlDescriptor c = describe({"", CtrlCurrentSource, VALUE_INT32, 4, 1, 0});
        std::snprintf(c.label, sizeof c.label, "Current Source [1..%d]", DOA_SOURCES);
        ControlRange r = range(4.0, 1.0);
        add(SETTING, c, &r);
    }
    {
        ControlDescriptor c = describe({"User DOA [deg]", CtrlUserDoa, VALUE_DOUBLE, 8, 0, 0});
        ControlRange r = range(90.0, -90.0);
        add(SETTING, c, &r);
    }
    {
        ControlDescriptor c = describe({"User DOA", CtrlUserDoaSwitch, VALUE_BYTE, 1, 1, 0});
        ControlToggle t = toggle("Enable", "Disable");
        add(SETTING, c, &t);
    }
    {
        ControlDescriptor c = describe(
            {"Current Direction of Arrival", CtrlDoaDisplay, VALUE_TEXT, CONTROL_TEXT_SIZE, 0, 1});
        add(NOT_SETTING, c, nullptr);
    }
    {
        ControlDescriptor c = describe({"Mic Distance [m]", CtrlMicDistance, VALUE_DOUBLE, 8, 1, 0});
        add(SETTING, c, nullptr);
    }
    {
        ControlDescriptor c = describe({"Num Mic", CtrlNumMic, VALUE_INT32, 4, 1, 0});
        add(SETTING, c, nullptr);
    }
    {
        ControlDescriptor c =
            describe({"Input structure", CtrlInputStructure, VALUE_BYTE, 1, 1, 0});
        ControlToggle t = toggle("Serial", "Parallel");
        add(SETTING, c, &t);
    }
}
