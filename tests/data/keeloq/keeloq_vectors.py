#!/usr/bin/env python3
"""KeeLoq key-generation vectors for the encoder tests.

The cipher here is written from the published description of KeeLoq and
shares nothing with the emulator's C++: a 32-bit block, a 64-bit key, 528
rounds; each encryption round feeds bit 0, bit 16, key bit (round mod 64) and
the non-linear function 0x3A5C742E of state bits 31, 26, 20, 9, 1 (that order,
most significant index bit first) into bit 31 as the state moves right.
Decryption runs the rounds back. Before anything is written the cipher must
give the widely published vector (key 0x5CEC6701B79FD949, plaintext
0xF741E2DB -> ciphertext 0xE44F4CDF).

Key generation, as published for the encoders' production programming:
  normal learning:  low 32 bits  = decrypt(0x20000000 | SN, MK)
                    high 32 bits = decrypt(0x60000000 | SN, MK)
  secure learning, 32-bit seed:
                    high 32 bits = decrypt(SN, MK), low 32 bits = decrypt(seed, MK)
  secure learning, 48-bit seed (HCS360, HCS361):
                    high 32 bits = decrypt((SN bits 16-27) << 16 | seed bits 32-47, MK)
                    low 32 bits  = decrypt(seed bits 0-31, MK)
  secure learning, 60-bit seed (HCS362):
                    high 32 bits = decrypt(seed bits 32-59, MK)
                    low 32 bits  = decrypt(seed bits 0-31, MK)
with SN the 28-bit serial number and the seed's low 32 bits. Before anything
is written the learning schemes must give the published worked keys too.

  keeloq_vectors.py            writes keeloq_vectors.txt beside this script
  keeloq_vectors.py --check F  exits 1 when F differs from what it would write
"""

import os
import sys
import tempfile

NLF = 0x3A5C742E
MASK32 = 0xFFFFFFFF
MASK28 = 0x0FFFFFFF


def _bit(value, n):
    return (value >> n) & 1


def encrypt(plain, key):
    state = plain
    for r in range(528):
        index = (_bit(state, 31) << 4 | _bit(state, 26) << 3 | _bit(state, 20) << 2 | _bit(state, 9) << 1
                 | _bit(state, 1))
        fed = _bit(state, 0) ^ _bit(state, 16) ^ _bit(NLF, index) ^ _bit(key, r % 64)
        state = (state >> 1) | (fed << 31)
    return state


def decrypt(cipher, key):
    state = cipher
    for r in range(528):
        index = (_bit(state, 30) << 4 | _bit(state, 25) << 3 | _bit(state, 19) << 2 | _bit(state, 8) << 1
                 | _bit(state, 0))
        fed = _bit(state, 31) ^ _bit(state, 15) ^ _bit(NLF, index) ^ _bit(key, (15 - r) % 64)
        state = ((state << 1) & MASK32) | fed
    return state


def normal_learning(serial, manufacturer_key):
    serial &= MASK28
    low = decrypt(0x20000000 | serial, manufacturer_key)
    high = decrypt(0x60000000 | serial, manufacturer_key)
    return high << 32 | low


def secure_learning(serial, seed, manufacturer_key):
    high = decrypt(serial & MASK28, manufacturer_key)
    low = decrypt(seed & MASK32, manufacturer_key)
    return high << 32 | low


def secure_learning_48(serial, seed, manufacturer_key):
    high = decrypt(((serial >> 16) & 0x0FFF) << 16 | ((seed >> 32) & 0xFFFF), manufacturer_key)
    low = decrypt(seed & MASK32, manufacturer_key)
    return high << 32 | low


def secure_learning_60(seed, manufacturer_key):
    high = decrypt((seed >> 32) & MASK28, manufacturer_key)
    low = decrypt(seed & MASK32, manufacturer_key)
    return high << 32 | low


PUBLISHED = (0x5CEC6701B79FD949, 0xF741E2DB, 0xE44F4CDF)

# The published worked keys of the learning schemes (manufacturer's key
# 5CEC6701B79FD949): each scheme's function, its arguments and the key.
PUBLISHED_KEYS = [
    ("normal", lambda mk: normal_learning(0x00ABCDEF, mk), 0x28F3E8030F406A64),
    ("secure, 32-bit seed", lambda mk: secure_learning(0x00ABCDEF, 0x0BADCAFE, mk), 0xB1AE6C182B0A6D07),
    ("secure, 48-bit seed", lambda mk: secure_learning_48(0x00ABCDEF, 0x13570BADCAFE, mk), 0xD32E16982B0A6D07),
    ("secure, 60-bit seed", lambda mk: secure_learning_60(0x0123456789ABCDE, mk), 0x1220D1EEB81362A8),
]

