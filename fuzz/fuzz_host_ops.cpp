// Fuzz target: bytes become a run of host operations (every byte string is a
// valid run) at one of two sets of sizes, executed through the reference
// host against the module file with all of the validator's checks. A failed
// check aborts, so that libFuzzer keeps the input; the run is printed first,
// readable and in the form `zkhost validate --replay` takes.
//
// The module is beamformer.so next to this program, or $ZK_FUZZ_MODULE. With
// ZK_FUZZ_PRINT_RUN set, each input's run is printed in --replay form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness/validate.h"
#include "harness/zkhost.h"

namespace {

zkhost::Module* module = nullptr;

// Small sizes: each input should run in milliseconds.
zkhost::validate::Profile smallProfile() {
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

// The sizes the small profile never reaches: up to 500 microphones, frames
// of 8192 and blocks of 16384, and with them the frame step's read-ahead,
// which starts above 3 MiB of frame data (500 microphones with frames of 256
// and more, 128 with frames of 1024, 16 with frames of 8192). One Process
// call and one frame step stay under 2^18 microphone samples, and the
// direction moves every frame only up to 2^15, so that an input still runs
// in well under a second under the sanitizers.
zkhost::validate::Profile largeProfile() {
    zkhost::validate::Profile p;
    p.name = "fuzz-large";
    p.slots = 2;
    p.maxMics = 500;
    p.maxFft = 8192;
    p.maxBlock = 16384;
    p.maxBlockWork = 1 << 18;
    p.maxDesignWork = 1 << 15;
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

// The first byte chooses the profile (odd: the large one); the rest is the
// run, as the validator's decoder reads it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zkhost::validate;
    static const Profile small = smallProfile();
    static const Profile large = largeProfile();
    if (size == 0) return 0;
    const Profile& p = (data[0] & 1) != 0 ? large : small;
    const Sequence ops = decode(data + 1, size - 1, p);
    // For reading a corpus: each input's run, as `zkhost validate --replay`
    // takes it, on the standard output.
    static const bool print = std::getenv("ZK_FUZZ_PRINT_RUN") != nullptr;
    if (print) {
        std::printf("# fuzz_host_ops: %s profile, %zu operations\n", p.name, ops.size());
        for (const Op& op : ops) std::printf("%s\n", format(op).c_str());
        std::fflush(stdout);
    }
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
