"""Which processor paths of the scans a build holds, read from the programs
themselves: a build of one path alone must hold that path and no other, so
that the tests run on it exercise exactly it, and the default build must
hold every path for the processor to choose from."""

import os
import re
import shutil
import subprocess
import unittest

from harness import SCANS, program_path

OBJDUMP = shutil.which("objdump")
BUILT_PATH = os.environ.get("BALANCE_CPU_PATH", "")

# The routines that do the scans' work: the file-local scan() in each of its
# versions, the sums it calls and the search that calls it.
SCAN_ROUTINE = re.compile(r"^[0-9a-f]+ <(?P<name>[^>]*(?:4scanEv|sum_of_values|find_balance_index)[^>]*)>:$")
WIDE_REGISTER = re.compile(r"%[yz]mm\d+")


def scan_routines(path):
    """{routine name: its instruction lines} for the scan routines of path."""
    listed = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", path], capture_output=True, check=True, text=True)
    routines, current = {}, None
    for line in listed.stdout.splitlines():
        head = SCAN_ROUTINE.match(line)
        if head:
            current = routines.setdefault(head["name"], [])
        elif not line.strip():
            current = None
        elif current is not None:
            current.append(line)
    return routines


def versions(routines):
    """The processor versions of scan() that the routines hold."""
    found = set()
    for name in routines:
        version = re.match(r"_ZN12_GLOBAL__N_14scanEv(?:\.(?P<suffix>[a-z0-9_]+))?", name)
        if version:
            suffix = version["suffix"] or "default"
            if suffix != "resolver":
                found.add(suffix)
    return found


@unittest.skipIf(OBJDUMP is None, "objdump is not installed")
@unittest.skipIf(BUILT_PATH == "", "the build's processor path is not known (run through ctest)")
class ScanCodePathTest(unittest.TestCase):
    def test_the_build_holds_the_paths_it_was_asked_for(self):
        for program in SCANS:
            with self.subTest(program=program):
                routines = scan_routines(program_path(program))
                self.assertTrue(routines, "no scan routine found")
                wide = [line for lines in routines.values() for line in lines if WIDE_REGISTER.search(line)]
                held = versions(routines)
                if BUILT_PATH == "all":
                    self.assertLessEqual({"avx2", "avx512f"}, held)
                    self.assertTrue(wide)
                elif BUILT_PATH == "generic":
                    # The baseline has 128-bit registers only.
                    self.assertEqual(wide, [])
                    self.assertFalse(held & {"avx2", "avx512f"})
                else:
                    # The vector paths keep to 256-bit registers.
                    self.assertTrue(wide)
                    self.assertFalse([line for line in wide if "%zmm" in line])
                    self.assertFalse(held & ({"avx2", "avx512f"} - {BUILT_PATH.replace("avx512", "avx512f")}))


if __name__ == "__main__":
    unittest.main()
