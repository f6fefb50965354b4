#!/usr/bin/env python3
"""The manual page and the program agree on the options: every long option a
command's --help names is in the manual, and every option the manual names is
one some command takes.

    manual_options.py NQX_VDD MANUAL
"""
import re
import subprocess
import sys

COMMANDS = [[], ["replay"], ["live"], ["capture"], ["serve"], ["serve", "replay"], ["serve", "live"], ["ntrip"],
            ["time"], ["report"], ["report", "live"], ["board"], ["receiver"]]


def main():
    program, manual = sys.argv[1:3]
    taken = set()
    for command in COMMANDS:
        r = subprocess.run([program] + command + ["--help"], capture_output=True, text=True, timeout=30)
        if r.returncode != 0:
            print("FAIL: %s --help exits %d" % (" ".join(command), r.returncode))
            return 1
        in_options = False
        for line in r.stdout.splitlines():
            if line.startswith("Options:"):
                in_options = True
            elif line and not line.startswith(" "):
                in_options = False
            elif in_options and line.strip():
                # The option's own column: "-o,--out PAGE.html", then its help.
                column = line.strip().split("  ")[0]
                taken.update(re.findall(r"--[a-z][a-z0-9-]*", column))
    text = open(manual).read().replace("\\-", "-")
    named = set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*)", text))
    missing = sorted(o for o in taken if o not in named and o not in ("--help", "--version"))
    stale = sorted(o for o in named if o not in taken)
    for o in missing:
        print("FAIL: %s is taken by the program but not in the manual" % o)
    for o in stale:
        print("FAIL: the manual names %s, which no command takes" % o)
    print("%d options, each in both" % len(taken) if not missing and not stale else "")
    return 1 if missing or stale else 0


if __name__ == "__main__":
    sys.exit(main())
