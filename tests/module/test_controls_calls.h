// Host call logs as tables of lines, for comparing exact callback sequences.
//
// Each recorded call becomes one line: the code's name, a, and b as either
// its value (when it carries no record) or the decoded record. Pin records
// show the four fields the module writes and what the other 51 bytes hold;
// control states show enabled and id, and whether anything else is set.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness/zkhost.h"

namespace calls {

inline std::string codeName(std::int32_t code) {
    switch (code) {
        case HOST_SET_INPUT_COUNT: return "SET_INPUT_COUNT";
        case HOST_SET_OUTPUT_COUNT: return "SET_OUTPUT_COUNT";
        case HOST_SET_PIN_INFO: return "SET_PIN_INFO";
        case HOST_GET_PIN_INFO: return "GET_PIN_INFO";
        case HOST_GET_STREAM_INFO: return "GET_STREAM_INFO";
        case HOST_GET_SAMPLE_FORMAT: return "GET_SAMPLE_FORMAT";
        case HOST_ADD_CONTROL: return "ADD_CONTROL";
        case HOST_CONTROL_CHANGED: return "CONTROL_CHANGED";
        case HOST_SET_CONTROL_STATE: return "SET_CONTROL_STATE";
        default: return "code" + std::to_string(code);
    }
}

// "zero" when every byte the module does not name is 0, "xx" (hex) when all
// of them hold that one value, else "mixed".
inline std::string restOfPin(const PinInfo& p) {
    unsigned char bytes[sizeof(PinInfo)];
    std::memcpy(bytes, &p, sizeof bytes);
    int value = -1;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        const bool named = (i >= 4 && i < 9) || (i >= 12 && i < 20);
        if (named) continue;
        if (value < 0) value = bytes[i];
        if (bytes[i] != value) return "mixed";
    }
    if (value == 0) return "zero";
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", value);
    return hex;
}

inline std::string pinText(std::int32_t type, std::int32_t flag, std::int32_t primary,
                           std::int32_t secondary, const std::string& rest) {
    return "pin{type=" + std::to_string(type) + " flag=" + std::to_string(flag) +
           " size=" + std::to_string(primary) + "/" + std::to_string(secondary) + " rest=" + rest +
           "}";
}

inline std::string pinText(const PinInfo& p) {
    return pinText(p.pinType, p.pinFlag, p.primarySize, p.secondarySize, restOfPin(p));
}

inline std::string stateText(const ControlDescriptor& d) {
    ControlDescriptor clean;
    std::memset(&clean, 0, sizeof clean);
    clean.enabled = d.enabled;
    clean.id = d.id;
    const bool onlyThose = std::memcmp(&clean, &d, sizeof d) == 0;
    return "state{enabled=" + std::to_string(d.enabled) + " id=" + std::to_string(d.id) +
           (onlyThose ? "" : " +other bytes") + "}";
}

inline std::string line(const zkhost::HostCall& c) {
    std::string s = codeName(c.code) + " a=" + std::to_string(static_cast<long long>(c.a));
    if (c.hasPin) return s + " " + pinText(c.pin);
    if (c.code == HOST_SET_CONTROL_STATE && c.hasControl) return s + " " + stateText(c.control.raw);
    if (c.code == HOST_ADD_CONTROL && c.hasControl) return s + " control{" + c.control.label + "}";
    return s + " b=" + std::to_string(static_cast<long long>(c.b));
}

inline std::vector<std::string> lines(const zkhost::Instance& inst) {
    std::vector<std::string> out;
    for (const zkhost::HostCall& c : inst.calls()) out.push_back(line(c));
    return out;
}

// Expected lines.
inline std::string inputCount(std::int32_t n) {
    return "SET_INPUT_COUNT a=" + std::to_string(n) + " b=0";
}
inline std::string setPin(std::int32_t pin, std::int32_t type, std::int32_t size,
                          const std::string& rest = "zero") {
    return "SET_PIN_INFO a=" + std::to_string(pin) + " " + pinText(type, 0, size, size, rest);
}
// The record as the module hands it over to be filled: all zero.
inline std::string getPin(std::int32_t pin) {
    return "GET_PIN_INFO a=" + std::to_string(pin) + " " + pinText(0, 0, 0, 0, "zero");
}
inline std::string changed(ControlId id) {
    return "CONTROL_CHANGED a=" + std::to_string(id) + " b=0";
}
inline std::string state(ControlId id, int enabled) {
    return "SET_CONTROL_STATE a=2 state{enabled=" + std::to_string(enabled) +
           " id=" + std::to_string(id) + "}";
}

// The whole parallel layout of numMics microphone pins and the DOA pin.
inline std::vector<std::string> parallelLayout(std::int32_t numMics, std::int32_t blockSize,
                                               std::int32_t doaValues) {
    std::vector<std::string> out{inputCount(numMics + 1)};
    for (std::int32_t i = 0; i < numMics; ++i) out.push_back(setPin(i, PIN_TYPE_BLOCK, blockSize));
    out.push_back(setPin(numMics, PIN_TYPE_SIZED, doaValues));
    return out;
}
inline std::vector<std::string> serialLayout(std::int32_t numMics, std::int32_t blockSize,
                                             std::int32_t doaValues) {
    return {inputCount(2), setPin(0, PIN_TYPE_SIZED, numMics * blockSize),
            setPin(1, PIN_TYPE_SIZED, doaValues)};
}

inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Compares line by line and reports the first difference with its
// neighbourhood, which reads better than two long vectors.
inline ::testing::AssertionResult sameCalls(const std::vector<std::string>& actual,
                                            const std::vector<std::string>& expected) {
    const std::size_t n = std::max(actual.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string a = i < actual.size() ? actual[i] : "(none)";
        const std::string e = i < expected.size() ? expected[i] : "(none)";
        if (a != e) {
            std::string log;
            const std::size_t from = i >= 3 ? i - 3 : 0;
            for (std::size_t k = from; k < actual.size() && k < i + 4; ++k)
                log += "\n    [" + std::to_string(k) + "] " + actual[k];
            return ::testing::AssertionFailure()
                   << "call " << i << " of " << actual.size() << " (expected " << expected.size()
                   << ")\n  actual:   " << a << "\n  expected: " << e << "\n  log near it:" << log;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace calls
