#!/usr/bin/env python3
"""Generates include/bls12_381/detail/fp_adx.inc: MULX/ADX kernels for sums of n Montgomery products in
GF(p) and the plain product (gen_mul), the Montgomery square (also without its final subtraction, and n
such squares in a row), the plain 6 x 6 -> 12 limb product, the Montgomery reduction of 12 limbs below
p * 2^384 and the Fp2 product (one block per coefficient). Interleaved form: for each limb j of the
first operands, add a_i[j] * b_i for every pair (two carry chains, CF for low halves, OF for high
halves), then one Montgomery step. p < 2^381 keeps every intermediate within seven limbs.
Run: python3 bls12_381/tools/gen_fp_adx.py > bls12_381/include/bls12_381/detail/fp_adx.inc"""

T = ["r8", "r9", "r10", "r11", "r12", "r13", "r14"]

def mul_add_row(operand, t, zero_top=False):
    """rdx times the six limbs operand(0..5) added into the window t: low halves on CF, high halves on OF.
    zero_top: t[6] still holds the last step's cleared limb, which the flag-clearing xor zeroes (a zero
    idiom, where a move of zero inside the step takes an ALU operation)."""
    out = []
    e = out.append
    if zero_top:
        e("xorl %%%%%sd, %%%%%sd" % (t[6], t[6]))
    else:
        e("xor %%eax, %%eax")
    for m in range(6):
        e("mulx %s, %%%%rax, %%%%rbx" % operand(m))
        e("adcx %%%%rax, %%%%%s" % t[m])
        e("adox %%%%rbx, %%%%%s" % t[m + 1])
    e("adc $0, %%%%%s" % t[6])
    return out

def product_rows(n, j, t, zero_top=False):
    """Adds limb j of each of the n first operands times its second operand into the window t (zero_top:
    see mul_add_row, for the first of them)."""
    out = []
    e = out.append
    for i in range(n):
        e("movq %d(%%%%rsi), %%%%rdx" % (48 * i + 8 * j))
        out += mul_add_row(lambda m: "%d(%%%%rdi)" % (48 * i + 8 * m), t, zero_top and i == 0)
    return out

def first_product_row(t):
    """rdx times the six limbs at rdi written into the empty window t: the low limb and each high half
    straight from MULX, the low halves added by one carry chain (no clearing, no additions into zeros)."""
    out = []
    e = out.append
    e("mulx 0(%%%%rdi), %%%%%s, %%%%%s" % (t[0], t[1]))
    for m in range(1, 6):
        e("mulx %d(%%%%rdi), %%%%rax, %%%%%s" % (8 * m, t[m + 1]))
        e("%s %%%%rax, %%%%%s" % ("addq" if m == 1 else "adcq", t[m]))
    e("adcq $0, %%%%%s" % t[6])
    return out

def montgomery_step(t, zero_cleared=True):
    """One Montgomery step over the seven-limb window t: t[0] times inv gives the multiple of p whose
    addition clears t[0], the sum carried up to t[6]."""
    out = []
    e = out.append
    e("movq %%%%%s, %%%%rdx" % t[0])
    e("imulq %[inv], %%rdx")
    out += step_row(t, zero_cleared)
    return out

def paired_multipliers(t, hi_reg):
    """Both multipliers of steps i and i + 1 from the window t before step i: m = (t[0] + 2^64 t[1]) inv
    mod 2^128, with inv = -p^-1 mod 2^128, into rdx (low half, the multiplier of step i) and hi_reg (high
    half, that of step i + 1). The high half equals the multiplier step i + 1 would form from the limb
    step i leaves, so the results do not change, but step i + 1 no longer waits on step i's products."""
    out = []
    e = out.append
    e("movq %%%%%s, %%%%rdx" % t[0])
    e("mulxq %%[inv], %%%%rdx, %%%%%s" % hi_reg)
    e("movq %%%%%s, %%%%rax" % t[0])
    e("imulq %[inv1], %%rax")
    e("addq %%%%rax, %%%%%s" % hi_reg)
    e("movq %%%%%s, %%%%rax" % t[1])
    e("imulq %[inv], %%rax")
    e("addq %%%%rax, %%%%%s" % hi_reg)
    return out

