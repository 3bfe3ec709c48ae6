#!/usr/bin/env python3
"""Whether a simulated controller holds a build's images byte for byte.

    compare-images.py FIRMWARE FLASH [RESOURCE STORE]

The flash holds the firmware image, then at most one block of erased flash
(0xFF); the resource store holds the resource image, its last 32-byte block
filled with 0xFF. Prints each difference and exits 1 when there is one.
"""
import sys


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def main(argv):
    if len(argv) not in (3, 5):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = []
    firmware, flash = read(argv[1]), read(argv[2])
    if (flash[:len(firmware)] != firmware or len(flash) - len(firmware) >= 32
            or set(flash[len(firmware):]) - {0xFF}):
        problems.append(f"flash ({len(flash)} bytes) is not the firmware image ({len(firmware)} bytes)")
    if len(argv) == 5:
        resource, store = read(argv[3]), read(argv[4])
        if store != resource + b'\xff' * (-len(resource) % 32):
            problems.append(f"resource store ({len(store)} bytes) is not the resource image ({len(resource)} bytes)")
    for p in problems:
        print("FAILED:", p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
