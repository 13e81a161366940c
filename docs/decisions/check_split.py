#!/usr/bin/env python3
"""Checks that a split of the old single decisions file lost nothing: every non-empty line of the old
file (default: docs/decisions.md as of commit 2124049, before the split) appears in docs/decisions/*.md
as many times as it did there (the old introduction, before its first section, excepted).  Usage: docs/decisions/check_split.py [old file]"""
import collections, glob, subprocess, sys

old = (open(sys.argv[1]).read() if len(sys.argv) > 1 else
       subprocess.run(['git', 'show', '2124049:docs/decisions.md'], capture_output=True, text=True, check=True).stdout)
# The old file's own introduction (before its first section) is replaced by the index's.
body = old[old.index('\n## ') + 1:]
want = collections.Counter(l.rstrip() for l in body.splitlines() if l.strip())
have = collections.Counter()
for path in glob.glob('docs/decisions/*.md'):
    have.update(l.rstrip() for l in open(path).read().splitlines() if l.strip())
missing = want - have
for line, n in missing.items():
    print(f'missing ({n}x): {line}')
print(f'{sum(want.values())} lines checked, {sum(missing.values())} missing')
sys.exit(1 if missing else 0)
