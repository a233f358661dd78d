#!/usr/bin/env bash
# Whether the module of this tree shows a host exactly what the module of an
# older revision shows: for a refactor that must change nothing a host sees.
#
#   bench/ab/module_identity.sh [--win32 | --no-win32] [OLD_REV]
#       (OLD_REV: default HEAD~1; environment: JOBS=6 OUT=<repo>/build/identity)
#
# OLD_REV is checked out into a temporary git worktree and its module built
# with its own presets (linux, and win32 where the MinGW compilers and wine
# are installed, or always with --win32); this tree, uncommitted changes
# included, is built with its presets into OUT. Then, per target, with the
# programs of this tree only:
#   module_trace   (bench/ab/module_trace.cpp) writes every host callback,
#                  parameter, pin answer and output sample of its scenes,
#                  once for the old module and once for the new; cmp.
#   module_tests   runs with ZKHOST_MODULE naming the old, then the new
#                  module, and ZKHOST_TRACE collecting every instance's host
#                  calls; cmp of the traces and of the exit codes.
# The win32 programs run under wine (WINEPREFIX=OUT/build-win32/wineprefix).
# Prints "identical (N bytes)" or the first differing line per comparison;
# exits 1 on any difference, 2 on a usage or build error. The traces, logs
# and both modules stay in OUT; the worktree is removed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(git -C "$here" rev-parse --show-toplevel)
JOBS=${JOBS:-6}
OUT=${OUT:-$root/build/identity}

die() {
    echo "module_identity.sh: $*" >&2
    exit 2
}

win32=auto
rev=HEAD~1
for arg in "$@"; do
    case $arg in
        --win32) win32=yes ;;
        --no-win32) win32=no ;;
        -h | --help)
            sed -n '2,21p' "$0"
            exit 0
            ;;
        -*) die "unknown option $arg" ;;
        *) rev=$arg ;;
    esac
done

have_win32_tools() {
    command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null
}
if [ "$win32" = auto ]; then
    if have_win32_tools; then win32=yes; else win32=no; fi
elif [ "$win32" = yes ] && ! have_win32_tools; then
    die "--win32: i686-w64-mingw32-g++-posix or wine not found"
fi
targets=(linux)
[ "$win32" = yes ] && targets+=(win32)

