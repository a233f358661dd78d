// zkhost: inspect an effect module file through the reference host.
//
//   zkhost info [module]       display name, defaults record, pins and controls
//   zkhost validate [module]   random host-contract sequences, checked (harness/validate.h)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness/zkhost.h"
#if defined(ZK_HAVE_VALIDATE)
#include "harness/validate.h"
#endif

namespace {

// Answers 2, which main returns as the exit status, so a bad command line can be told from the 1
// that info returns when the module or its effect cannot be loaded.
int usage() {
    std::fprintf(stderr,
                 "usage: zkhost info [module]\n"
                 "       zkhost validate [module] [--seed S] [--level 1..10] ...\n"
                 "  module defaults to %s next to this program\n",
                 zkhost::moduleFileName());
    return 2;
}

const char* valueTypeName(std::int32_t t) {
    switch (t) {
        case VALUE_INT32:
            return "int32";
        case VALUE_DOUBLE:
            return "double";
        case VALUE_TEXT:
            return "text";
        case VALUE_BYTE:
            return "byte";
        default:
            return "?";
    }
}

void printBytes(const std::uint8_t* p, std::size_t n) {
    // A space goes before every fourth byte except the first, so the 12 name bytes print as three
    // groups of eight hex digits.
    for (std::size_t i = 0; i < n; ++i) std::printf("%s%02x", i % 4 == 0 && i ? " " : "", p[i]);
}

// answer is what getPinInfo returned and flag is the byte pinName stored. Both are printed beside
// the record because the fields mean little when the module did not answer the query.
void printPin(const char* side, std::int32_t index, std::int32_t answer, const PinInfo& p,
              const std::string& name, std::uint8_t flag) {
    std::printf(
        "  %s %d: \"%s\" (GetPinName %u)  GetPinInfo %d: pinType %d, pinFlag %u, "
        "primarySize %d, secondarySize %d\n",
        side, index, name.c_str(), static_cast<unsigned>(flag), answer, p.pinType,
        static_cast<unsigned>(p.pinFlag), p.primarySize, p.secondarySize);
}

// GetParameter writes through an untyped pointer, so the descriptor's valueType has to choose the
// getter whose storage fits the value. A type outside the four known ones is not read at all, as
// its size cannot be relied on.
void printValue(zkhost::Instance& inst, const zkhost::ControlRecord& c) {
    const ControlDescriptor& d = c.raw;
    switch (d.valueType) {
        case VALUE_INT32: {
            auto g = inst.getInt32(d.id);
            std::printf("      value %d (GetParameter %d)\n", g.value, g.answer);
            break;
        }
        case VALUE_DOUBLE: {
            auto g = inst.getDouble(d.id);
            // 17 significant digits are enough to tell any two doubles apart, so the printed value
            // can be read back exactly.
            std::printf("      value %.17g (GetParameter %d)\n", g.value, g.answer);
            break;
        }
        case VALUE_BYTE: {
            auto g = inst.getByte(d.id);
            std::printf("      value %u (GetParameter %d)\n", static_cast<unsigned>(g.value),
                        g.answer);
            break;
        }
        case VALUE_TEXT: {
            auto g = inst.getText(d.id);
            std::printf("      value \"%s\" (GetParameter %d)\n", g.value.c_str(), g.answer);
            break;
        }
        default:
            std::printf("      value not read (unknown type)\n");
            break;
    }
}

int info(const std::string& path) {
    zkhost::Module module(path);
    if (!module.isOpen()) {
        std::fprintf(stderr, "zkhost: %s\n", module.error().c_str());
        return 1;
    }
    std::printf("module %s\n", path.c_str());

    // ZKZEPTDefProps needs no instance, so it is queried before one is built and its answer is
    // shown even when LoadEffect then fails.
    const zkhost::DefProps props = zkhost::callDefProps(module, 0x00, 0);
    std::printf("ZKZEPTDefProps: name \"%s\", value %d\n", props.nameText().c_str(), props.value);
    std::printf("  name bytes     ");
    printBytes(props.name.data(), MODULE_NAME_BYTES);
    std::printf("\n  defaults words");
    // Offsets 0, 4, 8, 12 and 16 are word0 to word4 of ModuleDefaults; the 44 bytes behind them
    // are not shown. The module leaves word2 alone, so the third number is whatever the buffer
    // held before the call.
    for (std::size_t off = 0; off < 20; off += 4) {
        std::int32_t w;
        // Copied rather than read through a cast pointer, which keeps clear of alignment and
        // aliasing rules.
        std::memcpy(&w, props.defaults.data() + off, 4);
        std::printf(" %d", w);
    }
    std::printf("\n");

    zkhost::HostConfig config;
    // Declared after module and therefore destroyed before it, so the library object outlives the
    // instance that runs its code.
    zkhost::Instance inst(module, config);
    if (!inst.created()) {
        std::fprintf(stderr, "zkhost: LoadEffect returned null\n");
        return 1;
    }
    std::printf("instance: block size %d, sample rate %d, sample format %d\n", config.blockSize,
                config.sampleRate, config.sampleFormat);
    // These are the requests made while the instance was being built. They have to be printed
    // here, because clearCalls below drops them.
    for (const zkhost::HostCall& c : inst.calls())
        std::printf("  construction %s\n", zkhost::describe(c).c_str());
    std::printf("GetName: \"%s\"\n", inst.name().c_str());

    inst.clearCalls();
    const zkhost::StreamLayout layout = inst.layout();
    std::printf("pins (%s, %d inputs):\n", layout.serial ? "serial" : "parallel",
                layout.inputCount());
    for (std::int32_t p = 0; p < layout.inputCount(); ++p) {
        // Zeroed for each pin, so fields that GetPinInfo does not fill print as 0 and never as
        // leftovers of the previous pin.
        PinInfo info{};
        const std::int32_t answer = inst.getPinInfo(p, 0, &info);
        std::uint8_t flag = 0;
        const std::string name = inst.pinName(p, 0, &flag);
        printPin("input ", p, answer, info, name, flag);
    }
    {
        PinInfo info{};
        // The second argument is the direction: 1 asks for an output, 0 in the loop above for an
        // input. Only output 0 is described.
        const std::int32_t answer = inst.getPinInfo(0, 1, &info);
        std::uint8_t flag = 0;
        const std::string name = inst.pinName(0, 1, &flag);
        printPin("output", 0, answer, info, name, flag);
    }

    // Cleared again so that the record from here on holds just the calls caused by registration
    // and by the value reads; the count of other calls near the end depends on it.
    inst.clearCalls();
    inst.registerControls();
    const auto controls = inst.callsWithCode(HOST_ADD_CONTROL);
    std::printf("controls (%u):\n", static_cast<unsigned>(controls.size()));
    for (const zkhost::HostCall& call : controls) {
        if (!call.hasControl) {
            std::printf("  (null descriptor)\n");
            continue;
        }
        const zkhost::ControlRecord& c = call.control;
        const ControlDescriptor& d = c.raw;
        // settingFlag is not part of the descriptor: it is the callback's first argument. HostArg
        // is 32 or 64 bits wide depending on the target, hence the cast to long long.
        std::printf("  [%d] \"%s\" %s (%d, size %d) %s%s settingFlag %lld\n", d.id, c.label.c_str(),
                    valueTypeName(d.valueType), d.valueType, d.valueSize,
                    d.enabled ? "enabled" : "disabled", d.readOnly ? " read-only" : "",
                    static_cast<long long>(call.a));
        // A control has at most one extra record, so the first matching kind is printed. The last
        // branch reports a nonzero kind that none of the tests recognised, and a control without
        // an extra record prints nothing here.
        if (c.hasRange()) {
            std::printf("      range %.17g .. %.17g (rangeFlag %u)\n", c.range.minimum,
                        c.range.maximum, static_cast<unsigned>(c.range.rangeFlag));
        } else if (c.hasOptions()) {
            for (const zkhost::OptionRecord& o : c.options) {
                // An option carries a pointer to its value, not the value itself, so a missing one
                // is possible and is shown as (null).
                if (o.hasValue)
                    std::printf("      option \"%s\" = %d\n", o.text.c_str(), o.value);
                else
                    std::printf("      option \"%s\" = (null)\n", o.text.c_str());
            }
        } else if (c.hasButton()) {
            std::printf("      button \"%s\" value %d\n", c.caption.c_str(), c.button.buttonValue);
        } else if (c.hasToggle()) {
            std::printf("      toggle on \"%s\" / off \"%s\"\n", c.onText.c_str(),
                        c.offText.c_str());
        } else if (c.extraKind != 0) {
            std::printf("      extra kind %d size %d\n", c.extraKind, c.extraSize);
        }
        printValue(inst, c);
    }
    // This total includes the HOST_ADD_CONTROL calls, so the heading appears only when there are
    // more calls than controls. With 15 controls and 17 calls, two lines follow.
    const std::size_t other = inst.calls().size();
    if (other > controls.size()) {
        std::printf("other host calls during registration and reads:\n");
        for (const zkhost::HostCall& c : inst.calls())
            if (c.code != HOST_ADD_CONTROL) std::printf("  %s\n", zkhost::describe(c).c_str());
    }
    // Unloaded explicitly, not left to the end of the scope, so that the module's answer can be
    // printed. inst must not be used for effect calls afterwards.
    std::printf("UnLoadEffect: %d\n", inst.unload());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(ZK_HAVE_VALIDATE)
    // validate receives the arguments after its own name, an empty list if there are none. In a
    // build without ZK_HAVE_VALIDATE the word falls through to the usage text.
    if (argc >= 2 && std::strcmp(argv[1], "validate") == 0)
        return zkhost::validate::main(std::vector<std::string>(argv + 2, argv + argc), argv[0]);
#endif
    // argc is tested first so that strcmp never sees a missing argv[1]. info takes at most one
    // path: argc 2 uses the default module, 3 uses argv[2], and 4 or more is a usage error.
    if (argc < 2 || std::strcmp(argv[1], "info") != 0 || argc > 3) return usage();
    return info(argc == 3 ? argv[2] : zkhost::defaultModulePath());
}