# More cipher rows, for the emulator's cipher alone (this script made them).
CIPHER_ROWS = [
    PUBLISHED,
    (0x0123456789ABCDEF, 0x89ABCDEF, None),
    (0xFEDCBA9876543210, 0x00000001, None),
    (0x8000000000000001, 0x80000000, None),
]


def series(first, increment, count):
    return [(first + k * increment) & MASK32 for k in range(count)]


# What the tests program: manufacturer's key, the serial numbers of the parts
# (28 bits, as the encoder keeps them), and the seeds.
CASES = [
    # the HCS301 road test: a .ser counting across both S/N words, two
    # fixed seeds for secure learning
    (0x0123456789ABCDEF, series(0x0000FFFE, 0x00008001, 4), [0x9ABCDEF0, 0x13572468]),
    # the serial-number road test (words 8 and 9 of its file are the seed)
    (0x7856341287654321, [0x0ABC12FE, 0x0ABC13FF, 0x0ABC1500], [0xBCBC9A9A]),
    # KivWinComLine against kivemu, and the last serial number of 28 bits
    (0x5CEC6701B79FD949, series(0x00ABCDEF, 0x00000101, 3) + [0x0FFFFFFF], [0x0BADCAFE]),
]

# Secure learning from 48- and 60-bit seeds: manufacturer's key, serial
# numbers, seeds. A 60-bit seed's key does not depend on the serial number.
CASES_48 = [
    # the road test on HCS360/HCS361: S/N bits 16-27 change along the series
    (0x0123456789ABCDEF, series(0x0000FFFE, 0x00008001, 4), [0x24689ABCDEF0]),
    # KivWinComLine against kivemu: the published worked seed
    (0x5CEC6701B79FD949, series(0x00ABCDEF, 0x00000101, 3), [0x13570BADCAFE]),
]
CASES_60 = [
    (0x0123456789ABCDEF, [0x0FEDCBA9ABCDEF0]),
    (0x5CEC6701B79FD949, [0x0123456789ABCDE]),
]


def render():
    lines = [
        "# KeeLoq vectors made by keeloq_vectors.py from its own cipher; do not edit.",
        "# Hexadecimal, most significant digit first; an encoder holds a key's",
        "# least significant byte first (key word 0 = bits 0..15).",
        "# cipher KEY PLAINTEXT CIPHERTEXT",
    ]
    for key, plain, _ in CIPHER_ROWS:
        lines.append("cipher %016X %08X %08X" % (key, plain, encrypt(plain, key)))
    lines.append("# normal MANUFACTURER-KEY SERIAL-NUMBER(28 bits) DEVICE-KEY")
    for mk, serials, _ in CASES:
        for sn in serials:
            lines.append("normal %016X %08X %016X" % (mk, sn & MASK28, normal_learning(sn, mk)))
    lines.append("# secure MANUFACTURER-KEY SERIAL-NUMBER(28 bits) SEED DEVICE-KEY")
    for mk, serials, seeds in CASES:
        for seed in seeds:
            for sn in serials:
                lines.append("secure %016X %08X %08X %016X" % (mk, sn & MASK28, seed, secure_learning(sn, seed, mk)))
    lines.append("# secure48 MANUFACTURER-KEY SERIAL-NUMBER(28 bits) SEED(48 bits) DEVICE-KEY")
    for mk, serials, seeds in CASES_48:
        for seed in seeds:
            for sn in serials:
                lines.append("secure48 %016X %08X %012X %016X" % (mk, sn & MASK28, seed,
                                                                 secure_learning_48(sn, seed, mk)))
    lines.append("# secure60 MANUFACTURER-KEY SEED(60 bits) DEVICE-KEY")
    for mk, seeds in CASES_60:
        for seed in seeds:
            lines.append("secure60 %016X %015X %016X" % (mk, seed, secure_learning_60(seed, mk)))
    return "\n".join(lines) + "\n"


def self_check():
    key, plain, cipher = PUBLISHED
    if encrypt(plain, key) != cipher or decrypt(cipher, key) != plain:
        sys.exit("keeloq_vectors.py: the cipher does not give the published vector")
    for scheme, make, published in PUBLISHED_KEYS:
        if make(key) != published:
            sys.exit("keeloq_vectors.py: %s learning does not give the published key %016X" % (scheme, published))


def write_owner_only(path, text):
    # The file holds manufacturer's keys: created readable by its owner only,
    # and whole or not at all.
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".keeloq_vectors.")
    try:
        with os.fdopen(fd, "w") as out:
            out.write(text)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def main(argv):
    self_check()
    text = render()
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2]) as f:
            if f.read() != text:
                sys.exit("keeloq_vectors.py: %s is not what the cipher gives; run keeloq_vectors.py" % argv[2])
        return 0
    if len(argv) != 1:
        sys.exit("usage: keeloq_vectors.py [--check FILE]")
    write_owner_only(os.path.join(os.path.dirname(os.path.abspath(__file__)), "keeloq_vectors.txt"), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
