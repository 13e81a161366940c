#!/usr/bin/env python3
"""Generates src/sqrt_chains.inc: fixed addition chains for the base field's square-root exponents
(p + 1) / 4 and (p - 3) / 4.

A chain is a small table of powers a^d (d in a dictionary of odd values, each built from earlier ones as
x 2^k + y) followed by left-to-right windows over the exponent, each window's value in the dictionary: the
accumulator is squared down to the window and multiplied by its table entry. For a given dictionary the
windows are split by dynamic programming (fewest windows) and the table is built greedily; the
dictionaries below came from `--search SEED ITERATIONS` (simulated annealing over dictionaries, cost =
products + 0.85 squarings, about the ratio of the two kernels inside a chain). Each chain is checked on
the exponent itself before it is written.
Run: python3 bls12_381/tools/gen_sqrt_chain.py > bls12_381/src/sqrt_chains.inc"""
import math
import random
import sys

P = 0x1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab
SQUARE_COST = 0.85
MAX_WINDOW = 24

DICT_PLUS1 = {1, 7, 9, 11, 13, 15, 17, 21, 43, 51, 123, 255}
DICT_MINUS3 = {1, 7, 9, 11, 13, 15, 21, 57, 123, 255, 511}
CHAINS = [  # name, exponent as written, exponent, dictionary (from --search)
    ("kSqrtChain", "(p + 1) / 4", (P + 1) // 4, DICT_PLUS1),
    ("kInvSqrtChain", "(p - 3) / 4", (P - 3) // 4, DICT_MINUS3),
]


def windows(e, dictionary):
    """The fewest windows (high bit, low bit, value) covering the set bits of e, values in the dictionary;
    None if the dictionary cannot cover e."""
    nb = e.bit_length()
    best = [0] * (nb + 1)  # best[i + 1]: fewest windows for bits i..0
    low = [None] * (nb + 1)
    for i in range(nb):
        if not (e >> i) & 1:
            best[i + 1] = best[i]
            continue
        best[i + 1] = math.inf
        for j in range(i, max(-1, i - MAX_WINDOW), -1):
            v = (e >> j) & ((1 << (i - j + 1)) - 1)
            if (e >> j) & 1 and v in dictionary and 1 + best[j] < best[i + 1]:
                best[i + 1], low[i + 1] = 1 + best[j], j
    if best[nb] == math.inf:
        return None
    out, i = [], nb - 1
    while i >= 0:
        if (e >> i) & 1:
            j = low[i + 1]
            out.append((i, j, (e >> j) & ((1 << (i - j + 1)) - 1)))
            i = j
        i -= 1
    return out


def build_table(values):
    """Steps (d, x, k, y): a^d = (a^x)^(2^k) a^y (y None: squarings only), building every value from 1."""
    built, steps = {1}, []

    def direct(d):
        for x in sorted(built):
            if d - x in built:
                return (x, 0, d - x)
        if d % 2 == 0 and d // 2 in built:
            return (d // 2, 1, None)
        options = []
        for y in built:
            r, k = d - y, 0
            while r > 0 and r % 2 == 0:
                r, k = r // 2, k + 1
            if k and r in built:
                options.append((k, r, y))
        if options:
            k, r, y = min(options)
            return (r, k, y)
        return None

    def cost(step):
        return step[1] * SQUARE_COST + (step[2] is not None)

    def add(d, depth):
        if d in built:
            return 0
        s = direct(d)
        if s is not None:
            built.add(d)
            steps.append((d,) + s)
            return cost(s)
        if depth == 0:
            return None
        best = None
        for r in [d - x for x in sorted(built, reverse=True)[:6] if d > x] + ([d // 2] if d % 2 == 0 else []):
            saved = (set(built), list(steps))
            c = add(r, depth - 1)
            c2 = add(d, 0) if c is not None else None
            if c2 is not None and (best is None or c + c2 < best[0]):
                best = (c + c2, set(built), list(steps))
            built.clear(), built.update(saved[0])
            steps[:] = saved[1]
        if best is None:
            return None
        built.clear(), built.update(best[1])
        steps[:] = best[2]
        return best[0]

    for d in sorted(values):
        if add(d, 3) is None:
            return None
    return steps


def plan(e, dictionary):
    """(cost, table steps, windows) for e with the dictionary, or None."""
    ws = windows(e, dictionary)
    if ws is None:
        return None
    table = build_table({w[2] for w in ws})
    if table is None:
        return None
    squarings = ws[0][1] + sum(k for _, _, k, _ in table)
    products = len(ws) - 1 + sum(y is not None for *_, y in table)
    return products + SQUARE_COST * squarings, table, ws


def slots(e, dictionary):
    """The chain as steps (dst, src, squarings, factor) over slots (0 holds a, the last the accumulator)."""
    _, table, ws = plan(e, dictionary)
    slot = {1: 0}
    steps = []
    for d, x, k, y in table:
        slot[d] = len(slot)
        steps.append((slot[d], slot[x], k, None if y is None else slot[y]))
    acc, at = len(slot), ws[0][1]
    src = slot[ws[0][2]]
    for _, j, v in ws[1:]:
        steps.append((acc, src, at - j, slot[v]))
        src, at = acc, j
    if at:
        steps.append((acc, src, at, None))
    # exponents along the chain: the result must be e
    val = [1] + [None] * acc
    for dst, s, k, f in steps:
        val[dst] = (val[s] << k) + (0 if f is None else val[f])
    assert val[steps[-1][0]] == e
    return steps, acc + 1


def search(e, iterations, seed):
    rnd = random.Random(seed)
    nb = e.bit_length()
    candidates = sorted({(e >> j) & ((1 << w) - 1) for j in range(nb) for w in range(1, 13)
                         if j + w <= nb and (e >> j) & 1 and (e >> (j + w - 1)) & 1})
    cur = best = (plan(e, set(range(1, 32, 2)))[0], set(range(1, 32, 2)))
    for it in range(iterations):
        temp = 2.0 * (1 - it / iterations) + 0.01
        d = set(cur[1])
        move = rnd.random()
        if move < 0.45:
            d.add(rnd.choice(candidates))
        elif move < 0.8:
            d.discard(rnd.choice(sorted(d)))
        else:
            d.discard(rnd.choice(sorted(d)))
            d.add(rnd.choice(candidates))
        d.add(1)
        r = plan(e, d)
        if r is None:
            continue
        if r[0] <= cur[0] or rnd.random() < math.exp((cur[0] - r[0]) / temp):
            cur = (r[0], {w[2] for w in r[2]})
            if cur[0] < best[0]:
                best = cur
    return best


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--search":
        seed, iterations = int(sys.argv[2]), int(sys.argv[3])
        for name, text, e, _ in CHAINS:
            cost, d = search(e, iterations, seed)
            print(name, "%.2f" % cost, sorted(d))
        return
    print("// Generated by tools/gen_sqrt_chain.py; do not edit.")
    for name, text, e, dictionary in CHAINS:
        steps, n = slots(e, dictionary)
        squarings = sum(s[2] for s in steps)
        products = sum(s[3] is not None for s in steps)
        print("// a^(%s): %d squarings and %d products, %d slots." % (text, squarings, products, n))
        print("constexpr int %sSlots = %d;" % (name, n))
        print("constexpr FpChainStep %s[] = {" % name)
        for dst, src, k, f in steps:
            print("    {%d, %d, %d, %s}," % (dst, src, k, "kNoFactor" if f is None else f))
        print("};")


if __name__ == "__main__":
    main()
