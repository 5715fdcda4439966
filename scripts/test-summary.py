"""Sums the test runs: GoogleTest cases from each executable's XML report, and one count per
CTest entry that wrote no report (shell checks, or a program that died before reporting)."""
import os
import sys
import xml.etree.ElementTree as ET

results, runs = sys.argv[1], sys.argv[2:]
passed = failed = skipped = 0
for run in runs:
    junit = os.path.join(results, run + ".junit.xml")
    if not os.path.exists(junit):
        print(f"{run}: no test report")
        failed += 1
        continue
    run_passed = run_failed = run_skipped = 0
    for case in ET.parse(junit).getroot().iter("testcase"):
        name = case.get("name")
        entry_failed = case.get("status") not in ("run", None) or case.find("failure") is not None
        report = os.path.join(results, run, name + ".xml")
        if os.path.exists(report):
            for test in ET.parse(report).getroot().iter("testcase"):
                if test.find("failure") is not None:
                    run_failed += 1
                elif test.get("result") == "skipped" or test.find("skipped") is not None:
                    run_skipped += 1
                else:
                    run_passed += 1
            # A program that failed without a failed case (a crash at exit, a leak report).
            if entry_failed and not any(t.find("failure") is not None
                                        for t in ET.parse(report).getroot().iter("testcase")):
                run_failed += 1
        elif entry_failed:
            run_failed += 1
        else:
            run_passed += 1
    print(f"{run}: {run_passed} passed, {run_failed} failed, {run_skipped} skipped")
    passed += run_passed + 0
    failed += run_failed
    skipped += run_skipped
if skipped:
    print(f"({skipped} skipped, each saying why)")
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
