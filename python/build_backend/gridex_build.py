"""The build backend of the gridex Python package (PEP 517), in the tree: it needs nothing but
CMake, a C++ compiler and pybind11 from the system, so that

    pip install --no-index --no-build-isolation .

works without setuptools, wheel or a network. CMake builds the extension gridex._gridex over
the front end's library into build-python/; the wheel is the package's Python files and that
module. The version is the project's (CMakeLists.txt).
"""

import base64
import hashlib
import os
import re
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "python" / "gridex"
NAME = "gridex"
SUMMARY = "Indexing of X-ray powder diffraction patterns by successive dichotomy"


def _version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(gridex VERSION ([0-9.]+)", text).group(1)


def _tag() -> str:
    interp = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interp}-{interp}-{platform}"


def _metadata() -> str:
    return (
        f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {_version()}\nSummary: {SUMMARY}\n"
        "Requires-Python: >=3.9\n"
    )


def _build_module() -> Path:
    tree = ROOT / "build-python" / f"cmake-{sys.implementation.cache_tag}"
    out = tree / "module"
    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
         "-DGRIDEX_PYTHON=ON", "-DGRIDEX_TESTS=OFF", "-DGRIDEX_BENCH=OFF",
         f"-DPython_EXECUTABLE={sys.executable}", f"-DGRIDEX_PYTHON_DESTINATION={out}"],
        check=True, stdout=sys.stderr,
    )
    subprocess.run(
        ["cmake", "--build", str(tree), "--target", "_gridex", "-j", str(os.cpu_count() or 1)],
        check=True, stdout=sys.stderr,
    )
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    module = out / f"_gridex{suffix}"
    if not module.exists():
        raise RuntimeError(f"the build made no {module.name}")
    return module


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _dist_info() -> str:
    return f"{NAME}-{_version()}.dist-info"


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = Path(metadata_directory) / _dist_info()
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata())
    return info.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    module = _build_module()
    files = {}
    for path in sorted(PACKAGE.iterdir()):
        if path.is_file() and path.suffix in (".py", ".pyi", ".typed"):
            files[f"{NAME}/{path.name}"] = path.read_bytes()
    files[f"{NAME}/{module.name}"] = module.read_bytes()
    info = _dist_info()
    files[f"{info}/METADATA"] = _metadata().encode()
    files[f"{info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: gridex_build\nRoot-Is-Purelib: false\nTag: {_tag()}\n"
    ).encode()
    record = [_record_line(n, d) for n, d in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    wheel = f"{NAME}-{_version()}-{_tag()}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / wheel, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return wheel
