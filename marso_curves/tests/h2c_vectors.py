#!/usr/bin/env python3
"""Independent reference for hash to curve on Moravi and Sorna (expand_message_xmd with
BLAKE2b-512, simplified SWU on the 3-isogenous curve, affine addition, isogeny), written with
Python integers and hashlib only. Prints the golden vectors included by hashtocurve_test.cpp:

    python3 marso_curves/tests/h2c_vectors.py > marso_curves/tests/h2c_vectors.inc
"""
import hashlib

P = 0x40000000000000000000000000000000224698fc094cf91b992d30ed00000001
Q = 0x40000000000000000000000000000000224698fc0994a8dd8c46eb2100000001

ISO = {
    "moravi": dict(field="Fp", A=0x18354a2eb0ea8c9c49be2d7258370742b74134581a27a59f92bb4b0b657a014b,
                   theta=0x0f7bdb65814179b44647aef782d5cdc851f64fc4dc888857ca330bcc09ac318e,
                   k=[0x0e38e38e38e38e38e38e38e38e38e38e4081775473d8375b775f6034aaaaaaab,
                      0x3509afd51872d88e267c7ffa51cf412a0f93b82ee4b994958cf863b02814fb76,
                      0x17329b9ec525375398c7d7ac3d98fd13380af066cfeb6d690eb64faef37ea4f7,
                      0x1c71c71c71c71c71c71c71c71c71c71c8102eea8e7b06eb6eebec06955555580,
                      0x1d572e7ddc099cff5a607fcce0494a799c434ac1c96b6980c47f2ab668bcd71f,
                      0x325669becaecd5d11d13bf2a7f22b105b4abf9fb9a1fc81c2aa3af1eae5b6604,
                      0x1a12f684bda12f684bda12f684bda12f7642b01ad461bad25ad985b5e38e38e4,
                      0x1a84d7ea8c396c47133e3ffd28e7a09507c9dc17725cca4ac67c31d8140a7dbb,
                      0x3fb98ff0d2ddcadd303216cce1db9ff11765e924f745937802e2be87d225b234,
                      0x025ed097b425ed097b425ed097b425ed0ac03e8e134eb3e493e53ab371c71c4f,
                      0x0c02c5bcca0e6b7f0790bfb3506defb65941a3a4a97aa1b35a28279b1d1b42ae,
                      0x17033d3c60c68173573b3d7f7d681310d976bbfabbc5661d4d90ab820b12320a,
                      0x40000000000000000000000000000000224698fc094cf91b992d30ecfffffde5]),
    "sorna": dict(field="Fq", A=0x267f9b2ee592271a81639c4d96f787739673928c7d01b212c515ad7242eaa6b1,
                  theta=0x2b3483a1ee9a382f53c3808d9e2f235738578ccadf03ac27632cae9872df1b5d,
                  k=[0x38e38e38e38e38e38e38e38e38e38e390205dd51cfa0961a43cd42c800000001,
                     0x1d935247b4473d17acecf10f5f7c09a2216b8861ec72bd5d8b95c6aaf703bcc5,
                     0x18760c7f7a9ad20ded7ee4a9cdf78f8fd59d03d23b39cb11aeac67bbeb586a3d,
                     0x31c71c71c71c71c71c71c71c71c71c71e1c521a795ac8356fb539a6f0000002b,
                     0x0a2de485568125d51454798a5b5c56b2a3ad678129b604d3b7284f7eaf21a2e9,
                     0x14735171ee5427780c621de8b91c242a30cd6d53df49d235f169c187d2533465,
                     0x12f684bda12f684bda12f684bda12f685601f4709a8adcb36bef1642aaaaaaab,
                     0x2ec9a923da239e8bd6767887afbe04d121d910aefb03b31d8bee58e5fb81de63,
                     0x19b0d87e16e2578866d1466e9de10e6497a3ca5c24e9ea634986913ab4443034,
                     0x1ed097b425ed097b425ed097b425ed098bc32d36fb21a6a38f64842c55555533,
                     0x2f44d6c801c1b8bf9e7eb64f890a820c06a767bfc35b5bac58dfecce86b2745e,
                     0x3d59f455cafc7668252659ba2b546c7e926847fb9ddd76a1d43d449776f99d2f,
                     0x40000000000000000000000000000000224698fc0994a8dd8c46eb20fffffde5]),
}



