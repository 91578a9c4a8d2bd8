"""Framed records: a 4-byte little-endian byte count n, n bytes, the count again."""

import os
import struct


class FileFormatError(ValueError):
    """A file that cannot be read; the message names the file and the place."""


def read_regular(path, what):
    """The bytes of a regular file (a device or FIFO would never end)."""
    with open(path, "rb") as f:
        st = os.fstat(f.fileno())
        if not os.path.stat.S_ISREG(st.st_mode):
            raise FileFormatError(f"{path}: the {what} is not a regular file")
        return memoryview(f.read())


class Records:
    """Framed records of a byte buffer, read one after another."""

    def __init__(self, path, buf):
        self.path, self.buf = path, buf
        self.at = 0
        self.number = 0
        self.pending = []

    def fail(self, number, offset, role, problem):
        raise FileFormatError("%s: record %d at byte %d (%s): %s" % (self.path, number, offset, role, problem))

    def take(self, max_bytes, role):
        """(number, offset, payload) or None at the end of the file."""
        if self.pending:
            rec = self.pending.pop(0)
            if len(rec[2]) > max_bytes:
                self.fail(rec[0], rec[1], role, "it holds %d bytes, at most %d expected" % (len(rec[2]), max_bytes))
            return rec
        buf, at = self.buf, self.at
        number = self.number + 1
        if at >= len(buf):
            return None
        if at + 4 > len(buf):
            self.fail(number, at, role, "the file ends inside the record's byte count")
        (n,) = struct.unpack_from("<i", buf, at)
        if n < 0:
            self.fail(number, at, role, "its byte count %d is negative" % n)
        if n > max_bytes:
            self.fail(number, at, role, "its byte count %d exceeds the %d bytes such a record can hold" % (n, max_bytes))
        if at + 8 + n > len(buf):
            self.fail(number, at, role, "the file ends inside the record (byte count %d, %d bytes left)" % (n, len(buf) - at))
        (m,) = struct.unpack_from("<i", buf, at + 4 + n)
        if m != n:
            self.fail(number, at, role, "its closing byte count differs from its leading count %d" % n)
        self.at = at + 8 + n
        self.number = number
        return number, at, buf[at + 4:at + 4 + n]

    def take_exact(self, size, role):
        rec = self.take(size, role)
        if rec is None:
            self.fail(self.number + 1, len(self.buf), role, "the file ends where this record should begin")
        if len(rec[2]) != size:
            self.fail(rec[0], rec[1], role, "it holds %d bytes, %d expected" % (len(rec[2]), size))
        return rec

    def take_at_least(self, size, role):
        """A record of at least `size` bytes (a longer payload's rest is ignored)."""
        rec = self.take(len(self.buf), role)
        if rec is None:
            self.fail(self.number + 1, len(self.buf), role, "the file ends where this record should begin")
        if len(rec[2]) < size:
            self.fail(rec[0], rec[1], role, "it holds %d bytes, %d expected" % (len(rec[2]), size))
        return rec


def record(payload):
    """The framed record of a payload."""
    n = struct.pack("<i", len(payload))
    return n + bytes(payload) + n
