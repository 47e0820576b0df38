"""Writes NEW as OLD with 1 % of its bytes changed, scattered: a dense release.

    python3 bench/support/dense_release.py OLD NEW
"""
import sys

with open(sys.argv[1], 'rb') as f:
    data = bytearray(f.read())
data[37::100] = bytes(b ^ 0x5A for b in data[37::100])
with open(sys.argv[2], 'wb') as f:
    f.write(data)
