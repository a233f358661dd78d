// Stack offsets for calls into the module.
#pragma once

#include <cstddef>

#include "host/zk_abi.h"

namespace zkhost {

// 4, 8, 12, 16, 4, ...: bytes to take off the stack before the next call.
std::size_t nextStackShift();

}  // namespace zkhost

#if ZK_WIN32_ABI
// A Windows host may call with the stack aligned to 4 bytes only. The
// harness is built that way, and on top of that every call into the module
// starts at the next of the four offsets modulo 16, so each operation is
// exercised at all of them.
#define ZKHOST_SHIFT_STACK()                                                     \
    volatile char* zkhostStackShift =                                            \
        static_cast<volatile char*>(__builtin_alloca(zkhost::nextStackShift())); \
    zkhostStackShift[0] = 0
#else
#define ZKHOST_SHIFT_STACK() (void)0
#endif
