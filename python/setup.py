"""Builds the extension talvex_peer._peer and records the library the package loads.

The header and the library come from pkg-config's talvex-peer (what cmake --install put under a
prefix; PKG_CONFIG_PATH=PREFIX/lib/pkgconfig for a prefix outside pkg-config's own path). The
installed package records that library's full path in talvex_peer/_location.py, so it finds it
with no environment variable. Without pkg-config's talvex-peer the header of this source tree is
used and nothing is recorded: the package then looks on the system's library search path.
"""
import os
import pathlib
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_py import build_py

HERE = pathlib.Path(__file__).resolve().parent


def pkg_config(*args):
    try:
        done = subprocess.run(["pkg-config", *args, "talvex-peer"], capture_output=True,
                              text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return done.stdout.strip()


def abi(header):
    found = re.search(r"^#define TALVEX_PEER_ABI (\d+)", header.read_text(), re.MULTILINE)
    return int(found.group(1)) if found else 1


def source_tree_version():
    cmake = HERE.parent / "CMakeLists.txt"
    if cmake.is_file():
        found = re.search(r"project\(\w+ VERSION ([0-9.]+)", cmake.read_text())
        if found:
            return found.group(1)
    return None


include_dir = pkg_config("--variable=includedir")
if include_dir:
    # The .pc file may name its prefix from its own place (PREFIX/lib/pkgconfig/../..).
    include_dir = os.path.normpath(include_dir)
    lib_dir = os.path.normpath(pkg_config("--variable=libdir"))
    version = pkg_config("--modversion")
    library = pathlib.Path(lib_dir) / ("libtalvex_peer.so.%d" % abi(
        pathlib.Path(include_dir) / "talvex_peer.h"))
    if not library.is_file():
        sys.exit("pkg-config's talvex-peer names %s, which does not exist" % library)
    library = str(library)
else:
    include_dir = str(HERE.parent / "peer" / "lib")
    if not (pathlib.Path(include_dir) / "talvex_peer.h").is_file():
        sys.exit("no talvex_peer.h: install the C library (cmake --install) and let pkg-config "
                 "find talvex-peer (PKG_CONFIG_PATH=PREFIX/lib/pkgconfig)")
    version = source_tree_version() or "0"
    library = None
    print("setup.py: pkg-config finds no talvex-peer; the package will look for the library "
          "on the system's library search path", file=sys.stderr)


class BuildPy(build_py):
    """Adds _location.py, naming the library found above."""

    def run(self):
        super().run()
        target = pathlib.Path(self.build_lib) / "talvex_peer" / "_location.py"
        target.write_text("# Written by pip install (setup.py): the library this package uses.\n"
                          "LIBRARY = %r\n" % library)


setup(
    version=version,
    cmdclass={"build_py": BuildPy},
    ext_modules=[Extension("talvex_peer._peer", ["talvex_peer/_peer.c"],
                           include_dirs=[include_dir], libraries=["dl"])],
)
