// Loading a module file and calling its defaults export.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness/call_stack.h"
#include "harness/zkhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace zkhost {

namespace {

#if defined(_WIN32)
// Loads a module file and binds its three exports to typed function pointers. open() drops what
// was loaded before, loads the file and resolves the exports one after another; if one is missing
// it closes the library again, so a Module holds either all three pointers or none. The pointers
// are valid while the library stays loaded, and moving a Module hands both over. defaultModule()
// shares one process-wide Module, and callDefProps() and fieldText() serve its callers.
std::string lastSystemError() {
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof text, nullptr);
    std::string message = n > 0 ? std::string(text, n) : std::string("unknown error");
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}
#endif

// Resolves one export into a function pointer of type Fn.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& out, std::string& error) {
#if defined(_WIN32)
    FARPROC p = GetProcAddress(static_cast<HMODULE>(handle), name);
    if (p == nullptr) {
        error = std::string("export ") + name + " not found: " + lastSystemError();
        return false;
    }
#else
    // Clears an older message, so the dlerror() below speaks of this lookup.
    dlerror();
    void* p = dlsym(handle, name);
    if (p == nullptr) {
        const char* why = dlerror();
        error = std::string("export ") + name + " not found: " + (why ? why : "null address");
        return false;
    }
#endif
    static_assert(sizeof(p) == sizeof(out));
    // Copies the bits because the C++ standard does not promise a cast between object and function
    // pointers; the assertion above ensures equal sizes.
    std::memcpy(&out, &p, sizeof out);
    return true;
}

}  // namespace

const char* moduleFileName() {
#if defined(_WIN32)
    return "beamformer.dll";
#else
    return "beamformer.so";
#endif
}

std::string executableDirectory() {
#if defined(_WIN32)
    char path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string full(path, n);
    const std::size_t cut = full.find_last_of("\\/");
#else
    char path[PATH_MAX + 1] = {};
    const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    // readlink() writes no terminator and returns -1 on failure, so the text is built from its
    // length; the fallback "." contains no slash and comes back as it is.
    std::string full = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string(".");
    const std::size_t cut = full.find_last_of('/');
#endif
    if (cut == std::string::npos) return ".";
    return full.substr(0, cut);
}

std::string defaultModulePath() {
    const char* chosen = std::getenv("ZKHOST_MODULE");
    // An empty variable counts as unset.
    if (chosen != nullptr && *chosen != '\0') return chosen;
#if defined(_WIN32)
    return executableDirectory() + "\\" + moduleFileName();
#else
    return executableDirectory() + "/" + moduleFileName();
#endif
}

Module::Module(const std::string& path) {
    open(path);
}

Module::~Module() {
    close();
}

Module::Module(Module&& other) noexcept {
    *this = std::move(other);
}

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        // Releases the library held so far, which would otherwise stay loaded with no owner.
        close();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
        loadEffect = other.loadEffect;
        unLoadEffect = other.unLoadEffect;
        defProps = other.defProps;
        // Without this the destructor of other would unload the library that now belongs here.
        other.handle_ = nullptr;
        other.loadEffect = nullptr;
        other.unLoadEffect = nullptr;
        other.defProps = nullptr;
    }
    return *this;
}

bool Module::open(const std::string& path) {
    close();
    path_ = path;
    error_.clear();
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (h == nullptr) {
        error_ = "cannot load " + path + ": " + lastSystemError();
        return false;
    }
    handle_ = reinterpret_cast<void*>(h);
#else
    // RTLD_NOW makes unresolved symbols fail here rather than in a later call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = "cannot load " + path + ": " + (why ? why : "unknown error");
        return false;
    }
#endif
    std::string why;
    if (!resolve(handle_, "LoadEffect", loadEffect, why) ||
        !resolve(handle_, "UnLoadEffect", unLoadEffect, why) ||
        !resolve(handle_, "ZKZEPTDefProps", defProps, why)) {
        // Stored before close(), which clears the pointers but leaves error_ for the caller.
        error_ = path + ": " + why;
        close();
        return false;
    }
    return true;
}

void Module::close() {
    if (handle_ != nullptr) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
    }
    handle_ = nullptr;
    loadEffect = nullptr;
    unLoadEffect = nullptr;
    defProps = nullptr;
}

Module& defaultModule() {
    // Loaded on the first call; a module that cannot be loaded ends the process, so callers need
    // not test isOpen().
    static Module module(defaultModulePath());
    if (!module.isOpen()) {
        std::fprintf(stderr, "zkhost: %s\n", module.error().c_str());
        std::fflush(stderr);
        std::abort();
    }
    return module;
}

std::string DefProps::nameText() const {
    return fieldText(reinterpret_cast<const char*>(name.data()), name.size());
}

DefProps callDefProps(const Module& module, std::uint8_t fill, std::int32_t valueFill,
                      bool passDefaults) {
    DefProps out;
    // Prefilled so that a caller can see which bytes the module wrote. Without the defaults record
    // the module gets null, and defaults comes back holding just the fill.
    out.name.fill(fill);
    out.defaults.fill(fill);
    out.value = valueFill;
    // The record is handed over in properly aligned storage and copied back
    // byte for byte.
    ModuleDefaults record;
    std::memcpy(&record, out.defaults.data(), sizeof record);
    ZKHOST_SHIFT_STACK();
    module.defProps(reinterpret_cast<char*>(out.name.data()), &out.value,
                    passDefaults ? &record : nullptr);
    std::memcpy(out.defaults.data(), &record, sizeof record);
    return out;
}

std::string fieldText(const char* field, std::size_t size) {
    if (field == nullptr) return {};
    // A field filled to its end has no zero: the bytes a, b, 0, x with size 4 give "ab", while
    // four letters without a zero give all four.
    const void* end = std::memchr(field, 0, size);
    const std::size_t n =
        end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : size;
    return std::string(field, n);
}

}  // namespace zkhost
