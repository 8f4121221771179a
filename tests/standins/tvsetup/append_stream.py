#!/usr/bin/env python3
"""append_stream.py IMAGE OUT NAME=FILE...

Copies IMAGE (a PE file linked without a symbol table) to OUT and appends a
setup stream (version 2) holding the files as stored, unscrambled entries
under the given names, the way the launcher's reader expects it behind a
library: a 46-byte header ("TVSetupStream", count at 14, version at 16),
then per entry a 24-byte record (name length in bytes at 0, flags at 4,
size at 10, compressed flag at 22), the UTF-16LE name and the data.
"""
import struct
import sys


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 1
    image, out, specs = argv[1], argv[2], argv[3:]
    entries = []
    for spec in specs:
        name, sep, path = spec.partition("=")
        if not sep or not name:
            sys.stderr.write("append_stream: bad entry %r\n" % spec)
            return 1
        with open(path, "rb") as f:
            entries.append((name.encode("utf-16-le"), f.read()))
    header = bytearray(46)
    header[0:13] = b"TVSetupStream"
    struct.pack_into("<HI", header, 14, len(entries), 2)
    stream = bytes(header)
    for name, data in entries:
        record = bytearray(24)
        struct.pack_into("<II", record, 0, len(name), 0)
        struct.pack_into("<I", record, 10, len(data))
        struct.pack_into("<H", record, 22, 0)
        stream += bytes(record) + name + data
    with open(image, "rb") as f:
        pe = f.read()
    with open(out, "wb") as f:
        f.write(pe + stream)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
