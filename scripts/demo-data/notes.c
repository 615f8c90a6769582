/* Prints the notes installed beside the program, or those of the file given. With --window it then
 * stays open, as its window would on a device, until it is ended. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const int window = argc > 1 && strcmp(argv[1], "--window") == 0;
    const char *path = argc > 1 + window ? argv[1 + window] : "/usr/share/ru.example.notes/notes.txt";
    FILE *notes = fopen(path, "r");
    char line[256];

    printf("Notes %s: %s\n", NOTES_VERSION, path);
    if (!notes) {
        perror(path);
        return 1;
    }
    while (fgets(line, sizeof line, notes))
        fputs(line, stdout);
    fclose(notes);
    /* The runtime manager hands the window's output to a file or a log: it must not wait in a buffer. */
    fflush(stdout);
    if (window)
        pause();
    return 0;
}
