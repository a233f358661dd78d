// The reference host: loads an effect module file, creates instances with a
// recording host callback, calls every operation through the effect's table
// as a host application would, and drives blocks of samples through Process.
//
// Everything here talks to the module only through host/zk_abi.h: the three
// exports, the operation table and the records. Records that the module hands
// to the callback live only for that call, so the log keeps decoded copies.
//
// Typical use:
//
//     zkhost::Module& module = zkhost::defaultModule();      // beamformer.so/.dll next to the exe
//     zkhost::HostConfig config;
//     config.blockSize = 2048;
//     zkhost::Instance inst(module, config);                 // LoadEffect; check inst.created()
//     inst.registerControls();
//     for (const zkhost::HostCall& c : inst.calls()) ...     // every callback, decoded
//     zkhost::BlockBuffers block(inst.layout());             // pin arrays as the module asks
//     block.setMic(0, samples); block.setDoa(table);
//     inst.process(block);                                   // one Process call, no allocation
//     std::vector<double> y = inst.stream(channels);         // a long signal, block by block
//
// The harness is single-threaded like a real host's calls into one instance;
// distinct Instance objects are independent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/zk_abi.h"

namespace zkhost {

// ---------------------------------------------------------------------------
// Module files

// "beamformer.so" on Linux, "beamformer.dll" on Windows.
const char* moduleFileName();
// Directory of the running executable (no trailing separator).
std::string executableDirectory();
// executableDirectory() + separator + moduleFileName(); the environment
// variable ZKHOST_MODULE, when set and not empty, names the file instead, so
// that a program built from one tree can load another tree's module
// (bench/ab/module_identity.sh runs the module tests against two builds).
std::string defaultModulePath();

// One loaded module file with its three undecorated exports resolved.
class Module {
public:
    Module() = default;
    // Opens path right away; check isOpen() / error().
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;

    // dlopen / LoadLibraryA, then the three exports. False with error() set
    // (which file, which step, the system's message) when anything fails;
    // a module missing an export is closed again.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    LoadEffectFn loadEffect = nullptr;      // "LoadEffect"
    UnLoadEffectFn unLoadEffect = nullptr;  // "UnLoadEffect"
    DefPropsFn defProps = nullptr;          // "ZKZEPTDefProps"

private:
    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
};

// The module next to the running executable, opened once per process. Prints
// the error and aborts when it cannot be opened (test programs have nothing
// to do without it).
Module& defaultModule();

// What ZKZEPTDefProps wrote: the name buffer and the defaults record as raw
// bytes (both pre-filled with fill), and the integer (pre-filled with
// valueFill).
struct DefProps {
    std::array<std::uint8_t, 64> name{};
    std::int32_t value = 0;
    std::array<std::uint8_t, sizeof(ModuleDefaults)> defaults{};
    std::string nameText() const;  // up to the first zero byte
};
DefProps callDefProps(const Module& module, std::uint8_t fill = 0xA5, std::int32_t valueFill = -1,
                      bool passDefaults = true);

// ---------------------------------------------------------------------------
// The call log

// Text of a fixed-size field: up to the first zero byte, never past size.
std::string fieldText(const char* field, std::size_t size);

struct OptionRecord {
    ControlOption raw{};  // the 288-byte entry as handed over
    std::string text;
    std::uintptr_t valueAddress = 0;  // where raw.value points
    bool hasValue = false;            // valueAddress was not null
    std::int32_t value = 0;           // the int32 it pointed at during the call
};

// A ControlDescriptor (code 27) or ControlState (code 30), decoded.
struct ControlRecord {
    ControlDescriptor raw{};  // the 300 bytes as handed over (extra as an address)
    std::string label;
    std::uintptr_t extraAddress = 0;
    std::int32_t extraKind = 0;  // 0 when extra is null; else the record's kind field
    std::int32_t extraSize = 0;  // the record's size field
    // Filled by kind; the typed copies keep every byte, reserved ones included.
    ControlRange range{};
    ControlOptionList optionList{};
    std::vector<OptionRecord> options;  // optionList.count entries (at most 64 read)
    ControlButton button{};
    ControlToggle toggle{};
    std::string caption;          // button caption
    std::string onText, offText;  // toggle texts

