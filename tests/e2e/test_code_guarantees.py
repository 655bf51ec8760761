"""What the failure report relies on in the built code, read from the
executables themselves: every program reaches check_io_result by a call,
never by a jump (a jump leaves no return address for the report to name and
drops the caller's frame from the back-trace)."""

import os
import re
import shutil
import subprocess
import unittest

from harness import BIN, PROGRAMS, program_path

OBJDUMP = shutil.which("objdump")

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


if __name__ == "__main__":
    unittest.main()
