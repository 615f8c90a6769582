"""Writes the sources of ru.example.bulk into a folder: a program that uses 49 libraries of its
own, each carrying about 90 kB of read-only data, and 445 data files of 100 kB in nine folders.
The content is pseudo-random with fixed seeds (it does not compress, like media files), so every
build gives the same package of 500 files and about 50 MB."""
import pathlib
import random
import sys

LIBRARIES = 49
LIBRARY_DATA = 90_000
DATA_FILES = 445
DATA_FILE_SIZE = 100_000
DATA_FOLDERS = 9


def write_libraries(folder):
    for number in range(1, LIBRARIES + 1):
        name = f'part{number:02}'
        (folder / f'{name}.bin').write_bytes(random.Random(number).randbytes(LIBRARY_DATA))
        (folder / f'{name}.c').write_text(
            f'int {name}(void) {{ return {number}; }}\n'
            f'__asm__(".section .rodata\\n.incbin \\"{name}.bin\\"\\n.previous");\n')


def write_program(folder):
    names = [f'part{number:02}' for number in range(1, LIBRARIES + 1)]
    declarations = ''.join(f'int {name}(void);\n' for name in names)
    calls = ' + '.join(f'{name}()' for name in names)
    (folder / 'bulk.c').write_text(
        '#include <stdio.h>\n' + declarations +
        f'int main(void)\n{{\n    printf("%d\\n", {calls});\n    return 0;\n}}\n')


def write_data(folder):
    for number in range(DATA_FILES):
        subfolder = folder / 'data' / f'set-{number % DATA_FOLDERS}'
        subfolder.mkdir(parents=True, exist_ok=True)
        content = random.Random(1000 + number).randbytes(DATA_FILE_SIZE)
        (subfolder / f'item-{number:03}.bin').write_bytes(content)


def main(folder):
    folder = pathlib.Path(folder)
    write_libraries(folder)
    write_program(folder)
    write_data(folder)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else '.')
