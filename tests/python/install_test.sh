#!/bin/sh
# pip install ./python into a new virtual environment, from a copy of the package folder and
# the build folder the suite built, then a render from elsewhere with the composition that the
# package installed. Arguments: the interpreter, the source tree, the build folder.
set -eu
python=$1 source=$2 build=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$python" -m venv --system-site-packages "$scratch/venv"
cp -r "$source/python" "$scratch/package"
rm -rf "$scratch/package/build" "$scratch/package"/*.egg-info
ZELRUN_SOURCE_DIR=$source ZELRUN_BUILD_DIR=$build \
	"$scratch/venv/bin/pip" install --quiet --no-index --no-build-isolation "$scratch/package"
cd "$scratch"
env -u ZELRUN_COMPOSITION -u PYTHONPATH "$scratch/venv/bin/python" - "$scratch/venv" <<'PYTHON'
import sys
import zelrun
installed = zelrun.composition_path()
assert installed.startswith(sys.argv[1]), installed
image = zelrun.render("void mainImage(out vec4 c, in vec2 p) { c = vec4(1.0, 0.0, 0.0, 1.0); }", width=4, height=2)
assert image.shape == (2, 4, 4) and tuple(image[1, 3]) == (255, 0, 0, 255), image
print("installed and rendered with", installed)
PYTHON
