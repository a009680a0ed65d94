#!/usr/bin/env bash
# Sets up (packages, configure, build) and runs every test through CTest.
#
#   scripts/test.sh            the normal build, in build/
#   ZEL_SANITIZE=asan scripts/test.sh   address + undefined behaviour, in build-asan/
#   ZEL_SANITIZE=tsan scripts/test.sh   thread sanitizer, in build-tsan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

case "${ZEL_SANITIZE:-}" in
	"") build="$root/build"; options=() ;;
	asan) build="$root/build-asan"; options=(-DZEL_SANITIZE=ON) ;;
	tsan) build="$root/build-tsan"; options=(-DZEL_TSAN=ON) ;;
	*) echo "ZEL_SANITIZE is asan, tsan or unset" >&2; exit 2 ;;
esac

"$root/scripts/setup.sh" "$build" "${options[@]}"
cd "$build"
ctest --output-on-failure --timeout 300 -j2 "$@"
