#!/usr/bin/env python3
# Seals the test vector of docs/authenticated-link.md from the note's text alone, with no code of
# this project: the key, epoch, generation, station and binding of the vector's paragraph, the
# plain packet of its first block, the wire format as the note writes it (CRC-32 from zlib,
# HChaCha20 here, ChaCha20-Poly1305 from python3-cryptography), and compares the result with the
# sealed packet of the second block. Exit 0 when they agree, 1 when not, 77 when
# python3-cryptography is missing.
#   tools/auth_vector.py docs/authenticated-link.md
import re
import struct
import sys
import zlib

try:
    from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
except ImportError:
    print("auth_vector: python3-cryptography is missing")
    sys.exit(77)


def rotl(v, c):
    return ((v << c) & 0xFFFFFFFF) | (v >> (32 - c))


def quarter(x, a, b, c, d):
    x[a] = (x[a] + x[b]) & 0xFFFFFFFF; x[d] = rotl(x[d] ^ x[a], 16)
    x[c] = (x[c] + x[d]) & 0xFFFFFFFF; x[b] = rotl(x[b] ^ x[c], 12)
    x[a] = (x[a] + x[b]) & 0xFFFFFFFF; x[d] = rotl(x[d] ^ x[a], 8)
    x[c] = (x[c] + x[d]) & 0xFFFFFFFF; x[b] = rotl(x[b] ^ x[c], 7)


def hchacha20(key, nonce16):
    x = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574] + list(struct.unpack('<8I', key)) + \
        list(struct.unpack('<4I', nonce16))
    for _ in range(10):
        quarter(x, 0, 4, 8, 12); quarter(x, 1, 5, 9, 13); quarter(x, 2, 6, 10, 14); quarter(x, 3, 7, 11, 15)
        quarter(x, 0, 5, 10, 15); quarter(x, 1, 6, 11, 12); quarter(x, 2, 7, 8, 13); quarter(x, 3, 4, 9, 14)
    return struct.pack('<8I', *(x[0:4] + x[12:16]))


# HChaCha20 test vector of the XChaCha20 draft (draft-irtf-cfrg-xchacha, 2.2.1).
assert hchacha20(bytes(range(32)), bytes.fromhex('000000090000004a0000000031415927')).hex() == \
    '82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc'

note = open(sys.argv[1], encoding='utf-8').read()
vector = note[note.index('### Test vector'):]
vector = vector[:vector.index('\n### ', 4)]
number = lambda name: int(re.search(name + r'\s+(0x[0-9A-Fa-f]+|\d+)', vector, re.S).group(1), 0)
epoch, generation = number('Epoch'), number('generation')
station, binding = number('station'), number('binding')
blocks = re.findall(r'```\n(.*?)```', vector, re.S)
plain = bytes.fromhex(blocks[0].replace('\n', ''))
expected = bytes.fromhex(blocks[1].replace('\n', ''))
key = bytes.fromhex(re.search(r'"sky-high 42" gives\s+`([0-9a-f]{64})`', note).group(1))
mark = int(re.search(r'XOR (0x[0-9A-F]{8}) \(the seal', note).group(1), 16)
overhead = 44

assert zlib.crc32(plain[4:]) == struct.unpack('<I', plain[:4])[0], 'the plain packet\'s CRC'
total = len(plain) + overhead
header = bytearray(plain[4:24])
header[8:10] = struct.pack('<H', total)
ad = bytes(header) + struct.pack('<QIQQ', epoch, generation, station, binding)
nonce = struct.pack('<QI', epoch, generation) + plain[6:10] + bytes(8)
sealed = ChaCha20Poly1305(hchacha20(key, nonce[:16])).encrypt(bytes(4) + nonce[16:], plain[24:], ad)
body = ad + sealed
packet = struct.pack('<I', zlib.crc32(body) ^ mark) + body
if packet != expected:
    print('auth_vector: the note\'s sealed packet differs from the one made from its text:')
    print(packet.hex())
    sys.exit(1)
print('auth_vector: the sealed packet of the note (%d bytes) is made from its text' % len(packet))