def step_row(t, zero_cleared=True):
    """rdx = m times p added into the window t, whose low limb it clears. That limb's carry out is
    t[0] != 0 (t[0] + lo(m p0) = 0 mod 2^64), taken by adding all-ones to t[0] before the products
    are ready, so the carry chain into t[1] does not wait on lo(m p0). t[0] is left zero (unless
    zero_cleared is false: then the next row zeroes it, or it is not read again): it becomes the top
    limb of the next window. A second interleaved chain on OF takes the high halves."""
    out = []
    e = out.append
    e("xor %%eax, %%eax")
    e("movq $-1, %%rax")
    e("adcx %%%%rax, %%%%%s" % t[0])
    if zero_cleared:
        e("movl $0, %%%%%sd" % t[0])
    e("mulx %[p0], %%rax, %%rbx")
    e("adox %%%%rbx, %%%%%s" % t[1])
    for m in range(1, 6):
        e("mulx %%[p%d], %%%%rax, %%%%rbx" % m)
        e("adcx %%%%rax, %%%%%s" % t[m])
        e("adox %%%%rbx, %%%%%s" % t[m + 1])
    e("adc $0, %%%%%s" % t[6])
    return out

def conditional_subtract(res, s):
    """res less p into the registers s, or res itself where the subtraction borrows (cmov, no branch)."""
    out = []
    e = out.append
    for k in range(6):
        e("movq %%%%%s, %%%%%s" % (res[k], s[k]))
    e("subq %%[p0], %%%%%s" % s[0])
    for k in range(1, 6):
        e("sbbq %%[p%d], %%%%%s" % (k, s[k]))
    for k in range(6):
        e("cmovc %%%%%s, %%%%%s" % (res[k], s[k]))
    return out

def final_subtract():
    """The result in T[(6 + k) % 7], k = 0..5, less p where that does not borrow, stored at rcx; uses the
    free registers rax, rbx, rdx, rsi, rdi and T[5]. `unreduced` finds it by its first subtraction."""
    out = []
    e = out.append
    res = [T[(6 + k) % 7] for k in range(6)]
    s = ["rax", "rbx", "rdx", "rsi", "rdi", T[5]]
    out += conditional_subtract(res, s)
    for k in range(6):
        e("movq %%%%%s, %d(%%%%rcx)" % (s[k], 8 * k))
    return out

def final_subtract_regs():
    """The result in T[(6 + k) % 7] less p where that does not borrow, left in rax, rbx, rdx, rcx, rsi and
    rdi (limbs 0..5) for the caller: the compiler stores it straight into its destination, where a store
    into a temporary was copied on by 16-byte loads that cannot forward from the 8-byte stores."""
    out = []
    e = out.append
    res = [T[(6 + k) % 7] for k in range(6)]
    s = ["rax", "rbx", "rdx", "rcx", "rsi", "rdi"]
    out += conditional_subtract(res, s)
    return out

