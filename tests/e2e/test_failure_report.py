"""The failure report and the end of the process, on the real programs and on
two small test programs built with the frame (report_cases, fault_cases):
the form of the report, where its addresses point, how long its back-trace
is on a terminal and in a file, how it reaches descriptor 1 (one write per
line on a terminal, one write otherwise), the numbers that processor faults
and signals from outside end with, and the silent normal end."""

import os
import pty
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass

from harness import (PROGRAMS, TEST_BIN, proc_fd_trouble, program_path, pty_trouble, require, run_on,
                     sequence_file, strace_trouble)

REPORT_CASES = os.path.join(TEST_BIN, "report_cases")
FAULT_CASES = os.path.join(TEST_BIN, "fault_cases")
STRACE = shutil.which("strace")

REPORT = re.compile(
    rb"\ARuntime error (?P<number>\d+) at \$(?P<address>[0-9A-F]{16})\n"
    rb"  \$(?P<again>[0-9A-F]{16})\n"
    rb"(?P<trace>(?:  \$[0-9A-F]{16}\n)*)"
    rb"\n\Z")
TRACE_LINE = re.compile(rb"  \$([0-9A-F]{16})\n")
MISSING_FILE_REPORT = re.compile(rb"^Runtime error 2 at \$[0-9A-F]{16}\n  \$[0-9A-F]{16}\n  \$[0-9A-F]{16}\n\n$")

TERMINAL_TRACE_LINES = 9
FILE_TRACE_LINES = 257


@dataclass
class Report:
    number: int
    address: int
    trace: list  # the back-trace addresses, innermost first


def parse_report(test, output):
    """The report in output; fails the test when output is anything else."""
    found = REPORT.match(output)
    test.assertIsNotNone(found, f"not a failure report: {output!r}")
    test.assertEqual(found["address"], found["again"], "lines 1 and 2 name different addresses")
    trace = [int(a, 16) for a in TRACE_LINE.findall(found["trace"])]
    return Report(int(found["number"]), int(found["address"], 16), trace)


@dataclass
class Ended:
    status: int
    stdout: bytes
    stderr: bytes


def run_program(argv, directory, stdout=subprocess.PIPE, timeout=60, **popen_args):
    done = subprocess.run(argv, cwd=directory, stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=timeout, **popen_args)
    return Ended(done.returncode, done.stdout if done.stdout is not None else b"", done.stderr)


def run_to_file(argv, directory, **popen_args):
    """Runs with standard output redirected to a regular file; returns its bytes."""
    path = os.path.join(directory, "stdout.txt")
    with open(path, "wb") as out:
        ended = run_program(argv, directory, stdout=out, **popen_args)
    with open(path, "rb") as f:
        ended.stdout = f.read()
    return ended


def run_on_terminal(argv, directory, timeout=60):
    """Runs with standard output on a pseudo-terminal; returns what the
    terminal received, its line ends turned back into single LFs."""
    require(pty_trouble)
    master, slave = pty.openpty()
    try:
        child = subprocess.Popen(argv, cwd=directory, stdin=subprocess.DEVNULL, stdout=slave,
                                 stderr=subprocess.PIPE)
    finally:
        os.close(slave)
    received = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: every writer of the terminal is gone
                break
            if not chunk:
                break
            received += chunk
    finally:
        os.close(master)
    stderr = child.stderr.read()
    child.stderr.close()
    status = child.wait(timeout=timeout)
    return Ended(status, received.replace(b"\r\n", b"\n"), stderr)


WRITE_CALL = re.compile(rb'^\d+\s+write\((\d+), "((?:\\x[0-9a-f]{2})*)"(?:\.\.\.)?, (\d+)\)\s+= (-?\d+)')


@dataclass
class Write:
    descriptor: int
    data: bytes
    result: int


