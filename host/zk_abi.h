// Binary interface between the host application and an effect module.
//
// The host is a 32-bit Windows program: every offset and size below is the one
// it expects, and each is checked with static_assert on the i686 Windows
// build. On 64-bit Linux the same records keep their fields and order, but
// members that carry addresses or opaque host values (pointers, the host
// context words, callback arguments that may hold an address) are pointer-wide
// there, so the 64-bit layouts are larger. There is one definition of each
// record for both targets.
//
// This header is shared by the module and by host programs (the reference
// host in harness/); it holds no module internals.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define ZK_WIN32_ABI 1
#define ZK_STDCALL __attribute__((stdcall))
#define ZK_THISCALL __attribute__((thiscall))
#else
#define ZK_WIN32_ABI 0
#define ZK_STDCALL
#define ZK_THISCALL
#endif

#if defined(_WIN32)
#define ZK_EXPORT extern "C" __declspec(dllexport)
#else
#define ZK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

struct ZKEffect;

// A 32-bit argument of the host callback that may carry an address.
using HostArg = std::intptr_t;

// The host's function, the instance's only way to the host.
using HostCallback = std::int32_t(ZK_STDCALL*)(ZKEffect* effect, std::int32_t code, HostArg a,
                                                HostArg b);

// Host callback codes.
enum HostCode : std::int32_t {
    HOST_SET_INPUT_COUNT = 2,
    HOST_SET_OUTPUT_COUNT = 3,
    HOST_SET_PIN_INFO = 6,
    HOST_GET_PIN_INFO = 8,
    HOST_GET_STREAM_INFO = 11,
    HOST_GET_SAMPLE_FORMAT = 17,
    HOST_ADD_CONTROL = 27,
    HOST_CONTROL_CHANGED = 29,
    HOST_SET_CONTROL_STATE = 30,
    HOST_EVENT_129 = 129,
    HOST_EVENT_130 = 130,
};

// Answer of HOST_GET_SAMPLE_FORMAT that selects the high-resolution scaling.
inline constexpr std::int32_t SAMPLE_FORMAT_HIGH_RESOLUTION = 2;

// Filled by ZKZEPTDefProps; the module writes only the named words.
struct ModuleDefaults {
    std::int32_t word0;      // 5
    std::int32_t word1;      // 1
    std::int32_t word2;      // left unchanged
    std::int32_t word3;      // 7
    std::int32_t word4;      // 1
    std::uint8_t rest[44];   // never written
};

// Pin description exchanged with GetPinInfo, HOST_SET_PIN_INFO and HOST_GET_PIN_INFO.
struct PinInfo {
    std::uint8_t reserved0[4];
    std::int32_t pinType;
    std::uint8_t pinFlag;
    std::uint8_t reserved9[3];
    std::int32_t primarySize;
    std::int32_t secondarySize;
    std::uint8_t reserved20[40];
};

inline constexpr std::int32_t PIN_TYPE_BLOCK = 2;   // one block of samples
inline constexpr std::int32_t PIN_TYPE_SIZED = 65;  // a pin whose size the module sets

// The host's record for one pin in the Process arrays: its first member is the
// address of the pin's samples, null when the pin has no data in this call.
struct PinBuffer {
    double* samples;
};

// Control identifiers.
using ControlId = std::int32_t;
enum : ControlId {
    CtrlNumMic = 0,
    CtrlInputStructure = 1,
    CtrlMicDistance = 2,
    CtrlSpacingLimit = 3,
    CtrlDoaDisplay = 4,
    CtrlUserDoa = 5,
    CtrlUserDoaSwitch = 6,
    CtrlFrequencyAmplitude = 7,
    CtrlFftLength = 8,
    CtrlField = 9,
    CtrlReservedLevel = 10,
    CtrlDeltaDoa = 11,
    CtrlSourceDistance = 12,
    CtrlUpdate = 13,
    CtrlSnr = 14,
    CtrlCurrentSource = 16,
};

// Value types of controls.
enum : std::int32_t {
    VALUE_INT32 = 4,
    VALUE_DOUBLE = 7,
    VALUE_TEXT = 8,
    VALUE_BYTE = 9,
};

inline constexpr int CONTROL_TEXT_SIZE = 512;  // size of a VALUE_TEXT value
inline constexpr int CONTROL_LABEL_SIZE = 280;

// Kinds of extra records.
enum : std::int32_t {
    EXTRA_RANGE = 1,
    EXTRA_OPTION_LIST = 2,
    EXTRA_BUTTON = 3,
    EXTRA_TOGGLE = 4,
};

