#!/usr/bin/env bash
# Where the frame step's time goes, on both sides: samples of `perf record`
# over bench_process's frame benchmarks, grouped by what the code does. The
# shares are of the time spent inside the frame step (setup, planning and the
# benchmark loop itself are left out), so they do not depend on how busy the
# machine was, only on where each side spends its cycles.
#
# Usage: bench/frame_shares.sh BUILD_DIR [M N]...   (default: the whole grid)
# Needs perf (Debian: linux-perf) and a Release build with bench_process.
set -euo pipefail
build=${1:?build directory with bench_process}
shift
cells=("$@")
if [ ${#cells[@]} -eq 0 ]; then
  cells=(1 256 4 256 64 256 500 256 1 1024 4 1024 64 1024 500 1024 1 8192 4 8192 64 8192 500 8192)
fi
data=$(mktemp)
trap 'rm -f "$data"' EXIT

# One side's samples, as "percent<TAB>dso<TAB>symbol" lines.
samples() {
  local side=$1 m=$2 n=$3
  perf record -q -o "$data" -- "$build/bench_process" \
    --benchmark_filter="^frame/$side/M:$m/N:$n/" --benchmark_min_time=2 >/dev/null 2>&1
  perf report -i "$data" --no-children --sort dso,symbol --stdio -t $'\t' 2>/dev/null |
    grep -E '^ +[0-9.]+%' | sed -E 's/^ +([0-9.]+)%\t/\1\t/'
}

echo "| M | N | ours: transforms | products, sums | energies | copies | framing | FFTW: transforms | the rest |"
echo "|---|---|---|---|---|---|---|---|---|"
for ((i = 0; i < ${#cells[@]}; i += 2)); do
  m=${cells[i]} n=${cells[i + 1]}
  ours=$(samples ours "$m" "$n" | awk -F'\t' '
    { p = $1; dso = $2; sym = $3 }
    dso ~ /beamformer/ && sym ~ /zkfft|Fft/ { t += p; next }
    dso ~ /beamformer/ && sym ~ /Sum|Square|square|FrameEstimates/ { e += p; next }
    dso ~ /beamformer/ && sym ~ /zkvec|MulPacked|AddInPlace|DivConst|MulConst/ { v += p; next }
    dso ~ /beamformer/ { o += p; next }
    dso ~ /libc/ && sym ~ /mem(move|cpy|set)/ { c += p; next }
    END { s = t + v + e + c + o; printf "%.0f %% | %.0f %% | %.0f %% | %.0f %% | %.0f %%", 100*t/s, 100*v/s, 100*e/s, 100*c/s, 100*o/s }')
  # The anchor: FFTW's execute calls against the anchor's own loops and
  # copies; FFTW's planner and the module's setup are left out.
  fftw=$(samples fftw "$m" "$n" | awk -F'\t' '
    { p = $1; dso = $2; sym = $3 }
    sym ~ /measure|mkplan|mkapiplan|solve|md5|awake|planner|setupFor|malloc|free/ { next }
    dso ~ /fftw/ { t += p; next }
    dso ~ /bench_process/ && sym ~ /FftwBeamformer::(process|frameStep|filterAndAdd)/ { o += p; next }
    dso ~ /libc/ && sym ~ /mem(move|cpy|set)/ { o += p; next }
    END { s = t + o; printf "%.0f %% | %.0f %%", 100*t/s, 100*o/s }')
  echo "| $m | $n | $ours | $fftw |"
done
