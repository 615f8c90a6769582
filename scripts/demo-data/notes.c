/* Prints the notes installed beside the program, or those of the file given. */
#include <stdio.h>

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "/usr/share/ru.example.notes/notes.txt";
    FILE *notes = fopen(path, "r");
    char line[256];

    printf("Notes %s\n", NOTES_VERSION);
    if (!notes) {
        perror(path);
        return 1;
    }
    while (fgets(line, sizeof line, notes))
        fputs(line, stdout);
    fclose(notes);
    return 0;
}
