#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>/).

The encoding is the one of fuzz_input.hpp: a double is a tag byte (0 raw 8 bytes, 1 small
integer, 2 edge-table index, 3 dyadic fraction) and its payload; a float is a tag byte
(0 raw 4 bytes, 1 small integer, 2 float edge-table index) and its payload.
Run from anywhere: python3 tests/fuzz/make_seeds.py
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Indices into the double edge table of fuzz_input.hpp.
ZERO, NEG_ZERO, ONE, NEG_ONE, HALF, TWO = 0, 1, 2, 3, 4, 5
EPS15, EPS15_UP, EPS15_DOWN, W_EPS, BELOW_W_EPS, EPS8 = 6, 7, 8, 9, 10, 11
DENORM_MIN, MIN, MAX, NEG_MAX, E154, E_154, E300, E_300 = 12, 13, 14, 15, 16, 17, 18, 19
INF, NEG_INF, NAN, NEG_NAN, PI, HALF_PI, RADIUS, ONE_UP, ONE_DOWN = 20, 21, 22, 23, 24, 25, 26, 27, 28


def raw(x):
    return bytes([0]) + struct.pack('<d', x)


def small(n):
    return bytes([1, n & 0xff])


def edge(i):
    return bytes([2, i])


def dyadic(numerator, k):
    return bytes([3]) + struct.pack('<h', numerator) + bytes([k])


def vec(*coords):
    return b''.join(coords)


def ints(*values):
    return b''.join(small(v) for v in values)


def fsmall(n):
    return bytes([1, n & 0xff])


def fedge(i):
    return bytes([2, i])


def identity():
    return ints(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)


def kernel_seeds():
    rng = random.Random(7)
    seeds = {}
    seeds['empty'] = b''
    seeds['small_integers'] = (bytes([0]) + ints(1, 2, 3, 4) + ints(-1, -2, -3, -4) + small(3) + edge(EPS8)
                               + small(1) + raw(5838400.0) + ints(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1)
                               + identity() + edge(ZERO) + bytes([15]) + fsmall(3) + fsmall(0) + fsmall(0)
                               + fsmall(4) + fsmall(1) + fsmall(2) + fsmall(3) + fsmall(4))
    seeds['antipodes'] = bytes([1]) + vec(dyadic(3, 2), dyadic(-5, 3), small(7), dyadic(1, 40)) + b'\0' * 4
    seeds['multiple'] = bytes([2]) + vec(small(1), small(2), small(3), small(4)) + ints(0, 0, 0, 0) + raw(-3.5)
    seeds['tiny_norms'] = (bytes([3]) + vec(edge(EPS15), edge(ZERO), edge(ZERO), edge(ZERO))
                           + vec(edge(EPS15_DOWN), edge(ZERO), edge(ZERO), edge(ZERO)) + edge(EPS15_UP)
                           + edge(EPS15) + edge(DENORM_MIN) + edge(E_300))
    seeds['non_finite'] = (bytes([0]) + vec(edge(NAN), small(1), edge(INF), edge(NEG_NAN))
                           + vec(edge(NEG_INF), edge(MAX), edge(E154), edge(E_154)) + edge(NAN) + edge(INF)
                           + edge(NAN) + edge(INF) + b''.join(edge(i) for i in (INF, NAN, NEG_INF, ZERO) * 4)
                           + ints(*range(16)) + edge(ZERO) + bytes([0]) + fedge(13) + fedge(15) + fedge(12)
                           + fedge(9) + fedge(14) + fedge(0) + fedge(1) + fedge(10))
    seeds['point_at_infinity'] = (bytes([0]) + vec(small(1), edge(ZERO), edge(ZERO), edge(BELOW_W_EPS))
                                  + vec(small(0), small(3), small(4), small(0)) + edge(ONE) + edge(W_EPS)
                                  + edge(ONE_UP) + edge(RADIUS) + edge(ONE_DOWN) + edge(RADIUS))
    seeds['singular_matrix'] = (bytes([4]) + b'\0' * 8 * 2 + b'\0' * 8 + ints(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 0, 1, 0)
                                + b''.join(edge(ZERO) for _ in range(16)) + edge(ZERO) + bytes([39]))
    seeds['huge_matrix'] = (bytes([0]) + b'\0' * 4 * 2 * 2 + b'\0' * 4 * 2
                            + b''.join(edge(E300 if i % 5 == 0 else ONE) for i in range(16))
                            + b''.join(edge(E_300 if i % 5 == 0 else ZERO) for i in range(16)) + edge(EPS8) + bytes([8]))
    random_doubles = b''.join(raw(rng.uniform(-10, 10)) for _ in range(48))
    seeds['random_doubles'] = bytes([0]) + random_doubles
    seeds['random_bytes'] = bytes(rng.randrange(256) for _ in range(400))
    return seeds


