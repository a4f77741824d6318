#!/usr/bin/env bash
# Installs every Debian package that building, running and testing vesk needs, and fetches the
# source of Dear ImGui 1.86 from Debian's source package into build/deps/imgui (the build compiles
# it with 32-bit characters). Does nothing when all of it is there already.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config dpkg-dev
  libsdl2-dev libx11-dev libgl-dev libstb-dev libfreetype-dev libfontconfig-dev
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
# The source package and the version line of it that the build expects.
IMGUI_PACKAGE=imgui
IMGUI_UPSTREAM=1.86+ds
IMGUI_DIR=build/deps/imgui

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The source is there when its changelog names a version of the expected upstream release.
imgui_version() { sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$1/debian/changelog" 2>/dev/null || true; }
case "$(imgui_version "$IMGUI_DIR")" in
  "$IMGUI_UPSTREAM"-*) exit 0 ;;
esac

# apt fetches the source through a source list, lists and cache of its own, under build/deps; the
# system's apt configuration and state are left as they are. The archive is the one the system's
# own Debian entries name, signed by Debian's archive key: this script names none of its own.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
mirror=$(apt-get indextargets --format '$(SITE)' "Codename: $codename" "Identifier: Packages" 2>/dev/null |
  sed -n 1p || true)
if [ -z "$mirror" ]; then
  echo "setup: the system's apt sources name no Debian archive for $codename, from which to fetch the source of" \
    "$IMGUI_PACKAGE $IMGUI_UPSTREAM; add one (for example in /etc/apt/sources.list.d/debian.sources) and run" \
    "'apt-get update', then run this again" >&2
  exit 1
fi
echo "setup: fetching the source of $IMGUI_PACKAGE $IMGUI_UPSTREAM from $mirror ($codename)"
mkdir -p build/deps
work=$(mktemp -d "$PWD/build/deps/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/sources.list.d" "$work/out"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $codename main" >"$work/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$work/sources.list"
  -o "Dir::Etc::SourceParts=$work/sources.list.d"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/cache"
  # As root apt would hand the download to its own user, who may not enter this tree.
  -o "APT::Sandbox::User=$(id -un)"
)
apt-get "${apt_options[@]}" -qq update
(cd "$work/out" && apt-get "${apt_options[@]}" -qq source "$IMGUI_PACKAGE" >/dev/null)
fetched="$work/out/$IMGUI_PACKAGE-$IMGUI_UPSTREAM"
case "$(imgui_version "$fetched")" in
  "$IMGUI_UPSTREAM"-*) ;;
  *)
    echo "setup: the archive's $IMGUI_PACKAGE source is not $IMGUI_UPSTREAM" >&2
    exit 1
    ;;
esac
rm -rf "$IMGUI_DIR"
mv "$fetched" "$IMGUI_DIR"