def gen_mul(to_regs=False):
    """The product: b's own Montgomery step first, b' = (b + B p) / 2^64 with B = b0 inv (b' <= p for b
    below 2p), then a0 b' in place of the first row and step. a0 b' = (a0 b + (a0 B) p) / 2^64 is a
    Montgomery step (before the division the low limb b0 + lo(B p0) is 0), so the result is the same
    element; the multiple (a0 B) p has a multiplier below 2^128 instead of 2^64,
    which leaves the window below 2^64 (3p + 1) after row 1 and the result below 1.5p + 1 for inputs
    below 2p. b' depends on b alone: in a chain of products (b fixed, a the last result) its step runs
    while the last product's final subtraction is still waiting on its borrow, and a0 reaches the
    second step's multiplier through one MULX instead of an IMUL, a MULX and three additions. The
    window after a0 b' is T0, T6, T1 .. T5 (limbs 0..6)."""
    out = []
    e = out.append
    for k in range(6):
        e("movq %d(%%%%rdi), %%%%%s" % (8 * k, T[k]))
    e("movl $0, %%%%%sd" % T[6])
    e("movq %%%%%s, %%%%rdx" % T[0])
    e("imulq %[inv], %%rdx")
    out += step_row(T, False)
    # b' in T1..T6; a0 b' written into the window, each limb of b' read once before its register takes
    # a high half.
    e("movq 0(%%rsi), %%rdx")
    e("mulx %%%%%s, %%%%%s, %%%%rbx" % (T[1], T[0]))
    e("mulx %%%%%s, %%%%rax, %%%%%s" % (T[2], T[1]))
    e("addq %%rax, %%rbx")
    for k in range(2, 6):
        e("mulx %%%%%s, %%%%rax, %%%%%s" % (T[k + 1], T[k]))
        e("adcq %%%%rax, %%%%%s" % T[k - 1])
    e("adcq $0, %%%%%s" % T[5])
    e("movq %%%%rbx, %%%%%s" % T[6])
    w = [T[0], T[6], T[1], T[2], T[3], T[4], T[5]]
    for j in range(1, 6):
        t = [w[(j - 1 + k) % 7] for k in range(7)]
        # row 1 adds into a full seven-limb window (a0 b' has seven limbs); later rows zero the limb the
        # step before cleared.
        out += product_rows(1, j, t, j != 1)
        out += montgomery_step(t, False)
    # the result, in w[(5 + k) % 7], less p where that does not borrow, left in rax, rbx, rdx, rcx, rsi
    # and rdi as final_subtract_regs leaves it
    assert to_regs
    out += conditional_subtract([w[(5 + k) % 7] for k in range(6)], ["rax", "rbx", "rdx", "rcx", "rsi", "rdi"])
    return out

def gen(n, to_regs=False):
    """Sum of n Montgomery products (n >= 2; the product is gen_mul). The first row is written into the
    window rather than added into zeroed limbs, and each later row's flag-clearing xor zeroes the limb
    the step before cleared, so no step spends an ALU operation on a move of zero."""
    assert n >= 2
    out = []
    e = out.append
    e("movq 0(%%rsi), %%rdx")
    out += first_product_row(T)
    for i in range(1, n):
        e("movq %d(%%%%rsi), %%%%rdx" % (48 * i))
        out += mul_add_row(lambda m: "%d(%%%%rdi)" % (48 * i + 8 * m), T)
    out += montgomery_step(T, False)
    for j in range(1, 6):
        t = [T[(j + k) % 7] for k in range(7)]
        out += product_rows(n, j, t, True)
        out += montgomery_step(t, False)
    # result in T[(6 + k) % 7], k = 0..5; free: T[5] (zero), rax, rbx, rdx, rsi, rdi
    out += final_subtract_regs() if to_regs else final_subtract()
    return out

def wide_rows(a, b, store):
    """Plain 6 x 6 product a * b (a(j), b(m) address the limbs) in the window T; store(k, reg) takes limb
    k as it leaves the window (k < 6). The high half is left in T[(5 + k) % 7], k = 1..6, for limbs 6..11."""
    out = []
    e = out.append
    e("movq %s, %%%%rdx" % a(0))
    e("mulx %s, %%%%%s, %%%%%s" % (b(0), T[0], T[1]))
    for m in range(1, 6):
        e("mulx %s, %%%%rax, %%%%%s" % (b(m), T[m + 1]))
        e("%s %%%%rax, %%%%%s" % ("addq" if m == 1 else "adcq", T[m]))
    e("adcq $0, %%%%%s" % T[6])
    out += store(0, T[0])
    for j in range(1, 6):
        t = [T[(j + k) % 7] for k in range(7)]
        e("movq %s, %%%%rdx" % a(j))
        e("xorl %%%%%sd, %%%%%sd" % (t[6], t[6]))
        for m in range(6):
            e("mulx %s, %%%%rax, %%%%rbx" % b(m))
            e("adcx %%%%rax, %%%%%s" % t[m])
            e("adox %%%%rbx, %%%%%s" % t[m + 1])
        e("adcq $0, %%%%%s" % t[6])
        out += store(j, t[0])
    return out

