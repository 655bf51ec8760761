"""The run and its two files, on the real programs: what a run leaves in
velk.val and which status it ends with when the files are missing, refused,
looping, full or too small, with a standard descriptor closed at the start,
and how the layout of velk.sis shows in the answer."""

import os
import resource
import shutil
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass
from typing import Callable

from harness import (PROGRAMS, proc_fd_trouble, proc_syscall_trouble, program_path, require, run_in, run_on,
                     sequence_file)

# Balances at position 3 only, which every program reports.
BALANCED = sequence_file([1, 2, 3, 2, 1])
BALANCED_ANSWER = b"3\n"
EARLIER_ANSWER = b"earlier answer, longer than any new one\n"
UNPRIVILEGED_ID = 65534


def put(directory, name, content):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(content)


def drop_privileges():
    os.setgroups([])
    os.setgid(UNPRIVILEGED_ID)
    os.setuid(UNPRIVILEGED_ID)


def limit_file_size_to_one_byte():
    resource.setrlimit(resource.RLIMIT_FSIZE, (1, 1))


def report_opening(number):
    return b"Runtime error %d at $" % number


class FreshDirectories(unittest.TestCase):
    def fresh_directory(self, mode=0o700):
        directory = tempfile.mkdtemp(prefix="run_and_files.")
        os.chmod(directory, mode)

        def remove():
            os.chmod(directory, 0o700)  # a read-only directory could not be emptied
            shutil.rmtree(directory)

        self.addCleanup(remove)
        return directory

    @classmethod
    def unprivileged_programs(cls):
        """Copies of the programs that a user without privileges may run,
        wherever the build tree lies."""
        if not hasattr(cls, "_copies"):
            cls._copies = tempfile.mkdtemp(prefix="run_and_files.bin.")
            os.chmod(cls._copies, 0o755)
            for program in PROGRAMS:
                shutil.copy(program_path(program), cls._copies)
        return cls._copies

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "_copies"):
            shutil.rmtree(cls._copies)
            del cls._copies


@dataclass
class FileCase:
    what: str
    arrange: Callable[[str], None]  # builds the directory's files
    status: int
    answer: bytes | None  # velk.val afterwards; None when it is no regular file
    unprivileged: bool = False  # run as a user that file modes bind
    directory_mode: int = 0o777  # set after arrange
    preexec_fn: Callable[[], None] | None = None


def with_sequence(sequence, answer_file=None):
    def arrange(directory):
        put(directory, "velk.sis", sequence)
        if answer_file is not None:
            put(directory, "velk.val", answer_file)

    return arrange


def then(*steps):
    def arrange(directory):
        for step in steps:
            step(directory)

    return arrange


def nothing(directory):
    pass


def earlier_answer(directory):
    put(directory, "velk.val", EARLIER_ANSWER)


def sequence_unreadable(directory):
    put(directory, "velk.sis", BALANCED)
    os.chmod(os.path.join(directory, "velk.sis"), 0)


def answer_write_protected(directory):
    put(directory, "velk.sis", BALANCED)
    put(directory, "velk.val", EARLIER_ANSWER)
    os.chmod(os.path.join(directory, "velk.val"), 0o444)


def folder(name):
    return lambda directory: os.mkdir(os.path.join(directory, name))


def looping_link(name):
    return lambda directory: os.symlink(name, os.path.join(directory, name))


def link_to(name, target):
    return lambda directory: os.symlink(target, os.path.join(directory, name))


