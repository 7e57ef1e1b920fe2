"""Snapshots edited field by field (the format of docs/snapshot.md), checksum made right again."""

import struct

HEADER = 40
RECORD = 193
NEXT_ID = 16
VERSION = 184  # within a record


def with_next_id(testing, data, next_id):
    """`data` with the identifier counter set to next_id."""
    edited = bytearray(data)
    edited[NEXT_ID:NEXT_ID + 8] = struct.pack("<Q", next_id)
    return testing.reseal(bytes(edited))


def with_version(testing, data, record, version):
    """`data` with the version of the record-th entity set to version."""
    edited = bytearray(data)
    at = HEADER + RECORD * record + VERSION
    edited[at:at + 8] = struct.pack("<Q", version)
    return testing.reseal(bytes(edited))