struct ControlDescriptor {
    char label[CONTROL_LABEL_SIZE];
    std::uint8_t enabled;
    std::uint8_t readOnly;
    std::uint8_t reserved[2];
    std::int32_t valueType;
    std::int32_t valueSize;
    std::int32_t id;
    void* extra;
};

// Same layout as ControlDescriptor; only enabled and id are non-zero.
using ControlState = ControlDescriptor;

struct ControlRange {
    std::int32_t kind;
    std::int32_t size;
    std::uint8_t rangeFlag;
    std::uint8_t reserved[7];
    double maximum;
    double minimum;
};

struct ControlOption {
    char text[CONTROL_LABEL_SIZE];
    std::int32_t* value;
    std::uint8_t reserved[4];
};

struct ControlOptionList {
    std::int32_t kind;
    std::int32_t size;
    std::int32_t count;
    ControlOption* options;
};

struct ControlButton {
    std::int32_t kind;
    std::int32_t size;
    char caption[CONTROL_LABEL_SIZE];
    std::int32_t buttonValue;
    std::uint8_t reserved[4];
};

struct ControlToggle {
    std::int32_t kind;
    std::int32_t size;
    char onText[CONTROL_LABEL_SIZE];
    char offText[CONTROL_LABEL_SIZE];
    std::uint8_t reserved[4];
};

// The effect interface: 26 operations in slot order. Slot 0 is the class's
// destructor in member-function form (instance in ECX on Win32); every other
// operation is stdcall with the instance as its first argument.
struct EffectOps {
    ZKEffect*(ZK_THISCALL* Destroy)(ZKEffect* self, std::uint32_t flags);                    // 0
    void(ZK_STDCALL* GetName)(ZKEffect* self, char* text);                                   // 1
    void(ZK_STDCALL* Reset)(ZKEffect* self);                                                 // 2
    std::int32_t(ZK_STDCALL* Process)(ZKEffect* self, PinBuffer** inputs, PinBuffer** outputs,
                                      std::int32_t reserved);                                // 3
    void(ZK_STDCALL* Reserved4)(ZKEffect* self);                                             // 4
    std::uint8_t(ZK_STDCALL* GetPinName)(ZKEffect* self, std::int32_t pin, std::int32_t direction,
                                         char* text);                                        // 5
    std::int32_t(ZK_STDCALL* RaiseEvent129)(ZKEffect* self);                                 // 6
    std::int32_t(ZK_STDCALL* RaiseEvent130)(ZKEffect* self);                                 // 7
    std::int32_t(ZK_STDCALL* SetInputCount)(ZKEffect* self, HostArg a, HostArg b);           // 8
    std::int32_t(ZK_STDCALL* SetOutputCount)(ZKEffect* self, HostArg a, HostArg b);          // 9
    void(ZK_STDCALL* SetParameter)(ZKEffect* self, ControlId id, const void* value,
                                   std::int32_t reserved);                                   // 10
    std::int32_t(ZK_STDCALL* GetParameter)(ZKEffect* self, ControlId id, void* out);         // 11
    std::int32_t(ZK_STDCALL* GetPinInfo)(ZKEffect* self, std::int32_t pin, std::int32_t direction,
                                         PinInfo* info);                                     // 12
    std::int32_t(ZK_STDCALL* Reserved13)(ZKEffect* self);                                    // 13
    std::int32_t(ZK_STDCALL* Reserved14)(ZKEffect* self, std::int32_t);                      // 14
    std::int32_t(ZK_STDCALL* Reserved15)(ZKEffect* self, std::int32_t, std::int32_t, std::int32_t,
                                         std::int32_t, std::int32_t, std::int32_t,
                                         std::int32_t);                                      // 15
    std::int32_t(ZK_STDCALL* Reserved16)(ZKEffect* self, std::int32_t, std::int32_t);        // 16
    void(ZK_STDCALL* Reserved17)(ZKEffect* self);                                            // 17
    void(ZK_STDCALL* Reserved18)(ZKEffect* self);                                            // 18
    void(ZK_STDCALL* OnSampleRateChanged)(ZKEffect* self, std::int32_t rate, std::int32_t flag);  // 19
    void(ZK_STDCALL* OnBlockSizeChanged)(ZKEffect* self, std::int32_t size, std::int32_t flag);   // 20
    void(ZK_STDCALL* Reserved21)(ZKEffect* self, std::int32_t, std::int32_t, std::int32_t);  // 21
    std::int32_t(ZK_STDCALL* Reserved22)(ZKEffect* self, std::int32_t, std::int32_t,
                                         std::int32_t);                                      // 22
    std::int32_t(ZK_STDCALL* Reserved23)(ZKEffect* self, std::int32_t, std::int32_t, std::int32_t,
                                         std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                         std::int32_t, std::int32_t, std::int32_t,
                                         std::int32_t);                                      // 23
    std::int32_t(ZK_STDCALL* Reserved24)(ZKEffect* self, std::int32_t, std::int32_t, std::int32_t,
                                         std::int32_t);                                      // 24
    void(ZK_STDCALL* RegisterControls)(ZKEffect* self);                                      // 25
};

