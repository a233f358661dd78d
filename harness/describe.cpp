// Text forms of host calls, for logs, test messages and zkhost.
#include <cstdio>
#include <string>

#include "harness/zkhost.h"

namespace zkhost {

const char* hostCodeName(std::int32_t code) {
    switch (code) {
        case HOST_SET_INPUT_COUNT:
            return "HOST_SET_INPUT_COUNT";
        case HOST_SET_OUTPUT_COUNT:
            return "HOST_SET_OUTPUT_COUNT";
        case HOST_SET_PIN_INFO:
            return "HOST_SET_PIN_INFO";
        case HOST_GET_PIN_INFO:
            return "HOST_GET_PIN_INFO";
        case HOST_GET_STREAM_INFO:
            return "HOST_GET_STREAM_INFO";
        case HOST_GET_SAMPLE_FORMAT:
            return "HOST_GET_SAMPLE_FORMAT";
        case HOST_ADD_CONTROL:
            return "HOST_ADD_CONTROL";
        case HOST_CONTROL_CHANGED:
            return "HOST_CONTROL_CHANGED";
        case HOST_SET_CONTROL_STATE:
            return "HOST_SET_CONTROL_STATE";
        case HOST_EVENT_129:
            return "HOST_EVENT_129";
        case HOST_EVENT_130:
            return "HOST_EVENT_130";
        default:
            return "?";
    }
}

namespace {

std::string format(const char* fmt, auto... args) {
    char text[640];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

std::string describePin(const PinInfo& p) {
    return format("{pinType %d, pinFlag %u, primarySize %d, secondarySize %d}", p.pinType,
                  static_cast<unsigned>(p.pinFlag), p.primarySize, p.secondarySize);
}

std::string describeControl(const ControlRecord& c) {
    std::string s =
        format("{\"%s\" id %d, valueType %d, valueSize %d, enabled %u, readOnly %u",
               c.label.c_str(), c.raw.id, c.raw.valueType, c.raw.valueSize,
               static_cast<unsigned>(c.raw.enabled), static_cast<unsigned>(c.raw.readOnly));
    if (c.hasRange()) {
        s += format(", range max %g min %g flag %u", c.range.maximum, c.range.minimum,
                    static_cast<unsigned>(c.range.rangeFlag));
    } else if (c.hasOptions()) {
        s += format(", %d options:", c.optionList.count);
        for (const OptionRecord& o : c.options) {
            if (o.hasValue)
                s += format(" \"%s\"=%d", o.text.c_str(), o.value);
            else
                s += format(" \"%s\"=(null)", o.text.c_str());
        }
    } else if (c.hasButton()) {
        s += format(", button \"%s\" value %d", c.caption.c_str(), c.button.buttonValue);
    } else if (c.hasToggle()) {
        s += format(", toggle on \"%s\" off \"%s\"", c.onText.c_str(), c.offText.c_str());
    } else if (c.extraKind != 0) {
        s += format(", extra kind %d size %d", c.extraKind, c.extraSize);
    }
    s += '}';
    return s;
}

}  // namespace

std::string describe(const HostCall& call) {
    std::string s =
        format("%s(%d) a=%lld b=%#llx -> %d", hostCodeName(call.code), call.code,
               static_cast<long long>(call.a),
               static_cast<unsigned long long>(static_cast<std::uintptr_t>(call.b)), call.answer);
    if (call.hasPin) {
        s += ' ';
        s += describePin(call.pin);
        if (call.code == HOST_GET_PIN_INFO) {
            s += " answered ";
            s += describePin(call.pinAnswered);
        }
    }
    if (call.hasControl) {
        s += ' ';
        s += describeControl(call.control);
    }
    return s;
}

}  // namespace zkhost
