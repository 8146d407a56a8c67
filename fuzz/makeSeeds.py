#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/<target>/).

The api seeds are call sequences in the fuzz target's own input language
(see fuzzApi.cpp): an operation byte, a handle slot byte, then the
operation's fields. Run from anywhere; the files are rewritten in place.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


# ---- api ------------------------------------------------------------------
OPEN, CLOSE, INIT_TWO, INIT_PART, COMPLETE, FLUSH, FORM_FEED, ARM, PRODUCE_COMPLETE = 0, 1, 2, 3, 7, 9, 10, 13, 14


def settings(row_index, width_byte, variant=False):
    how = 0xC0 if variant else 0x00  # supported row, lineWidth 1 + byte
    return [how] + list(struct.pack("<H", row_index)) + [width_byte]


def plane_pattern(pattern):
    # width = lineWidth, leftSkip from the next byte, no rightSkip; data filled
    # with a repeated pattern of len(pattern) bytes.
    n = len(pattern)
    return [0x05, 3, 0x01 | ((n - 1) << 5)] + pattern


def line(step, planes):
    ops = [PRODUCE_COMPLETE, 0, 6, step]  # next line number: last + 1 + step
    for p in planes:
        ops += p
    return ops + [0]


def page(lines, planes):
    ops = []
    for step in lines:
        ops += line(step, planes)
    return ops


def job(row_index, width, lines, planes, pages=2, variant=False):
    ops = [OPEN, 0, INIT_TWO, 0] + settings(row_index, width, variant) + [1]
    for _ in range(pages):
        ops += [INIT_PART, 0] + settings(row_index, width, variant) + [0]
        ops += page(lines, planes)
        if variant:
            ops += [FORM_FEED, 0, 1, 4, COMPLETE, 0]
        else:
            ops += [FLUSH, 0, 0, COMPLETE, 0]
    if variant:
        ops += [FLUSH, 0, 0, COMPLETE, 0]
    return ops + [CLOSE, 0]


ink = [plane_pattern([0xF0, 0x0F, 0x33]), plane_pattern([0xFF]), plane_pattern([0x81, 0x00]),
       plane_pattern([0x5A, 0x5A, 0xA5, 0x00]), plane_pattern([0x11])]
for row in (0, 40, 90, 150, 200, 260, 302):
    write("api", "job-row%03d" % row, job(row, 48, [0, 3, 20, 39, 0], ink))
write("api", "variant-forms", job(120, 40, [0, 5, 17], ink, pages=2, variant=True))
write("api", "failure-then-retry",
      [OPEN, 0, INIT_TWO, 0] + settings(10, 32) + [1] + [ARM, 0, 2] +
      [INIT_PART, 0] + settings(10, 32) + [0] + [INIT_PART, 0] + settings(10, 32) + [0] +
      page([0, 30], ink) + [ARM, 0, 1] + [FLUSH, 0, 0, FLUSH, 0, 0, COMPLETE, 0, CLOSE, 0])
write("api", "two-handles",
      [OPEN, 0, OPEN, 1, INIT_TWO, 0] + settings(5, 20) + [1] + [INIT_TWO, 1] + settings(250, 60) + [1] +
      [INIT_PART, 0] + settings(5, 20) + [0] + [INIT_PART, 1] + settings(250, 60) + [0] +
      line(0, ink).copy() + [PRODUCE_COMPLETE, 1, 6, 40] + sum(ink, []) + [0] +
      [FLUSH, 0, 0, COMPLETE, 0, FLUSH, 1, 0, COMPLETE, 1, CLOSE, 1, CLOSE, 0])

# ---- coder ----------------------------------------------------------------
write("coder", "literal", [0, 3, 0] + list(range(1, 40)))
write("coder", "runs", [0, 0, 1] + [7] * 200 + [9, 9] + [1, 2, 3] * 50)
write("coder", "wide-pairs", [6, 10, 0, 4, 4, 5, 6, 6, 7])
write("coder", "blank", [1, 9, 0, 1, 2])

# ---- reader ---------------------------------------------------------------
header = [0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x10]
records = [0x00, 0x80] * 15 + [0x00, 0x02, 0xAA, 0xBB, 0xCC, 0xFD, 0x11, 0x80]
block = [0x1B, 0x28, 0x46] + list(struct.pack("<H", len(records))) + records
inkset = [0x1B, 0x28, 0x4C, 0x01, 0x00, 0x4B]
skip = [0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x03]
write("reader", "page", header + skip + inkset + block + block)
write("reader", "forms", header + inkset + block + [0x0C] + header + skip + [0x0C])
write("reader", "faults", header[:9] + inkset + block[:20] + [0x1B, 0x28, 0x65, 0x02, 0x00, 0x80, 0x00])
