"""scripts/test-summary.py on made-up result folders: what ctest and GoogleTest would leave
for one run "wine64" of two entries, a GoogleTest program that owes its report and a shell
check that does not. Usage: test_summary_fixtures.py PATH-TO-test-summary.py"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SUMMARY = sys.argv.pop(1)


def write_run(folder, gtest_cases, gtest_exit_ok=True, check_ok=True):
    """gtest_cases: None for no report, else a list of "pass", "fail" or "skip"."""
    listing = {"tests": [
        {"name": "graph_tests", "properties": [{"name": "LABELS", "value": ["wine", "gtest"]}]},
        {"name": "tool_tests", "properties": [{"name": "LABELS", "value": ["wine"]}]},
    ]}
    with open(os.path.join(folder, "wine64.tests.json"), "w") as f:
        json.dump(listing, f)
    entry = lambda name, ok: (f'<testcase name="{name}" status="run">' +
                              ("" if ok else '<failure message="exit 1"/>') + "</testcase>")
    with open(os.path.join(folder, "wine64.junit.xml"), "w") as f:
        f.write('<testsuite>' + entry("graph_tests", gtest_exit_ok) + entry("tool_tests", check_ok) + '</testsuite>')
    os.makedirs(os.path.join(folder, "wine64"))
    if gtest_cases is None:
        return
    body = {"pass": "", "fail": '<failure message="x"/>', "skip": '<skipped message="skipped: no 3DNow!"/>'}
    cases = "".join(f'<testcase name="Case{i}" result="{"skipped" if kind == "skip" else "completed"}">'
                    f'{body[kind]}</testcase>' for i, kind in enumerate(gtest_cases))
    with open(os.path.join(folder, "wine64", "graph_tests.xml"), "w") as f:
        f.write(f"<testsuites><testsuite>{cases}</testsuite></testsuites>")


def summarise(**run):
    with tempfile.TemporaryDirectory() as folder:
        write_run(folder, **run)
        done = subprocess.run([sys.executable, SUMMARY, folder, "wine64"], capture_output=True, text=True)
    return done.returncode, done.stdout.strip().splitlines()


class Summary(unittest.TestCase):
    def test_counts_each_case_and_each_check(self):
        code, lines = summarise(gtest_cases=["pass", "pass", "fail", "skip"])
        self.assertEqual(lines[-1], "3 passed, 1 failed")
        self.assertEqual(code, 1)
        code, lines = summarise(gtest_cases=["pass", "skip"])
        self.assertEqual((code, lines[-1]), (0, "2 passed, 0 failed"))

    def test_an_entry_that_owes_a_report_and_left_none_fails_even_when_it_exited_0(self):
        code, lines = summarise(gtest_cases=None, gtest_exit_ok=True)
        self.assertEqual(lines[-1], "1 passed, 1 failed")
        self.assertTrue(any("graph_tests wrote no GoogleTest report" in l for l in lines), lines)
        self.assertEqual(code, 1)

    def test_a_failing_check_without_a_report_fails(self):
        code, lines = summarise(gtest_cases=["pass"], check_ok=False)
        self.assertEqual((code, lines[-1]), (1, "1 passed, 1 failed"))


if __name__ == "__main__":
    unittest.main()