WIDE_HIGH = [T[(5 + k) % 7] for k in range(1, 7)]

def gen_mul_wide():
    """Plain 6x6 product into 12 limbs at rcx; each finished low limb leaves the register window."""
    out = wide_rows(lambda j: "%d(%%%%rsi)" % (8 * j), lambda m: "%d(%%%%rdi)" % (8 * m),
                    lambda k, r: ["movq %%%%%s, %d(%%%%rcx)" % (r, 8 * k)])
    out += ["movq %%%%%s, %d(%%%%rcx)" % (WIDE_HIGH[k], 48 + 8 * k) for k in range(6)]
    return out

def gen_sop_wide(n):
    """Sum of n plain 6 x 6 products over contiguous arrays at rsi and rdi into 12 limbs at rcx (no
    reduction), for operands below 2p and n <= 3: after row j the sum is below 6p * 2^(64 j + 64) <
    2^(64 j + 448), so the seven-limb window above the finished limbs holds it, and the total stays
    below 12 p^2 < 2^768."""
    out = []
    e = out.append
    for r in T:
        e("xor %%%%%s, %%%%%s" % (r, r))
    for j in range(6):
        t = [T[(j + k) % 7] for k in range(7)]
        out += product_rows(n, j, t)
        e("movq %%%%%s, %d(%%%%rcx)" % (t[0], 8 * j))
        if j < 5:
            e("xor %%%%%s, %%%%%s" % (t[0], t[0]))
    for k in range(6):
        e("movq %%%%%s, %d(%%%%rcx)" % (T[(6 + k) % 7], 8 * (6 + k)))
    return out

# Scratch of the Fp2 product (limb offsets in bytes): a0 b0, a1 b1, a0 + a1, b0 + b1, the high half of the
# coefficient being reduced and the low half of (a0 + a1)(b0 + b1).
FP2_V0, FP2_V1, FP2_SA, FP2_SB, FP2_HIGH, FP2_M = 0, 96, 192, 240, 288, 336
# The registers that take a coefficient's low half beside the high half of the last product in WIDE_HIGH.
FP2_LOW = [T[5], "rax", "rbx", "rdx", "rsi", "rdi"]

def fp2_reduce(low, high):
    """Moves the low half of a coefficient from the registers low into T[0..5] (its high half is already at
    high(k)) and reduces it into 6 limbs at rcx."""
    out = ["movq %%%%%s, %%%%%s" % (low[k], T[k]) for k in range(6)]  # low[0] is T[5]: read first, written last
    out += redc_rows()
    out += add_high(high)
    return out