    bool hasRange() const { return extraKind == EXTRA_RANGE; }
    bool hasOptions() const { return extraKind == EXTRA_OPTION_LIST; }
    bool hasButton() const { return extraKind == EXTRA_BUTTON; }
    bool hasToggle() const { return extraKind == EXTRA_TOGGLE; }
};

struct HostCall {
    std::size_t index = 0;       // position in the log since the last clear
    ZKEffect* effect = nullptr;  // the effect argument
    std::int32_t code = 0;
    HostArg a = 0;
    HostArg b = 0;
    std::int32_t answer = 0;  // what the harness returned
    // Codes 6 and 8 with b not null: the record as the module handed it, and
    // for code 8 also as the host left it.
    bool hasPin = false;
    PinInfo pin{};
    PinInfo pinAnswered{};
    // Codes 27 and 30 with b not null.
    bool hasControl = false;
    ControlRecord control;
};

// One line of text for a call: code name, a, b, answer, decoded record.
std::string describe(const HostCall& call);
// The same without addresses, and with every byte of the records: b of a
// record reads "&record", the record follows in hex (hexBytes) with its
// pointer fields cleared, and the extra record and option entries too. Two
// runs of the same module give the same lines, so two builds can be compared
// byte for byte.
std::string traceLine(const HostCall& call);
// Hex pairs, a run of four or more equal bytes written as [pair*count].
std::string hexBytes(const void* data, std::size_t size);
const char* hostCodeName(std::int32_t code);  // "HOST_GET_STREAM_INFO", or "?" for unknown

// ---------------------------------------------------------------------------
// Host answers

class Instance;

// Takes over one host call before the default handling when it returns true;
// it then sets answer itself and may write through the record that b carries.
// The call is logged either way, with the hook's answer.
using HostHook = std::function<bool(Instance& instance, std::int32_t code, HostArg a, HostArg b,
                                    std::int32_t& answer)>;
// Fills the record for HOST_GET_PIN_INFO in place of the pin table; returns
// the answer.
using PinInfoSource = std::function<std::int32_t(std::int32_t pin, PinInfo& record)>;

struct HostConfig {
    std::int32_t blockSize = 1024;    // code 11 with a = 0
    std::int32_t sampleRate = 16000;  // code 11 with a = 1
    std::int32_t sampleFormat = 1;    // code 17 (2: high resolution)
    std::int32_t defaultAnswer = 0;   // every other code, and code 11 with another a
    std::map<std::int32_t, std::int32_t>
        answers;                            // per code, overrides defaultAnswer (e.g. 129, 130)
    std::uintptr_t hostData = 0x0D47A5EDu;  // third LoadEffect argument
    PinInfoSource getPinInfo;               // code 8; empty: answer from the pin table
    HostHook hook;                          // empty: default handling only
    std::size_t logReserve = 1024;          // entries reserved in the log up front
};

// The host's picture of the module's input pins, following
// HOST_SET_INPUT_COUNT and HOST_SET_PIN_INFO.
struct PinTable {
    std::int32_t inputCount = -1;   // -1 until the module announced a count
    std::int32_t outputCount = -1;  // from HOST_SET_OUTPUT_COUNT's a, -1 until sent
    std::vector<PinInfo> inputs;    // indexed by pin
    std::vector<bool> described;    // inputs[i] was set with HOST_SET_PIN_INFO
    bool isDescribed(std::int32_t pin) const;
};

// ---------------------------------------------------------------------------
// Pin arrays for Process

// How the host presents one pin in a Process call.
enum class PinMode {
    Present,      // record with the address of its samples
    NullSamples,  // record whose samples address is null
    NullRecord,   // null entry in the pin array
};

// How the input pins are laid out for one block.
struct StreamLayout {
    bool serial = false;  // "Serial": all microphones in pin 0
    std::int32_t numMics = 4;
    std::int32_t blockSize = 1024;  // samples per microphone and block
    std::int32_t doaValues = 4;     // doubles in the DOA pin (framesPerBlock x 4)
    std::int32_t inputCount() const { return serial ? 2 : numMics + 1; }
    std::int32_t doaPinIndex() const { return serial ? 1 : numMics; }
    // Doubles in input pin `pin`.
    std::int32_t pinValues(std::int32_t pin) const;
};

// The construction defaults of the beamformer: 4 microphones one per pin, DOA
// pin 4 of blockSize / 1024 x 4 values.
StreamLayout defaultLayout(std::int32_t blockSize);

// Storage and pin arrays for one Process call, laid out once; filling and
// passing them allocates nothing, so a block can be reused call after call.
// New buffers: samples zero, DOA pin with null samples (no table), output
// pre-filled with 0, every pin Present.
class BlockBuffers {
public:
    explicit BlockBuffers(const StreamLayout& layout);
    BlockBuffers(const BlockBuffers&) = delete;
    BlockBuffers& operator=(const BlockBuffers&) = delete;