def traced_writes(argv, directory, stdout):
    """Runs argv under strace; returns (exit status, every write it made)."""
    require(strace_trouble)
    log = os.path.join(directory, "writes.log")
    ended = run_program([STRACE, "-f", "-qq", "-xx", "-s", "100000", "-e", "trace=write", "-o", log] + argv,
                        directory, stdout=stdout)
    writes = []
    with open(log, "rb") as f:
        for line in f:
            call = WRITE_CALL.match(line)
            if call:
                data = bytes.fromhex(call[2].decode().replace("\\x", ""))
                writes.append(Write(int(call[1]), data, int(call[4])))
    return ended.status, writes


# Where a static executable's code lies: the addresses in its symbol table are
# the addresses it runs at.  Other builds load at a chosen address, and the
# checks that need the symbol table are left out there.
def is_fixed_address_executable(path):
    with open(path, "rb") as f:
        header = f.read(18)
    return int.from_bytes(header[16:18], "little") == 2  # ET_EXEC


@dataclass
class Symbol:
    start: int
    size: int

    def holds(self, address):
        return self.start <= address < self.start + self.size


def symbols(path):
    listed = subprocess.run(["nm", "-S", "-C", "--defined-only", path], capture_output=True, check=True).stdout
    table = {}
    for line in listed.decode().splitlines():
        fields = line.split(" ", 3)
        if len(fields) == 4 and len(fields[2]) == 1:
            table[fields[3]] = Symbol(int(fields[0], 16), int(fields[1], 16))
        elif len(fields) == 3 and len(fields[1]) == 1:
            table[fields[2]] = Symbol(int(fields[0], 16), 0)
    return table


def instructions(path, start, stop):
    """The disassembled instructions from start to stop, as text lines."""
    listed = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", f"--start-address={start:#x}",
                             f"--stop-address={stop:#x}", path], capture_output=True, check=True).stdout
    return [line for line in listed.decode().splitlines() if re.match(r"^\s+[0-9a-f]+:\t", line)]


def called_just_before(path, return_address):
    """The routine named by the direct call that ends at return_address, or None."""
    before = instructions(path, return_address - 5, return_address)
    if len(before) == 1 and "\tcall" in before[0]:
        target = re.search(r"<(.*)>", before[0])
        return target[1] if target else None
    return None


