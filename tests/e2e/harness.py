"""Runs the real programs the way users do: in a fresh directory, on real
files, reading the exit status, standard output and the bytes of velk.val."""

import os
import subprocess
import tempfile
from dataclasses import dataclass

BIN = os.environ.get("BALANCE_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
TEST_BIN = os.environ.get("BALANCE_TEST_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "tests"))

PROGRAMS = [
    "velk_scan_last",
    "velk_sweep",
    "velk_scan_first",
    "velk_scan_back",
    "velk_sweep_nolast",
    "velk_sweep_plain",
    "velk_sweep_nofirst",
    "velk_sweep_int32",
]
SWEEPS = ["velk_sweep_plain", "velk_sweep", "velk_sweep_nolast", "velk_sweep_nofirst", "velk_sweep_int32"]
SCANS = ["velk_scan_last", "velk_scan_first", "velk_scan_back"]


def program_path(name):
    return os.path.join(BIN, name)


@dataclass
class Outcome:
    status: int
    stdout: bytes
    stderr: bytes
    answer: bytes | None  # bytes of velk.val, None when it does not exist


def run_in(directory, program, timeout=60, **popen_args):
    """Runs program in directory as it stands; returns its Outcome."""
    done = subprocess.run([program_path(program) if os.sep not in program else program],
                          cwd=directory, capture_output=True, timeout=timeout, **popen_args)
    answer_path = os.path.join(directory, "velk.val")
    answer = None
    if os.path.isfile(answer_path):
        with open(answer_path, "rb") as f:
            answer = f.read()
    return Outcome(done.returncode, done.stdout, done.stderr, answer)


def run_on(program, sequence, **kwargs):
    """Writes sequence (bytes) to velk.sis in a fresh directory and runs program there."""
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "velk.sis"), "wb") as f:
            f.write(sequence)
        return run_in(directory, program, **kwargs)


def sequence_file(values, count=None):
    """The text of a sequence file: the count on its own line, then the values."""
    n = len(values) if count is None else count
    return (f"{n}\n" + " ".join(str(v) for v in values) + "\n").encode()


def run_each_on(programs, sequence, **kwargs):
    """Writes sequence (bytes) to velk.sis in one fresh directory and runs each
    program there in turn; velk.val is removed before every run, so each
    Outcome holds only that program's answer.  Returns {program: Outcome}."""
    outcomes = {}
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "velk.sis"), "wb") as f:
            f.write(sequence)
        answer_path = os.path.join(directory, "velk.val")
        for program in programs:
            if os.path.exists(answer_path):
                os.remove(answer_path)
            outcomes[program] = run_in(directory, program, **kwargs)
    return outcomes
