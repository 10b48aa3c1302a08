#!/usr/bin/python3
"""Prints what gcovr's JSON report (scripts/coverage.sh) says the tests reached: per source the
lines, functions and branches reached, a total, then what was not reached, source by source."""

import json
import sys


def share(reached, total):
    return f"{reached}/{total} {100.0 * reached / total:5.1f} %" if total else "-"


def line_ranges(numbers):
    ranges = []
    for number in sorted(numbers):
        if ranges and number == ranges[-1][1] + 1:
            ranges[-1][1] = number
        else:
            ranges.append([number, number])
    return ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges)


def tally(source):
    lines = [line for line in source["lines"] if not line.get("gcovr/noncode")]
    branches = [(line["line_number"], branch) for line in lines for branch in line["branches"]]
    functions = {}
    for function in source.get("functions", []):
        # A function inlined or emitted more than once counts as reached when any copy is.
        key = (function["name"], function["lineno"])
        functions[key] = functions.get(key, 0) + function["execution_count"]
    return {
        "lines": (sum(line["count"] > 0 for line in lines), len(lines)),
        "functions": (sum(count > 0 for count in functions.values()), len(functions)),
        "branches": (sum(branch["count"] > 0 for _, branch in branches), len(branches)),
        "unreached lines": [line["line_number"] for line in lines if line["count"] == 0],
        "unreached functions": sorted(
            f"{name} (line {lineno})" for (name, lineno), count in functions.items() if count == 0),
        "untaken branches": sorted({number for number, branch in branches if branch["count"] == 0}),
    }


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        report = json.load(file)
    sources = sorted(report["files"], key=lambda source: source["file"])
    tallies = [(source["file"], tally(source)) for source in sources]
    width = max([len(name) for name, _ in tallies] + [len("total")])
    kinds = ("lines", "functions", "branches")
    print(f"{'source':<{width}}  " + "  ".join(f"{kind:>18}" for kind in kinds))
    totals = {kind: [0, 0] for kind in kinds}
    for name, counts in tallies:
        print(f"{name:<{width}}  " + "  ".join(f"{share(*counts[kind]):>18}" for kind in kinds))
        for kind in kinds:
            totals[kind][0] += counts[kind][0]
            totals[kind][1] += counts[kind][1]
    print(f"{'total':<{width}}  " + "  ".join(f"{share(*totals[kind]):>18}" for kind in kinds))
    print()
    print("Not reached:")
    nothing = True
    for name, counts in tallies:
        notes = []
        if counts["unreached lines"]:
            notes.append(f"  lines {line_ranges(counts['unreached lines'])}")
        if counts["unreached functions"]:
            notes.append(f"  functions {', '.join(counts['unreached functions'])}")
        if counts["untaken branches"]:
            notes.append("  a branch not taken on lines " + line_ranges(counts["untaken branches"]))
        if notes:
            nothing = False
            print(name)
            print("\n".join(notes))
    if nothing:
        print("  nothing")


if __name__ == "__main__":
    main()
