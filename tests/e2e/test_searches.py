"""The eight searches, run as users run them: the answer each program writes
for worked sequences, for many short random sequences checked against the
definition of a balance index, for a full store of 1,000,000 values, and for
counts that leave nothing to search."""

import random
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import PROGRAMS, SWEEPS, run_each_on, sequence_file

LOWEST = -2**31
HIGHEST = 2**31 - 1
CAPACITY = 1_000_000
M, m = HIGHEST, LOWEST

# Column order of the answer tables below.
COLUMNS = ("velk_scan_last", "velk_scan_first", "velk_scan_back",
           "velk_sweep_plain", "velk_sweep", "velk_sweep_nolast", "velk_sweep_nofirst", "velk_sweep_int32")
assert sorted(COLUMNS) == sorted(PROGRAMS)


def row_answers(*answers):
    return dict(zip(COLUMNS, answers, strict=True))


def every_program_answers(answer):
    return row_answers(*[answer] * len(COLUMNS))


NOTHING_TO_SEARCH = every_program_answers(-1)
EMPTY_SEQUENCE = row_answers(-1, -1, -1, -1, 0, -1, -1, -1)

# Values at positions 1..N (the count is N), and what each program answers.
#                                                     last first back  plain sweep nolast nofirst int32
SEQUENCE_ROWS = [
    ("one value", [5], row_answers(                      1, 1, 1,     1, 1, -1, -1, 1)),
    ("one lowest value", [m], row_answers(               1, 1, 1,     1, 1, -1, -1, 1)),
    ("zero, seven", [0, 7], row_answers(                 2, 2, 2,     2, 2, -1, 2, 2)),
    ("zero, five", [0, 5], row_answers(                  2, 2, 2,     2, 2, -1, 2, 2)),
    ("seven, zero", [7, 0], row_answers(                 1, 1, 1,     1, 1, 1, -1, 1)),
    ("five, zero", [5, 0], row_answers(                  1, 1, 1,     1, 1, 1, -1, 1)),
    ("two zeros", [0, 0], row_answers(                   2, 1, 2,     1, 1, 1, 2, 1)),
    ("three, four", [3, 4], every_program_answers(-1)),
    ("five, five", [5, 5], every_program_answers(-1)),
    ("five zeros", [0] * 5, row_answers(                 5, 1, 5,     1, 1, 1, 2, 1)),
    ("balances at 2 and 3", [1, 0, 0, 1], row_answers(   3, 2, 3,     2, 2, 2, 2, 2)),
    ("balances at 2 and 4 but not 3", [1, 1, -2, 3, 0], row_answers(
                                                         4, 2, 4,     2, 2, 2, 2, 2)),
    ("no balance index", [1, 2, 3], every_program_answers(-1)),
    ("balances only at 1", [5, 2, -2], row_answers(      1, 1, 1,     1, 1, 1, -1, 1)),
    ("balances only at 1, the rest summing to 0", [9, 4, -4], row_answers(
                                                         1, 1, 1,     1, 1, 1, -1, 1)),
    ("balances only at N", [2, -2, 5], row_answers(      3, 3, 3,     3, 3, -1, 3, 3)),
    ("balances only at N, the rest summing to 0", [4, -4, 9], row_answers(
                                                         3, 3, 3,     3, 3, -1, 3, 3)),
    ("eleven on each side of 4", [1, 7, 3, 6, 5, 6], every_program_answers(4)),
    ("falling then rising", [-1, -2, -3, -4, -3, -2, -1], every_program_answers(4)),
    ("2^32 - 2 on each side of 3", [M, M, 0, M, M], every_program_answers(3)),
    ("-2^32 on each side of 3", [m, m, 7, m, m], every_program_answers(3)),
    # The two sums differ by exactly 2^32: equal only in 32 bits.
    ("-2^32 before 3, nothing after", [m, m, 5], row_answers(
                                                         -1, -1, -1,  -1, -1, -1, -1, 3)),
    ("2^32 - 2 before 3, -2 after", [M, M, 0, -2], row_answers(
                                                         -1, -1, -1,  -1, -1, -1, -1, 3)),
    # Balances at 2; at 1 the sum after, -2^32, is 0 in 32 bits.
    ("three lowest values", [m, m, m], row_answers(      2, 2, 2,     2, 2, 2, 2, 1)),
]

