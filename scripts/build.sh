#!/usr/bin/env bash
# Configures and builds everything (plug-in, tests, benchmarks) into build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${BUILD_DIR:-build}"
launcher=()
if command -v ccache >/dev/null; then
    # The framework's sources embed __DATE__/__TIME__; without this ccache never reuses them.
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}" CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "${launcher[@]}" "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
