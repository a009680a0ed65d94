#!/usr/bin/env bash
# The main job: set up (packages, configure, build), then render glimra at 1280x720, time 2,
# into build/glimra.png. Extra arguments go to `zelrun render`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
exec "$root/build/bin/zelrun" render --width 1280 --height 720 --time 2 -o "$root/build/glimra.png" "$@"