# World operations (op byte modulo 9), with the creation flags of fuzz_world.cpp.
CREATE, MOVE, ACTIVATE, DEACTIVATE, TRANSFORM, NEAREST, LOOKUP, COUNT = 0, 2, 3, 4, 5, 6, 7, 8
REFUSE, RESIZE = 0x10, 0x20


def create(name=0, flags=0):
    return bytes([CREATE | flags, name])


def move(pick, *coords):
    return bytes([MOVE]) + vec(*coords) + bytes([pick])


def world_seeds():
    seeds = {}
    seeds['empty'] = b''
    seeds['create_and_find'] = create() + bytes([LOOKUP]) + struct.pack('<Q', 1) + bytes([COUNT])
    seeds['near_and_far'] = (create(1) + create(2) + move(0, small(1), small(0), small(0), small(0))
                             + move(1, small(0), small(1), small(0), small(0))
                             + bytes([NEAREST]) + vec(dyadic(9, 3), dyadic(1, 3), small(0), small(0)))
    seeds['growth_with_refusals'] = (b''.join(create(i % 5, RESIZE if i % 3 == 0 else 0) for i in range(9))
                                     + create(0, REFUSE) + create(1) + create(2, REFUSE | RESIZE)
                                     + b''.join(create(i % 5) for i in range(10)) + bytes([COUNT]))
    seeds['lifecycle'] = (create() + create() + create() + bytes([DEACTIVATE, 1, ACTIVATE, 1, DEACTIVATE, 1])
                          + bytes([ACTIVATE, 0, COUNT, NEAREST]) + vec(small(0), small(0), small(0), small(0)))
    seeds['ties'] = (create() + create() + create() + move(0, small(1), small(2), small(3), small(4))
                     + move(1, small(-1), small(-2), small(-3), small(-4)) + move(2, small(2), small(4), small(6), small(8))
                     + bytes([NEAREST]) + vec(small(1), small(2), small(3), small(4))
                     + bytes([NEAREST]) + vec(edge(NAN), small(0), small(0), small(0)))
    seeds['bad_positions'] = (create() + move(0, edge(NAN), small(1), small(1), small(1))
                              + move(0, edge(MAX), edge(NEG_MAX), edge(E300), small(1))
                              + move(0, edge(EPS15), edge(ZERO), edge(ZERO), edge(ZERO))
                              + move(0, edge(INF), small(0), small(0), small(0)) + bytes([TRANSFORM])
                              + b''.join(edge(NAN) for _ in range(16)) + bytes([0]))
    seeds['lookups'] = (create() + create(0, REFUSE) + create() + b''.join(
        bytes([LOOKUP]) + struct.pack('<Q', n) for n in (0, 1, 2, 3, 4, 2**64 - 1)))
    return seeds


# Index operations (op byte modulo 8) of fuzz_index.cpp.
I_CREATE, I_MOVE, I_RAW, I_DEACTIVATE, I_REFRESH, I_QUERY, I_REFUSED = 0, 2, 3, 4, 5, 6, 7


def index_seeds():
    rng = random.Random(13)
    seeds = {}
    seeds['empty'] = b''
    creates = bytes([I_CREATE]) * 40
    moves = b''.join(bytes([I_MOVE]) + b''.join(raw(rng.uniform(-1, 1)) for _ in range(4)) + bytes([i])
                     for i in range(40))
    query = bytes([I_QUERY]) + vec(small(1), small(2), small(0), small(-1)) + bytes([5]) + raw(0.5)
    seeds['build_and_query'] = creates + moves + bytes([I_REFRESH]) + query
    seeds['ties_and_antipodes'] = (bytes([I_CREATE]) * 6 + bytes([I_MOVE]) + vec(small(1), small(2), small(3), small(4))
                                   + bytes([0]) + bytes([I_MOVE]) + vec(small(-1), small(-2), small(-3), small(-4))
                                   + bytes([1]) + bytes([I_RAW]) + vec(small(2), small(4), small(6), small(8)) + bytes([2])
                                   + bytes([I_REFRESH, I_QUERY]) + vec(small(1), small(2), small(3), small(4))
                                   + bytes([6]) + edge(ZERO)
                                   + bytes([I_QUERY]) + vec(edge(ZERO), edge(ZERO), edge(ZERO), edge(ZERO))
                                   + bytes([3]) + edge(ZERO))
    seeds['bad_positions'] = (bytes([I_CREATE]) * 5 + bytes([I_RAW]) + vec(edge(NAN), small(1), small(0), small(0))
                              + bytes([0]) + bytes([I_RAW]) + vec(edge(E300), edge(E300), small(0), small(0))
                              + bytes([1]) + bytes([I_RAW]) + vec(edge(EPS15), small(0), small(0), small(0)) + bytes([2])
                              + bytes([I_REFRESH, I_QUERY]) + vec(small(1), small(0), small(0), small(0)) + bytes([4])
                              + edge(INF))
    seeds['refused_refreshes'] = (creates + moves + bytes([I_REFUSED, 0, I_REFRESH]) + moves[:60]
                                  + bytes([I_DEACTIVATE, 3, I_REFUSED, 1]) + bytes([I_CREATE]) * 30
                                  + bytes([I_REFUSED, 2, I_REFRESH]) + query)
