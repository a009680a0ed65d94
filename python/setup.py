"""Builds the extension zelrun._zelrun and the shadertoy composition with the project's own
CMake build, and puts both in the package: the composition in zelrun/bin/ beside libzel.so,
which it finds there.

    scripts/setup.sh                                   # the Debian packages, once
    python3 -m venv --system-site-packages venv        # numpy, pybind11 from Debian
    venv/bin/pip install --no-build-isolation ./python

ZELRUN_SOURCE_DIR names the source tree when this folder was copied out of it.
ZELRUN_BUILD_DIR names a build folder to use as it is (one that scripts/setup.sh made; a
relative name is taken from the top of the source tree);
otherwise the build goes into build-python/ at the top of the source tree.
"""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
# The source tree this package is part of; ZELRUN_SOURCE_DIR names it when the package was
# copied out of it.
TOP = os.path.abspath(os.environ.get("ZELRUN_SOURCE_DIR") or os.path.dirname(HERE))


class CMakeBuild(build_ext):
    def build_extension(self, extension):
        build = os.environ.get("ZELRUN_BUILD_DIR")
        if build:
            # pip runs this in its own folder: a relative name is taken from the top of the tree.
            build = build if os.path.isabs(build) else os.path.join(TOP, build)
        else:
            build = os.path.join(TOP, "build-python")
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            subprocess.check_call(["cmake", "-S", TOP, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=Release",
                                   "-DPython_EXECUTABLE=" + sys.executable])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, os.cpu_count() or 1))
        subprocess.check_call(["cmake", "--build", build, "--target", "zelrun_python", "-j", jobs])
        package = os.path.join(build, "python", "zelrun")
        built = [name for name in os.listdir(package) if name.startswith("_zelrun") and name.endswith(".so")]
        if not built:
            raise RuntimeError("The build made no zelrun extension in " + package
                               + ": install python3-pybind11 and python3-dev (scripts/setup.sh)")
        target = self.get_ext_fullpath(extension.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(package, built[0]), target)
        binaries = os.path.join(os.path.dirname(target), "bin")
        os.makedirs(binaries, exist_ok=True)
        for name in ("shadertoy", "libzel.so"):
            shutil.copy2(os.path.join(build, "bin", name), os.path.join(binaries, name))


setup(ext_modules=[Extension("zelrun._zelrun", sources=[])], cmdclass={"build_ext": CMakeBuild})
