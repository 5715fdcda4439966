"""Sums the test runs: GoogleTest cases from each executable's XML report, and one count per
CTest entry without a report (shell checks, by their exit status). An entry labelled "gtest"
owes its report: without one it counts as failed, whatever its exit status, since a program
that died (under Wine a crash can exit 0) or quit early writes none."""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET


def skip_reason(test):
    """The reason a skipped GoogleTest case gives: its message without the file:line and
    "Skipped" lines that GoogleTest puts before it."""
    skipped = test.find("skipped")
    text = (skipped.get("message") or skipped.text or "") if skipped is not None else ""
    lines = [l.strip() for l in text.splitlines()]
    lines = [l for l in lines if l and l != "Skipped" and not re.fullmatch(r".*:\d+:?", l)]
    reason = " ".join(lines)
    return re.sub(r"^skipped:\s*", "", reason, flags=re.I) or "no reason given"


def cases(report):
    """The test cases of an XML report, or None where the file cannot be read whole (a program
    that died while writing it, a full disk)."""
    try:
        return list(ET.parse(report).getroot().iter("testcase"))
    except (OSError, ET.ParseError):
        return None


def gtest_entries(results, run):
    """Names of the run's entries labelled gtest, from `ctest --show-only=json-v1`."""
    listing = os.path.join(results, run + ".tests.json")
    with open(listing) as f:
        tests = json.load(f).get("tests", [])
    names = set()
    for test in tests:
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS" and "gtest" in prop.get("value", []):
                names.add(test["name"])
    return names


results, runs = sys.argv[1], sys.argv[2:]
passed = failed = skipped = 0
for run in runs:
    junit = os.path.join(results, run + ".junit.xml")
    if not os.path.exists(junit):
        print(f"{run}: no test report")
        failed += 1
        continue
    try:
        owe_report = gtest_entries(results, run)
    except (OSError, ValueError) as e:
        print(f"{run}: cannot read the list of entries: {e}")
        failed += 1
        continue
    run_passed = run_failed = run_skipped = 0
    reasons = {}  # skip reason -> cases that gave it
    entries = cases(junit)
    if entries is None:
        print(f"{run}: its test report cannot be read")
        failed += 1
        continue
    for case in entries:
        name = case.get("name")
        entry_failed = case.get("status") not in ("run", None) or case.find("failure") is not None
        report = os.path.join(results, run, name + ".xml")
        tests = cases(report) if os.path.exists(report) else None
        if os.path.exists(report) and tests is None:
            print(f"{run}: {name} wrote a GoogleTest report that cannot be read")
            run_failed += 1
        elif tests is not None:
            for test in tests:
                if test.find("failure") is not None:
                    run_failed += 1
                elif test.get("result") == "skipped" or test.find("skipped") is not None:
                    run_skipped += 1
                    reasons.setdefault(skip_reason(test), []).append(test.get("name"))
                else:
                    run_passed += 1
            # A program that failed without a failed case (a crash at exit, a leak report).
            if entry_failed and not any(t.find("failure") is not None for t in tests):
                print(f"{run}: {name} failed outside its test cases")
                run_failed += 1
        elif name in owe_report:
            print(f"{run}: {name} wrote no GoogleTest report (it died or quit before the end)")
            run_failed += 1
        elif entry_failed:
            run_failed += 1
        else:
            run_passed += 1
    why = "; ".join(f"{reason} ({names[0]}" + (f" and {len(names) - 1} more)" if len(names) > 1 else ")")
                    for reason, names in reasons.items())
    print(f"{run}: {run_passed} passed, {run_failed} failed, {run_skipped} skipped" + (f": {why}" if why else ""))
    passed += run_passed
    failed += run_failed
    skipped += run_skipped
if skipped:
    print(f"({skipped} skipped, each saying why)")
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
