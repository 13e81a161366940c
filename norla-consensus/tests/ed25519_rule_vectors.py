#!/usr/bin/env python3
"""Edge-case vectors for the Ed25519 verification rule (JoinSplit signatures).

Standard library only. Prints the C++ table rows used by primitives_ed25519_rule_test.cpp:
    python3 norla-consensus/tests/ed25519_rule_vectors.py
Each row says whether the cofactorless equation [S]B = R + [k]A (with R compared as bytes) and the
cofactored one [8S]B = [8]R + [8k]A hold, so the table shows which rule a verifier follows.
"""
import hashlib

p = 2**255 - 19
l = 2**252 + 27742317777372353535851937790883648493
d = (-121665 * pow(121666, p - 2, p)) % p
I = pow(2, (p - 1) // 4, p)


def add(P, Q):
    (x1, y1), (x2, y2) = P, Q
    t = d * x1 * x2 * y1 * y2 % p
    return ((x1 * y2 + x2 * y1) * pow(1 + t, p - 2, p) % p, (y1 * y2 + x1 * x2) * pow(1 - t, p - 2, p) % p)


def mul(n, P):
    R = (0, 1)
    while n:
        if n & 1:
            R = add(R, P)
        P = add(P, P)
        n >>= 1
    return R


def enc(P):
    x, y = P
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def dec(b):
    """Permissive decoding: y is taken mod p; a zero x with the sign bit set is kept as x = 0."""
    v = int.from_bytes(b, "little")
    y = (v & ((1 << 255) - 1)) % p
    sign = v >> 255
    u, w = (y * y - 1) % p, (d * y * y + 1) % p
    x2 = u * pow(w, p - 2, p) % p
    x = pow(x2, (p + 3) // 8, p)
    if (x * x - x2) % p:
        x = x * I % p
    if (x * x - x2) % p:
        return None
    if x & 1 != sign:
        x = (p - x) % p
    return (x, y)


By = 4 * pow(5, p - 2, p) % p
B = dec(By.to_bytes(32, "little"))
O = (0, 1)
# A point of order 8.
T8 = dec(bytes.fromhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"))
assert mul(8, T8) == O and mul(4, T8) != O


def k_of(R_bytes, A_bytes, msg):
    return int.from_bytes(hashlib.sha512(R_bytes + A_bytes + msg).digest(), "little") % l


def check(A_bytes, R_bytes, S, msg):
    A, R = dec(A_bytes), dec(R_bytes)
    if A is None or R is None or S >= l:
        return False, False
    k = k_of(R_bytes, A_bytes, msg)
    lhs = mul(S, B)
    kA = mul(k, A)
    # Cofactorless: R, given as bytes, must equal the encoding of [S]B - [k]A.
    cofactorless = enc(add(lhs, ((p - kA[0]) % p, kA[1]))) == R_bytes
    cofactored = mul(8, lhs) == add(mul(8, R), mul(8, kA))
    return cofactorless, cofactored


rows = []


def row(name, A_bytes, R_bytes, S, msg):
    cl, cf = check(A_bytes, R_bytes, S, msg)
    rows.append((name, A_bytes.hex(), R_bytes.hex() + S.to_bytes(32, "little").hex(), msg.hex(), cl, cf))


ident = enc(O)
msg = b"brelm joinsplit"
a = int.from_bytes(hashlib.sha512(b"edge key").digest(), "little") % l
r = int.from_bytes(hashlib.sha512(b"edge nonce").digest(), "little") % l
A = enc(mul(a, B))

row("identity key, identity R, S = 0", ident, ident, 0, msg)
row("non-canonical identity key y = p + 1", (p + 1).to_bytes(32, "little"), ident, 0, msg)
row("identity key, R = rB, S = r", ident, enc(mul(r, B)), r, msg)
k = k_of(ident, A, msg)
row("prime-order key, identity R", A, ident, k * a % l, msg)
row("prime-order key, S = s + l", A, ident, k * a % l + l, msg)
row("identity key, non-canonical identity R", ident, (p + 1).to_bytes(32, "little"), 0, msg)

# Mixed-order A = aB + T8: pick a message whose k is not a multiple of 8, so kT8 != O.
Am = enc(add(mul(a, B), T8))
Rr = enc(mul(r, B))
n = 0
while k_of(Rr, Am, msg + bytes([n])) % 8 == 0:
    n += 1
mm = msg + bytes([n])
row("mixed-order key", Am, Rr, (r + k_of(Rr, Am, mm) * a) % l, mm)

# Mixed-order R = rB + T8 with a prime-order key.
Rm = enc(add(mul(r, B), T8))
row("mixed-order R", A, Rm, (r + k_of(Rm, A, msg) * a) % l, msg)

# A valid signature as the control row.
row("ordinary signature", A, Rr, (r + k_of(Rr, A, msg) * a) % l, msg)

for name, A_hex, sig_hex, msg_hex, cl, cf in rows:
    print('    {"%s", "%s",\n     "%s",\n     "%s", %s, %s},' % (name, A_hex, sig_hex, msg_hex, str(cl).lower(), str(cf).lower()))