# Every program ends these runs alike.
FILE_CASES = [
    FileCase("success", with_sequence(BALANCED), 0, BALANCED_ANSWER),
    FileCase("success replaces longer content", with_sequence(BALANCED, EARLIER_ANSWER), 0, BALANCED_ANSWER),
    FileCase("no sequence file, no answer file", nothing, 2, None),
    FileCase("no sequence file keeps the answer file", earlier_answer, 2, EARLIER_ANSWER),
    FileCase("sequence file is a folder", then(folder("velk.sis"), earlier_answer), 5, EARLIER_ANSWER),
    FileCase("sequence file unreadable", then(sequence_unreadable, earlier_answer), 5, EARLIER_ANSWER,
             unprivileged=True),
    FileCase("sequence file a looping link", then(looping_link("velk.sis"), earlier_answer), 40, EARLIER_ANSWER),
    FileCase("answer file is a folder", then(with_sequence(BALANCED), folder("velk.val")), 5, None),
    FileCase("answer file write-protected", answer_write_protected, 5, EARLIER_ANSWER, unprivileged=True),
    FileCase("answer file in a folder that may not be written", with_sequence(BALANCED), 5, None,
             unprivileged=True, directory_mode=0o555),
    FileCase("answer file a looping link", then(with_sequence(BALANCED), looping_link("velk.val")), 40, None),
    FileCase("answer file on a full device", then(with_sequence(BALANCED), link_to("velk.val", "/dev/full")),
             101, None),
    # The one write of the close stores a single byte and counts as failed.
    FileCase("answer file may grow to one byte", with_sequence(BALANCED, EARLIER_ANSWER), 101, b"3",
             preexec_fn=limit_file_size_to_one_byte),
    FileCase("count one above the store", with_sequence(b"1000001\n1 2 3\n", EARLIER_ANSWER), 150, EARLIER_ANSWER),
    FileCase("largest count above the store", with_sequence(b"2147483647\n1\n", EARLIER_ANSWER), 150,
             EARLIER_ANSWER),
    FileCase("count token not a number", with_sequence(b"3x\n1 2 3\n", EARLIER_ANSWER), 106, EARLIER_ANSWER),
    FileCase("value token not a number", with_sequence(b"3\n1 2x 3\n", EARLIER_ANSWER), 106, EARLIER_ANSWER),
]


class RunOutcomes(FreshDirectories):
    def test_status_and_answer_file(self):
        for case in FILE_CASES:
            if case.unprivileged and os.geteuid() == 0:
                preexec_fn, programs = drop_privileges, self.unprivileged_programs()
            else:
                preexec_fn, programs = case.preexec_fn, None
            for program in PROGRAMS:
                with self.subTest(case=case.what, program=program):
                    directory = self.fresh_directory()
                    case.arrange(directory)
                    os.chmod(directory, case.directory_mode)
                    path = os.path.join(programs, program) if programs else program
                    outcome = run_in(directory, path, preexec_fn=preexec_fn)
                    self.assertEqual(outcome.status, case.status)
                    self.assertEqual(outcome.answer, case.answer)
                    self.assertEqual(outcome.stderr, b"")
                    if case.status == 0:
                        self.assertEqual(outcome.stdout, b"")
                    else:
                        self.assertTrue(outcome.stdout.startswith(report_opening(case.status)), outcome.stdout)


def every(answer):
    return {program: answer for program in PROGRAMS}


# Answers for the store of three zeros, which balances everywhere.
ALL_ZERO_THREE = {"velk_scan_last": b"3\n", "velk_scan_first": b"1\n", "velk_scan_back": b"3\n",
                  "velk_sweep_plain": b"1\n", "velk_sweep": b"1\n", "velk_sweep_nolast": b"1\n",
                  "velk_sweep_nofirst": b"2\n", "velk_sweep_int32": b"1\n"}
# Answers when N = 0.
EMPTY = {**every(b"-1\n"), "velk_sweep": b"0\n"}
# The store 0, 4, 0 balances at position 2 only, as do the stores below
# whose values come out of truncated tokens; every program answers 2.
AT_TWO = every(b"2\n")

LAYOUT_CASES = [
    ("negative count, values after it", b"-5\n1 2 3\n", every(b"-1\n")),
    ("empty file", b"", EMPTY),
    ("only separators", b" \n\n\t \r\n \n", EMPTY),
    ("values on the count's line are skipped", b"3 1 2 3", ALL_ZERO_THREE),
    ("anything on the count's line is skipped", b"3 x 1.5 -$\n0 4 0\n", AT_TWO),
    ("a count line longer than a buffer", b"3 " + b"x" * 300 + b" 9\n0 4 0\n", AT_TWO),
    ("count line ended by CR LF", b"3\r\n0 4 0\r\n", AT_TWO),
    ("count line ended by a lone CR", b"3\r0 4 0\r", AT_TWO),
    ("separators and empty lines anywhere", b"\n\n  3\n\n0\n\n 4 \n\t0\n", AT_TWO),
    # With N = 3 the store 0, 7, -7 would balance at 1.
    ("count 4294967298 is N = 2", b"4294967298\n0 7 -7\n",
     {**every(b"2\n"), "velk_sweep_nolast": b"-1\n"}),
    ("count 4294967296 is N = 0", b"4294967296\n1 2 3\n", EMPTY),
    ("count 2147483648 is negative", b"2147483648\n0 0 0\n", every(b"-1\n")),
    ("4294967295 is stored as -1", b"3\n4294967295 7 4294967295\n", AT_TWO),
    ("2147483648 is stored as -2147483648", b"3\n2147483648 3 -2147483648\n", AT_TWO),
    ("-2147483649 is stored as 2147483647", b"3\n-2147483649 0 2147483647\n", AT_TWO),
    ("missing values read as 0", b"3\n0 4\n", AT_TWO),
    ("tokens after the last value are never read", b"3\n0 4 0 3x $ -\n" + b"\xff" * 300 + b"\n", AT_TWO),
]


