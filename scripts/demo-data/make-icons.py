"""Draws the application's icon in the four sizes the launcher shows, as PNG files in a folder."""
import struct
import sys
import zlib

SIZES = (86, 108, 128, 172)


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def icon(size):
    # A yellow note with a darker band at the top.
    rows = []
    for y in range(size):
        colour = b'\xc0\x90\x10' if y < size // 5 else b'\xf8\xe0\x60'
        rows.append(b'\x00' + colour * size)
    header = struct.pack('>IIBBBBB', size, size, 8, 2, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(b''.join(rows)))
            + chunk(b'IEND', b''))


def main(folder):
    for size in SIZES:
        with open(f'{folder}/icon-{size}.png', 'wb') as out:
            out.write(icon(size))


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else '.')
