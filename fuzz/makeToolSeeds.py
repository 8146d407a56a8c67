#!/usr/bin/env python3
"""Writes the seeds of the tool's fuzz targets: corpus/netpbm (Netpbm files
of every format and tuple type, plain and compressed) and corpus/render (a
mode byte, then a small printer stream made by `inkband print`).

usage: fuzz/makeToolSeeds.py INKBAND   (the built tool, for the render seeds)
"""
import gzip
import lzma
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))


def pam(w, h, depth, maxval, tupltype, samples):
    head = f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {depth}\nMAXVAL {maxval}\n"
    if tupltype:
        head += f"TUPLTYPE {tupltype}\n"
    return head.encode() + b"ENDHDR\n" + bytes(samples)


def netpbm_seeds():
    s = {}
    s["pam-gray1"] = pam(9, 3, 1, 1, "GRAYSCALE", [(x * 7 + y) % 2 for y in range(3) for x in range(9)])
    s["pam-gray2-two-pages"] = pam(5, 2, 1, 2, "GRAYSCALE", [2, 1, 0, 2, 2] * 2) + b"\n" + pam(3, 1, 1, 2, "", [0, 1, 2])
    s["pam-bw-alpha"] = pam(4, 2, 2, 1, "BLACKANDWHITE_ALPHA", [0, 1, 1, 0, 0, 0, 1, 1] * 2)
    s["pam-gray-alpha16"] = pam(2, 2, 2, 1000, "GRAYSCALE_ALPHA", [0, 0, 3, 232, 1, 0, 0, 100] * 2)
    s["pam-rgb"] = pam(3, 2, 3, 255, "RGB", list(range(18)))
    s["pam-rgb-alpha"] = pam(2, 1, 4, 255, "RGB_ALPHA", [255, 0, 0, 128, 0, 0, 255, 0])
    s["pam-cmyk1"] = pam(4, 2, 4, 1, "CMYK", [(i * 5) % 2 for i in range(32)])
    s["pam-cmyk7"] = pam(3, 1, 4, 7, "CMYK", [7, 6, 5, 4, 3, 2, 1, 0, 7, 7, 0, 0])
    s["pam-cmykk"] = pam(2, 1, 5, 2, "CMYKk", [2, 1, 0, 1, 2, 0, 0, 0, 0, 1])
    s["pbm-plain"] = b"P1\n# a comment\n5 2\n10101\n0 1 0 1 0\n"
    s["pbm-raw"] = b"P4\n12 2\n" + bytes([0xA5, 0xF0, 0x0F, 0x30])
    s["pgm-plain"] = b"P2\n3 2\n15\n0 7 15\n15 7 0\n"
    s["pgm-raw16"] = b"P5 2 1 65535\n" + bytes([0xFF, 0xFF, 0x00, 0x01])
    s["ppm-plain"] = b"P3\n2 1\n255\n255 0 0  0 255 0\n"
    s["ppm-raw"] = b"P6\n2 2\n255\n" + bytes(range(12))
    s["pam-cmyk1.gz"] = gzip.compress(s["pam-cmyk1"] * 2)
    s["pam-gray1.xz"] = lzma.compress(s["pam-gray1"])
    s["tall-header"] = pam(30952, 1 << 24, 4, 1, "CMYK", [])
    return s


def render_seeds(tool):
    seeds = {}
    cases = [
        ("k1", "K1", 0, pam(40, 20, 1, 1, "GRAYSCALE", [(x // 3 + y) % 2 for y in range(20) for x in range(40)])),
        ("cmyk2", "CMYK2", 0, pam(33, 40, 4, 2, "CMYK", [((x + y + p) % 3) if p != 2 else (x + y) % 2
                                                         for y in range(40) for x in range(33) for p in range(4)])),
        ("cmykk4", "CMYK-k4", 0, pam(17, 9, 5, 5, "CMYKk", [(x + p) % 4 for y in range(9) for x in range(17) for p in range(5)])),
        ("photo8", "Photo8", 0xFF, pam(21, 18, 4, 7, "CMYK", [(x + y) % 8 if p < 3 else (x + y) % 5
                                                              for y in range(18) for x in range(21) for p in range(4)])),
    ]
    modes = subprocess.run([tool, "modes"], check=True, capture_output=True, text=True).stdout.split("\n")
    rows = [line.split()[0] for line in modes if line and not line.startswith("#")]
    named = {"K1": "0,0,0,2,2,15", "CMYK2": "0,0,0,4,0,10", "CMYK-k4": "0,1,0,4,0,5", "Photo8": "51,0,0,1,0,0"}
    with tempfile.TemporaryDirectory() as tmp:
        for name, mode, byte, page in cases:
            path = os.path.join(tmp, name + ".pam")
            with open(path, "wb") as f:
                f.write(page)
            stream = subprocess.run([tool, "print", "-q", "-m", mode, path], check=True, capture_output=True).stdout
            # The mode byte: the mode's index in the table (modulo its length), or FF: none given.
            if byte != 0xFF:
                byte = rows.index(named[mode])
            seeds[name] = bytes([byte]) + stream
    return seeds


def write(target, seeds):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write("netpbm", netpbm_seeds())
    write("render", render_seeds(sys.argv[1]))