# Sequence files whose count token leaves few or no values to search.
FILE_ROWS = [
    ("empty file", b"", EMPTY_SEQUENCE),
    ("separators only", b"  \t\n\n \r\n", EMPTY_SEQUENCE),
    ("count 0, values after it", b"0\n0 0 0\n", EMPTY_SEQUENCE),
    ("count 4294967296 is 0", b"4294967296\n0 0 0\n", EMPTY_SEQUENCE),
    ("count -1", b"-1\n0 0 0\n", NOTHING_TO_SEARCH),
    ("count 4294967295 is -1", b"4294967295\n0 0 0\n", NOTHING_TO_SEARCH),
    ("count -5, values on the next line", b"-5\n1 2 3\n", NOTHING_TO_SEARCH),
    ("count -2147483648", b"-2147483648\n0 0 0\n", NOTHING_TO_SEARCH),
    ("count 2147483648 is -2147483648", b"2147483648\n0 0 0\n", NOTHING_TO_SEARCH),
    ("count 4294967298 is 2", b"4294967298\n0 0\n", row_answers(2, 1, 2, 1, 1, 1, 2, 1)),
    # Values on the count's line are skipped; the three missing ones read 0.
    ("count and values on one line", b"3 1 2 3", row_answers(3, 1, 3, 1, 1, 1, 2, 1)),
    # Stored as -2147483648, -2147483648, 5.
    ("value tokens beyond 32 bits", b"3\n2147483648 -2147483648 4294967301\n", row_answers(
        -1, -1, -1, -1, -1, -1, -1, 3)),
]


def sides(values):
    """(position, sum of the values before it, sum of the values after it) for
    positions 1..N, exact in Python integers."""
    for i in range(1, len(values) + 1):
        yield i, sum(values[:i - 1]), sum(values[i:])


def smallest(positions):
    return min(positions, default=-1)


def largest(positions):
    return max(positions, default=-1)


def defined_answers(values):
    """Each program's answer for the sequence, from the definitions: a balance
    index has equal sums on its two sides; the 32-bit sweep takes a position
    whose two sums agree modulo 2^32."""
    n = len(values)
    if n == 0:
        return dict(EMPTY_SEQUENCE)
    both_sides = list(sides(values))
    balance = [i for i, before, after in both_sides if before == after]
    agree = [i for i, before, after in both_sides if (before - after) % 2**32 == 0]
    return {
        "velk_scan_last": largest(balance),
        "velk_scan_first": smallest(balance),
        "velk_scan_back": largest(balance),
        "velk_sweep_plain": smallest(balance),
        "velk_sweep": smallest(balance),
        "velk_sweep_nolast": smallest(i for i in balance if i < n),
        "velk_sweep_nofirst": smallest(i for i in balance if i > 1),
        "velk_sweep_int32": smallest(agree),
    }


def answer_line(answer):
    return f"{answer}\n".encode()


def observed(outcome):
    return outcome.status, outcome.stdout, outcome.stderr, outcome.answer


def wanted(answer):
    """A successful run: status 0, nothing printed, the answer line in velk.val."""
    return 0, b"", b"", answer_line(answer)


class AnswerTablesTest(unittest.TestCase):
    def assert_answers(self, row, sequence, expected, programs=PROGRAMS):
        outcomes = run_each_on(programs, sequence)
        for program in programs:
            with self.subTest(row=row, program=program):
                self.assertEqual(observed(outcomes[program]), wanted(expected[program]))

    def test_worked_sequences(self):
        for row, values, expected in SEQUENCE_ROWS:
            self.assert_answers(row, sequence_file(values), expected)

    def test_counts_and_tokens(self):
        for row, sequence, expected in FILE_ROWS:
            self.assert_answers(row, sequence, expected)

    def test_worked_rows_follow_the_definitions(self):
        # Ties the hand-derived rows to the definitions that the random check uses.
        for row, values, expected in SEQUENCE_ROWS:
            with self.subTest(row=row):
                self.assertEqual(defined_answers(values), expected)


SMALL_VALUES = (-2, -1, 0, 1, 2)
EXTREME_VALUES = (LOWEST, LOWEST + 1, LOWEST + 2, -1, 0, 1, HIGHEST - 1, HIGHEST)


def random_sequence(rng):
    """0 to 12 values; small ones balance often, extreme ones make sums that
    leave 32 bits and agree modulo 2^32 without being equal."""
    pool = rng.choices([SMALL_VALUES, EXTREME_VALUES, SMALL_VALUES + EXTREME_VALUES], weights=[6, 3, 1])[0]
    return [rng.choice(pool) for _ in range(rng.randint(0, 12))]