class ProgramFailureReportTest(unittest.TestCase):
    """The report of the eight programs for failed file steps."""

    def check_addresses_point_at_checks(self, program, report):
        path = program_path(program)
        if not is_fixed_address_executable(path):
            return
        table = symbols(path)
        main_routine = table["(anonymous namespace)::run_balance_program()"]
        self.assertTrue(main_routine.holds(report.address), f"{report.address:#x} lies outside the run")
        self.assertEqual(called_just_before(path, report.address), "check_io_result()")
        self.assertTrue(table["call_with_null_frame"].holds(report.trace[0]),
                        f"{report.trace[0]:#x} is no return address into start-up")

    def test_a_missing_sequence_file_gives_2_in_four_lines_of_78_bytes(self):
        for program in PROGRAMS:
            with self.subTest(program=program), tempfile.TemporaryDirectory() as directory:
                ended = run_to_file([program_path(program)], directory)
                self.assertEqual(ended.status, 2)
                self.assertEqual(len(ended.stdout), 78)
                self.assertRegex(ended.stdout, MISSING_FILE_REPORT)
                report = parse_report(self, ended.stdout)
                self.assertEqual(len(report.trace), 1)
                self.assertEqual(ended.stderr, b"")
                self.assertFalse(os.path.exists(os.path.join(directory, "velk.val")))
                self.check_addresses_point_at_checks(program, report)

    def test_a_malformed_token_gives_106_and_names_the_check_that_found_it(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                addresses = {}
                for where, sequence in [("count", b"3x\n1 2 3\n"), ("value", b"3\n1 2x 3\n")]:
                    outcome = run_on(program, sequence)
                    self.assertEqual(outcome.status, 106, where)
                    first_line = outcome.stdout.split(b"\n")[0] + b"\n"
                    self.assertEqual(len(first_line), 39, where)
                    self.assertEqual(len(outcome.stdout), 80, where)
                    report = parse_report(self, outcome.stdout)
                    self.assertEqual(report.number, 106)
                    self.assertEqual(len(report.trace), 1)
                    self.assertIsNone(outcome.answer)
                    self.check_addresses_point_at_checks(program, report)
                    addresses[where] = report.address
                self.assertNotEqual(addresses["count"], addresses["value"])

    def test_a_successful_run_writes_nothing_to_descriptors_1_and_2(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                outcome = run_on(program, sequence_file([1, 2, 3, 2, 1]))
                self.assertEqual((outcome.status, outcome.stdout, outcome.stderr, outcome.answer),
                                 (0, b"", b"", b"3\n"))
                with tempfile.TemporaryDirectory() as directory:
                    with open(os.path.join(directory, "velk.sis"), "wb") as f:
                        f.write(sequence_file([1, 2, 3, 2, 1]))
                    on_terminal = run_on_terminal([program_path(program)], directory)
                    self.assertEqual((on_terminal.status, on_terminal.stdout, on_terminal.stderr), (0, b"", b""))

    def test_a_successful_run_makes_no_system_call_on_descriptors_1_and_2(self):
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, "velk.sis"), "wb") as f:
                f.write(sequence_file([1, 2, 3, 2, 1]))
            status, writes = traced_writes([program_path("velk_sweep")], directory, stdout=subprocess.PIPE)
            self.assertEqual(status, 0)
            self.assertEqual([w for w in writes if w.descriptor in (1, 2)], [])
            self.assertEqual([w.data for w in writes], [b"3\n"])

    def test_the_exit_status_is_the_error_number_whatever_descriptor_1_is(self):
        for name in ["closed", "open only for reading", "a full device"]:
            with self.subTest(descriptor_1=name), tempfile.TemporaryDirectory() as directory:
                readable = os.path.join(directory, "readable")
                open(readable, "wb").close()
                argv = [program_path("velk_scan_first")]
                if name == "closed":
                    ended = run_program(argv, directory, stdout=None, preexec_fn=lambda: os.close(1))
                else:
                    with open(readable, "rb") if name == "open only for reading" else open("/dev/full", "wb") as out:
                        ended = run_program(argv, directory, stdout=out)
                self.assertEqual(ended.status, 2)
                self.assertEqual(ended.stderr, b"")
                self.assertEqual(os.path.getsize(readable), 0)
                self.assertEqual(sorted(os.listdir(directory)), ["readable"])

    def test_a_failed_write_out_of_the_report_stops_every_later_write(self):
        # A long report passes many buffers; after the first write-out fails,
        # nothing more is tried and the status stays the failure's number.
        for name, path, mode in [("read-only", "readable", "rb"), ("full", "/dev/full", "wb")]:
            with self.subTest(descriptor_1=name), tempfile.TemporaryDirectory() as directory:
                target = os.path.join(directory, path)
                open(os.path.join(directory, "readable"), "wb").close()
                with open(target, mode) as out:
                    status, writes = traced_writes([REPORT_CASES, "chain", "300"], directory, stdout=out)
                self.assertEqual(status, 2)
                to_stdout = [w for w in writes if w.descriptor == 1]
                self.assertEqual(len(to_stdout), 1, to_stdout)
                self.assertLess(to_stdout[0].result, 0)
                self.assertEqual([w for w in writes if w.descriptor == 2], [])


