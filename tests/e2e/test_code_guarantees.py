"""What the failure report relies on in the built code, read from the
executables themselves: every program reaches check_io_result by a call,
never by a jump (a jump leaves no return address for the report to name and
drops the caller's frame from the back-trace), and a debugger's back-trace
ends at the start-up trampoline, the root of the frame chain."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import BIN, PROGRAMS, TEST_BIN, program_path

OBJDUMP = shutil.which("objdump")
GDB = shutil.which("gdb")

# The Itanium name of `void check_io_result()`, the same from every compiler.
CHECK_IO_RESULT = "_Z15check_io_resultv"

# One disassembled instruction with a direct target: "  401d2e:\tjmp    401c90 <name>",
# and the head of a routine: "0000000000401c90 <name>:".
DIRECT_TRANSFER = re.compile(
    r"^\s*[0-9a-f]+:\s+(?:(?:bnd|notrack|rex\.W|[cd]s)\s+)*(?P<mnemonic>[a-z][a-z0-9]*)\s+"
    r"[0-9a-f]+ <(?P<target>[^>+]+)(?:\+0x[0-9a-f]+)?>")
ROUTINE_HEAD = re.compile(r"^[0-9a-f]+ <(?P<name>[^>]+)>:$")


def transfers_to(disassembly, routine):
    """(calls, jumps): the instruction lines of the disassembly, outside the
    routine itself, that call the routine and those that jump into it,
    conditionally or not."""
    calls, jumps = [], []
    inside = None
    for line in disassembly.splitlines():
        head = ROUTINE_HEAD.match(line)
        if head:
            inside = head["name"]
            continue
        found = DIRECT_TRANSFER.match(line)
        if found and found["target"] == routine and inside != routine:
            if found["mnemonic"].startswith("call"):
                calls.append(line.strip())
            elif found["mnemonic"].startswith("j"):
                jumps.append(line.strip())
    return calls, jumps


def executables(directory):
    return sorted(os.path.join(directory, name) for name in os.listdir(directory)
                  if os.path.isfile(os.path.join(directory, name)) and os.access(os.path.join(directory, name), os.X_OK))


class TransferParsingTest(unittest.TestCase):
    """The reading of objdump's lines that the check below rests on."""

    def test_calls_and_every_kind_of_jump_are_told_apart(self):
        routine = CHECK_IO_RESULT
        caller = "0000000000401d00 <_ZN12_GLOBAL__N_119run_balance_programEv>:\n"
        own_head = f"0000000000401c90 <{routine}>:\n"
        cases = [
            (caller + f"  401d2e:\tcall   401c90 <{routine}>", "call"),
            (caller + f"  401d2e:\tcallq  401c90 <{routine}>", "call"),
            (caller + f"  401d2e:\tjmp    401c90 <{routine}>", "jump"),
            (caller + f"  401d2e:\tjmpq   401c90 <{routine}>", "jump"),
            (caller + f"  401d2e:\tjne    401c90 <{routine}>", "jump"),
            (caller + f"  401d2e:\tbnd jmp 401c90 <{routine}>", "jump"),
            (caller + f"  401d2e:\tjmp    401c94 <{routine}+0x4>", "jump"),
            (f"  401d2e:\tjmp    401c90 <{routine}>", "jump"),
            (own_head + f"  401c9a:\tjne    401c9d <{routine}+0xd>", None),
            (own_head + f"  401c9a:\tjne    401c9d <{routine}+0xd>\n" + caller +
             f"  401d2e:\tjmp    401c90 <{routine}>", "jump"),
            (caller + "  401d2e:\tjmp    401c90 <_Z15check_io_resultv_other>", None),
            (caller + "  401d2e:\tcall   401c90 <_Z8fail_runtmm>", None),
            (caller + "  401d2e:\tmov    0x4c1234,%eax", None),
        ]
        for text, kind in cases:
            with self.subTest(text=text):
                calls, jumps = transfers_to(text, routine)
                self.assertEqual((len(calls), len(jumps)), {"call": (1, 0), "jump": (0, 1), None: (0, 0)}[kind])


