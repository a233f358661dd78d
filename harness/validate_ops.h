// What the fields of an operation stand for, shared by the text form, the
// generator, the model and the runner: the controls an id names, the text
// or bytes a seed picks, the edge values runs carry, and the seeded stream
// that expands an operation's seed into samples and call arguments.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "harness/validate.h"

namespace zkhost::validate {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double INF = std::numeric_limits<double>::infinity();
inline constexpr double DMAX = std::numeric_limits<double>::max();
inline constexpr std::int32_t IMAX = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int32_t IMIN = std::numeric_limits<std::int32_t>::min();

#if defined(__MINGW32__)
#define ZK_PRINTF_FORMAT gnu_printf
#else
#define ZK_PRINTF_FORMAT printf
#endif
std::string strf(const char* fmt, ...) __attribute__((format(ZK_PRINTF_FORMAT, 1, 2)));
// All 17 digits, so that a message shows the value that was compared.
std::string num(double v);

const char* controlName(std::int32_t id);
// The type a control's value has at the interface: 'i' int32, 'd' double,
// 'b' byte, 't' text, '-' none.
char valueKind(std::int32_t id);
// The text a SetText operation passes.
const char* textOf(std::uint64_t seed);
// Eight bytes of a SetRaw value.
void rawBytes(std::uint64_t seed, std::uint8_t* out);
// The value bytes a SetParameter operation passes, into a zeroed buffer of
// 512 bytes (nothing for SetNull and GetNull).
void valueBytes(const Op& op, std::uint8_t* buffer);

class SplitMix {
public:
    explicit SplitMix(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t state_;
};

}  // namespace zkhost::validate