    const StreamLayout& layout() const { return layout_; }

    // Microphone i's blockSize samples inside its pin (pin i, or pin 0 at
    // i x blockSize under "Serial").
    double* mic(std::int32_t i);
    void setMic(std::int32_t i, const double* samples);          // copies blockSize values
    void setMics(const std::vector<std::vector<double>>& mics);  // missing/short: zeros

    // The DOA pin. setDoa copies the table (the pin's storage grows to hold
    // it, never shrinks below doaValues) and presents the pin; clearDoa
    // presents it with null samples.
    void setDoa(const std::vector<double>& table);
    void clearDoa();
    double* doa() { return inputData_[static_cast<std::size_t>(layout_.doaPinIndex())].data(); }

    // Per input pin (overrides what setDoa/clearDoa set for the DOA pin).
    void setInputMode(std::int32_t pin, PinMode mode);
    void setOutputMode(PinMode mode);
    void setNullInputArray(bool on) { nullInputs_ = on; }
    void setNullOutputArray(bool on) { nullOutputs_ = on; }

    std::vector<double>& output() { return output_; }  // blockSize doubles
    void fillOutput(double value);

    // The arrays as Process receives them.
    PinBuffer** inputs();
    PinBuffer** outputs();

    // Raw storage of input pin `pin` (for odd layouts in tests).
    std::vector<double>& pinData(std::int32_t pin) {
        return inputData_[static_cast<std::size_t>(pin)];
    }

private:
    void rebuild();

