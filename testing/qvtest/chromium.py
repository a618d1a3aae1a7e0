"""A result card page opened in headless Chromium (Debian's `chromium`,
installed by scripts/setup.sh): its drawn DOM, its script errors and a
screenshot's pixels.

    with CardBrowser() as b:
        dom = b.drawn(html)           # the card container as the page left it
        pixels = b.screenshot(html)   # (width, height, bytes per pixel, rows)
"""

import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import zlib

CHROMIUM = shutil.which("chromium")


def png_pixels(path):
    """(width, height, bytes per pixel, rows of bytes) of an 8-bit RGB or RGBA PNG."""
    raw = pathlib.Path(path).read_bytes()
    assert raw[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(raw):
        (length,) = struct.unpack(">I", raw[pos:pos + 4])
        kind, body = raw[pos + 4:pos + 8], raw[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    assert depth == 8 and colour in (2, 6), (depth, colour)
    bpp = 4 if colour == 6 else 3
    data, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        kind, line = data[y * (stride + 1)], bytearray(data[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def distinct_colours(pixels):
    """How many colours a sparse grid over the screenshot meets."""
    _, _, bpp, rows = pixels
    return len({row[i:i + 3] for row in rows[::4] for i in range(0, len(row), bpp * 4)})


class PageError(AssertionError):
    pass


class CardBrowser:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qv-card-")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        shutil.rmtree(self.dir, True)

    def open(self, html, *extra):
        """Chromium's run over the page; a failed run or a script error raises PageError."""
        page = os.path.join(self.dir, "card.html")
        pathlib.Path(page).write_text(html, encoding="utf-8")
        env = dict(os.environ, HOME=self.dir)
        run = subprocess.run(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--enable-logging=stderr", "--v=0",
             f"--user-data-dir={os.path.join(self.dir, 'profile')}", "--window-size=800,900", *extra,
             "file://" + page],
            capture_output=True, text=True, env=env, timeout=120, cwd=self.dir)
        if run.returncode != 0:
            raise PageError(run.stderr[-2000:])
        if "Uncaught" in run.stderr:
            raise PageError("script error: " + run.stderr[-2000:])
        return run

    def drawn(self, html):
        """The card container as the page left it (the script text holds the same words)."""
        dom = self.open(html, "--dump-dom").stdout
        start = dom.index('<div id="card">')
        return dom[start:dom.index("<script>", start)]

    def screenshot(self, html, keep=None):
        shot = os.path.join(self.dir, "card.png")
        self.open(html, f"--screenshot={shot}")
        if keep:
            shutil.copy(shot, keep)
        return png_pixels(shot)