# Snapshots (docs/snapshot.md) behind fuzz_snapshot's steering byte: bit 0 reseals the
# checksum (so the checksum written here is a placeholder), bit 1 stamps the magic and
# version, bit 2 refuses the restore's allocations.
RESEAL, STAMP, REFUSE_RESTORE = 1, 2, 4
IDENTITY = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0]


def snapshot(next_id, entities, version=1, flags=0, name_bytes=None):
    """entities: (id, name, position[4], transform[16], parent, version, state) tuples."""
    names = b''.join(e[1] for e in entities)
    header = (b'ORVKSNAP' + struct.pack('<IIQQQ', version, flags, next_id, len(entities),
                                        len(names) if name_bytes is None else name_bytes))
    records = b''.join(struct.pack('<QQ', e[0], len(e[1])) + struct.pack('<4d', *e[2]) + struct.pack('<16d', *e[3])
                       + struct.pack('<QQB', e[4], e[5], e[6]) for e in entities)
    return header + records + names + b'\0' * 8


def entity(id, name=b'e', position=(0, 0, 0, 1.0), transform=IDENTITY, parent=0, version=1, state=1):
    return (id, name, position, transform, parent, version, state)


def snapshot_seeds():
    nan_payload = struct.unpack('<d', struct.pack('<Q', 0x7ff8dead0000beef))[0]
    odd = entity(5, b'a\0b', (nan_payload, -0.0, float('inf'), -float('inf')),
                 [nan_payload if i % 5 == 0 else -0.0 for i in range(16)], 3, 2**64 - 1, 4)
    three = [entity(1, b'player'), entity(2, b''), odd]
    seeds = {}
    seeds['empty'] = b''
    seeds['empty_world'] = bytes([RESEAL]) + snapshot(1, [])
    seeds['three_entities'] = bytes([RESEAL]) + snapshot(7, three)
    seeds['every_state'] = bytes([RESEAL]) + snapshot(9, [entity(i + 1, b's' * i, state=i) for i in range(5)])
    seeds['long_name'] = bytes([RESEAL]) + snapshot(2, [entity(1, b'n' * 300)])
    seeds['refused_allocation'] = bytes([RESEAL | REFUSE_RESTORE]) + snapshot(7, three)
    seeds['checksum_mismatch'] = bytes([0]) + snapshot(7, three)
    seeds['ids_not_ascending'] = bytes([RESEAL]) + snapshot(7, [entity(2), entity(1)])
    seeds['id_at_counter'] = bytes([RESEAL]) + snapshot(3, [entity(1), entity(3)])
    seeds['bad_state'] = bytes([RESEAL]) + snapshot(2, [entity(1, state=9)])
    seeds['name_past_end'] = bytes([RESEAL]) + snapshot(2, [entity(1, b'abc')], name_bytes=2)[:-9] + b'\0' * 8
    seeds['wrong_version'] = bytes([RESEAL]) + snapshot(1, [], version=2)
    seeds['flags_set'] = bytes([RESEAL]) + snapshot(1, [], flags=1)
    seeds['truncated'] = bytes([RESEAL]) + snapshot(7, three)[:100]
    seeds['too_long'] = bytes([RESEAL]) + snapshot(7, three) + b'\0'
    seeds['stamped_random'] = bytes([RESEAL | STAMP]) + bytes(random.Random(11).randrange(256) for _ in range(48 + 2 * 193))
    return seeds


def write(target, seeds):
    directory = os.path.join(HERE, 'corpus', target)
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    write('fuzz_kernel', kernel_seeds())
    write('fuzz_world', world_seeds())
    write('fuzz_index', index_seeds())
    write('fuzz_snapshot', snapshot_seeds())
