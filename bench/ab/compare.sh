#!/usr/bin/env bash
# Two builds of the transforms side by side in one program: the signal
# primitives of source tree A and of source tree B (two checkouts, e.g. a
# `git worktree` of an older commit and this one) are compiled with their
# names prefixed, linked into one program, and timed in turns on one pinned
# core. On a shared machine this is much steadier than comparing two
# programs run one after the other.
#
#   bench/ab/compare.sh TREE_A TREE_B [N ...]
#       (environment: CORE=9 WHAT=0 (0 round trip, 1 forward, 2 inverse,
#        3 filtered inverse) CXX=g++ TARGET=native|win32 OUT=build/ab)
#
# TARGET=win32 builds with the 32-bit MinGW compiler and the module's flags
# and runs the program under wine (WINEPREFIX as for the tests).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 2 ] || { sed -n '2,14p' "$0"; exit 2; }
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
shift 2
sizes=${*:-32 64 128 256 512 1024 2048 4096 8192 16384}
CORE=${CORE:-9}
WHAT=${WHAT:-0}
TARGET=${TARGET:-native}
OUT=${OUT:-$root/build/ab}
if [ "$TARGET" = win32 ]; then
    CXX=${CXX:-i686-w64-mingw32-g++-posix}
    flags=(-msse2 -mfpmath=sse -mincoming-stack-boundary=2 -Wno-attributes -static)
    exe=$OUT/compare.exe
else
    CXX=${CXX:-g++}
    flags=()
    exe=$OUT/compare
fi
# Every name with external linkage in the primitives' headers, older trees'
# included.
names="FftSpec FftSpecCreate FftWorkBufferSize FftSpecFree FftForwardToPacked
FftForwardToPackedAhead FftForwardToPackedHalves FftForwardToPackedInPlace
FftInverseFromPackedInPlace FftFilterInverseInPlace MulPackedInPlace AddInPlace DivConstInPlace
MulConstInPlace Square Sum FftReadAhead FftReadAheadScope alignedAlloc alignedFree"
objects=()
pids=()
for side in A B; do
    tree=$a
    [ $side = B ] && tree=$b
    defs=(-Dzkfft=zkfft_$side -Dzkvec=zkvec_$side -DSIDE_PREFIX=${side}_)
    for name in $names; do defs+=("-D$name=${side}_$name"); done
    mkdir -p "$OUT/$side"
    for src in "$tree"/dsp/*.cpp "$here/side.cpp"; do
        obj=$OUT/$side/$(basename "$src" .cpp).o
        "$CXX" -std=c++20 -O3 -DNDEBUG -fno-exceptions -fno-rtti "${flags[@]}" -I"$tree" "${defs[@]}" \
            -c "$src" -o "$obj" &
        pids+=($!)
        objects+=("$obj")
    done
done
for pid in "${pids[@]}"; do wait "$pid" || { echo "compare.sh: a compile failed" >&2; exit 1; }; done
"$CXX" -std=c++20 -O2 "${flags[@]}" "$here/compare.cpp" "${objects[@]}" -o "$exe"
echo "A: $a"
echo "B: $b"
if [ "$TARGET" = win32 ]; then
    WINEDEBUG=-all taskset -c "$CORE" wine "$exe" "$WHAT" $sizes
else
    taskset -c "$CORE" "$exe" "$WHAT" $sizes
fi
