#!/usr/bin/env bash
# Checks the format, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/check-format.sh
scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)"
