#!/usr/bin/env bash
# The main job: set up (packages, configure, build), then run the product.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
bin="$root/build/bin"

if [ -x "$bin/zelrun" ] && [ -x "$bin/glimra" ]; then
	exec "$bin/zelrun" render --width 1280 --height 720 --time 2 -o "$root/build/glimra.png" "$@"
elif [ -x "$bin/glimra" ]; then
	exec "$bin/glimra" --help
else
	cat <<TEXT
glimra is not built yet. The build has made:
$(cd "$bin" && ls -1)

When it is, glimra renders an animated fragment program into a new GPU image of the size
it is given (published inputs width, height, time; published output outputImage), driven
by a runner over two ZeroMQ connections, and zelrun writes that image to a PNG file.
TEXT
fi
