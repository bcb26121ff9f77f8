#!/usr/bin/env bash
# Cross-builds the 32-bit Windows program and its tests (mingw-w64 i686, the
# win32 preset) and runs every test under Wine, in a Wine prefix of the build
# folder's own. Installs from Debian's archive whatever is missing.
#
# The 32-bit Wine needs a kernel that runs 32-bit programs. Where it cannot
# start, the 32-bit program and its tests are built all the same (so they are
# known to compile), and the same tests run from the 64-bit test build instead
# (mingw-w64 x86_64, the win64 preset) under the 64-bit Wine. The program
# delivered stays the 32-bit one.
#   TRI2STL_WIN32_BUILD_DIR  build folder (default build/win32)
#   TRI2STL_WIN64_BUILD_DIR  build folder of the 64-bit test build (default build/win64)
#   TRI2STL_WIN32_CTEST_ARGS extra ctest arguments, for either build (default: none)
#   TRI2STL_WIN32_USER       unprivileged user for the read-only cases when run
#                            as root (default nobody; made if missing)
#   TRI2STL_WIN32_REQUIRE_WINE=1  fail unless the 32-bit build's tests ran; by
#                            default a machine whose kernel runs no 32-bit
#                            programs gets the 32-bit cross build and the 64-bit
#                            build's tests, and says so
set -euo pipefail
cd "$(dirname "$0")/.."

win32_build_dir=$(realpath -m "${TRI2STL_WIN32_BUILD_DIR:-build/win32}")
win64_build_dir=$(realpath -m "${TRI2STL_WIN64_BUILD_DIR:-build/win64}")

# The build at work: its preset (the name in messages), folder and Wine.
preset=win32
build_dir=$win32_build_dir
wine=(wine)
wineboot=(wineboot)
wineserver=(wineserver)

# Debian keeps the 64-bit loader out of PATH, and its "wine" picks the 32-bit
# loader whenever that is installed, even where it cannot start: the loader is
# named, and WINELOADER makes every process a test starts use it too. Debian's
# "wineserver" prefers the 64-bit server once that is installed.
use_win64() {
    local loader
    loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
    preset=win64
    build_dir=$win64_build_dir
    wine=("$loader")
    wineboot=("$loader" wineboot)
    wineserver=(wineserver)
    export WINELOADER=$loader
    use_wine_prefix
}

timed() {
    local name=$1
    shift
    local start=$SECONDS
    "$@"
    echo "$preset: $name took $((SECONDS - start)) s"
}

win32_packages=(cmake ninja-build g++-mingw-w64-i686-posix googletest wine wine32:i386)
win64_packages=(g++-mingw-w64-x86-64-posix wine64)

