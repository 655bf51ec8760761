"""How the programs read velk.sis byte by byte: separators, line ends, long
tokens, the end of the data, malformed tokens and numbers beyond 32 bits.

A run shows only an index, so each sequence is built to have two balance
indices, p < q.  Then every stored value shows in the answers of
velk_scan_first (p) and velk_scan_last (q): a change of any value other than
the one at p breaks the balance at p, and a change of the one at p breaks the
balance at q.  velk_sweep tells a count of 0 (answer 0) from a negative one
(answer -1).
"""

import os
import random
import re
import tempfile
import unittest

from harness import run_in

CHECKERS = ["velk_scan_first", "velk_scan_last", "velk_sweep"]

REPORT_FIRST_LINE = re.compile(rb"Runtime error (\d+) at \$[0-9A-F]{16}\n")


def balance_indices(values):
    total = sum(values)
    before = 0
    found = []
    for position, value in enumerate(values, start=1):
        if before == total - before - value:
            found.append(position)
        before += value
    return found


def expected_answers(count, values):
    """The answers of CHECKERS for a store of count and values."""
    found = balance_indices(values) if count >= 1 else []
    first = found[0] if found else -1
    last = found[-1] if found else -1
    return {
        "velk_scan_first": first,
        "velk_scan_last": last,
        "velk_sweep": 0 if count == 0 else first,
    }


def run_with(program, sequence, answer_before=None):
    """Runs program on sequence in a fresh directory; velk.val holds
    answer_before first when it is given."""
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "velk.sis"), "wb") as f:
            f.write(sequence)
        if answer_before is not None:
            with open(os.path.join(directory, "velk.val"), "wb") as f:
                f.write(answer_before)
        return run_in(directory, program)


