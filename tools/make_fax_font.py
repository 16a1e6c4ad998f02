#!/usr/bin/env python3
"""Builds the fax font file "VEVOZ.ADA" from two public-domain X11 misc-fixed fonts.

The file holds 16384 bytes: 256 small glyphs (12 x 8 pixels, 2 bytes per row, 16 bytes per
glyph) at offset 0 and 256 standard glyphs (20 x 16 pixels, 3 bytes per row, 48 bytes per glyph)
at offset 4096, indexed by Windows-1252 character code. Rows hold the leftmost pixel in the most
significant bit; 1 is black. Fax pixels at normal resolution are about twice as tall as wide, so
every source pixel is doubled horizontally.

Usage: make_fax_font.py OUTPUT [FONT_DIR]   (FONT_DIR defaults to Debian's xfonts-base folder)
"""
import gzip
import os
import struct
import sys

PCF_METRICS = 4
PCF_BITMAPS = 8
PCF_BDF_ENCODINGS = 32
PCF_ACCELERATORS = 2
PCF_BDF_ACCELERATORS = 256
PCF_COMPRESSED_METRICS = 0x100


class PcfFont:
    """The parts of a PCF font file that rendering a glyph needs."""

    def __init__(self, data):
        if data[:4] != b"\x01fcp":
            raise ValueError("not a PCF font")
        (count,) = struct.unpack_from("<I", data, 4)
        self.tables = {}
        for i in range(count):
            ttype, fmt, size, offset = struct.unpack_from("<IIII", data, 8 + 16 * i)
            self.tables[ttype] = (fmt, offset)
        self.data = data
        self._read_accelerators()
        self._read_metrics()
        self._read_bitmaps()
        self._read_encodings()

    def _table(self, ttype):
        fmt, offset = self.tables[ttype]
        (fmt2,) = struct.unpack_from("<I", self.data, offset)
        endian = ">" if fmt2 & 4 else "<"
        return fmt2, offset + 4, endian

    def _read_accelerators(self):
        ttype = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in self.tables else PCF_ACCELERATORS
        fmt, pos, e = self._table(ttype)
        self.ascent, self.descent = struct.unpack_from(e + "ii", self.data, pos + 8)

    def _read_metrics(self):
        fmt, pos, e = self._table(PCF_METRICS)
        self.metrics = []
        if fmt & PCF_COMPRESSED_METRICS:
            (n,) = struct.unpack_from(e + "H", self.data, pos)
            pos += 2
            for i in range(n):
                v = [b - 0x80 for b in self.data[pos + 5 * i : pos + 5 * i + 5]]
                self.metrics.append(tuple(v))  # lsb, rsb, width, ascent, descent
        else:
            (n,) = struct.unpack_from(e + "I", self.data, pos)
            pos += 4
            for i in range(n):
                self.metrics.append(struct.unpack_from(e + "hhhhh", self.data, pos + 12 * i))

    def _read_bitmaps(self):
        fmt, pos, e = self._table(PCF_BITMAPS)
        if not fmt & 8:
            raise ValueError("fonts with least significant bit first are not handled")
        if ((fmt >> 4) & 3) != 0 and not fmt & 4:
            raise ValueError("fonts with swapped scan units are not handled")
        self.pad = 1 << (fmt & 3)
        (n,) = struct.unpack_from(e + "I", self.data, pos)
        self.offsets = struct.unpack_from(e + "%dI" % n, self.data, pos + 4)
        self.bits_start = pos + 4 + 4 * n + 16

    def _read_encodings(self):
        fmt, pos, e = self._table(PCF_BDF_ENCODINGS)
        min2, max2, min1, max1, default = struct.unpack_from(e + "hhhhh", self.data, pos)
        cols = max2 - min2 + 1
        n = cols * (max1 - min1 + 1)
        idx = struct.unpack_from(e + "%dH" % n, self.data, pos + 10)
        self.index = {}
        for i, g in enumerate(idx):
            if g != 0xFFFF:
                self.index[((min1 + i // cols) << 8) | (min2 + i % cols)] = g

    def glyph(self, codepoint):
        """The glyph as a list of rows over the font's cell (ascent + descent rows), each row a
        list of 0/1 pixels starting at the cell's left edge, or None when the font lacks it."""
        g = self.index.get(codepoint)
        if g is None:
            return None
        lsb, rsb, width, asc, desc = self.metrics[g]
        gw = rsb - lsb
        stride = ((gw + 7) // 8 + self.pad - 1) // self.pad * self.pad
        cell = [[0] * max(width, 1) for _ in range(self.ascent + self.descent)]
        start = self.bits_start + self.offsets[g]
        for r in range(asc + desc):
            y = self.ascent - asc + r
            if not 0 <= y < len(cell):
                continue
            row = self.data[start + r * stride : start + (r + 1) * stride]
            for x in range(gw):
                cx = lsb + x
                if 0 <= cx < len(cell[y]) and row[x // 8] & (0x80 >> (x % 8)):
                    cell[y][cx] = 1
        return cell


def load(path):
    with gzip.open(path, "rb") if path.endswith(".gz") else open(path, "rb") as f:
        return PcfFont(f.read())


def render(font, width, rows, row_bytes, x0, y0):
    """256 glyphs of width x rows pixels: each source pixel doubled horizontally, the cell
    placed at (x0, y0)."""
    out = bytearray()
    for code in range(256):
        glyph = bytearray(rows * row_bytes)
        ch = bytes([code]).decode("cp1252", errors="ignore") if code >= 32 else ""
        cell = font.glyph(ord(ch)) if ch else None
        if cell is None and ch:
            cell = font.glyph(ord("?"))
        if code == 0x7F or code == 0xA0:
            cell = None
        if cell is not None:
            for sy, srow in enumerate(cell):
                y = y0 + sy
                if not 0 <= y < rows:
                    continue
                for sx, bit in enumerate(srow):
                    for dx in (0, 1):
                        x = x0 + 2 * sx + dx
                        if bit and 0 <= x < width:
                            glyph[y * row_bytes + x // 8] |= 0x80 >> (x % 8)
        out += glyph
    return out


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    font_dir = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/fonts/X11/misc"
    # Small: 5x8 doubled is 10 x 8 in a 12 x 8 cell. Standard: 9x15 bold doubled is 18 x 15 in
    # a 20 x 16 cell, one blank row above.
    small = render(load(os.path.join(font_dir, "5x8.pcf.gz")), 12, 8, 2, 1, 0)
    standard = render(load(os.path.join(font_dir, "9x15B.pcf.gz")), 20, 16, 3, 1, 1)
    assert len(small) == 4096 and len(standard) == 12288
    with open(sys.argv[1], "wb") as f:
        f.write(small + standard)
    return 0


if __name__ == "__main__":
    sys.exit(main())