install_missing() {
    local sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    # Wine's 32-bit half comes from the i386 archive.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo_cmd[@]}" dpkg --add-architecture i386
    fi
    local packages=("$@")
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

# The same environment the toolchain file gives every test it starts.
use_wine_prefix() { export WINEPREFIX="$build_dir/wineprefix"; }
use_wine_prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# The 32-bit Wine needs a kernel that runs 32-bit Linux programs; some
# virtual machines run 64-bit user code only.
can_run_wine() { "${wine[@]}" --version >/dev/null 2>&1; }

start_wine() {
    mkdir -p "$build_dir"
    "${wineboot[@]}" --init >/dev/null 2>&1
    # One Wine server for the whole run: each test process then starts in a
    # fraction of a second instead of bringing up a server of its own. The
    # server wineboot started must be gone first.
    "${wineserver[@]}" --wait
    "${wineserver[@]}" --persistent
    # The first program started starts Wine's own services, which keep the
    # standard handles they inherit open for as long as the server lives. Let
    # them inherit nothing that a caller (test discovery, ctest) waits on.
    "${wine[@]}" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

stop_wine() { "${wineserver[@]}" --kill >/dev/null 2>&1 || true; }

configure_and_build() {
    # Test discovery runs each test program, through Wine: without Wine it
    # waits for a test run that never comes. Named either way, since the
    # build folder's cache keeps the last choice.
    local discovery=POST_BUILD
    can_run_wine || discovery=PRE_TEST
    cmake --preset "$preset" -B "$build_dir" -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=$discovery
    cmake --build "$build_dir"
}

run_tests() {
    # Once in a few hundred processes under load, Wine has ended a test
    # process with an access violation after its test had passed and printed
    # so: a failing test gets one more run, whose verdict stands, and both
    # runs' output is printed. A test that fails for its own reasons fails both.
    # shellcheck disable=SC2086
    ctest --test-dir "$build_dir" --output-on-failure -j2 --repeat until-pass:2 ${TRI2STL_WIN32_CTEST_ARGS:-}
    # A test binary that CTest never registered would pass silently: run each once.
    for t in "$build_dir"/tests/*_tests.exe; do
        echo "direct run: $t"
        "${wine[@]}" "$t" --gtest_brief=1
    done
}

# Wine maps the read-only attribute onto permission bits, which do not bind
# root: run as root, the read-only cases skip. They run again here as a user
# the bits bind, in a Wine prefix of that user's own, and there a skip is a
# failure. A caller that is not root is bound already and needs no other user.
read_only_filter='*read_only*'
unprivileged_home="$build_dir/unprivileged"
unprivileged_user=$(id -un)
unprivileged=()

as_unprivileged() {
    local passed=()
    local name
    for name in LANG LC_ALL WINELOADER; do
        [ -z "${!name:-}" ] || passed+=("$name=${!name}")
    done
    "${unprivileged[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin "${passed[@]}" \
        HOME="$unprivileged_home" USER="$unprivileged_user" LOGNAME="$unprivileged_user" \
        WINEPREFIX="$unprivileged_home/wineprefix" WINEDEBUG="$WINEDEBUG" WINEDLLOVERRIDES="$WINEDLLOVERRIDES" \
        TRI2STL_EXPECT_READ_ONLY_REFUSED=1 "$@"
}

stop_unprivileged_wine() {
    [ ${#unprivileged[@]} -gt 0 ] || return 0
    as_unprivileged "${wineserver[@]}" --kill >/dev/null 2>&1 || true
}

stop_all_wine() {
    stop_unprivileged_wine
    stop_wine
}

run_read_only_tests() {
    local tests="$build_dir/tests/win32_tests.exe"
    local log="$build_dir/read_only_tests.log"
    if [ "$(id -u)" -ne 0 ]; then
        TRI2STL_EXPECT_READ_ONLY_REFUSED=1 "${wine[@]}" "$tests" --gtest_filter="$read_only_filter" >"$log" 2>&1 ||
            { cat "$log"; return 1; }
    else
        unprivileged_user=${TRI2STL_WIN32_USER:-nobody}
        if ! id -u "$unprivileged_user" >/dev/null 2>&1; then
            useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$unprivileged_user"
        fi
        local uid gid
        uid=$(id -u "$unprivileged_user")
        gid=$(id -g "$unprivileged_user")
        [ "$uid" -ne 0 ] || { echo "$preset: $unprivileged_user is root" >&2; return 1; }
        unprivileged=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
        # Wine refuses a prefix its user does not own. The tests make their
        # folders in the prefix's own temporary folder.
        mkdir -p "$unprivileged_home"
        chown "$uid:$gid" "$unprivileged_home"
        for f in "$tests" "$build_dir/converter/tri2stl.exe"; do
            as_unprivileged test -r "$f" ||
                { echo "$preset: $unprivileged_user cannot read $f (each folder above it needs o+x)" >&2; return 1; }
        done
        as_unprivileged "${wineboot[@]}" --init >/dev/null 2>&1
        as_unprivileged "${wineserver[@]}" --wait
        as_unprivileged "${wineserver[@]}" --persistent >/dev/null 2>&1
        as_unprivileged "${wine[@]}" cmd /c exit </dev/null >/dev/null 2>&1 || true
        # Written to a file, not a pipe: nothing Wine leaves running can hold it.
        as_unprivileged "${wine[@]}" "$tests" --gtest_filter="$read_only_filter" >"$log" 2>&1 ||
            { cat "$log"; return 1; }
    fi
    cat "$log"
    # A filter that matched nothing would pass as well.
    grep -Eq '^\[  PASSED  \] [1-9][0-9]* tests?\.' "$log" ||
        { echo "$preset: no read-only case ran" >&2; return 1; }
}

run_all_tests() {
    trap stop_all_wine EXIT
    timed "Wine prefix" start_wine
    timed "configure and build" configure_and_build
    timed tests run_tests
    timed "read-only cases unprivileged" run_read_only_tests
}

timed install install_missing "${win32_packages[@]}"
if can_run_wine; then
    run_all_tests
    echo "win32: the 32-bit build's tests ran under Wine ($win32_build_dir)."
    exit 0
fi
reason=$(wine --version 2>&1 | tail -n 1 || true)
if [ "${TRI2STL_WIN32_REQUIRE_WINE:-0}" = 1 ]; then
    echo "win32: Wine does not start here: $reason" >&2
    exit 1
fi
timed "configure and build" configure_and_build
echo "win32: ************************************************************"
echo "win32: Wine does not start here ($reason): this kernel runs no"
echo "win32: 32-bit programs. tri2stl.exe and its tests are built; NO 32-bit TEST RAN."
echo "win32: The 64-bit test build's tests run in their place."
echo "win32: ************************************************************"

use_win64
timed install install_missing "${win64_packages[@]}"
if ! can_run_wine; then
    reason=$("${wine[@]}" --version 2>&1 | tail -n 1 || true)
    echo "win64: ************************************************************"
    echo "win64: the 64-bit Wine does not start either ($reason): NO TEST RAN."
    echo "win64: ************************************************************"
    exit 0
fi
run_all_tests
echo "win64: ************************************************************"
echo "win64: The 64-bit test build's tests ran, under the 64-bit Wine"
echo "win64: ($win64_build_dir). The 32-bit program was built; NO 32-bit TEST RAN."
echo "win64: ************************************************************"