def gen_fp2_mul_c0():
    """First coefficient of the Fp2 product by Karatsuba of a = (a0, a1) at rsi and b = (b0, b1) at rdi
    (reduced coefficients): c0 = REDC(a0 b0 - a1 b1 + p * 2^383) at rcx. Leaves a0 b0, a1 b1, a0 + a1 and
    b0 + b1 in the 48 limbs of scratch at %[s] for gen_fp2_mul_c1; the two are separate blocks so that
    c0's reduction, a latency-bound chain, overlaps the third product."""
    out = []
    e = out.append
    sc = lambda off: (lambda k: "%d+%%[s]" % (off + 8 * k))
    # a0 + a1 and b0 + b1 (below 2p < 2^384: no carry out)
    for src, dst in (("rsi", sc(FP2_SA)), ("rdi", sc(FP2_SB))):
        for k in range(6):
            e("movq %d(%%%%%s), %%%%%s" % (8 * k, src, T[k]))
        e("addq 48(%%%%%s), %%%%%s" % (src, T[0]))
        for k in range(1, 6):
            e("adcq %d(%%%%%s), %%%%%s" % (48 + 8 * k, src, T[k]))
        for k in range(6):
            e("movq %%%%%s, %s" % (T[k], dst(k)))
    store = lambda dst: (lambda k, r: ["movq %%%%%s, %s" % (r, dst(k))])
    v0, v1, high = sc(FP2_V0), sc(FP2_V1), sc(FP2_HIGH)
    out += wide_rows(lambda j: "%d(%%%%rsi)" % (48 + 8 * j), lambda m: "%d(%%%%rdi)" % (48 + 8 * m), store(v1))
    for k in range(6):
        e("movq %%%%%s, %s" % (WIDE_HIGH[k], v1(6 + k)))
    out += wide_rows(lambda j: "%d(%%%%rsi)" % (8 * j), lambda m: "%d(%%%%rdi)" % (8 * m), store(v0))
    for k in range(6):
        e("movq %%%%%s, %s" % (WIDE_HIGH[k], v0(6 + k)))
    # a0 b0 - a1 b1 + p * 2^383 (modulo 2^768): p * 2^383 >= p^2 > a1 b1 keeps it positive and
    # p^2 + p * 2^383 < p * 2^384 keeps it a valid input of the reduction. The offset is 2^63 in limb 5 (btc
    # adds it and sets the carry) and p >> 1 in the high half. Low half into registers, high half in place
    # of a0 b0's, then stored.
    low = FP2_LOW
    for k in range(6):
        e("movq %s, %%%%%s" % (v0(k), low[k]))
        e("%s %s, %%%%%s" % ("subq" if k == 0 else "sbbq", v1(k), low[k]))
    for k in range(6):
        e("sbbq %s, %%%%%s" % (v1(6 + k), WIDE_HIGH[k]))
    e("btcq $63, %%%%%s" % low[5])
    for k in range(6):
        e("adcq %%[h%d], %%%%%s" % (k, WIDE_HIGH[k]))
    for k in range(6):
        e("movq %%%%%s, %s" % (WIDE_HIGH[k], high(k)))
    out += fp2_reduce(low, high)
    out += final_subtract()
    return out

def gen_fp2_mul_c1():
    """Second coefficient of the Fp2 product: c1 = REDC((a0 + a1)(b0 + b1) - a0 b0 - a1 b1) at rcx from the
    scratch gen_fp2_mul_c0 left at %[s]."""
    out = []
    e = out.append
    sc = lambda off: (lambda k: "%d+%%[s]" % (off + 8 * k))
    mlow, high = sc(FP2_M), sc(FP2_HIGH)
    out += wide_rows(sc(FP2_SA), sc(FP2_SB), lambda k, r: ["movq %%%%%s, %s" % (r, mlow(k))])
    low = FP2_LOW
    c = low + WIDE_HIGH
    for k in range(6):
        e("movq %s, %%%%%s" % (mlow(k), low[k]))
    for src in (sc(FP2_V0), sc(FP2_V1)):
        for k in range(12):
            e("%s %s, %%%%%s" % ("subq" if k == 0 else "sbbq", src(k), c[k]))
    for k in range(6):
        e("movq %%%%%s, %s" % (WIDE_HIGH[k], high(k)))
    out += fp2_reduce(low, high)
    out += final_subtract()
    return out

def gen_sqr(to_regs=False):
    """Montgomery square of 6 limbs at rsi into 6 limbs at rcx (or registers), 12 limbs of scratch at rdi. Interleaved as
    gen, with row i taking a_i times (a_i, 2 a_{i+1}, ..., 2 a_5) from limb 2i on: the 2 a_j are the
    limbs of 2a (the shifted-in bit of a_i left out of the first, it belongs to the diagonal), formed once
    into the scratch; row 0 takes them from registers. 21 word products instead of 36 and no separate
    doubling pass, whose stores and reloads of the cross products lay on the latency of a squaring chain.
    Row i reaches limb i + 6 at most and its partial sums stay below 2 (a mod 2^(64 i + 64)) a, so the
    seven-limb window of gen holds them for inputs below 2p."""
    out = []
    e = out.append
    for k in range(1, 6):
        e("movq %d(%%%%rsi), %%%%%s" % (8 * k, T[k]))
    e("movq 0(%%rsi), %%rdx")
    # The high multipliers in rcx where it only takes a result limb at the end, else in r15.
    out += sqr_body(lambda i: "%d(%%%%rsi)" % (8 * i), "rcx" if to_regs else "r15")
    out += final_subtract_regs() if to_regs else final_subtract()
    return out

