// Text forms of host calls, for logs, test messages and zkhost.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "harness/zkhost.h"

namespace zkhost {

// Unknown codes give "?"; the callers print the number beside the name, so such a call can still
// be told apart.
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

// Each call yields at most 639 characters and cuts off the rest, so long texts are put together
// from several calls. Arguments go through C varargs: pass c_str(), not a std::string, and keep
// text from the module out of fmt.
std::string format(const char* fmt, auto... args) {
    char text[640];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

std::string describePin(const PinInfo& p) {
    return format("{pinType %d, pinFlag %u, primarySize %d, secondarySize %d}", p.pinType,
                  static_cast<unsigned>(p.pinFlag), p.primarySize, p.secondarySize);
}

// The common fields come first, then at most one extra part, chosen by the first test that holds.
// An extra of a kind none of the tests knows is shown by its kind and size alone.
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
            // The two forms keep an option without a value distinct from one whose value is 0.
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

// Bytes as hex pairs; a run of four or more equal bytes is written as
// [pair*count] (the 280-byte labels are mostly zeros).
std::string hexRuns(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string s;
    for (std::size_t i = 0; i < size;) {
        std::size_t run = 1;
        while (i + run < size && p[i + run] == p[i]) ++run;
        // Four is where the bracket starts to pay: [00*3] is as long as 000000, while [00*4] saves
        // two characters. The bytes 00 00 00 00 00 ff ff come out as [00*5]ffff.
        if (run >= 4) {
            s += format("[%02x*%llu]", static_cast<unsigned>(p[i]),
                        static_cast<unsigned long long>(run));
        } else {
            for (std::size_t k = 0; k < run; ++k) s += format("%02x", static_cast<unsigned>(p[i]));
        }
        i += run;
    }
    return s;
}

// A copy of a record with one pointer-sized field cleared: where the module
// keeps its records differs from run to run, what they hold does not.
template <typename T>
std::string recordBytes(T record, std::size_t pointerOffset) {
    // The record was passed by value, so the caller's pointer survives. sizeof(void*) fits the
    // field on 32-bit and 64-bit builds alike.
    std::memset(reinterpret_cast<std::uint8_t*>(&record) + pointerOffset, 0, sizeof(void*));
    return hexRuns(&record, sizeof record);
}

}  // namespace

std::string hexBytes(const void* data, std::size_t size) {
    return hexRuns(data, size);
}

// The detailed form, kept free of record addresses so that the lines of two runs can be compared.
// Each record appears both as readable fields and as raw bytes, which also shows differences in
// padding or in fields the text leaves out.
std::string traceLine(const HostCall& call) {
    const bool record = call.hasPin || call.hasControl;
    std::string s = format("%s(%d) a=%lld b=", hostCodeName(call.code), call.code,
                           static_cast<long long>(call.a));
    // For calls that carry a record, b is its address and would change between runs, so a fixed
    // word takes its place; otherwise b is a plain value and is printed.
    s += record ? std::string("&record")
                : format("%#llx",
                         static_cast<unsigned long long>(static_cast<std::uintptr_t>(call.b)));
    s += format(" -> %d", call.answer);
    if (call.hasPin) {
        s += ' ';
        s += describePin(call.pin);
        s += " bytes ";
        s += hexRuns(&call.pin, sizeof call.pin);
        // This call has a second record with the host's reply, kept apart from the one printed
        // above.
        if (call.code == HOST_GET_PIN_INFO) {
            s += " answered ";
            s += describePin(call.pinAnswered);
        }
    }
    if (call.hasControl) {
        const ControlRecord& c = call.control;
        s += ' ';
        s += describeControl(c);
        // The bytes that follow have this pointer zeroed, so whether it was null has to be said in
        // words; the option list below is treated the same way.
        s += format(" extra %s bytes ", c.extraAddress != 0 ? "set" : "null");
        s += recordBytes(c.raw, offsetof(ControlDescriptor, extra));
        // The same order of tests as in describeControl(), so the bytes belong to the part
        // described in the text. An extra of another kind adds no bytes here.
        if (c.hasRange()) {
            s += " range ";
            s += hexRuns(&c.range, sizeof c.range);
        } else if (c.hasOptions()) {
            s += format(" list %s ", c.optionList.options != nullptr ? "set" : "null");
            s += recordBytes(c.optionList, offsetof(ControlOptionList, options));
            for (const OptionRecord& o : c.options) {
                s += " option ";
                // An option refers to its value by pointer, so that field is cleared too; the
                // value itself is already in the text from describeControl().
                s += recordBytes(o.raw, offsetof(ControlOption, value));
            }
        } else if (c.hasButton()) {
            s += " button ";
            s += hexRuns(&c.button, sizeof c.button);
        } else if (c.hasToggle()) {
            s += " toggle ";
            s += hexRuns(&c.toggle, sizeof c.toggle);
        }
    }
    return s;
}

// The short form for reading: no raw bytes, and b is printed as it came, even when it is an
// address. Lines for calls with records may therefore differ between runs; use traceLine() to
// compare them.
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
