#!/usr/bin/env bash
# Installs every Debian package that building, running and testing vesk needs.
# Does nothing when they are all there already.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libsdl2-dev libx11-dev libgl-dev libimgui-dev libstb-dev libfreetype-dev
  xdg-utils
  libcurl4-openssl-dev ca-certificates
  nlohmann-json3-dev libtomlplusplus-dev libpcre2-dev libfmt-dev
  libtbb-dev libssl-dev libutf8proc-dev libsdbus-c++-dev libsystemd-dev
  fonts-wqy-microhei fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth dbus x11-apps imagemagick openssl libgl1-mesa-dri libx11-dev
  desktop-file-utils
  xdotool openbox
  clang-format
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
