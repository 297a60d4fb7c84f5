#!/usr/bin/env bash
# The whole test suite, as CI runs it: build with warnings as errors, the C++ unit tests, pytest on
# CPython 3.13 + NumPy 2.x, pytest again against an AddressSanitizer + UndefinedBehaviorSanitizer build,
# and pytest on an older interpreter with NumPy 1.26 (no NumPy 1.x supports 3.13).
# Everything it needs is installed into virtual environments under .test-env/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
ENVS=$ROOT/.test-env
JOBS=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=$JOBS
export PIP_DISABLE_PIP_VERSION_CHECK=1
mkdir -p "$ENVS"

# An interpreter of the given minor version (3.13 or newer for "3.13+"), found on PATH, under pyenv or the system.
find_python() {
    local want=$1 candidates=() c
    local pyroot
    pyroot=$( (pyenv root 2>/dev/null) || echo "$HOME/.pyenv")
    if [ "$want" = "3.13+" ]; then
        candidates+=(python3.13 python3.14 python3 "$pyroot"/versions/3.1[3-9]*/bin/python3 /usr/bin/python3 /usr/local/bin/python3)
    else
        candidates+=("python$want" "$pyroot"/versions/"$want".*/bin/python3 "/usr/bin/python$want")
    fi
    for c in "${candidates[@]}"; do
        local exe
        exe=$(command -v "$c" 2>/dev/null || true)
        [ -n "$exe" ] && [ -x "$exe" ] || continue
        # pyenv shims answer for versions that are not selected: ask the interpreter itself.
        local v
        v=$("$exe" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null) || continue
        if [ "$want" = "3.13+" ]; then
            "$exe" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 13) else 1)' 2>/dev/null && { echo "$exe"; return 0; }
        elif [ "$v" = "$want" ]; then
            echo "$exe"
            return 0
        fi
    done
    return 1
}

make_venv() {  # make_venv DIR PYTHON PACKAGES...
    local dir=$1 py=$2
    shift 2
    [ -x "$dir/bin/python" ] || "$py" -m venv "$dir"
    "$dir/bin/python" -m pip install -q --upgrade "$@"
}

step() { printf '\n==== %s ====\n' "$*"; }

PY313=$(find_python "3.13+") || { echo "no CPython 3.13 or newer found" >&2; exit 1; }
step "CPython $("$PY313" -V 2>&1 | cut -d' ' -f2) + NumPy 2.x: build (warnings as errors)"
make_venv "$ENVS/main" "$PY313" "numpy>=2" pytest scipy "scikit-build-core>=0.10" ninja cmake
VELMORA_WERROR=ON "$ENVS/main/bin/python" -m pip install -q --no-build-isolation -C build-dir=build/main .

step "C++ unit tests"
"$ENVS/main/bin/cmake" -S . -B build/core-tests -G Ninja -DCMAKE_MAKE_PROGRAM="$ENVS/main/bin/ninja" \
    -DVELMORA_CORE_TESTS=ON -DVELMORA_WERROR=ON >/dev/null
"$ENVS/main/bin/ninja" -C build/core-tests >/dev/null
build/core-tests/velmora_core_tests

step "pytest, CPython 3.13+ and NumPy $("$ENVS/main/bin/python" -c 'import numpy; print(numpy.__version__)')"
(cd tests && "$ENVS/main/bin/python" -m pytest -q -p no:cacheprovider .)

step "pytest against an AddressSanitizer + UndefinedBehaviorSanitizer build"
make_venv "$ENVS/asan" "$PY313" "numpy>=2" pytest scipy "scikit-build-core>=0.10" ninja cmake
VELMORA_WERROR=ON VELMORA_SANITIZE=ON "$ENVS/asan/bin/python" -m pip install -q --no-build-isolation \
    -C build-dir=build/asan -C cmake.build-type=RelWithDebInfo .
# The interpreter is not instrumented: the sanitizer runtime must come first, and libstdc++ with it so that
# the runtime finds the real exception-throwing entry at start-up.
PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
(cd tests && VELMORA_SANITIZED=1 LD_PRELOAD="$PRELOAD" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$ENVS/asan/bin/python" -m pytest -q -p no:cacheprovider .)

step "C++ unit tests with the sanitizers"
"$ENVS/main/bin/cmake" -S . -B build/core-tests-asan -G Ninja -DCMAKE_MAKE_PROGRAM="$ENVS/main/bin/ninja" \
    -DVELMORA_CORE_TESTS=ON -DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
"$ENVS/main/bin/ninja" -C build/core-tests-asan >/dev/null
ASAN_OPTIONS=detect_leaks=0 build/core-tests-asan/velmora_core_tests

step "pytest on NumPy 1.26 (older interpreter; the build uses NumPy 2 headers)"
PYOLD=$(find_python 3.12 || find_python 3.11 || find_python 3.10) || { echo "no CPython 3.10-3.12 for the NumPy 1.x road" >&2; exit 1; }
make_venv "$ENVS/numpy1" "$PYOLD" "numpy==1.26.*" pytest "scipy<1.14"
"$ENVS/numpy1/bin/python" -m pip install -q -C build-dir=build/numpy1 .
(cd tests && "$ENVS/numpy1/bin/python" -m pytest -q -p no:cacheprovider .)