    StreamLayout layout_;
    std::vector<std::vector<double>> inputData_;
    std::vector<PinMode> inputModes_;
    std::vector<PinBuffer> inputRecords_;
    std::vector<PinBuffer*> inputArray_;
    std::vector<double> output_;
    PinMode outputMode_ = PinMode::Present;
    PinBuffer outputRecord_{};
    PinBuffer* outputArray_[1] = {nullptr};
    bool nullInputs_ = false;
    bool nullOutputs_ = false;
};

struct StreamOptions {
    std::optional<StreamLayout> layout;  // default: Instance::layout()
    // DOA tables, layout.doaValues values per block, block after block; blocks
    // past its end get no table (null samples). Null: no table at all.
    const std::vector<double>* doaTrack = nullptr;
    // Called before each block's Process, after samples and DOA are in place.
    std::function<void(std::size_t block, BlockBuffers& buffers)> beforeBlock;
};

// Result of a typed GetParameter: the operation's answer and the value
// (which keeps its pre-fill when the module wrote nothing).
template <typename T>
struct Got {
    std::int32_t answer = 0;
    T value{};
};

// ---------------------------------------------------------------------------
// One effect instance with its recording host

class Instance {
public:
    // Calls LoadEffect with the recording callback, hostContext = this and
    // config.hostData. Check created().
    explicit Instance(const Module& module, const HostConfig& config = {});
    // UnLoadEffect when the effect still exists.
    //
    // With the environment variable ZKHOST_TRACE naming a file, the log is
    // appended to it as traceLine() text, under a line with the instance's
    // number in this process: what the log holds when clearCalls() drops it,
    // and the rest when the instance is destroyed. Off when the variable is
    // unset or empty.
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // LoadEffect again (after destroy/unload, or when it failed); the log and
    // pin table are kept. Returns created().
    bool create();
    bool created() const { return effect_ != nullptr; }
    // The recording callback handed to LoadEffect (the same for every
    // Instance; it finds its Instance through the effect's hostContext).
    static HostCallback recordingCallback() { return &Instance::hostCallback; }
    ZKEffect* effect() const { return effect_; }
    const Module& module() const { return module_; }
    HostConfig& config() { return config_; }
    const HostConfig& config() const { return config_; }

    // The log.
    const std::vector<HostCall>& calls() const { return calls_; }
    std::vector<HostCall> callsWithCode(std::int32_t code) const;
    std::size_t countCode(std::int32_t code) const;
    void clearCalls();
    // True when a host call reached the harness with an effect argument
    // other than this instance's effect, or the harness failed internally.
    bool sawForeignCall() const { return foreignCall_; }
    // The effect argument of the host call being answered, null outside the
    // callback. A hook that calls back into the module uses it: during
    // LoadEffect effect() is still null.
    ZKEffect* callbackEffect() const { return callbackEffect_; }

    PinTable& pins() { return pins_; }
    const PinTable& pins() const { return pins_; }

    // The layout Process expects: from the pin table when the module
    // announced an input count (two pins, pin 0 of type 65: "Serial" with
    // pin 0's size / blockSize microphones; otherwise count - 1 microphones;
    // DOA pin size as described, else blockSize / 1024 x 4), otherwise
    // defaultLayout(config().blockSize).
    StreamLayout layout() const;

    // --- operations, each through effect()->ops as a host calls them ---
    // Slot 0. Flag bit 0 frees the instance: effect() becomes null then.
    // With flag 0 the object's memory stays (effect() keeps the pointer, the
    // destructor will not touch it again; call destroy(1) or forget(), see
    // below). Returns what Destroy returned.
    ZKEffect* destroy(std::uint32_t flags);
    // UnLoadEffect(effect()); effect() becomes null. Returns its answer.
    std::int32_t unload();
    // Drops the effect pointer without any call (after destroy(0) when the
    // test frees or abandons the memory itself).
    void forget() { effect_ = nullptr; }