def gen_sqr_n():
    """n unreduced squares in a row (n >= 1 in %[n], counted down): a at rsi, the last square at rcx,
    16 limbs of scratch at rdi. Each square starts from the previous one in registers, so the chain never
    waits on a store and its reload; the later rows read a from a copy at 72(rdi) written a whole row
    and step before they need it."""
    out = []
    e = out.append
    for k in range(1, 6):
        e("movq %d(%%%%rsi), %%%%%s" % (8 * k, T[k]))
        e("movq %%%%%s, %d(%%%%rdi)" % (T[k], 72 + 8 * k))
    e("movq 0(%%rsi), %%rdx")
    e("movq %%rdx, 72(%%rdi)")
    e("1:")
    out += sqr_body(lambda i: "%d(%%%%rdi)" % (72 + 8 * i), "r15")
    res = [T[(6 + k) % 7] for k in range(6)]
    e("decq %[n]")
    e("jz 2f")
    for k in range(5, 0, -1):  # a_k of the next square into T[k], from the top so nothing is overwritten
        e("movq %%%%%s, %%%%%s" % (res[k], T[k]))
        e("movq %%%%%s, %d(%%%%rdi)" % (T[k], 72 + 8 * k))
    e("movq %%%%%s, %%%%rdx" % res[0])
    e("movq %%rdx, 72(%%rdi)")
    e("jmp 1b")
    e("2:")
    for k in range(6):
        e("movq %%%%%s, %d(%%%%rcx)" % (res[k], 8 * k))
    return out

def sqr_body(row_src, pair_reg=None):
    """The square of a (a_0 in rdx, a_1..a_5 in T[1..5]; row_src(i) addresses a_i) up to the window
    holding the unreduced result in T[(6 + k) % 7]."""
    out = []
    e = out.append
    A = T[:6]
    for j in range(2, 6):  # a_j << 1 at 8 (j - 1), for rows 1..4
        e("leaq (%%%%%s,%%%%%s), %%%%rax" % (A[j], A[j]))
        e("movq %%%%rax, %d(%%%%rdi)" % (8 * (j - 1)))
    # Limbs 1..5 of 2a in place, from the bottom, by one add-with-carry chain (limb 1 without a_0's top
    # bit); j >= 3 also at 40 + 8 (j - 2). Not SHLD: it is slower and competes with MULX for the
    # multiplier on some cores.
    for j in range(1, 6):
        e("%s %%%%%s, %%%%%s" % ("addq" if j == 1 else "adcq", A[j], A[j]))
        if j >= 3:
            e("movq %%%%%s, %d(%%%%rdi)" % (A[j], 40 + 8 * (j - 2)))
    # Row 0 from registers, each operand in the register of the limb its low half lands in; no scratch
    # read waits on the stores above, and the row writes all seven limbs.
    e("mulx %%rdx, %%r8, %%rax")
    hi = ["rax", "rbx"]
    for j in range(1, 6):
        if j < 5:
            e("mulx %%%%%s, %%%%%s, %%%%%s" % (T[j], T[j], hi[j % 2]))
        else:
            e("mulx %%%%%s, %%%%%s, %%%%%s" % (T[5], T[5], T[6]))
        e("%s %%%%%s, %%%%%s" % ("addq" if j == 1 else "adcq", hi[(j + 1) % 2], T[j]))
    e("adcq $0, %%%%%s" % T[6])
    for i in range(6):
        t = [T[(i + k) % 7] for k in range(7)]
        if i > 0:
            e("movq %s, %%%%rdx" % row_src(i))
            e("xor %%eax, %%eax")
        for j in range(i, 6) if i > 0 else ():
            if j == i:
                src = "%%rdx"
            elif j == i + 1:
                src = "%d(%%%%rdi)" % (8 * (j - 1))
            else:
                src = "%d(%%%%rdi)" % (40 + 8 * (j - 2))
            e("mulx %s, %%%%rax, %%%%rbx" % src)
            e("adcx %%%%rax, %%%%%s" % t[j])
            e("adox %%%%rbx, %%%%%s" % t[j + 1])
        if i > 0:
            e("adc $0, %%%%%s" % t[6])
        if pair_reg is None:
            out += montgomery_step(t)
        elif i % 2 == 0:  # rows i + 1 and later never reach limb i + 1
            out += paired_multipliers(t, pair_reg)
            out += step_row(t)
        else:
            e("movq %%%%%s, %%%%rdx" % pair_reg)
            out += step_row(t)
    return out