class AgreesWithTheDefinitionTest(unittest.TestCase):
    def test_random_short_sequences(self):
        rng = random.Random(1103)
        sequences = [random_sequence(rng) for _ in range(400)]
        expectations = [defined_answers(values) for values in sequences]

        # The check means something only if the sequences reach every kind of answer.
        kinds = {
            "empty": sum(not values for values in sequences),
            "one value": sum(len(values) == 1 for values in sequences),
            "no balance index": sum(e["velk_sweep_plain"] == -1 and len(s) > 0 for s, e in zip(sequences, expectations)),
            "several balance indices": sum(e["velk_scan_first"] != e["velk_scan_last"] for e in expectations),
            "only at 1": sum(e["velk_scan_last"] == 1 and len(s) > 1 for s, e in zip(sequences, expectations)),
            "only at N": sum(e["velk_scan_first"] == len(s) > 1 for s, e in zip(sequences, expectations)),
            "32-bit false match": sum(e["velk_sweep_int32"] != e["velk_sweep_plain"] for e in expectations),
        }
        for kind, number in kinds.items():
            with self.subTest(kind=kind):
                self.assertGreaterEqual(number, 5)

        with ThreadPoolExecutor(max_workers=8) as pool:
            outcomes = list(pool.map(lambda values: run_each_on(PROGRAMS, sequence_file(values)), sequences))
        mismatches = [
            f"{program} on {values}: got {observed(by_program[program])}, want {wanted(expected[program])}"
            for values, expected, by_program in zip(sequences, expectations, outcomes)
            for program in PROGRAMS
            if observed(by_program[program]) != wanted(expected[program])
        ]
        self.assertEqual(mismatches[:20], [], f"{len(mismatches)} mismatches")


# The scans add in vector loops of 16 and of 8 values, each with a shorter
# tail; these lengths give sums of every length from 0 to 39 on either side.
VECTOR_LENGTHS = range(1, 41)


def near_limits(n, rng):
    """n values close to 2^31 - 1 and -2^31 in turn: a value widened without
    its sign shows in every sum, and partial sums stay within a few 2^31."""
    return [HIGHEST - rng.randrange(8) if i % 2 == 0 else LOWEST + rng.randrange(8) for i in range(n)]


def balances_only_at(k, n, rng):
    """n values near the limits whose only balance index is k.  The last value
    (the first when k is N) is set so that the two sums of k are equal; no
    value is 0 once N is above 2, so that an addition dropped from either sum
    of k, its tail included, leaves the sequence with no balance index."""
    while True:
        values = near_limits(n, rng)
        before, after = values[:k - 1], values[k:]
        if after:
            values[-1] += sum(before) - sum(after)
        elif before:
            values[0] -= sum(before)
        balance = [i for i, left, right in sides(values) if left == right]
        if all(LOWEST <= v <= HIGHEST and (v != 0 or n <= 2) for v in values) and balance == [k]:
            return values


def lowest_then_zero(n):
    """N - 1 lowest values and a 0, for an even N: the only balance index is
    N / 2, while the two sums agree modulo 2^32 at every position but N."""
    return [LOWEST] * (n - 1) + [0]


