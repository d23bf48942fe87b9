# Installs the nurlo package: python/nurlo/ and its compiled part, which
# CMake builds (python/CMakeLists.txt) for the
# python3 that runs pip and with its pybind11, in build-pip/ (kept, so a
# second install is quick).
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

root = Path(__file__).resolve().parent
build = root / "build-pip"
build.mkdir(exist_ok=True)


class cmake_build_ext(build_ext):
    def build_extension(self, ext):
        subprocess.run(
            ["cmake", "-S", str(root), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DNURLO_PYTHON=ON", "-DNURLO_TESTS=OFF", "-DNURLO_LINE_EDITING=OFF",
             f"-DPython3_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"],
            check=True)
        subprocess.run(
            ["cmake", "--build", str(build), "--target", "nurlo_python", f"-j{os.cpu_count() or 1}"],
            check=True)
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build / "python" / "nurlo" / target.name, target)


setup(
    ext_modules=[Extension("nurlo._nurlo", sources=[])],
    cmdclass={"build_ext": cmake_build_ext},
    # The package's Python files; its compiled part comes from CMake.
    packages=["nurlo"],
    package_dir={"nurlo": "python/nurlo"},
    # Everything setuptools writes goes to build-pip/ too (build/ is build.sh's).
    options={"build": {"build_base": str(build / "setuptools")}, "egg_info": {"egg_base": str(build)}},
)
