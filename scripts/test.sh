#!/usr/bin/env bash
# Sets up (packages, configure, build) and runs every test through CTest.
#
#   scripts/test.sh                      the normal build, in build/
#   scripts/test.sh --sanitizers         then also (what CI runs): a short, bounded run of each
#                                        fuzz target (clang, build-fuzz/), the whole suite under
#                                        the address + undefined-behaviour sanitizers
#                                        (build-asan/), and the runtime's concurrency tests under
#                                        the thread sanitizer (build-tsan/)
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

# Succeeds when every test that failed in the last CTest run in folder $1 passed all its own
# cases and failed only because the leak checker crashed at the program's exit.
only_tracer_crashes() {
	local temporary="$1/Testing/Temporary"
	awk '
		FNR == NR { failed[substr($0, index($0, ":") + 1)] = 1; next }
		/^[0-9]+\/[0-9]+ Testing: / { name = substr($0, index($0, " Testing: ") + 10); passed = crashed = 0; next }
		/^\[  PASSED  \]/ { passed = 1 }
		/LeakSanitizer has encountered a fatal error/ { crashed = 1 }
		/" end time: / { if ((name in failed) && passed && crashed) excused[name] = 1 }
		END { for (name in failed) if (!(name in excused)) exit 1 }
	' "$temporary/LastTestsFailed.log" "$temporary/LastTest.log"
}

if $sanitizers; then
	# Each fuzz target over its corpus for a bounded time (ZEL_FUZZ_SECONDS each, about a
	# minute in all); a crash, a sanitizer finding or running out of memory fails the run.
	echo "== fuzz targets, ${ZEL_FUZZ_SECONDS:-12} s each"
	"$root/fuzz/run" "${ZEL_FUZZ_SECONDS:-12}"

	# The whole suite once under the address and undefined-behaviour sanitizers. Sanitised
	# programs run slower, the compositions that the end-to-end tests start most of all.
	if [ "$build" != "$root/build-asan" ]; then
		echo "== the whole suite under the address and undefined-behaviour sanitizers"
		asan="$root/build-asan"
		"$root/scripts/setup.sh" "$asan" -DZEL_SANITIZE=ON
		if ! (cd "$asan" && ctest --output-on-failure --timeout 600 -j2); then
			# The leak checker's own tracer sometimes crashes while it scans a finished program
			# that has loaded Mesa ("Tracer caught signal 11", "LeakSanitizer has encountered a
			# fatal error"): in about one such program a run, which one depending on the layout
			# of its arguments and environment, and then every time. Where that is the only
			# fault (the program's cases all passed), the leaks of that program cannot be
			# checked: it runs once more without the leak checker, every other check on. Any
			# other failure stands.
			only_tracer_crashes "$asan" || exit 1
			echo "== once more, without the leak checker: the tests whose only fault was its crash"
			(cd "$asan" && ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
				ctest --output-on-failure --timeout 600 --rerun-failed)
		fi
	fi

	# The dispatch layer, the heap, the thread manager, the registry and the runtime's
	# lifecycle are where threads meet: their tests also run under the thread sanitizer.
	echo "== the runtime's concurrency tests under the thread sanitizer"
	tsan="$root/build-tsan"
	targets=(zel_platform_tests zel_runtime_structures_tests zel_lifecycle_unit_tests zel_lifecycle_e2e_tests
		zel_lifecycle_inprocess_tests)
	cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_TSAN=ON > /dev/null
	cmake --build "$tsan" --target "${targets[@]}"
	for target in "${targets[@]}"; do
		echo "== $target under the thread sanitizer"
		(cd "$tsan/tests" && "$tsan/bin/$target" --gtest_brief=1)
	done
fi