def redc_rows():
    """The six Montgomery steps over the low half in T[0..5], leaving u < p + 1 in T[(6 + k) % 7]."""
    out = []
    e = out.append
    for i in range(6):
        t = [T[(i + k) % 7] for k in range(7)]
        e("movq %%%%%s, %%%%rdx" % t[0])
        e("imulq %[inv], %%rdx")
        if i == 0:
            e("xorl %%%%%sd, %%%%%sd" % (t[6], t[6]))
        out += step_row(t)
    return out

REDC_RES = [T[(6 + k) % 7] for k in range(6)]

def add_high(high):
    """u plus the high half high(k), k = 0..5."""
    return ["%s %s, %%%%%s" % ("addq" if k == 0 else "adcq", high(k), REDC_RES[k]) for k in range(6)]

def gen_redc(to_regs=False):
    """Montgomery reduction of 12 limbs t < p * 2^384 at rsi into 6 limbs at rcx (or registers): the low half is reduced
    on its own to u < p + 1, then u + (high half) < 2p takes one conditional subtraction."""
    out = ["movq %d(%%%%rsi), %%%%%s" % (8 * k, T[k]) for k in range(6)]
    out += redc_rows()
    out += add_high(lambda k: "%d(%%%%rsi)" % (48 + 8 * k))
    out += final_subtract_regs() if to_regs else final_subtract()
    return out

def unreduced(body):
    """Drops the final conditional subtraction: the result stays below 2p (for inputs below 2p the
    reduced value is below p + 1 + 4p^2 / 2^384 < 1.5p + 1), for chains whose end is reduced."""
    cut = next(i for i, l in enumerate(body) if l.startswith("subq %[p0]"))
    moves = body[cut - 6:cut]
    regs = [m.split(", ")[0].split()[-1] for m in moves]
    stores = [l for l in body[cut:] if l.startswith("movq") and "(%%rcx)" in l]
    return body[:cut - 6] + [st.replace(st.split()[1].rstrip(","), regs[k]) for k, st in enumerate(stores)]

print("// Generated by tools/gen_fp_adx.py; do not edit.")
# The sums of products, the product and the square return their result in registers (see
# final_subtract_regs).
for n in (2, 4, 6):
    print("#define BLS_FP_SOP%d_ASM \\" % n)
    for line in gen(n, True):
        print('  "%s\\n\\t" \\' % line)
    print("")
for name, body in (("FP_MUL", gen_mul(True)), ("FP_MULW", gen_mul_wide()), ("FP_SOPW3", gen_sop_wide(3)),
                   ("FP_SQR", gen_sqr(True)), ("FP_SQRU", unreduced(gen_sqr())), ("FP_SQRN", gen_sqr_n()),
                   ("FP_REDC", gen_redc(True)), ("FP2_MUL_C0", gen_fp2_mul_c0()),
                   ("FP2_MUL_C1", gen_fp2_mul_c1())):
    print("#define BLS_%s_ASM \\" % name)
    for line in body:
        print('  "%s\\n\\t" \\' % line)
    print("")