def generated_sequence(seed, n):
    """A long file of n values in every notation with separators of every
    kind, and the values it stores; positions n//2 and n//2 + 1 balance."""
    rng = random.Random(seed)
    left = [rng.randint(-1000, 1000) for _ in range(n // 2 - 1)]
    y = rng.randint(1, 1000)
    right = [rng.randint(-1000, 1000) for _ in range(n - len(left) - 3)]
    right.append(sum(left) + y - sum(right))
    values = left + [y, -y] + right

    def token(value):
        form = rng.randrange(6)
        if form == 0:
            return "0" * rng.randrange(5) + str(value) if value >= 0 else "-" + "0" * rng.randrange(5) + str(-value)
        if form == 1:
            return ("$%x" if rng.randrange(2) else "$%X") % (value & 0xFFFFFFFFFFFFFFFF)
        if form == 2:
            return ("-" if value < 0 else "") + rng.choice(["0x", "0X", "x", "X"]) + "%x" % abs(value)
        if form == 3:
            return ("-" if value < 0 else "") + "%" + format(abs(value), "b")
        if form == 4:
            # The same low 32 bits, beyond them a multiple of 2^32.
            return str(value + rng.choice([-3, -1, 1, 2]) * 2**32)
        digits = str(abs(value))
        sign = "-" if value < 0 else ""
        return sign + "0" * rng.randrange(256 - len(digits) - len(sign)) + digits

    separators = [bytes([b]) for b in range(33)] + [b" ", b"\n", b"\r\n", b"\t"] * 8
    body = bytearray()
    for value in values:
        body += token(value).encode()
        runs = rng.randrange(300) + 1 if rng.randrange(25) == 0 else rng.randrange(3) + 1
        for _ in range(runs):
            body += rng.choice(separators)
    sequence = f"{n} junk on the count's line 1-2 x\r\n".encode() + bytes(body)
    return sequence, values


# name, bytes of velk.sis, the count stored, the values stored at 1..N.
STORED = [
    ("empty file", b"", 0, []),
    ("separators only", b"  \t\n\n \r\n", 0, []),
    ("separators and empty lines before the count", b"\n\n  4\n1 2 -2 3\n", 4, [1, 2, -2, 3]),
    ("values on the count's line, then the end", b"3 1 2 1\n", 3, [0, 0, 0]),
    ("values on the count's line, then the values", b"4 1 2 1\n1 2 -2 3\n", 4, [1, 2, -2, 3]),
    ("CR LF line ends", b"4\r\n1\r\n2\r\n-2\r\n3\r\n", 4, [1, 2, -2, 3]),
    ("lone CR line ends", b"4\r1 2 -2 3\r", 4, [1, 2, -2, 3]),
    ("lone CR before a long value", b"4\r12 5 -5 17\r", 4, [12, 5, -5, 17]),
    ("LF then CR", b"4\n\r1 2 -2 3", 4, [1, 2, -2, 3]),
    ("no line end at the end", b"4\n1 2 -2 3", 4, [1, 2, -2, 3]),
    ("a file holding only the count", b"3", 3, [0, 0, 0]),
    ("the count and its line end only", b"3\n", 3, [0, 0, 0]),
    ("255 zeros then 7 in one run", b"4\n" + b"0" * 255 + b"7 -7 7 5\n", 4, [0, 7, -7, 7]),
    ("254 zeros and 1 then 7 in one run", b"4\n" + b"0" * 254 + b"17 -7 8\n", 4, [1, 7, -7, 8]),
    ("a count token of 300 zeros and 3", b"0" * 300 + b"3\n1 2 1\n", 0, []),
    ("fewer values than the count", b"5\n3 -5 2\n", 5, [3, -5, 2, 0, 0]),
    ("more tokens than the count, junk among them", b"4\n1 2 -2 3 9 x 1-2\n", 4, [1, 2, -2, 3]),
    ("TAB, NUL and byte 26 as separators", b"4\n1\t2\x00\x00-2\x1a3\x1a", 4, [1, 2, -2, 3]),
    ("every byte from 0 to 32 as a separator",
     b"4\n1" + bytes(range(33)) + b"2" + bytes(range(33)) + b"-2" + bytes(range(33)) + b"3",
     4, [1, 2, -2, 3]),
    ("NUL is no line end, then the end", b"3\x001 2 1\n", 3, [0, 0, 0]),
    ("NUL is no line end, then the values", b"4\x001 2 1\n1 2 -2 3\n", 4, [1, 2, -2, 3]),
    ("byte 26 is no line end", b"4\x1a1 2 1\n1 2 -2 3\n", 4, [1, 2, -2, 3]),
    ("numbers beyond 32 bits keep their low 32 bits",
     b"4\n4294967297 8589934594 -4294967298 $300000003\n", 4, [1, 2, -2, 3]),
    ("32-bit extremes from tokens beyond them",
     b"4294967300\n2147483648 -2147483649 6442450945 $FFFFFFFF\n", 4,
     [-2147483648, 2147483647, -2147483647, -1]),
    ("CR LF split at byte 256", b"4" + b" " * 254 + b"\r\n1 2 -2 3\n", 4, [1, 2, -2, 3]),
    ("lone CR at byte 256, a value at 257", b"4" + b" " * 254 + b"\r12 5 -5 17\n", 4, [12, 5, -5, 17]),
    ("a count line longer than the buffer", b"4 " + b"9 " * 300 + b"\n1 2 -2 3\n", 4, [1, 2, -2, 3]),
    ("base prefixes", b"$4\n$1 %10 -&2 0x3\n", 4, [1, 2, -2, 3]),
    ("base prefixes in both cases", b"+4\nx10 X1f -$1F 0X2f\n", 4, [16, 31, -31, 47]),
    ("signed zeros", b"4\n-0 +5 -5 +0\n", 4, [0, 5, -5, 0]),
    ("leading zeros", b"0004\n" + b"0" * 250 + b"16 0012 -012 028\n", 4, [16, 12, -12, 28]),
    ("a negative count", b"-5\n1 2 3\n", -5, []),
    ("a count of $FFFFFFFF is -1", b"$FFFFFFFF\n1 2\n", -1, []),
    ("a count of 4294967296 is 0", b"4294967296\n1 2\n", 0, []),
]

# name, bytes of velk.sis, the error number the run ends with.
REJECTED = [
    ("x as a value", b"2\n1 x\n", 106),
    ("3x as the count", b"3x\n1 2 3\n", 106),
    ("no separator between two numbers", b"2\n1-2 3\n", 106),
    ("byte-order mark before the count", b"\xef\xbb\xbf3\n1\n", 106),
    ("no-break space between two values", b"2\n1\xc2\xa02\n", 106),
    ("byte 127 is a token byte", b"2\n1\x7f2\n", 106),
    ("a value beyond 64 bits", b"2\n1 9223372036854775808\n", 106),
    ("a run of 300 ones", b"1\n" + b"1" * 300 + b"\n", 106),
    ("a malformed value after the count's line end at byte 256", b"2" + b" " * 254 + b"\r\n1 $G\n", 106),
]

GENERATED = generated_sequence(20240611, 2000)


class StoredValues(unittest.TestCase):
    def check_store(self, name, sequence, count, values):
        expected = expected_answers(count, values)
        for program in CHECKERS:
            with self.subTest(case=name, program=program):
                outcome = run_with(program, sequence)
                self.assertEqual(outcome.status, 0, outcome.stdout)
                self.assertEqual(outcome.stdout, b"")
                self.assertEqual(outcome.answer, f"{expected[program]}\n".encode())

    def test_each_case_has_two_balance_indices(self):
        for name, _, count, values in STORED + [("generated", b"", len(GENERATED[1]), GENERATED[1])]:
            with self.subTest(case=name):
                self.assertEqual(len(values), max(count, 0))
                if count >= 1:
                    found = balance_indices(values)
                    self.assertGreaterEqual(len(found), 2, "a store with one balance index hides its value")
                for value in values:
                    self.assertTrue(-2**31 <= value < 2**31)

    def test_stored_values(self):
        for name, sequence, count, values in STORED:
            self.check_store(name, sequence, count, values)

    def test_a_long_file_through_many_refills(self):
        sequence, values = GENERATED
        self.assertGreater(len(sequence), 100 * 256)
        self.check_store("generated", sequence, len(values), values)



class RejectedFiles(unittest.TestCase):
    def test_rejected_token_ends_the_run(self):
        for name, sequence, number in REJECTED:
            with self.subTest(case=name):
                outcome = run_with("velk_scan_first", sequence, answer_before=b"untouched\n")
                self.assertEqual(outcome.status, number)
                first_line = REPORT_FIRST_LINE.match(outcome.stdout)
                self.assertIsNotNone(first_line, outcome.stdout)
                self.assertEqual(int(first_line.group(1)), number)
                self.assertEqual(outcome.answer, b"untouched\n")

    def test_a_directory_as_the_sequence_file(self):
        with tempfile.TemporaryDirectory() as directory:
            os.mkdir(os.path.join(directory, "velk.sis"))
            outcome = run_in(directory, "velk_scan_first")
            self.assertEqual(outcome.status, 5)
            first_line = REPORT_FIRST_LINE.match(outcome.stdout)
            self.assertIsNotNone(first_line, outcome.stdout)
            self.assertEqual(int(first_line.group(1)), 5)
            self.assertIsNone(outcome.answer)


if __name__ == "__main__":
    unittest.main()