    void getName(char* text);  // slot 1, raw
    std::string name();        // slot 1 into a zeroed 64-byte buffer
    void reset();              // 2
    std::int32_t process(PinBuffer** inputs, PinBuffer** outputs, std::int32_t reserved = 0);  // 3
    std::int32_t process(BlockBuffers& block, std::int32_t reserved = 0);                      // 3
    void reserved4();                                                                          // 4
    std::uint8_t getPinName(std::int32_t pin, std::int32_t direction, char* text);  // 5, raw
    // 5 into a 512-byte buffer pre-filled with zeros; flag receives the answer.
    std::string pinName(std::int32_t pin, std::int32_t direction, std::uint8_t* flag = nullptr);
    std::int32_t raiseEvent129();                                                   // 6
    std::int32_t raiseEvent130();                                                   // 7
    std::int32_t setInputCount(HostArg a, HostArg b);                               // 8
    std::int32_t setOutputCount(HostArg a, HostArg b);                              // 9
    void setParameter(ControlId id, const void* value, std::int32_t reserved = 0);  // 10, raw
    void setInt32(ControlId id, std::int32_t value);
    void setDouble(ControlId id, double value);
    void setByte(ControlId id, std::uint8_t value);
    void setText(ControlId id, const std::string& text);  // in a zeroed 512-byte buffer
    std::int32_t getParameter(ControlId id, void* out);   // 11, raw
    Got<std::int32_t> getInt32(ControlId id, std::int32_t prefill = -12345);
    Got<double> getDouble(ControlId id, double prefill = -12345.0);
    Got<std::uint8_t> getByte(ControlId id, std::uint8_t prefill = 0xEE);
    Got<std::string> getText(ControlId id);  // 512-byte buffer pre-filled with zeros
    std::int32_t getPinInfo(std::int32_t pin, std::int32_t direction, PinInfo* info);  // 12
    std::int32_t reserved13();
    std::int32_t reserved14(std::int32_t v0);
    std::int32_t reserved15(std::int32_t v0, std::int32_t v1, std::int32_t v2, std::int32_t v3,
                            std::int32_t v4, std::int32_t v5, std::int32_t v6);
    std::int32_t reserved16(std::int32_t v0, std::int32_t v1);
    void reserved17();
    void reserved18();
    // 19 and 20. With flag 1 the host's own value (code 11 answer, the
    // driver's block length) becomes the new one first, as a host that
    // changed its stream would have it.
    void onSampleRateChanged(std::int32_t rate, std::int32_t flag);
    void onBlockSizeChanged(std::int32_t size, std::int32_t flag);
    void reserved21(std::int32_t v0, std::int32_t v1, std::int32_t v2);
    std::int32_t reserved22(std::int32_t v0, std::int32_t v1, std::int32_t v2);
    std::int32_t reserved23(const std::array<std::int32_t, 11>& v);
    std::int32_t reserved24(std::int32_t v0, std::int32_t v1, std::int32_t v2, std::int32_t v3);
    void registerControls();  // 25

    // --- block driver ---
    // One block with a fresh BlockBuffers(layout()): mics[i] for microphone
    // i (missing or short: zeros), doa null: no table. Allocates; use
    // process(BlockBuffers&) where allocation matters.
    struct BlockResult {
        std::int32_t answer = 0;
        std::vector<double> output;
    };
    BlockResult processBlock(const std::vector<std::vector<double>>& mics,
                             const std::vector<double>* doa = nullptr);
    // channels[i] is microphone i's whole signal (equal lengths). Fed in
    // blocks of layout.blockSize, the last block zero-padded; returns the
    // output of every block, blocks x blockSize samples. Nothing for
    // blockSize <= 0.
    std::vector<double> stream(const std::vector<std::vector<double>>& channels,
                               const StreamOptions& options = {});

private:
    static std::int32_t ZK_STDCALL hostCallback(ZKEffect* effect, std::int32_t code, HostArg a,
                                                HostArg b);
    std::int32_t answer(ZKEffect* effect, std::int32_t code, HostArg a, HostArg b);

    // Appends calls_ to the ZKHOST_TRACE file, if any (see ~Instance).
    void appendTrace(const char* why);

    const Module& module_;
    HostConfig config_;
    std::size_t traceNumber_ = 0;
    ZKEffect* effect_ = nullptr;
    bool destroyedKeepingMemory_ = false;
    std::vector<HostCall> calls_;
    PinTable pins_;
    bool foreignCall_ = false;
    ZKEffect* callbackEffect_ = nullptr;
};

// ---------------------------------------------------------------------------
// Allocation-counting programs (see tests/alloc) pause their counting while
// the harness's own code runs inside the recording callback: enter() is
// called first thing in the callback, leave() just before it returns.
struct CallbackHooks {
    void (*enter)() = nullptr;
    void (*leave)() = nullptr;
};
void setCallbackHooks(const CallbackHooks& hooks);

}  // namespace zkhost