class VectorLoopTest(unittest.TestCase):
    def test_every_sum_length(self):
        rng = random.Random(1104)
        balanced = [(n, k, balances_only_at(k, n, rng)) for n in VECTOR_LENGTHS for k in sorted({1, (n + 1) // 2, n})]
        rows = [(f"{n} values balancing only at {k}", values) for n, k, values in balanced]
        rows += [(f"{n - 1} lowest values and 0", lowest_then_zero(n)) for n in VECTOR_LENGTHS if n % 2 == 0 and n >= 4]

        # The rows reach every remainder of 16 on both sides of the balance
        # index, and 32-bit sums would change the answer of the wrap rows.
        self.assertEqual({(k - 1) % 16 for n, k, _ in balanced}, set(range(16)))
        self.assertEqual({(n - k) % 16 for n, k, _ in balanced}, set(range(16)))
        for n in VECTOR_LENGTHS:
            if n % 2 == 0 and n >= 4:
                with self.subTest(wrap_row=n):
                    expected = defined_answers(lowest_then_zero(n))
                    self.assertEqual(expected["velk_scan_first"], n // 2)
                    self.assertNotEqual(expected["velk_sweep_int32"], n // 2)

        with ThreadPoolExecutor(max_workers=8) as pool:
            outcomes = list(pool.map(lambda row: run_each_on(PROGRAMS, sequence_file(row[1])), rows))
        for (row, values), by_program in zip(rows, outcomes):
            expected = defined_answers(values)
            for program in PROGRAMS:
                with self.subTest(row=row, program=program):
                    self.assertEqual(observed(by_program[program]), wanted(expected[program]))


def spread(total, n):
    """n positive values, each q or q + 1, that sum to total."""
    q, r = divmod(total, n)
    assert q >= 1
    return [q + 1] * r + [q] * (n - r)


def single_balance_index(k):
    """A full store of positive values, so that its only balance index is k."""
    values = [1] * (k - 1) + [7] + spread(k - 1, CAPACITY - k)
    assert len(values) == CAPACITY
    return values


def only_at_last_position():
    """Positions 1 to N-1 sum to 0 and stay within 0 and 1 from the start, so
    only N balances; were the last value lost, N-1 would balance too."""
    values = [1, -1] * ((CAPACITY - 2) // 2) + [0, 2_000_000_000]
    assert len(values) == CAPACITY
    return values


def only_at_first_position():
    """Positions 2 to N sum to 0, so 1 balances; everywhere else the large
    first value is on the left alone."""
    values = [2_000_000_000, 0] + [1, -1] * ((CAPACITY - 2) // 2)
    assert len(values) == CAPACITY
    return values


def wraps_to_a_match_at_first_position(k):
    """Balances at k with 2^31 - 1 on each side; the sum after position 1 is
    2^32, which is 0 in 32 bits."""
    half = 2**31 - 1
    values = [0] + spread(half, k - 2) + [2] + spread(half, CAPACITY - k)
    assert len(values) == CAPACITY and sum(values) == 2**32
    return values


def sweep_answers(plain, nolast, nofirst, int32):
    return {"velk_sweep_plain": plain, "velk_sweep": plain, "velk_sweep_nolast": nolast,
            "velk_sweep_nofirst": nofirst, "velk_sweep_int32": int32}


class FullStoreTest(unittest.TestCase):
    def test_sweeps_on_a_million_values(self):
        rows = [
            ("single balance index", single_balance_index(600_001),
             sweep_answers(600_001, 600_001, 600_001, 600_001)),
            ("only the last position balances", only_at_last_position(),
             sweep_answers(CAPACITY, -1, CAPACITY, CAPACITY)),
            ("only the first position balances", only_at_first_position(),
             sweep_answers(1, 1, -1, 1)),
            ("32-bit sums match early", wraps_to_a_match_at_first_position(500_000),
             sweep_answers(500_000, 500_000, 500_000, 1)),
        ]
        for row, values, expected in rows:
            outcomes = run_each_on(SWEEPS, sequence_file(values))
            for program in SWEEPS:
                with self.subTest(row=row, program=program):
                    self.assertEqual(observed(outcomes[program]), wanted(expected[program]))

    def test_every_program_on_three_thousand_values(self):
        n = 3000
        rows = [
            ("all zeros", [0] * n),
            ("no balance index", [1] * n),
            ("2^31 - 1 values around a balance index", [M] * (n // 2 - 1) + [-7] + [M] * (n // 2 - 1) + [0]),
            # Balances at 1500; in 32 bits every position but the last matches.
            ("lowest values", [m] * (n - 1) + [0]),
        ]
        for row, values in rows:
            expected = defined_answers(values)
            outcomes = run_each_on(PROGRAMS, sequence_file(values))
            for program in PROGRAMS:
                with self.subTest(row=row, program=program):
                    self.assertEqual(observed(outcomes[program]), wanted(expected[program]))


class LowestCountTest(unittest.TestCase):
    def test_searches_nothing(self):
        # A loop bound computed from such a count would run for billions of
        # steps or leave the store; every program must answer -1, and the
        # time-out of a run catches one that loops.
        for token in (b"2147483648", b"-2147483648", b"2147483649", b"-2147483647"):
            outcomes = run_each_on(PROGRAMS, token + b"\n0 0 0\n", timeout=10)
            for program in PROGRAMS:
                with self.subTest(count=token, program=program):
                    self.assertEqual(observed(outcomes[program]), wanted(-1))


if __name__ == "__main__":
    unittest.main()
