// Fuzz target: bytes become a run of host operations (every byte string is a
// valid run), executed through the reference host against the module file
// with all of the validator's checks. A failed check aborts, so that
// libFuzzer keeps the input; the run is printed first, readable and in the
// form `zkhost validate --replay` takes.
//
// The module is beamformer.so next to this program, or $ZK_FUZZ_MODULE.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness/validate.h"
#include "harness/zkhost.h"

namespace {

zkhost::Module* module = nullptr;

// Small sizes: each input should run in milliseconds.
zkhost::validate::Profile profile() {
    zkhost::validate::Profile p;
    p.name = "fuzz";
    p.slots = 3;
    p.maxMics = 16;
    p.maxFft = 1024;
    p.maxBlock = 2048;
    p.maxBlockWork = 1 << 13;
    p.maxDesignWork = 1 << 13;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* env = std::getenv("ZK_FUZZ_MODULE");
    const std::string path = env != nullptr && *env != '\0' ? env : zkhost::defaultModulePath();
    module = new zkhost::Module(path);
    if (!module->isOpen()) {
        std::fprintf(stderr, "fuzz_host_ops: %s\n", module->error().c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zkhost::validate;
    static const Profile p = profile();
    const Sequence ops = decode(data, size, p);
    Figures figures;
    const Outcome out = run(*module, ops, figures);
    if (out.failed) {
        std::fprintf(stderr, "fuzz_host_ops: %s at operation %zu: %s\n", out.kind.c_str(),
                     out.op + 1, out.message.c_str());
        for (std::size_t k = 0; k < ops.size(); ++k)
            std::fprintf(stderr, "  %3zu. %s\n", k + 1, describe(ops[k]).c_str());
        for (const Op& op : ops) std::fprintf(stderr, "%s\n", format(op).c_str());
        std::abort();
    }
    return 0;
}
