# The documented install: a fresh virtual environment that sees Debian's
# packages, pip install --no-build-isolation from the checkout with no
# network at all, then the example runs on the installed module.
import os
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT


def without_network(command):
    """The command in a network namespace of its own, where one can be
    made; otherwise with pip's index at a closed port on this machine."""
    if shutil.which("unshare") and subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0:
        return ["unshare", "-n"] + command, {}
    return command, {"PIP_INDEX_URL": "http://127.0.0.1:9/", "PIP_RETRIES": "0"}


def test_pip_install_in_a_fresh_venv_then_the_example_runs(tmp_path):
    env_dir = tmp_path / "env"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(env_dir)], check=True)
    pip, python = env_dir / "bin" / "pip", env_dir / "bin" / "python"
    command, extra = without_network([str(pip), "install", "--no-build-isolation", "--no-cache-dir", "."])
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"} | extra
    installed = subprocess.run(command, cwd=ROOT, env=env, capture_output=True, text=True)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    where = subprocess.run([str(python), "-c", "import nurlo; print(nurlo.__file__)"], env=env,
                           capture_output=True, text=True, check=True)
    assert where.stdout.startswith(str(env_dir))
    example = subprocess.run([str(python), "examples/teatime.py"], cwd=ROOT, env=env, capture_output=True,
                             text=True)
    assert example.returncode == 0, example.stderr
    assert "fill kettle -> 1" in example.stdout and example.stdout.endswith("Score: 1 in 8 moves\n")
