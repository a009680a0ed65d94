#!/bin/bash
# tests/shards/container_test.sh ZELRUN DEPLOY: builds deploy/Dockerfile for real with
# deploy/build-image.sh (a Debian base made by mmdebstrap, the image built by podman, both in a
# store of the test's own that is removed after), runs zelrun inside the image as its user
# 1000, and checks that what it renders is byte for byte what the host's zelrun renders: the
# raw frames of glimra's program and of a Shadertoy-form program, and a PNG written to a
# mounted folder. It also checks that the image runs without its compilers.
#
# It takes 4 to 8 minutes (Debian's packages fetched twice, the project compiled inside the
# image), so CI (CI=true) does not run it unless ZEL_CONTAINER_TEST=1. Exit 77: skipped (not
# root, podman, mmdebstrap or runc not installed, or under CI).
set -uo pipefail

zelrun=$1
deploy=$2

skip() {
	echo "SKIPPED: $*"
	exit 77
}
if [ "${CI:-}" = true ] && [ "${ZEL_CONTAINER_TEST:-}" != 1 ]; then
	skip "the image build takes minutes: set ZEL_CONTAINER_TEST=1 to run it under CI"
fi
[ "$(id -u)" -eq 0 ] || skip "podman's own store and mmdebstrap's root mode need root"
for program in podman mmdebstrap runc; do
	command -v "$program" >/dev/null || skip "$program is not installed (apt-get install podman mmdebstrap runc)"
done

work=$(mktemp -d /tmp/zel-container-test.XXXXXX)
chmod 700 "$work"
trap 'rm -rf -- "$work"' EXIT
failures=0
fail() {
	echo "FAILED: $*"
	failures=$((failures + 1))
}

tag=localhost/zelrun:test
started=$SECONDS
if ! "$deploy/build-image.sh" --storage "$work/store" --tag "$tag" >"$work/build.log" 2>&1; then
	tail -n 40 "$work/build.log"
	echo "FAILED: the image did not build"
	exit 1
fi
echo "the image built in $((SECONDS - started)) s"

# The same podman settings as build-image.sh's: its store, runc, limits at or below ours.
nproc=$(ulimit -Su)
[[ $nproc =~ ^[0-9]+$ ]] && ((nproc <= 16384)) || nproc=16384
podman=(podman --runtime runc --root "$work/store/images" --runroot "$work/store/run" --tmpdir "$work/store/tmp"
	--cgroup-manager cgroupfs --events-backend file)
mkdir -p "$work/out" "$work/in"
chmod 777 "$work/out"
run() {
	timeout 120 "${podman[@]}" run --rm --network=none \
		--ulimit "nofile=$(ulimit -Sn):$(ulimit -Sn)" --ulimit "nproc=$nproc:$nproc" \
		-v "$work/out:/out" -v "$work/in:/in:ro" "$tag" "$@"
}

cat >"$work/in/program.frag" <<'EOF'
void mainImage(out vec4 fragColor, in vec2 fragCoord) {
	vec2 uv = (2.0 * fragCoord - iResolution.xy) / iResolution.y;
	float d = 0.0;
	for (int i = 0; i < 6; i++) {
		uv = abs(uv) / dot(uv, uv) - 0.7 + 0.1 * sin(iTime);
		d += exp(-4.0 * length(uv));
	}
	fragColor = vec4(0.5 + 0.5 * cos(d + vec3(0.0, 2.0, 4.0)), 1.0);
}
EOF

[ "$(run id -u)" = 1000 ] || fail "the image does not run as user 1000"
run sh -c 'command -v c++ || command -v cmake' >/dev/null && fail "the image holds the compilers"

# Each case: a name and zelrun's arguments; the frame goes to standard output.
cases=(
	"glimra|render --width 160 --height 90 --time 1.5 -o -"
	"shadertoy|render --width 96 --height 64 --frame 12 --fps 24 --shader @/program.frag -o -"
)
for case in "${cases[@]}"; do
	name=${case%%|*}
	arguments=${case#*|}
	"$zelrun" ${arguments//@/$work/in} >"$work/host-$name.raw" 2>"$work/host-$name.err" \
		|| fail "$name: the host's zelrun failed: $(cat "$work/host-$name.err")"
	run zelrun ${arguments//@/\/in} >"$work/image-$name.raw" 2>"$work/image-$name.err" \
		|| fail "$name: zelrun failed in the image: $(cat "$work/image-$name.err")"
	[ -s "$work/host-$name.raw" ] || fail "$name: the host rendered nothing"
	cmp -s "$work/host-$name.raw" "$work/image-$name.raw" \
		|| fail "$name: the image's frame differs from the host's ($(cmp "$work/host-$name.raw" "$work/image-$name.raw" 2>&1 | head -1))"
done

"$zelrun" render --width 128 --height 72 --time 0.5 -o "$work/host.png" || fail "the host's PNG failed"
run zelrun render --width 128 --height 72 --time 0.5 -o /out/frame.png || fail "zelrun could not write a PNG in the image"
cmp -s "$work/host.png" "$work/out/frame.png" || fail "the image's PNG differs from the host's"

echo "the whole test took $((SECONDS - started)) s"
if ((failures)); then
	exit 1
fi
echo PASSED
