#!/usr/bin/env bash
# The 32-bit Windows build's real transforms against FFTW on this machine, in
# one run: builds bench/fft_roundtrip twice (native x86-64 with FFTW, and the
# i686 MinGW build that runs under wine), then runs them in turn on one
# pinned core, round after round, and prints the medians over the rounds
# and the fastest round.
#
#   bench/win32_fft.sh            (environment: CORE=7 AUX_CORE=8 ROUNDS=7
#                                  JOBS=4 MIN_ORDER=5 MAX_ORDER=14 SSE2_REF=1
#                                  BUILD=<repo>/build/win32-fft)
#
# wine's own processes (wineserver, services, explorer, ...) would inherit the
# pinning of the first program run under it and compete with the timed runs
# for that core; they are started on AUX_CORE first and stay there.
#
# Each program prints, per length, the median ns of one round trip over its
# own timed batches; the tables show the median of those over the rounds and
# their minimum.
# fftw: r2c + c2r, FFTW_MEASURE, one thread. win32: FftForwardToPacked out of
# place + FftInverseFromPackedInPlace (scaled by 1/n), i686, under wine, on
# the engine the module picks on this processor (AVX2/FMA where it has them).
# win32 sse2: the same, forced onto the SSE2 engine that processors without
# AVX2 run. sse2 (x86-64): the same calls natively on the SSE2 engine.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
CORE=${CORE:-7}
AUX_CORE=${AUX_CORE:-8}
ROUNDS=${ROUNDS:-7}
JOBS=${JOBS:-4}
MIN_ORDER=${MIN_ORDER:-5}
MAX_ORDER=${MAX_ORDER:-14}
SSE2_REF=${SSE2_REF:-1}
BUILD=${BUILD:-$root/build/win32-fft}

die() {
    echo "win32_fft.sh: $*" >&2
    exit 1
}

for tool in cmake taskset awk i686-w64-mingw32-g++-posix; do
    command -v "$tool" >/dev/null || die "$tool not found"
done
WINE=$(command -v wine || command -v wine-stable || true)
[ -n "$WINE" ] || die "wine not found (install wine and wine32)"
pkg-config --exists fftw3 2>/dev/null || die "FFTW not found (install libfftw3-dev)"

native=$BUILD/native
w32=$BUILD/w32
log=$BUILD/build.log
mkdir -p "$BUILD"
: >"$log"
echo "building into $BUILD ..." >&2
common=(-DCMAKE_BUILD_TYPE=Release -DZK_BUILD_TESTS=OFF -DZK_BUILD_TOOLS=OFF -DZK_BUILD_BENCH=ON)
cmake -S "$root" -B "$native" "${common[@]}" >>"$log" 2>&1 || die "native configure failed, see $log"
cmake --build "$native" --target fft_roundtrip -j"$JOBS" >>"$log" 2>&1 ||
    die "native build failed, see $log"
cmake -S "$root" -B "$w32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" "${common[@]}" \
    >>"$log" 2>&1 || die "win32 configure failed, see $log"
cmake --build "$w32" --target fft_roundtrip -j"$JOBS" >>"$log" 2>&1 ||
    die "win32 build failed, see $log"

nat_exe=$native/fft_roundtrip
w32_exe=$w32/fft_roundtrip.exe
export WINEPREFIX=$w32/wineprefix WINEDEBUG=-all
pin=(taskset -c "$CORE")

# One quick run of each checks that both work. The wine run starts the wine
# server and its helper processes on AUX_CORE (creating the prefix the first
# time); the server then stays until a minute after the last timed run.
"${pin[@]}" "$nat_exe" fftw 5 5 >/dev/null 2>>"$log" || die "native fft_roundtrip fftw failed, see $log"
WINESERVER=$(command -v wineserver || command -v wineserver-stable || true)
if [ -n "$WINESERVER" ]; then
    taskset -c "$AUX_CORE" "$WINESERVER" -p60 2>>"$log" || true
fi
taskset -c "$AUX_CORE" "$WINE" "$w32_exe" ours 5 5 >/dev/null 2>>"$log" ||
    die "fft_roundtrip.exe under wine failed, see $log"

raw=$BUILD/rounds.txt
: >"$raw"
for ((r = 1; r <= ROUNDS; ++r)); do
    echo "round $r/$ROUNDS" >&2
    "${pin[@]}" "$nat_exe" fftw "$MIN_ORDER" "$MAX_ORDER" 2>>"$log" | sed 's/^/fftw /' >>"$raw"
    "${pin[@]}" "$WINE" "$w32_exe" ours "$MIN_ORDER" "$MAX_ORDER" 2>>"$log" | tr -d '\r' |
        sed 's/^/win32 /' >>"$raw"
    "${pin[@]}" "$WINE" "$w32_exe" sse2 "$MIN_ORDER" "$MAX_ORDER" 2>>"$log" | tr -d '\r' |
        sed 's/^/w32sse2 /' >>"$raw"
    if [ "$SSE2_REF" = 1 ]; then
        "${pin[@]}" "$nat_exe" sse2 "$MIN_ORDER" "$MAX_ORDER" 2>>"$log" | sed 's/^/sse2 /' >>"$raw"
    fi
done

expected=$((ROUNDS * (MAX_ORDER - MIN_ORDER + 1)))
for what in fftw win32 w32sse2; do
    got=$(grep -c "^$what " "$raw" || true)
    [ "$got" -eq "$expected" ] || die "$what gave $got of $expected timings, see $raw and $log"
done

echo "core $CORE (wine's helpers on $AUX_CORE), $ROUNDS rounds; $(date -u '+%Y-%m-%d %H:%M UTC')"
# Medians over the rounds, then the fastest round: on a shared machine the
# fastest round is the least disturbed one, and its ratios move less between
# runs of the script.
for stat in median min; do
    echo
    echo "$stat over rounds"
    awk -v sse2="$SSE2_REF" -v stat="$stat" '
        { key = $1 " " $2; cnt[key]++; val[key, cnt[key]] = $3; ns[$2] = 1 }
        function pick(key,    k, i, j, t, a) {
            k = cnt[key]
            if (k == 0) return 0
            for (i = 1; i <= k; i++) a[i] = val[key, i] + 0
            for (i = 2; i <= k; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
            if (stat == "min") return a[1]
            return (k % 2) ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
        }
        END {
            printf "%8s %12s %12s %11s %12s %12s", "n", "fftw [ns]", "win32 [ns]", "win32/fftw", "w32sse2 [ns]", "w32sse2/fftw"
            if (sse2 == 1) printf " %12s %10s", "sse2 [ns]", "sse2/fftw"
            printf "\n"
            m = 0
            for (n in ns) list[++m] = n + 0
            for (i = 2; i <= m; i++) { t = list[i]; for (j = i - 1; j >= 1 && list[j] > t; j--) list[j + 1] = list[j]; list[j + 1] = t }
            for (i = 1; i <= m; i++) {
                n = list[i]; f = pick("fftw " n); w = pick("win32 " n); v = pick("w32sse2 " n)
                printf "%8d %12.1f %12.1f %11.3f %12.1f %12.3f", n, f, w, w / f, v, v / f
                if (sse2 == 1) { s = pick("sse2 " n); printf " %12.1f %10.3f", s, s / f }
                printf "\n"
            }
        }' "$raw"
done
