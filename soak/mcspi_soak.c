/* Repeated McSPI initialisations on the simulated board: the controllers'
 * windows are mapped once (a window mapped by an earlier call is kept), so
 * the process's mappings and descriptors stay as they were after the first.
 * soak.sh builds and runs it: mcspi_soak COUNT. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Daroderu.h"

static long lines(const char *path)
{
    FILE *f = fopen(path, "r");
    long n = 0;
    int c;
    if (f == NULL)
        return -1;
    while ((c = fgetc(f)) != EOF)
        n += c == '\n';
    fclose(f);
    return n;
}

static long descriptors(void)
{
    DIR *d = opendir("/proc/self/fd");
    long n = 0;
    if (d == NULL)
        return -1;
    while (readdir(d) != NULL)
        ++n;
    closedir(d);
    return n - 3; /* ".", ".." and the directory's own descriptor */
}

static long resident_kb(void)
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    if (f == NULL)
        return -1;
    while (fgets(line, sizeof line, f) != NULL)
        if (strncmp(line, "VmRSS:", 6) == 0)
            kb = strtol(line + 6, NULL, 10);
    fclose(f);
    return kb;
}

int main(int argc, char **argv)
{
    long count = argc > 1 ? strtol(argv[1], NULL, 10) : 1000;
    long i, refused = 0;
    if (iolib_init() != 0 || TARNA_McSPI_Init() != 1)
        return 1;
    long rss = resident_kb(), fds = descriptors(), maps = lines("/proc/self/maps");
    for (i = 0; i < count; ++i)
        refused += TARNA_McSPI_Init() != 1;
    long rss2 = resident_kb(), fds2 = descriptors(), maps2 = lines("/proc/self/maps");
    int ok = refused == 0 && fds == fds2 && maps == maps2;
    char what[64];
    snprintf(what, sizeof what, "%ld TARNA_McSPI_Init calls (windows kept)", count);
    printf("%-44s RSS %6ld -> %6ld kB, descriptors %3ld -> %3ld, mappings %4ld -> %4ld  %s\n", what, rss, rss2, fds,
           fds2, maps, maps2, ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
