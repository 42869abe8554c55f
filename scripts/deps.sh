#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Usage: scripts/deps.sh [app]   ("app" adds what the windowed app needs)
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    libgtest-dev googletest
    nlohmann-json3-dev libfmt-dev libhowardhinnant-date-dev
    libssl-dev libcurl4-openssl-dev libpugixml-dev libplist-dev libicu-dev
    libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libheif-dev libtiff-dev libwebp-dev
    libxxhash-dev
    python3
)
if [[ "${1:-}" == "app" ]]; then
    # Qt 6 Core, Concurrent, Gui, Widgets and Test (qt6-base-dev), Charts and Svg; Xvfb for screenshots;
    # Comfortaa, the rounded face of the chalk texts; the image plug-ins read application icons (.icns); Qt's
    # private headers, for the app tests' switch that turns accessibility on as a screen reader would.
    packages+=(qt6-base-dev qt6-base-private-dev libqt6opengl6-dev qt6-charts-dev qt6-svg-dev
               qt6-image-formats-plugins xvfb xauth fonts-comfortaa)
fi

# One query for all of them: a dpkg call each took seconds of every ./run.sh on a busy machine.
# (It fails for a package Debian does not know, which then counts as missing like any other.)
installed=" $({ dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null || true; } |
    awk '$1 == "installed" { printf "%s ", $2 }')"
missing=()
for p in "${packages[@]}"; do
    [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
