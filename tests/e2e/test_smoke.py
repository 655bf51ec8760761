import unittest

from harness import PROGRAMS, run_on, sequence_file


class EveryProgramRuns(unittest.TestCase):
    def test_a_balanced_sequence_gives_its_index(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                outcome = run_on(program, sequence_file([1, 2, 3, 2, 1]))
                self.assertEqual(outcome.status, 0)
                self.assertEqual(outcome.stdout, b"")
                self.assertEqual(outcome.answer, b"3\n")


if __name__ == "__main__":
    unittest.main()
