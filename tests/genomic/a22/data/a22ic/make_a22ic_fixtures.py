#!/usr/bin/env python3
"""Writes the A22 component files of one genotyped animal without parents, byte by byte
from the layout, independently of the library: A22^-1 = Ai22 = [1.0] (4 / (2 + 2)), no
non-genotyped animals or groups, omega 1.0, A22iD = [1.0].

Binary form: records framed by their length (signed 32-bit little-endian) before and
after; characters one byte, integers 32-bit, reals IEEE doubles, all little-endian.

  one_animal_v1.bin  header "A22ISP": every section, Ai11f and Ai21 empty (n = m = nel = 0,
                     ia holding its one row pointer 1)
  one_animal_v2.bin  header "A22IS2": only Ai22 of the matrix sections

Run in this folder: python3 make_a22ic_fixtures.py
"""
import struct


def rec(payload: bytes) -> bytes:
    return struct.pack("<i", len(payload)) + payload + struct.pack("<i", len(payload))


def ints(*v):
    return struct.pack("<%di" % len(v), *v)


def reals(*v):
    return struct.pack("<%dd" % len(v), *v)


def matrix(tag, n, m, ia, ja, a):
    return rec(tag) + rec(ints(n, m, len(ja))) + rec(ints(*ia)) + rec(ints(*ja)) + rec(reals(*a))


def vectors(iperm, diag):
    return (rec(b"iperm ") + rec(ints(len(iperm))) + rec(ints(*iperm)) +
            rec(b"A22iD ") + rec(ints(len(diag))) + rec(reals(*diag)))


ai22 = matrix(b"Ai22  ", 1, 0, [1, 2], [1], [1.0])
empty = lambda tag: matrix(tag, 0, 0, [1], [], [])
v1 = rec(b"A22ISP") + rec(reals(1.0)) + empty(b"Ai11f ") + empty(b"Ai21  ") + ai22 + vectors([], [1.0])
v2 = rec(b"A22IS2") + rec(reals(1.0)) + ai22 + vectors([], [1.0])
with open("one_animal_v1.bin", "wb") as f:
    f.write(v1)
with open("one_animal_v2.bin", "wb") as f:
    f.write(v2)
