#!/usr/bin/env python3
"""Counts the recorded departures of each class, per file and in all: each entry's `Class:` line.

A choice counts as (d) while it stays; one whose entry says it is now built as the design has it counts apart,
so that the counts before and after building those forms can both be read off one tree."""
import pathlib
import re
import sys

LINE = re.compile(r"Class: (\(([a-d])\)[^\n]*|none)")


def kind(text: str) -> str:
    if text == "none":
        return "none"
    letter = text[1]
    if letter == "d" and "now the design's form" in text:
        return "d built"
    return letter


def main() -> int:
    folder = pathlib.Path(__file__).parent
    total: dict[str, int] = {}
    rows = []
    for path in sorted(folder.glob("*.md")):
        counts: dict[str, int] = {}
        for m in LINE.finditer(path.read_text()):
            k = kind(m.group(1))
            counts[k] = counts.get(k, 0) + 1
            total[k] = total.get(k, 0) + 1
        if counts:
            rows.append((path.name, counts))
    order = ["a", "b", "c", "d", "d built", "none"]
    if "--files" in sys.argv:
        for name, counts in rows:
            print(f"{name:36} " + "  ".join(f"{k}={counts.get(k, 0)}" for k in order))
    print("all".ljust(36) + " " + "  ".join(f"{k}={total.get(k, 0)}" for k in order))
    print(f"before building the choices' forms: (d) = {total.get('d', 0) + total.get('d built', 0)}; "
          f"after: (d) = {total.get('d', 0)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
