#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the programs need. Safe to run
# again: packages already present are left alone.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache clang-format
    juce-modules-source ladspa-sdk
    libasound2-dev libx11-dev libxext-dev libxcursor-dev libxinerama-dev libxrandr-dev
    libfreetype-dev libfontconfig-dev libgl-dev
    zlib1g-dev libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev
    libcpp-httplib-dev nlohmann-json3-dev libexpected-dev libbrotli-dev
    libsoxr-dev
    fonts-manrope
    libgtest-dev libgmock-dev libbenchmark-dev
    # An LV2 plug-in that graph files are tested with (its example amplifier).
    lv2-examples
    # The convolution engine's FFT; zita-convolver only as the benchmark's yardstick.
    libfftw3-dev libzita-convolver-dev
    chromium
    # Tests that open windows: a private X server, a window manager, screenshots, clicks, keys.
    xvfb openbox twm x11-apps imagemagick libxtst-dev
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

# The browser page is built with Node.js 18 or newer and npm. Debian's own (Node.js 18, npm 9)
# are installed when there is no node at all; a node installed another way is kept as it is.
command -v node >/dev/null || missing+=(nodejs npm)

if [ ${#missing[@]} -eq 0 ]; then
    echo "All packages are installed."
else
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

node_major=$(node --version | sed -E 's/^v([0-9]+).*/\1/')
if [ "$node_major" -lt 18 ]; then
    echo "$(command -v node) is Node.js $(node --version); the browser page needs Node.js 18 or newer." >&2
    echo "Remove it (Debian 12's nodejs package is recent enough) or put a newer node first on the PATH." >&2
    exit 1
fi
if ! command -v npm >/dev/null; then
    echo "Node.js $(node --version) is installed without npm, which builds the browser page: install" >&2
    echo "the npm that belongs to that Node.js (Debian's package npm goes with Debian's nodejs)." >&2
    exit 1
fi
