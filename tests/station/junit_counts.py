"""Reads a JUnit XML report with junitparser, as a CI server or quality system
would, and prints what it found as one JSON object: the counts each suite (and
the whole file) states, and each test case's result and message.

    /usr/bin/python3 junit_counts.py REPORT.xml
"""

import json
import sys

from junitparser import JUnitXml


def case_of(case):
    results = list(case.result)
    return {
        "name": case.name,
        "classname": case.classname,
        "result": type(results[0]).__name__.lower() if results else "pass",
        "message": results[0].message if results else None,
        "text": results[0].text if results else None,
    }


def main(path):
    xml = JUnitXml.fromfile(path)
    suites = []
    for suite in xml:
        suites.append({
            "name": suite.name,
            "tests": suite.tests,
            "failures": suite.failures,
            "errors": suite.errors,
            "skipped": suite.skipped,
            "properties": {p.name: p.value for p in suite.properties()},
            "cases": [case_of(case) for case in suite],
        })
    json.dump({
        "name": xml.name,
        "tests": xml.tests,
        "failures": xml.failures,
        "errors": xml.errors,
        "skipped": xml.skipped,
        "suites": suites,
    }, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
