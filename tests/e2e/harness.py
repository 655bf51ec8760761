"""Runs the real programs the way users do: in a fresh directory, on real
files, reading the exit status, standard output and the bytes of velk.val."""

import functools
import os
import pty
import shutil
import subprocess
import tempfile
import time
import unittest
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


# Probes of what some tests need beyond the programs: a tool or a kernel
# interface that a container or a locked-down machine may lack.  Each returns
# None when the thing works here, or why it does not; each runs once.

@functools.cache
def strace_trouble():
    strace = shutil.which("strace")
    if strace is None:
        return "strace is not installed"
    try:
        done = subprocess.run([strace, "-o", os.devnull, "true"], capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"strace does not run: {error}"
    if done.returncode != 0:
        return f"strace cannot trace a program here: {done.stderr.decode(errors='replace').strip()}"
    return None


@functools.cache
def pty_trouble():
    try:
        master, slave = pty.openpty()
    except OSError as error:
        return f"no pseudo-terminal can be opened: {error}"
    try:
        if not os.isatty(slave):
            return "a pseudo-terminal opened here is no terminal"
    finally:
        os.close(slave)
        os.close(master)
    return None


def blocked_child_trouble(look):
    """Starts a child that blocks reading a pipe and returns what look(pid)
    says of it: None when /proc shows what the test needs, else why not."""
    child = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    try:
        return look(child.pid)
    finally:
        child.stdin.close()
        child.wait()


def blocked_system_call(pid):
    """The number of the system call pid is blocked in, or None while it runs."""
    with open(f"/proc/{pid}/syscall") as f:
        fields = f.read().split()
    return int(fields[0]) if fields and fields[0].isdigit() else None


@functools.cache
def proc_syscall_trouble():
    def look(pid):
        # The child runs until it reaches its first read; give it ample time.
        deadline = time.monotonic() + 30
        try:
            while blocked_system_call(pid) is None:
                if time.monotonic() > deadline:
                    return f"/proc/{pid}/syscall never shows a blocked system call"
                time.sleep(0.005)
        except OSError as error:
            return f"/proc/PID/syscall cannot be read here: {error}"
        return None

    return blocked_child_trouble(look)


@functools.cache
def proc_fd_trouble():
    def look(pid):
        directory = f"/proc/{pid}/fd"
        try:
            for fd in os.listdir(directory):
                os.readlink(os.path.join(directory, fd))
        except OSError as error:
            return f"/proc/PID/fd cannot be read here: {error}"
        return None

    return blocked_child_trouble(look)


def require(*probes):
    """Skips the test, or the subtest it is called in, with the reason of the
    first probe that fails."""
    for probe in probes:
        reason = probe()
        if reason is not None:
            raise unittest.SkipTest(reason)
