"""Builds the Python package orvek: python/orvek plus the extension orvek._orvek.

    pip install --no-build-isolation .

compiles the extension and the two libraries' sources with the compiler Python was built
with, C++20 and -ffp-contract=off (the kernel's results are fixed bit for bit: no fused
multiply-add); the kernel headers refuse -ffast-math. The CMake build (ORVEK_BUILD_PYTHON)
makes the same module from the same sources.
"""

import pathlib
import re
import sysconfig

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

# The sources compile on every core (NPY_NUM_BUILD_JOBS=n sets how many).
ParallelCompile("NPY_NUM_BUILD_JOBS").install()

root = pathlib.Path(__file__).parent.resolve()
version = re.search(r"project\(orvek VERSION ([0-9.]+)", (root / "CMakeLists.txt").read_text()).group(1)

for name in ("CFLAGS", "CXXFLAGS", "OPT"):
    if "-ffast-math" in (sysconfig.get_config_var(name) or ""):
        raise SystemExit(f"orvek: this Python's {name} has -ffast-math, which would change the kernel's results")

# The version header that CMake generates from the same template.
generated = root / "build" / "setuptools" / "include"
header = generated / "orvek_kernel" / "version.hpp"
major, minor, patch = version.split(".")
text = (root / "cmake" / "templates" / "version.hpp.in").read_text()
for key, value in {"PROJECT_VERSION_MAJOR": major, "PROJECT_VERSION_MINOR": minor,
                   "PROJECT_VERSION_PATCH": patch, "PROJECT_VERSION": version}.items():
    text = text.replace(f"@{key}@", value)
header.parent.mkdir(parents=True, exist_ok=True)
if not header.exists() or header.read_text() != text:
    header.write_text(text)

sources = sorted(str(p.relative_to(root)) for p in (root / "python" / "src").glob("*.cpp"))
for lib in ("orvek_kernel", "orvek_ecs"):
    sources += sorted(str(p.relative_to(root)) for p in (root / "src" / lib).rglob("*.cpp") if "cases" not in p.parts)

extension = Pybind11Extension(
    "orvek._orvek",
    sources,
    cxx_std=20,
    include_dirs=[str(root / "include"), str(generated), str(root / "src")],
    extra_compile_args=["-ffp-contract=off"],
)

setup(
    version=version,
    packages=["orvek"],
    package_dir={"": "python"},
    package_data={"orvek": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
    zip_safe=False,
)
