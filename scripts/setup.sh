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
	libegl-dev libgl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri
	glslang-dev glslang-tools
	libpng-dev zlib1g-dev libdeflate-dev libisal-dev libjpeg62-turbo-dev libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
	clang libclang-rt-dev
	libcpp-httplib-dev chromium nodejs
	libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev libsndfile1-dev libopenexr-dev
	ffmpeg slurm-wlm munge
	python3-dev python3-pybind11 python3-numpy python3-pytest python3-setuptools python3-venv python3-pip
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

# The preview's browser test drives Chromium through puppeteer-core, pinned by the lockfile
# in tests/preview/browser/ and installed into the build folder, again only when the
# lockfile changed. Chromium is Debian's: nothing downloads a browser. Without npm or the
# registry the test reports itself skipped, and the build goes on.
browser_test="$build/browser-test"
browser_source="$root/tests/preview/browser"
if ! command -v npm > /dev/null; then
	sudo=""
	[ "$(id -u)" -eq 0 ] || sudo=sudo
	DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm || true
fi
if ! cmp -s "$browser_source/package-lock.json" "$browser_test/package-lock.json" \
	|| [ ! -d "$browser_test/node_modules/puppeteer-core" ]; then
	mkdir -p "$browser_test"
	cp "$browser_source/package.json" "$browser_source/package-lock.json" "$browser_test/"
	if ! (cd "$browser_test" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error); then
		rm -f "$browser_test/package-lock.json"
		echo "setup: npm ci failed: the preview's browser test will be skipped" >&2
	fi
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@"
cmake --build "$build"
