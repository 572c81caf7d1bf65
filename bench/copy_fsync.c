/* copy-fsync [-c] ARCHIVE MANIFEST OUTDIR
 *
 * The physical reference for extraction: reads each entry named in the
 * manifest ("offset size name" per line) from the archive and writes it to
 * OUTDIR/name in 64 KiB pieces, then fsyncs and closes the file: the same
 * system calls per entry that a durable extractor cannot avoid, and nothing
 * else. Existing files are not overwritten (O_EXCL).
 *
 * -c writes as the converter does, so that a file is never seen half
 * written: the data goes to an unnamed file in the target directory
 * (O_TMPFILE), is fsynced, linked under its name (which never replaces),
 * and then the directory is fsynced. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { PIECE = 65536 };

/* mkdir -p of the directories of `path` (not its last component). */
static int MakeParents(char* path) {
  for (char* p = path + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    int rc = mkdir(path, 0755);
    *p = '/';
    if (rc != 0 && errno != EEXIST) return -1;
  }
  return 0;
}

int main(int argc, char** argv) {
  int claim = argc > 1 && strcmp(argv[1], "-c") == 0;
  if (argc != 4 + claim) {
    fprintf(stderr, "usage: copy-fsync [-c] ARCHIVE MANIFEST OUTDIR\n");
    return 2;
  }
  argv += claim;
  int in = open(argv[1], O_RDONLY);
  FILE* manifest = fopen(argv[2], "r");
  if (in < 0 || !manifest) {
    perror("copy-fsync: open");
    return 1;
  }
  posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  static char buffer[PIECE];
  char line[4096], name[4096], path[8192], lastDir[8192] = "", link[64];
  int directory = -1;
  unsigned long long offset, size, files = 0, bytes = 0;
  while (fgets(line, sizeof line, manifest)) {
    if (sscanf(line, "%llu %llu %4095[^\n]", &offset, &size, name) != 3) continue;
    snprintf(path, sizeof path, "%s/%s", argv[3], name);
    /* Create the directories once per directory, as a tree walker would. */
    char* slash = strrchr(path, '/');
    size_t dirLength = (size_t)(slash - path);
    if (strncmp(lastDir, path, dirLength) != 0 || lastDir[dirLength] != '\0') {
      if (MakeParents(path) != 0) {
        perror("copy-fsync: mkdir");
        return 1;
      }
      memcpy(lastDir, path, dirLength);
      lastDir[dirLength] = '\0';
      if (claim) {
        if (directory >= 0) close(directory);
        directory = open(lastDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0) {
          perror(lastDir);
          return 1;
        }
      }
    }
    int out = claim ? openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644)
                    : open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0 || lseek(in, (off_t)offset, SEEK_SET) < 0) {
      perror(path);
      return 1;
    }
    for (unsigned long long left = size; left > 0;) {
      size_t n = left < PIECE ? (size_t)left : PIECE;
      if (read(in, buffer, n) != (ssize_t)n || write(out, buffer, n) != (ssize_t)n) {
        perror(path);
        return 1;
      }
      left -= n;
    }
    if (fsync(out) != 0) {
      perror(path);
      return 1;
    }
    if (claim) {
      snprintf(link, sizeof link, "/proc/self/fd/%d", out);
      if (linkat(AT_FDCWD, link, directory, slash + 1, AT_SYMLINK_FOLLOW) != 0 || fsync(directory) != 0) {
        perror(path);
        return 1;
      }
    }
    if (close(out) != 0) {
      perror(path);
      return 1;
    }
    ++files;
    bytes += size;
  }
  if (directory >= 0) close(directory);
  fclose(manifest);
  close(in);
  fprintf(stderr, "copy-fsync: %llu files, %llu bytes\n", files, bytes);
  return 0;
}