inline constexpr int EFFECT_OP_COUNT = 26;

// The base of every effect object, as the host sees it.
struct ZKEffect {
    const EffectOps* ops;
    HostCallback hostCallback;
    std::uint8_t reservedArea[12];
    std::uint8_t reservedFlag;
    std::uint8_t unwritten21[3];
    std::uintptr_t hostContext;
    std::int32_t reservedWord1;
    std::int32_t reservedWord2;
    std::uintptr_t hostData;
    std::int32_t reservedWord3;
};

// The module's exports.
using LoadEffectFn = ZKEffect*(ZK_STDCALL*)(HostCallback callback, std::uintptr_t hostContext,
                                            std::uintptr_t hostData);
using UnLoadEffectFn = std::int32_t(ZK_STDCALL*)(ZKEffect* effect);
using DefPropsFn = void(ZK_STDCALL*)(char* name, std::int32_t* value, ModuleDefaults* defaults);

inline constexpr int MODULE_NAME_BYTES = 12;  // bytes written by ZKZEPTDefProps and GetName

static_assert(sizeof(EffectOps) == EFFECT_OP_COUNT * sizeof(void*));
static_assert(sizeof(PinInfo) == 60);
static_assert(offsetof(PinInfo, pinType) == 4 && offsetof(PinInfo, pinFlag) == 8);
static_assert(offsetof(PinInfo, primarySize) == 12 && offsetof(PinInfo, secondarySize) == 16);
static_assert(offsetof(ModuleDefaults, word4) == 16);
static_assert(offsetof(ControlDescriptor, enabled) == 280);
static_assert(offsetof(ControlDescriptor, readOnly) == 281);
static_assert(offsetof(ControlDescriptor, valueType) == 284);
static_assert(offsetof(ControlDescriptor, valueSize) == 288);
static_assert(offsetof(ControlDescriptor, id) == 292);
static_assert(offsetof(ControlDescriptor, extra) == 296);
static_assert(sizeof(ControlRange) == 32);
static_assert(offsetof(ControlRange, rangeFlag) == 8 && offsetof(ControlRange, maximum) == 16 &&
              offsetof(ControlRange, minimum) == 24);
static_assert(offsetof(ControlOptionList, count) == 8);
static_assert(offsetof(ControlOption, value) == 280);
static_assert(offsetof(ControlButton, caption) == 8 && offsetof(ControlButton, buttonValue) == 288);
static_assert(sizeof(ControlButton) == 296);
static_assert(offsetof(ControlToggle, onText) == 8 && offsetof(ControlToggle, offText) == 288);
static_assert(sizeof(ControlToggle) == 572);
static_assert(offsetof(ZKEffect, reservedArea) == 2 * sizeof(void*));

#if ZK_WIN32_ABI
static_assert(sizeof(void*) == 4);
static_assert(sizeof(ZKEffect) == 44);
static_assert(offsetof(ZKEffect, hostCallback) == 4);
static_assert(offsetof(ZKEffect, reservedArea) == 8);
static_assert(offsetof(ZKEffect, reservedFlag) == 20);
static_assert(offsetof(ZKEffect, hostContext) == 24);
static_assert(offsetof(ZKEffect, reservedWord1) == 28);
static_assert(offsetof(ZKEffect, reservedWord2) == 32);
static_assert(offsetof(ZKEffect, hostData) == 36);
static_assert(offsetof(ZKEffect, reservedWord3) == 40);
static_assert(sizeof(ControlDescriptor) == 300);
static_assert(sizeof(ControlOptionList) == 16 && offsetof(ControlOptionList, options) == 12);
static_assert(sizeof(ControlOption) == 288);
static_assert(sizeof(HostArg) == 4);
static_assert(sizeof(EffectOps) == 104);
#endif