def is_square(x, m):
    return x % m == 0 or pow(x, (m - 1) // 2, m) == 1


def sqrt_mod(a, m):
    a %= m
    if a == 0:
        return 0
    s, t = 0, m - 1
    while t % 2 == 0:
        s, t = s + 1, t // 2
    c = pow(5, t, m)
    x, b = pow(a, (t + 1) // 2, m), pow(a, t, m)
    while b != 1:
        i, b2 = 0, b
        while b2 != 1:
            b2, i = b2 * b2 % m, i + 1
        g = pow(c, 1 << (s - i - 1), m)
        x, c, b, s = x * g % m, g * g % m, b * g * g % m, i
    assert x * x % m == a
    return x


def expand_message_xmd(msg, dst, n):
    dst_prime = dst + bytes([len(dst)])
    b0 = hashlib.blake2b(bytes(128) + msg + n.to_bytes(2, "big") + b"\x00" + dst_prime).digest()
    out, prev = b"", bytes(64)
    for i in range(1, (n + 63) // 64 + 1):
        prev = hashlib.blake2b(bytes(x ^ y for x, y in zip(b0, prev)) + bytes([i]) + dst_prime).digest()
        out += prev
    return out[:n]


def sswu(u, m, A, B, Z):
    tv = (Z * Z * pow(u, 4, m) + Z * u * u) % m
    if tv == 0:
        x1 = B * pow(Z * A, -1, m) % m
    else:
        x1 = (-B) * pow(A, -1, m) * (1 + pow(tv, -1, m)) % m
    gx1 = (x1 ** 3 + A * x1 + B) % m
    if is_square(gx1, m):
        x, y = x1, sqrt_mod(gx1, m)
    else:
        x = Z * u * u * x1 % m
        y = sqrt_mod(x ** 3 + A * x + B, m)
    if u % 2 != y % 2:
        y = (-y) % m
    return (x, y)


def add(p1, p2, m, A):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    (x1, y1), (x2, y2) = p1, p2
    if x1 == x2:
        if (y1 + y2) % m == 0:
            return None
        lam = (3 * x1 * x1 + A) * pow(2 * y1, -1, m) % m
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, m) % m
    x3 = (lam * lam - x1 - x2) % m
    return (x3, (lam * (x1 - x3) - y1) % m)


def isogeny(pt, m, k):
    if pt is None:
        return None
    x, y = pt
    xn = (k[0] * x ** 3 + k[1] * x ** 2 + k[2] * x + k[3]) * pow(x * x + k[4] * x + k[5], -1, m) % m
    yn = y * (k[6] * x ** 3 + k[7] * x ** 2 + k[8] * x + k[9]) * pow(x ** 3 + k[10] * x * x + k[11] * x + k[12], -1, m) % m
    assert (yn * yn - xn ** 3 - 5) % m == 0
    return (xn, yn)


def hash_to_curve(curve, prefix, msg):
    m = P if curve == "moravi" else Q
    iso = ISO[curve]
    dst = prefix + b"-" + curve.encode() + b"_XMD:BLAKE2b_SSWU_RO_"
    assert len(dst) < 256
    uniform = expand_message_xmd(msg, dst, 128)
    u0 = int.from_bytes(uniform[:64], "big") % m
    u1 = int.from_bytes(uniform[64:], "big") % m
    A, B, Z = iso["A"], 1265, (-13) % m
    q = add(sswu(u0, m, A, B, Z), sswu(u1, m, A, B, Z), m, A)
    return isogeny(q, m, iso["k"])


def encode(pt):
    if pt is None:
        return bytes(32)
    x, y = pt
    b = bytearray(x.to_bytes(32, "little"))
    b[31] |= (y & 1) << 7
    return bytes(b)


CASES = [
    (b"", b""),
    (b"brelm:test", b""),
    (b"brelm:test", b"abc"),
    (b"brelm:test", b"abcdef0123456789"),
    (b"vird2:commitment-generators", bytes(range(256))),
    (b"brelm-pool-bases", b"a" * 200),
    (b"p" * 100, b"\x00\x01\x02"),
]

print("// Generated by marso_curves/tests/h2c_vectors.py; do not edit by hand.")
for curve in ("moravi", "sorna"):
    cases = CASES + [(b"L" * (227 if curve == "moravi" else 228), b"edge of the prefix length")]
    for prefix, msg in cases:
        enc = encode(hash_to_curve(curve, prefix, msg))
        print('{"%s", "%s", "%s", "%s"},' % (curve, prefix.hex(), msg.hex(), enc.hex()))
