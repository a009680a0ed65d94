#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then configures
# and builds. Safe to run again: installed packages are skipped, and the build is
# incremental.
#
#   scripts/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
shift || true

packages=(
	build-essential cmake ninja-build pkg-config
	libjson-c-dev libzmq3-dev libicu-dev
	libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
	libpng-dev libdeflate-dev libjpeg62-turbo-dev libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
	clang libclang-rt-dev
	libcpp-httplib-dev chromium
)

missing=()
for package in "${packages[@]}"; do
	if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
		missing+=("$package")
	fi
done

if ((${#missing[@]})); then
	echo "setup: installing ${missing[*]}"
	sudo=""
	[ "$(id -u)" -eq 0 ] || sudo=sudo
	export DEBIAN_FRONTEND=noninteractive
	$sudo apt-get update -qq
	$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@"
cmake --build "$build"
