#!/usr/bin/env bash
# Installs the packages, builds everything, installs the plug-in into the user's VST3 folder and
# the host program into ~/.local/bin.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh

bundle=$(find "${BUILD_DIR:-build}/plugin" -type d -name ZavoConvolver.vst3 -path '*/VST3/*' | head -n 1)
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/ZavoConvolver.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/ZavoConvolver.vst3: load it in any VST3 host."

mkdir -p "$HOME/.local/bin"
install -m 755 "${BUILD_DIR:-build}/host/app/ZavoHost" "$HOME/.local/bin/ZavoHost"
echo "Installed $HOME/.local/bin/ZavoHost: start it with ZavoHost."
case ":$PATH:" in
    *":$HOME/.local/bin:"*) ;;
    *) echo "$HOME/.local/bin is not on your PATH: add it, or start $HOME/.local/bin/ZavoHost." ;;
esac
