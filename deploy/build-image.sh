#!/bin/bash
# deploy/build-image.sh: builds deploy/Dockerfile with podman where no registry serves images.
# The Debian bookworm base is made by mmdebstrap from Debian's own packages and imported into
# podman; the image is then built on it from the repository this script is in.
#
#   deploy/build-image.sh [--tag NAME] [--base-tar FILE] [--storage DIR] [--jobs N]
#
#   --tag NAME       the image's name (localhost/zelrun:latest, the name the Kubernetes
#                    manifests run)
#   --base-tar FILE  the base's file system as a tar: made by mmdebstrap when FILE is missing,
#                    reused when it is there (a temporary file, removed after, by default)
#   --storage DIR    podman's image store, run-time state and temporary files under DIR
#                    instead of the machine's, so that no image name another user or test
#                    sees is made or replaced (the tests use this)
#   --jobs N         the compiler jobs inside the image's build (4)
#
# The base, and so the image, gets today's bookworm packages with bookworm-updates and the
# security archive. Needs root (mmdebstrap's root mode, podman's own store). Exit 2: bad
# arguments or a missing program.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tag=localhost/zelrun:latest
base_tar=
storage=
jobs=4

usage() {
	echo "usage: $0 [--tag NAME] [--base-tar FILE] [--storage DIR] [--jobs N]" >&2
	exit 2
}
while (($#)); do
	case $1 in
		--tag) (($# >= 2)) || usage; tag=$2; shift 2 ;;
		--base-tar) (($# >= 2)) || usage; base_tar=$2; shift 2 ;;
		--storage) (($# >= 2)) || usage; storage=$2; shift 2 ;;
		--jobs) (($# >= 2)) && [[ $2 =~ ^[1-9][0-9]{0,2}$ ]] || usage; jobs=$2; shift 2 ;;
		*) usage ;;
	esac
done
[[ $tag =~ ^[a-z0-9][a-z0-9._/:-]*$ ]] || { echo "$0: not an image name: $tag" >&2; exit 2; }
for program in podman mmdebstrap runc; do
	command -v "$program" >/dev/null \
		|| { echo "$0: $program is not installed (apt-get install podman mmdebstrap runc)" >&2; exit 2; }
done

# runc rather than podman's default crun, which refuses a host whose cgroups are mounted in
# the hybrid layout (v1 controllers beside a v2 tree); and the container's limits on open
# files and processes at or below this shell's (and processes at most 16384), since podman
# otherwise asks for higher ones, which a host that withholds CAP_SYS_RESOURCE (a container
# or sandbox) refuses.
podman=(podman --runtime runc)
most=$(ulimit -Su)
[[ $most =~ ^[0-9]+$ ]] && ((most <= 16384)) || most=16384
limits=(--ulimit "nofile=$(ulimit -Sn):$(ulimit -Sn)" --ulimit "nproc=$most:$most")
if [ -n "$storage" ]; then
	mkdir -p -- "$storage"
	storage=$(cd "$storage" && pwd)
	# Where podman keeps its images, layers and lock files; the cgroup manager is cgroupfs so
	# that no systemd unit outside the store is made.
	podman=("${podman[@]}" --root "$storage/images" --runroot "$storage/run" --tmpdir "$storage/tmp"
		--cgroup-manager cgroupfs --events-backend file)
	mkdir -p -- "$storage/tmp"
fi

temporary=$(mktemp -d /tmp/zel-image.XXXXXX)
trap 'rm -rf -- "$temporary"' EXIT
if [ -z "$base_tar" ]; then
	base_tar=$temporary/base.tar
fi
if [ ! -s "$base_tar" ]; then
	echo "build-image: making the Debian bookworm base with mmdebstrap"
	# Without a mirror named, mmdebstrap takes Debian's own, with the updates and the security
	# archive of a stable release.
	mmdebstrap --quiet --variant=minbase --format=tar bookworm "$base_tar.part"
	mv -- "$base_tar.part" "$base_tar"
fi

# The base is imported under a name of this build's own, so that a base image of the same
# name that someone else imported is neither used nor replaced.
base=localhost/zel-bookworm-base:$(basename "$temporary" | tr 'A-Z' 'a-z' | tr -cd 'a-z0-9')
"${podman[@]}" import --quiet "$base_tar" "$base" >/dev/null
trap '"${podman[@]}" rmi --force "$base" >/dev/null 2>&1; rm -rf -- "$temporary"' EXIT

echo "build-image: building $tag"
# The build's apt-get runs on the host's network, so that podman sets up no network (bridge,
# firewall rules) of its own on the machine.
"${podman[@]}" build --pull=never --network=host --layers=false \
	"${limits[@]}" --build-arg BASE="$base" --build-arg JOBS="$jobs" \
	--file "$root/deploy/Dockerfile" --ignorefile "$root/deploy/Dockerfile.dockerignore" \
	--tag "$tag" "$root"
echo "build-image: built $tag"
