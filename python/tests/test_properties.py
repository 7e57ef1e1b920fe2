"""Random call sequences (properties.py) in a child process: no crash, documented errors only."""

import os
import pathlib
import subprocess
import sys

import pytest

pytest.importorskip("hypothesis", reason="the property test needs hypothesis (apt-get install python3-hypothesis)")


def test_random_call_sequences_never_crash_and_match_the_model(tmp_path):
    script = pathlib.Path(__file__).with_name("properties.py")
    env = dict(os.environ, HYPOTHESIS_STORAGE_DIRECTORY=str(tmp_path / "hypothesis"))
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, env=env, timeout=600)
    # A panic or a fault ends the child with a signal (a negative status); a wrong answer or an
    # undocumented exception with status 1 and hypothesis's report.
    assert done.returncode == 0, f"status {done.returncode}\n{done.stdout}\n{done.stderr}"