old_sha=$(git -C "$root" rev-parse --verify --quiet "$rev^{commit}") || die "no revision $rev"
start=$SECONDS
mkdir -p "$OUT"
log=$OUT/build.log
: >"$log"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/module-identity.XXXXXX")
cleanup() {
    git -C "$root" worktree remove --force "$tmp/tree" >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT
git -C "$root" worktree add --detach --quiet "$tmp/tree" "$old_sha" >>"$log" 2>&1 ||
    die "cannot create a worktree of $rev, see $log"

echo "old: $rev ($(git -C "$root" log -1 --format='%h %s' "$old_sha"))"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "new: $root (HEAD $(git -C "$root" rev-parse --short HEAD) with uncommitted changes)"
else
    echo "new: $root (HEAD $(git -C "$root" rev-parse --short HEAD))"
fi

# build SOURCE PRESET BUILD_DIR TARGET... (extra cache settings in $extra)
extra=()
build() {
    local src=$1 preset=$2 dir=$3
    shift 3
    echo "--- $src: preset $preset into $dir: $*" >>"$log"
    (cd "$src" && cmake --preset "$preset" -B "$dir" "${extra[@]}") >>"$log" 2>&1 ||
        die "configuring $src ($preset) failed, see $log"
    cmake --build "$dir" -j "$JOBS" --target "$@" >>"$log" 2>&1 ||
        die "building $src ($preset) failed, see $log"
}
build_done=0

# Forward slashes to a Z: path for the programs that run under wine.
winpath() {
    local p=$1
    printf 'Z:%s' "${p//\//\\}"
}

status=0

# compare LABEL OLD NEW [SECTION_PATTERN [STEP_PATTERN]]: cmp, and on a
# difference the first differing line of each, with the section it falls in
# and the last step before it (the line before it without a STEP_PATTERN).
compare() {
    local label=$1 a=$2 b=$3 section=${4:-} step=${5:-}
    if [ ! -s "$a" ] || [ ! -s "$b" ]; then
        echo "$label: EMPTY output ($(wc -c <"$a") and $(wc -c <"$b") bytes): nothing compared"
        status=1
        return
    fi
    if cmp -s "$a" "$b"; then
        echo "$label: identical ($(wc -c <"$a") bytes)"
        return
    fi
    status=1
    local where line
    where=$(cmp "$a" "$b" 2>&1 || true)
    line=$(printf '%s\n' "$where" | sed -n 's/.*line \([0-9][0-9]*\).*/\1/p' | head -1)
    echo "$label: DIFFERENT: $where"
    if [ -n "$line" ]; then
        if [ -n "$section" ]; then
            echo "  in: $(head -n "$line" "$a" | grep -E "$section" | tail -1 | cut -c1-160)"
        fi
        if [ -n "$step" ]; then
            echo "  after: $(head -n "$((line - 1))" "$a" | grep -E "$step" | tail -1 | cut -c1-160)"
        elif [ "$line" -gt 1 ]; then
            echo "  after: $(sed -n "$((line - 1))p" "$a" | cut -c1-160)"
        fi
        echo "  old line $line: $(sed -n "${line}p" "$a" | cut -c1-300)"
        echo "  new line $line: $(sed -n "${line}p" "$b" | cut -c1-300)"
    fi
}

for target in "${targets[@]}"; do
    if [ "$target" = linux ]; then
        module=beamformer.so
        exe=
    else
        module=beamformer.dll
        exe=.exe
    fi
    new_build=$OUT/build-$target
    old_build=$tmp/build-$target
    target_start=$SECONDS
    echo "building $target (old and new) ..."
    extra=()
    build "$tmp/tree" "$target" "$old_build" beamformer
    extra=(-DZK_BUILD_BENCH=ON -DZK_BUILD_TESTS=ON)
    build "$root" "$target" "$new_build" beamformer module_trace module_tests
    build_done=$SECONDS

    # Both modules from copies outside their build trees, so that neither
    # program can find a module next to itself by accident.
    for side in old new; do
        mkdir -p "$OUT/$side-$target"
        if [ $side = old ]; then src=$old_build; else src=$new_build; fi
        cp "$src/$module" "$OUT/$side-$target/$module"
    done

    run=()
    path() { printf '%s' "$1"; }
    if [ "$target" = win32 ]; then
        export WINEPREFIX=$new_build/wineprefix WINEDEBUG=-all
        if [ ! -d "$WINEPREFIX" ]; then
            WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
        fi
        run=(wine)
        path() { winpath "$1"; }
    fi

    # Each program runs in a subshell that waits for it, so that the shell's
    # report of a crash goes to the program's log.
    for side in old new; do
        rm -f "$OUT/$target.trace.$side.txt"
        ("${run[@]}" "$new_build/module_trace$exe" "$(path "$OUT/$side-$target/$module")" \
            "$(path "$OUT/$target.trace.$side.txt")"
            exit $?) >"$OUT/$target.trace.$side.log" 2>&1 || {
            echo "$target module_trace with the $side module failed:"
            tail -5 "$OUT/$target.trace.$side.log"
            status=1
        }
    done
    compare "$target module_trace" "$OUT/$target.trace.old.txt" "$OUT/$target.trace.new.txt" \
        '^== scene' '^(instance|SetParameter|Process|Reset|On|RegisterControls|Destroy|#)'

    # The override must be in force, or both runs would load the module next
    # to module_tests: with it naming a missing file the tests cannot pass.
    if (ZKHOST_MODULE=$(path "$OUT/missing/$module") "${run[@]}" "$new_build/module_tests$exe" \
        --gtest_filter='Construction.*'
        exit $?) >"$OUT/$target.tests.missing.log" 2>&1; then
        echo "$target module_tests: passed with ZKHOST_MODULE naming a missing file;" \
            "the override is not in force"
        status=1
    fi
    declare -A rc=()
    for side in old new; do
        rm -f "$OUT/$target.tests.$side.txt"
        set +e
        (ZKHOST_MODULE=$(path "$OUT/$side-$target/$module") \
            ZKHOST_TRACE=$(path "$OUT/$target.tests.$side.txt") \
            "${run[@]}" "$new_build/module_tests$exe"
            exit $?) >"$OUT/$target.tests.$side.log" 2>&1
        rc[$side]=$?
        set -e
    done
    compare "$target module_tests calls" "$OUT/$target.tests.old.txt" "$OUT/$target.tests.new.txt" \
        '^instance '
    if [ "${rc[old]}" = "${rc[new]}" ]; then
        echo "$target module_tests exit: ${rc[new]} with both modules"
    else
        echo "$target module_tests exit: DIFFERENT: ${rc[old]} with the old module," \
            "${rc[new]} with the new (see $OUT/$target.tests.*.log)"
        for side in old new; do
            grep -E '^\[  FAILED  \] [A-Za-z]' "$OUT/$target.tests.$side.log" |
                sed -e 's/\r$//' -e 's/ ([0-9]* ms)$//' -e "s/^/  $side: /" | sort -u | head -5 ||
                true
        done
        status=1
    fi
    unset rc
    echo "$target: $((build_done - target_start)) s building, $((SECONDS - build_done)) s running"
done

echo "$((SECONDS - start)) s; traces and logs in $OUT"
exit $status
