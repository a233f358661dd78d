// The module's three exports and the library entry point.
#include <cstring>

#include "host/effect_base.h"

#if defined(_WIN32)
#include <windows.h>
// Load and unload notifications: nothing to do.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

ZK_EXPORT ZKEffect* ZK_STDCALL LoadEffect(HostCallback callback, std::uintptr_t hostContext,
                                          std::uintptr_t hostData) noexcept {
    // Without a callback the instance cannot ask the host for its stream.
    if (callback == nullptr) return nullptr;
    return createEffect(callback, hostContext, hostData);
}

ZK_EXPORT std::int32_t ZK_STDCALL UnLoadEffect(ZKEffect* effect) noexcept {
    if (effect != nullptr) effect->ops->Destroy(effect, 1);
    return 1;
}

// Callable without an instance. Each of the three pointers may be null; a null
// one is skipped rather than written through.
ZK_EXPORT void ZK_STDCALL ZKZEPTDefProps(char* name, std::int32_t* value,
                                         ModuleDefaults* defaults) noexcept {
    static constexpr char displayName[MODULE_NAME_BYTES] = "Orlo_K&T";
    if (name != nullptr) std::memcpy(name, displayName, sizeof displayName);
    if (value != nullptr) *value = 75;
    if (defaults != nullptr) {
        defaults->word0 = 5;
        defaults->word1 = 1;
        defaults->word3 = 7;
        defaults->word4 = 1;
    }
}
