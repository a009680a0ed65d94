#!/usr/bin/env bash
# Sets up (packages, configure, build) and runs every test through CTest.
#
#   scripts/test.sh                      the normal build, in build/
#   scripts/test.sh --sanitizers         then also the concurrency-heavy unit tests under the
#                                        address + undefined-behaviour sanitizers (build-asan/)
#                                        and the thread sanitizer (build-tsan/)
#   ZEL_SANITIZE=asan scripts/test.sh    the whole suite under address + undefined behaviour
#   ZEL_SANITIZE=tsan scripts/test.sh    the whole suite under the thread sanitizer
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sanitizers=false
if [ "${1:-}" = "--sanitizers" ]; then
	sanitizers=true
	shift
fi

case "${ZEL_SANITIZE:-}" in
	"") build="$root/build"; options=() ;;
	asan) build="$root/build-asan"; options=(-DZEL_SANITIZE=ON) ;;
	tsan) build="$root/build-tsan"; options=(-DZEL_TSAN=ON) ;;
	*) echo "ZEL_SANITIZE is asan, tsan or unset" >&2; exit 2 ;;
esac

"$root/scripts/setup.sh" "$build" "${options[@]}"
(cd "$build" && ctest --output-on-failure --timeout 300 -j2 "$@")

if $sanitizers; then
	# The dispatch layer, the heap, the thread manager and the registry are where threads
	# meet: their unit tests run under both sanitizers on every CI run.
	targets=(zel_platform_tests zel_runtime_structures_tests)
	for kind in asan tsan; do
		dir="$root/build-$kind"
		flag=$([ $kind = asan ] && echo -DZEL_SANITIZE=ON || echo -DZEL_TSAN=ON)
		cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$flag" > /dev/null
		cmake --build "$dir" --target "${targets[@]}"
		for target in "${targets[@]}"; do
			echo "== $target under $kind"
			"$dir/bin/$target" --gtest_brief=1
		done
	done
fi