class ReportWriteOutTest(unittest.TestCase):
    """How the report reaches descriptor 1: line by line on a terminal, in
    256-byte write-outs and a last flush otherwise."""

    def test_on_a_terminal_each_line_is_one_write(self):
        require(pty_trouble)
        with tempfile.TemporaryDirectory() as directory:
            master, slave = pty.openpty()
            try:
                status, writes = traced_writes([program_path("velk_sweep_int32")], directory, stdout=slave)
            finally:
                os.close(slave)
                os.close(master)
            self.assertEqual(status, 2)
            to_stdout = [w for w in writes if w.descriptor == 1]
            self.assertEqual([len(w.data) for w in to_stdout], [37, 20, 20, 1])
            self.assertTrue(all(w.result == len(w.data) for w in to_stdout))
            self.assertRegex(b"".join(w.data for w in to_stdout), MISSING_FILE_REPORT)

    def test_redirected_to_a_file_the_report_is_one_write(self):
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, "stdout.txt"), "wb") as out:
                status, writes = traced_writes([program_path("velk_sweep_int32")], directory, stdout=out)
            with open(os.path.join(directory, "stdout.txt"), "rb") as f:
                written = f.read()
            self.assertEqual(status, 2)
            self.assertEqual([(w.descriptor, w.data) for w in writes], [(1, written)])
            self.assertEqual(len(written), 78)

    def test_a_long_report_goes_out_in_full_buffers_and_a_last_flush(self):
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, "stdout.txt"), "wb") as out:
                status, writes = traced_writes([REPORT_CASES, "chain", "300"], directory, stdout=out)
            with open(os.path.join(directory, "stdout.txt"), "rb") as f:
                written = f.read()
            self.assertEqual(status, 2)
            self.assertEqual(len(parse_report(self, written).trace), FILE_TRACE_LINES)
            sizes = [len(w.data) for w in writes if w.descriptor == 1]
            self.assertEqual(sizes, [256] * (len(written) // 256) + [len(written) % 256])
            self.assertEqual(b"".join(w.data for w in writes), written)


class FailureNumberTest(unittest.TestCase):
    """fail_run through check_io_result with any 16-bit number."""

    def test_the_report_shows_the_whole_number_and_the_status_is_capped_at_255(self):
        table = symbols(REPORT_CASES) if is_fixed_address_executable(REPORT_CASES) else None
        for number, status in [(1, 1), (2, 2), (99, 99), (255, 255), (256, 255), (300, 255), (65535, 255)]:
            with self.subTest(number=number), tempfile.TemporaryDirectory() as directory:
                ended = run_to_file([REPORT_CASES, "check", str(number)], directory)
                self.assertEqual(ended.status, status)
                self.assertTrue(ended.stdout.startswith(b"Runtime error %d at $" % number), ended.stdout)
                self.assertEqual(len(ended.stdout), 77 + len(str(number)))
                report = parse_report(self, ended.stdout)
                self.assertEqual(len(report.trace), 1)
                if table:
                    self.assertTrue(table["(anonymous namespace)::check_routine()"].holds(report.address))
                    self.assertEqual(called_just_before(REPORT_CASES, report.address), "check_io_result()")
                    self.assertTrue(table["call_with_null_frame"].holds(report.trace[0]))

    def test_a_null_frame_gives_no_back_trace_line(self):
        with tempfile.TemporaryDirectory() as directory:
            ended = run_to_file([REPORT_CASES, "null_frame", "7"], directory)
            self.assertEqual(ended.status, 7)
            report = parse_report(self, ended.stdout)
            self.assertEqual((report.number, report.trace), (7, []))
            if is_fixed_address_executable(REPORT_CASES):
                self.assertEqual(report.address,
                                 symbols(REPORT_CASES)["(anonymous namespace)::null_frame_routine()"].start)


class NormalEndTest(unittest.TestCase):
    """end_run with no failure recorded, called or reached by returning."""

    def test_the_normal_end_exits_0_and_writes_nothing(self):
        for how in ["end", "return"]:
            with tempfile.TemporaryDirectory() as directory:
                with self.subTest(how=how, stdout="a pipe"):
                    self.assertEqual(run_program([REPORT_CASES, how], directory), Ended(0, b"", b""))
                with self.subTest(how=how, stdout="a terminal"):
                    self.assertEqual(run_on_terminal([REPORT_CASES, how], directory), Ended(0, b"", b""))
                with self.subTest(how=how, stdout="a pipe, every write traced"):
                    status, writes = traced_writes([REPORT_CASES, how], directory, stdout=subprocess.PIPE)
                    self.assertEqual((status, writes), (0, []))


class BackTraceTest(unittest.TestCase):
    """Frame chains of every length, intact or damaged, on a terminal and in a file."""

    def test_the_back_trace_is_cut_at_9_lines_on_a_terminal_and_257_in_a_file(self):
        # A chain of depth nested calls under the main routine has depth + 1
        # frames, each giving one line.
        for program, status in [(REPORT_CASES, 2), (FAULT_CASES, 216)]:
            for depth in [1, 7, 8, 9, 20, 255, 256, 257, 300]:
                frames = depth + 1
                with self.subTest(program=os.path.basename(program), depth=depth), \
                        tempfile.TemporaryDirectory() as directory:
                    in_file = run_to_file([program, "chain", str(depth)], directory)
                    self.assertEqual(in_file.status, status)
                    file_trace = parse_report(self, in_file.stdout).trace
                    self.assertEqual(len(file_trace), min(frames, FILE_TRACE_LINES))
                    self.check_chain_addresses(program, depth, file_trace)

                    on_terminal = run_on_terminal([program, "chain", str(depth)], directory)
                    self.assertEqual(on_terminal.status, status)
                    terminal_report = parse_report(self, on_terminal.stdout)
                    self.assertEqual(len(terminal_report.trace), min(frames, TERMINAL_TRACE_LINES))
                    self.assertEqual(terminal_report.trace, file_trace[:TERMINAL_TRACE_LINES])

    def check_chain_addresses(self, program, depth, trace):
        if not is_fixed_address_executable(program):
            return
        table = symbols(program)
        expected = (["(anonymous namespace)::descend(unsigned long)"] * (depth - 1) +
                    ["(anonymous namespace)::chain_routine()", "call_with_null_frame"])
        for at, (address, routine) in enumerate(zip(trace, expected)):
            self.assertTrue(table[routine].holds(address), f"line {at + 1}: {address:#x} is not in {routine}")

    def test_a_damaged_frame_chain_ends_the_walk_without_a_second_report(self):
        # (depth, damaged frame counted from the innermost, damage, lines)
        cases = [
            (4, 2, "unmapped", 2),
            (4, 2, "unmapped_page", 2),
            (1, 1, "unmapped", 1),
            (4, 5, "unmapped", 5),  # the main routine's own link
            (300, 200, "unmapped", 200),
            (4, 2, "loop", 2),
            (4, 2, "backwards", 2),
            (4, 4, "backwards", 4),
            (4, 3, "null_return", 2),
            (4, 1, "null_return", 0),
        ]
        for depth, frame, damage, lines in cases:
            with self.subTest(depth=depth, frame=frame, damage=damage), tempfile.TemporaryDirectory() as directory:
                argv = [REPORT_CASES, "damaged", str(depth), str(frame), damage]
                ended = run_to_file(argv, directory)
                self.assertEqual(ended.status, 2)
                self.assertEqual(ended.stdout.count(b"Runtime error"), 1)
                report = parse_report(self, ended.stdout)
                self.assertEqual(report.number, 2)
                self.assertEqual(len(report.trace), lines)
                self.assertEqual(ended.stderr, b"")

                on_terminal = run_on_terminal(argv, directory)
                self.assertEqual(on_terminal.status, 2)
                self.assertEqual(len(parse_report(self, on_terminal.stdout).trace), min(lines, TERMINAL_TRACE_LINES))

    def test_a_damaged_chain_under_a_fault_ends_the_walk_inside_the_fault_handler(self):
        for depth, frame in [(1, 1), (4, 2), (20, 15)]:
            with self.subTest(depth=depth, frame=frame), tempfile.TemporaryDirectory() as directory:
                ended = run_to_file([FAULT_CASES, "damaged", str(depth), str(frame)], directory)
                self.assertEqual(ended.status, 216)
                self.assertEqual(ended.stdout.count(b"Runtime error"), 1)
                self.assertEqual(len(parse_report(self, ended.stdout).trace), frame)
                self.assertEqual(ended.stderr, b"")


class ProcessorFaultTest(unittest.TestCase):
    """Faults in the test program's main routine and the numbers of SIGFPE."""

    def test_a_null_write_in_the_main_routine_gives_216_at_the_faulting_store(self):
        with tempfile.TemporaryDirectory() as directory:
            ended = run_to_file([FAULT_CASES, "null_write"], directory)
            self.assertEqual(ended.status, 216)
            self.assertEqual(len(ended.stdout), 80)
            report = parse_report(self, ended.stdout)
            self.assertEqual((report.number, len(report.trace)), (216, 1))
            if is_fixed_address_executable(FAULT_CASES):
                table = symbols(FAULT_CASES)
                self.assertEqual(report.address, table["null_write_instruction"].start)
                self.assertTrue(table["(anonymous namespace)::null_write_routine()"].holds(report.address))
                self.assertTrue(table["call_with_null_frame"].holds(report.trace[0]))

    def test_a_call_through_a_null_routine_pointer_gives_216_at_address_0(self):
        # The fault strikes at address 0 itself; the report is written all the same.
        with tempfile.TemporaryDirectory() as directory:
            for ended in [run_to_file([FAULT_CASES, "null_call"], directory),
                          run_on_terminal([FAULT_CASES, "null_call"], directory)]:
                self.assertEqual(ended.status, 216)
                self.assertEqual(len(ended.stdout), 80)
                report = parse_report(self, ended.stdout)
                self.assertEqual((report.number, report.address, len(report.trace)), (216, 0, 1))
                self.assertTrue(ended.stdout.startswith(b"Runtime error 216 at $0000000000000000\n"))
                if is_fixed_address_executable(FAULT_CASES):
                    self.assertTrue(symbols(FAULT_CASES)["call_with_null_frame"].holds(report.trace[0]))

    def test_a_fault_while_a_file_error_is_pending_gets_its_whole_report(self):
        # The error of a failed step whose check has not run yet neither
        # silences the report nor replaces the fault's number.
        table = symbols(FAULT_CASES) if is_fixed_address_executable(FAULT_CASES) else None
        for pending in [2, 101, 106, 300]:
            for how in ["write", "signal"]:
                argv = [FAULT_CASES, "pending_error", str(pending), how]
                with self.subTest(pending=pending, how=how), tempfile.TemporaryDirectory() as directory:
                    for ended in [run_to_file(argv, directory), run_on_terminal(argv, directory)]:
                        self.assertEqual(ended.status, 216)
                        self.assertEqual(len(ended.stdout), 80, ended.stdout)
                        report = parse_report(self, ended.stdout)
                        self.assertEqual((report.number, len(report.trace)), (216, 1))
                        if table:
                            self.assertTrue(table["call_with_null_frame"].holds(report.trace[0]))
                            if how == "write":
                                routine = table["(anonymous namespace)::pending_error_routine()"]
                                self.assertTrue(routine.holds(report.address))

    def test_an_integer_division_by_zero_gives_200_at_the_division(self):
        with tempfile.TemporaryDirectory() as directory:
            ended = run_to_file([FAULT_CASES, "divide"], directory)
            self.assertEqual(ended.status, 200)
            report = parse_report(self, ended.stdout)
            self.assertEqual((report.number, len(report.trace)), (200, 1))
            if is_fixed_address_executable(FAULT_CASES):
                self.assertTrue(symbols(FAULT_CASES)["(anonymous namespace)::divide_routine()"].holds(report.address))
                at_fault = instructions(FAULT_CASES, report.address, report.address + 16)
                self.assertRegex(at_fault[0], r"\tidiv")

    def test_sigfpe_takes_its_number_from_the_first_x87_flag_in_order(self):
        # The flags: 01 invalid, 02 denormal, 04 zero divide, 08 overflow,
        # 10 underflow, 20 precision, 40 stack fault, 80 error summary.
        cases = [
            (0x00, 200), (0x80, 200),
            (0x01, 216), (0x02, 216), (0x04, 200), (0x08, 205), (0x10, 206), (0x20, 207), (0x40, 207),
            (0x41, 207), (0x0C, 200), (0x09, 205), (0x18, 205), (0x12, 206), (0x22, 216), (0x21, 207),
            (0x7F, 200), (0x81, 216),
        ]
        for flags, number in cases:
            with self.subTest(flags=hex(flags)), tempfile.TemporaryDirectory() as directory:
                ended = run_to_file([FAULT_CASES, "x87", hex(flags)], directory)
                self.assertEqual(ended.status, number)
                self.assertEqual(parse_report(self, ended.stdout).number, number)

    def test_sigfpe_ignores_the_sse_status_flags(self):
        for flags in [0x01, 0x02, 0x08, 0x3F]:
            with self.subTest(flags=hex(flags)), tempfile.TemporaryDirectory() as directory:
                ended = run_to_file([FAULT_CASES, "sse", hex(flags)], directory)
                self.assertEqual(ended.status, 200)
                self.assertEqual(parse_report(self, ended.stdout).number, 200)


class SignalFromOutsideTest(unittest.TestCase):
    """Signals sent to a scan that runs for a long time."""

    VALUES = 200_000

    @classmethod
    def setUpClass(cls):
        generator = random.Random(1108)
        cls.sequence = sequence_file([generator.randint(-10**9, 10**9) for _ in range(cls.VALUES)])

    def start_scan(self, directory):
        require(proc_fd_trouble)
        with open(os.path.join(directory, "velk.sis"), "wb") as f:
            f.write(self.sequence)
        started = time.monotonic()
        scan = subprocess.Popen([program_path("velk_scan_last")], cwd=directory, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Wait until the sequence file is read and closed, so that the signal
        # meets the search, and at least 0.3 s in any case.
        sequence = os.path.join(directory, "velk.sis")
        while time.monotonic() - started < 10:
            try:
                open_files = [os.readlink(f"/proc/{scan.pid}/fd/{fd}") for fd in os.listdir(f"/proc/{scan.pid}/fd")]
            except OSError:
                break
            if sequence not in open_files and time.monotonic() - started >= 0.3:
                break
            time.sleep(0.01)
        self.assertIsNone(scan.poll(), "the scan ended before the signal")
        return scan

    def test_a_fault_signal_ends_the_scan_with_the_report(self):
        for sent, number in [(signal.SIGSEGV, 216), (signal.SIGBUS, 216), (signal.SIGILL, 216), (signal.SIGFPE, 200)]:
            with self.subTest(signal=sent.name), tempfile.TemporaryDirectory() as directory:
                scan = self.start_scan(directory)
                scan.send_signal(sent)
                stdout, stderr = scan.communicate(timeout=30)
                self.assertEqual(scan.returncode, number)
                report = parse_report(self, stdout)
                self.assertEqual(report.number, number)
                self.assertGreaterEqual(len(report.trace), 1)
                self.assertEqual(stderr, b"")
                self.assertFalse(os.path.exists(os.path.join(directory, "velk.val")))

    def test_sigterm_keeps_its_default_action(self):
        with tempfile.TemporaryDirectory() as directory:
            scan = self.start_scan(directory)
            scan.send_signal(signal.SIGTERM)
            stdout, stderr = scan.communicate(timeout=30)
            self.assertEqual((scan.returncode, stdout, stderr), (-signal.SIGTERM, b"", b""))
            self.assertFalse(os.path.exists(os.path.join(directory, "velk.val")))


if __name__ == "__main__":
    unittest.main()
