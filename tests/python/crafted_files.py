"""Generators of crafted data files: large contents that take a moment and a few megabytes to
make."""

import struct
import zlib


def deflated(head, block=b"", count=0):
    """`head` and `count` copies of `block` as one zlib stream. Each copy is flushed, so that the
    copies compress to pieces that repeat and the stream is made from three compressions; the
    checksum runs over all of it."""
    stream = zlib.compressobj(9)
    packed = stream.compress(head) + stream.flush(zlib.Z_FULL_FLUSH)
    if count:
        piece = stream.compress(block) + stream.flush(zlib.Z_FULL_FLUSH)
        assert stream.compress(block) + stream.flush(zlib.Z_FULL_FLUSH) == piece
        packed += piece * count
    packed += stream.flush()
    checksum = zlib.adler32(head)
    for _ in range(count):
        checksum = zlib.adler32(block, checksum)
    return packed[:-4] + struct.pack(">I", checksum)