class LayoutOfTheSequenceFile(unittest.TestCase):
    def test_answers(self):
        for what, sequence, answers in LAYOUT_CASES:
            for program in PROGRAMS:
                with self.subTest(case=what, program=program):
                    outcome = run_on(program, sequence)
                    self.assertEqual(outcome.status, 0, outcome.stdout)
                    self.assertEqual(outcome.stdout, b"")
                    self.assertEqual(outcome.answer, answers[program])

    def test_a_full_store(self):
        # 5, then zeros, then 5 at position 1,000,000: without that last value
        # position 1 would balance.  velk_scan_last examines every position of
        # the million, each from scratch, which takes far too long for a test.
        sequence = b"1000000\n5\n" + b"0\n" * 999998 + b"5\n"
        answers = {**every(b"2\n"), "velk_scan_back": b"999999\n"}
        for program in [p for p in PROGRAMS if p != "velk_scan_last"]:
            with self.subTest(program=program):
                outcome = run_on(program, sequence)
                self.assertEqual(outcome.status, 0, outcome.stdout)
                self.assertEqual(outcome.answer, answers[program])


OPEN_SYSTEM_CALLS = {2: 1, 257: 2}  # open, openat: where the flags stand among the arguments
ANSWER_FILE_FLAGS = 0x8241  # write only, create, truncate, large file


def open_of_answer_file(pid):
    """The flags and permission of the open the process is blocked in, or
    None while it is not blocked opening for writing."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return None
    if not fields or not fields[0].isdigit() or int(fields[0]) not in OPEN_SYSTEM_CALLS:
        return None
    at = OPEN_SYSTEM_CALLS[int(fields[0])]
    flags, permission = int(fields[1 + at], 16), int(fields[2 + at], 16)
    return (flags, permission) if flags & 0x41 == 0x41 else None


def descriptors_of(pid):
    directory = f"/proc/{pid}/fd"
    return {int(fd): os.readlink(os.path.join(directory, fd)) for fd in os.listdir(directory)}


class StandardDescriptorClosedAtStart(FreshDirectories):
    """With velk.val a named pipe, the program waits in the open of the answer
    file, and its descriptors can be seen then: the sequence file is closed
    by that time, unless it received a standard descriptor, which stays open."""

    CASES = [
        ((), set()),
        ((0,), {0}),
        ((1,), {1}),
        ((0, 1), {0}),
    ]

    def test_sequence_file_on_a_standard_descriptor(self):
        require(proc_syscall_trouble, proc_fd_trouble)
        for closed, held_by_sequence_file in self.CASES:
            for program in PROGRAMS:
                with self.subTest(closed=closed, program=program):
                    directory = self.fresh_directory()
                    put(directory, "velk.sis", BALANCED)
                    answer_path = os.path.join(directory, "velk.val")
                    os.mkfifo(answer_path)

                    def close_descriptors():
                        for fd in closed:
                            os.close(fd)

                    child = subprocess.Popen([program_path(program)], cwd=directory, stdin=subprocess.DEVNULL,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                             preexec_fn=close_descriptors)
                    try:
                        deadline = time.monotonic() + 20
                        while (opening := open_of_answer_file(child.pid)) is None:
                            self.assertIsNone(child.poll(), "ended before opening velk.val")
                            self.assertLess(time.monotonic(), deadline, "never opened velk.val")
                            time.sleep(0.005)
                        self.assertEqual(opening, (ANSWER_FILE_FLAGS, 0o666))
                        descriptors = descriptors_of(child.pid)
                        sequence_path = os.path.realpath(os.path.join(directory, "velk.sis"))
                        self.assertEqual({fd for fd, target in descriptors.items() if target == sequence_path},
                                         held_by_sequence_file)
                        self.assertEqual(set(descriptors) - {0, 1, 2}, set())
                        with open(answer_path, "rb") as pipe:
                            answer = pipe.read()
                        stdout, stderr = child.communicate(timeout=20)
                    finally:
                        if child.poll() is None:
                            child.kill()
                            child.wait()
                    self.assertEqual(answer, BALANCED_ANSWER)
                    self.assertEqual(child.returncode, 0)
                    self.assertEqual(stdout, b"")
                    self.assertEqual(stderr, b"")


if __name__ == "__main__":
    unittest.main()
