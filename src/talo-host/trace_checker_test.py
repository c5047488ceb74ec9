#!/usr/bin/env python3
"""scripts/check-trace on small documents: each fault a viewer trips on is refused, with its
reason, and a valid document in every allowed form passes."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../scripts/check-trace")

NAMES = ('{"name": "process_name", "ph": "M", "pid": 1, "tid": 0, "args": {"name": "p"}},'
         '{"name": "thread_name", "ph": "M", "pid": 1, "tid": 1, "args": {"name": "t"}}')


def doc(*events, names=NAMES):
    return '{"displayTimeUnit": "ms", "traceEvents": [' + ",".join(([names] if names else []) + list(events)) + "]}"


def span(name, ts, dur, tid=1):
    return f'{{"name": "{name}", "ph": "X", "pid": 1, "tid": {tid}, "cat": "phase", "ts": {ts}, "dur": {dur}}}'


def instant(name, ts):
    return f'{{"name": "{name}", "ph": "i", "pid": 1, "tid": 1, "cat": "c", "ts": {ts}, "s": "t"}}'


CASES = [
    # what, document (bytes), the fault's words or None for a valid document
    ("spans that follow and nest", doc(span("A", 0, 10), span("B", 10, 5), span("b", 10, 5), span("c", 12, 0),
                                       instant("x", 15)), None),
    ("begin and end pairs", doc('{"name": "A", "ph": "B", "pid": 1, "tid": 1, "cat": "c", "ts": 1}',
                                '{"ph": "E", "pid": 1, "tid": 1, "ts": 4}'), None),
    ("a span that ends past the one that holds it",
     doc(span("ACTIVE_B", 201452, 47475), span("RETIRING_A", 248926, 10)), "overlaps"),
    ("times with decimals, as a viewer adds them wrong", doc(span("A", "201452.660", "47474.072")),
     "whole microseconds"),
    ("a negative time", doc(span("A", -1, 3)), "whole microseconds"),
    ("a boolean for a time", doc(span("A", "true", 3)), "whole microseconds"),
    ("a span without dur", doc('{"name": "A", "ph": "X", "pid": 1, "tid": 1, "cat": "c", "ts": 1}'), "missing"),
    ("an unknown field", doc('{"name": "A", "ph": "i", "pid": 1, "tid": 1, "cat": "c", "ts": 1, "dur": 2}'),
     "not allowed"),
    ("an unknown phase", doc('{"name": "A", "ph": "Q", "pid": 1, "tid": 1, "cat": "c", "ts": 1}'), "not allowed"),
    ("an instant of no known scope", doc('{"name": "A", "ph": "i", "pid": 1, "tid": 1, "cat": "c", "ts": 1, '
                                         '"s": "x"}'), "s must be"),
    ("an E without its B", doc('{"ph": "E", "pid": 1, "tid": 1, "ts": 4}'), "without its B"),
    ("a B never ended", doc('{"name": "A", "ph": "B", "pid": 1, "tid": 1, "cat": "c", "ts": 1}'), "without its E"),
    ("a track without its name", doc(span("A", 0, 1, tid=2)), "no thread_name"),
    ("a process without its name", doc(span("A", 0, 1), names=NAMES.split("},", 1)[1]), "no process_name"),
    ("a track named twice", doc(NAMES.split("},", 1)[1]), "given twice"),
    ("a name that is no text", doc('{"name": "thread_name", "ph": "M", "pid": 1, "tid": 3, "args": {"name": 3}}'),
     "needs args"),
    ("an empty name", doc(span("", 0, 1)), "non-empty"),
    ("a duplicate key", doc('{"name": "A", "name": "B", "ph": "X", "pid": 1, "tid": 1, "cat": "c", "ts": 1, '
                            '"dur": 1}'), "duplicate key"),
    ("NaN", doc(span("A", "NaN", 1)), "not JSON"),
    ("a comma after the last event", doc(span("A", 0, 1)).replace("]}", ",]}"), "not JSON"),
    ("bytes that are not UTF-8", doc(span("p\udcffk", 0, 1)), "not UTF-8"),
    ("an unknown top-level key", '{"traceEvents": [], "x": 1}', "top-level"),
]


class CheckTrace(unittest.TestCase):
    def test_cases(self):
        for what, text, fault in CASES:
            with self.subTest(what), tempfile.NamedTemporaryFile("wb", suffix=".json", delete=False) as f:
                f.write(text.encode("utf-8", "surrogateescape"))
                f.close()
                try:
                    done = subprocess.run([sys.executable, CHECKER, f.name], capture_output=True, text=True)
                finally:
                    os.unlink(f.name)
                if fault is None:
                    self.assertEqual(done.returncode, 0, done.stderr)
                else:
                    self.assertEqual(done.returncode, 1, done.stdout)
                    self.assertIn(fault, done.stderr)

    def test_summary_shows_nesting_and_hides_what_is_asked(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            f.write(doc(span("A", 0, 10), span("b", 2, 3), instant("tick", 2), instant("x", 3)))
        try:
            done = subprocess.run([sys.executable, CHECKER, f.name, "--summary", "--hide", "tick"],
                                  capture_output=True, text=True)
        finally:
            os.unlink(f.name)
        self.assertEqual(done.stdout, "ok: 6 events\nt | A, +b | x\n")


if __name__ == "__main__":
    unittest.main()