@unittest.skipIf(OBJDUMP is None, "objdump is not installed")
class CheckIsAlwaysCalledTest(unittest.TestCase):
    """No program reaches check_io_result by a jump."""

    def test_every_program_calls_check_io_result_and_never_jumps_to_it(self):
        found = executables(BIN)
        self.assertTrue(set(program_path(p) for p in PROGRAMS) <= set(found), found)
        for path in found:
            with self.subTest(program=os.path.basename(path)):
                listed = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", path],
                                        capture_output=True, check=True, text=True).stdout
                calls, jumps = transfers_to(listed, CHECK_IO_RESULT)
                self.assertEqual(jumps, [])
                self.assertGreater(len(calls), 0, "no call of check_io_result found")


def gdb_works():
    """Whether gdb can start and trace a program here (ptrace may be refused)."""
    if GDB is None:
        return False, "gdb is not installed"
    with tempfile.TemporaryDirectory() as directory:
        done = subprocess.run([GDB, "-nx", "-batch", "-ex", "run", "--args", program_path("velk_sweep")],
                              cwd=directory, capture_output=True, text=True, timeout=60)
    if "exited with code 02" not in done.stdout:
        return False, f"gdb cannot run a program here: {(done.stdout + done.stderr).strip()[-200:]}"
    return True, ""


GDB_WORKS, GDB_REASON = gdb_works()

# Run by gdb at the breakpoint: one line per frame of its back-trace, with the
# reason the unwinder gives for not going further.
FRAME_WALK = """
import gdb
frame = gdb.newest_frame()
while frame is not None:
    print("frame: %s | %s" % (frame.name(), gdb.frame_stop_reason_string(frame.unwind_stop_reason())))
    frame = frame.older()
"""
FRAME_LINE = re.compile(r"^frame: (.*) \| (.*)$")


@unittest.skipUnless(GDB_WORKS, GDB_REASON)
class DebuggerBackTraceTest(unittest.TestCase):
    """gdb's back-trace, read from the unwind tables, ends where the report's does."""

    def back_trace(self, argv):
        """gdb's back-trace at the first check_io_result, innermost first: the
        routine names (without their parameter lists, which only a build
        with debug information leaves out) and the last frame's stop reason."""
        with tempfile.TemporaryDirectory() as directory:
            script = os.path.join(directory, "frames.py")
            with open(script, "w") as f:
                f.write(FRAME_WALK)
            done = subprocess.run([GDB, "-nx", "-batch", "-ex", "break check_io_result", "-ex", "run",
                                   "-ex", f"source {script}", "--args"] + argv,
                                  cwd=directory, capture_output=True, text=True, timeout=60)
        frames = [FRAME_LINE.match(line) for line in done.stdout.splitlines() if line.startswith("frame: ")]
        self.assertGreater(len(frames), 0, done.stdout + done.stderr)
        names = [re.sub(r"\([^()]*\)$", "", frame[1]) for frame in frames]
        return names, frames[-1][2]

    def test_the_back_trace_of_a_program_ends_at_the_trampoline(self):
        for program in ["velk_sweep", "velk_scan_last"]:
            with self.subTest(program=program):
                names, stop = self.back_trace([program_path(program)])
                self.assertEqual(names, ["check_io_result", "(anonymous namespace)::run_balance_program",
                                         "call_with_null_frame"])
                self.assertEqual(stop, "outermost")

    def test_the_back_trace_of_a_deep_chain_ends_at_the_trampoline(self):
        names, stop = self.back_trace([os.path.join(TEST_BIN, "report_cases"), "chain", "3"])
        self.assertEqual(names, ["check_io_result"] + ["(anonymous namespace)::descend"] * 3 +
                         ["(anonymous namespace)::chain_routine", "call_with_null_frame"])
        self.assertEqual(stop, "outermost")


if __name__ == "__main__":
    unittest.main()
