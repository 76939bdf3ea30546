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
    # Tests that open windows: a private X server, a window manager, screenshots.
    xvfb openbox x11-apps imagemagick
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "All packages are installed."
    exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
