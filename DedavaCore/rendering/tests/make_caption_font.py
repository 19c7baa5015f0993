#!/usr/bin/env python3
"""Writes a small TrueType font for caption tests.

usage: make_caption_font.py OUT POSTSCRIPT_NAME [--no-os2]

Upper-case A to Z, digits, space, comma, full stop and U+1F600 are square
boxes of half an em (space is empty); 2048 units per em, hhea ascent 0.9 em
and descent 0.3 em, OS/2 usWinAscent 1900 and usWinDescent 500 unless
--no-os2 drops the OS/2 table.
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen


def box(width, drawn):
    pen = TTGlyphPen(None)
    if drawn:
        pen.moveTo((100, 0))
        pen.lineTo((100, 1400))
        pen.lineTo((width - 100, 1400))
        pen.lineTo((width - 100, 0))
        pen.closePath()
    return pen.glyph()


def main():
    out, name = sys.argv[1], sys.argv[2]
    without_os2 = "--no-os2" in sys.argv[3:]
    upem = 2048
    chars = [chr(c) for c in range(ord("A"), ord("Z") + 1)] + [chr(c) for c in range(ord("0"), ord("9") + 1)]
    chars += [" ", ",", ".", "\U0001F600"]
    names = [".notdef"] + ["g%04X" % ord(c) for c in chars]
    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({ord(c): "g%04X" % ord(c) for c in chars})
    glyphs = {".notdef": box(1024, True)}
    metrics = {".notdef": (1024, 100)}
    for c in chars:
        glyphs["g%04X" % ord(c)] = box(1024, c != " ")
        metrics["g%04X" % ord(c)] = (1024, 0 if c == " " else 100)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=round(0.9 * upem), descent=-round(0.3 * upem))
    family = name.split("-")[0]
    fb.setupNameTable({"familyName": family, "styleName": "Bold", "fullName": family + " Test Bold",
                       "psName": name})
    fb.setupOS2(usWinAscent=1900, usWinDescent=500, sTypoAscender=1843, sTypoDescender=-614, fsSelection=0x20,
                usWeightClass=700)
    fb.setupPost()
    fb.setupHead(unitsPerEm=upem, macStyle=1)
    if without_os2:
        del fb.font["OS/2"]
    fb.save(out)


if __name__ == "__main__":
    main()
