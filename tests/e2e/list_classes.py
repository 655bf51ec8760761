"""Prints module.Class for every test class, with at least one test, of the
end-to-end modules named on the command line; the build runs each class as a
test of its own."""

import sys
import unittest

for name in sys.argv[1:]:
    module = __import__(name)
    for case in unittest.defaultTestLoader.loadTestsFromModule(module):
        if case.countTestCases():
            print(f"{name}.{type(next(iter(case))).__name__}")
