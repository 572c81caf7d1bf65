/* A preload library for the fault suite. It records, per file, what the
 * program does on the way to a finished output (write, flush, close, claim
 * under a name, flush of the directory), and on request makes one of the
 * flush calls or close fail, or makes the file system refuse unnamed files.
 *
 *   TOVACONV_SHIM_LOG=PATH          append one line per event:
 *                                   "write INO", "fsync INO", "dirsync INO",
 *                                   "close INO", "claim INO DIRINO NAME",
 *                                   "called FUNCTION"
 *   TOVACONV_SHIM_FAIL=FUNCTION[:N] fsync, fdatasync, syncfs, sync_file_range,
 *                                   close (of files open for writing) or
 *                                   dirsync (fsync of a directory) fails with
 *                                   EIO from its (N+1)-th call on; or
 *                                   mkdir (of a directory that is not there
 *                                   yet) fails with EACCES, as where the
 *                                   user may not write; or tmpfile (an
 *                                   unnamed temporary's creation) fails with
 *                                   EIO, tmpwrite (a write to one) with
 *                                   ENOSPC
 *   TOVACONV_SHIM_NO_TMPFILE=1      opening with O_TMPFILE fails (EOPNOTSUPP)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static int log_fd = -2;
static char fail_name[32];
static long fail_skip;
static long fail_calls;
static int no_tmpfile = -1;

static void setup(void) {
  if (log_fd != -2) return;
  const char* path = getenv("TOVACONV_SHIM_LOG");
  log_fd = path ? (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  const char* fail = getenv("TOVACONV_SHIM_FAIL");
  if (fail) {
    const char* colon = strchr(fail, ':');
    size_t length = colon ? (size_t)(colon - fail) : strlen(fail);
    if (length >= sizeof fail_name) length = sizeof fail_name - 1;
    memcpy(fail_name, fail, length);
    fail_name[length] = '\0';
    fail_skip = colon ? atol(colon + 1) : 0;
  }
  const char* tmpfile = getenv("TOVACONV_SHIM_NO_TMPFILE");
  no_tmpfile = tmpfile && tmpfile[0] == '1';
}

static void record(const char* format, ...) {
  setup();
  if (log_fd < 0) return;
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(line, sizeof line - 1, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  if (length > (int)sizeof line - 2) length = sizeof line - 2;
  line[length++] = '\n';
  syscall(SYS_write, log_fd, line, (size_t)length);
}

/* 0: not a file of interest; 1: a regular file; 2: a directory. */
static int kind(int fd, unsigned long long* inode) {
  struct stat info;
  if (fd < 0 || fd == log_fd || fstat(fd, &info) != 0) return 0;
  *inode = (unsigned long long)info.st_ino;
  if (S_ISREG(info.st_mode)) return 1;
  if (S_ISDIR(info.st_mode)) return 2;
  return 0;
}

static int writable(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && !(flags & O_PATH) && (flags & O_ACCMODE) != O_RDONLY;
}

/* True when the named call is to fail now. */
static int fails(const char* name) {
  setup();
  if (strcmp(fail_name, name) != 0) return 0;
  /* Threads call in at once. */
  return __atomic_fetch_add(&fail_calls, 1, __ATOMIC_RELAXED) >= fail_skip;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* The descriptors of the unnamed temporaries open now. */
static unsigned char unnamed[65536];

static int is_unnamed(int fd) {
  return fd >= 0 && fd < (int)sizeof unnamed && __atomic_load_n(&unnamed[fd], __ATOMIC_RELAXED);
}

static void note_unnamed(int fd, unsigned char value) {
  if (fd >= 0 && fd < (int)sizeof unnamed) __atomic_store_n(&unnamed[fd], value, __ATOMIC_RELAXED);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  unsigned long long inode;
  if (kind(fd, &inode) == 1) record("write %llu", inode);
  if (is_unnamed(fd) && fails("tmpwrite")) {
    errno = ENOSPC;
    return -1;
  }
  return REAL(write)(fd, buffer, count);
}

static int flush_call(const char* name, int fd) {
  unsigned long long inode = 0;
  const int what = kind(fd, &inode);
  record("called %s", name);
  if (what == 2) {
    record("dirsync %llu", inode);
    if (fails("dirsync") || fails(name)) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  if (what == 1) record("fsync %llu", inode);
  if (fails(name)) {
    errno = EIO;
    return -1;
  }
  return 0;
}

int fsync(int fd) {
  if (flush_call("fsync", fd)) return -1;
  return REAL(fsync)(fd);
}

int fdatasync(int fd) {
  if (flush_call("fdatasync", fd)) return -1;
  return REAL(fdatasync)(fd);
}

int syncfs(int fd) {
  if (flush_call("syncfs", fd)) return -1;
  return REAL(syncfs)(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  if (flush_call("sync_file_range", fd)) return -1;
  return REAL(sync_file_range)(fd, offset, count, flags);
}

int close(int fd) {
  unsigned long long inode = 0;
  const int watched = kind(fd, &inode) == 1 && writable(fd);
  if (watched) record("close %llu", inode);
  note_unnamed(fd, 0);
  const int result = REAL(close)(fd);
  if (watched && result == 0 && fails("close")) {
    errno = EIO;
    return -1;
  }
  return result;
}

static void record_claim(int directory, const char* name) {
  struct stat file, folder;
  if (fstatat(directory, name, &file, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (directory == AT_FDCWD ? stat(".", &folder) != 0 : fstat(directory, &folder) != 0) return;
  record("claim %llu %llu %s", (unsigned long long)file.st_ino, (unsigned long long)folder.st_ino, name);
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
  const int result = REAL(linkat)(olddir, oldpath, newdir, newpath, flags);
  if (result == 0) record_claim(newdir, newpath);
  return result;
}

int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath, unsigned int flags) {
  const int result = REAL(renameat2)(olddir, oldpath, newdir, newpath, flags);
  if (result == 0) record_claim(newdir, newpath);
  return result;
}

static int refuse_tmpfile(int flags) {
  setup();
  if ((flags & O_TMPFILE) != O_TMPFILE) return 0;
  if (no_tmpfile) {
    errno = EOPNOTSUPP;
    return 1;
  }
  if (fails("tmpfile")) {
    errno = EIO;
    return 1;
  }
  return 0;
}

static int opened(int fd, int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE) note_unnamed(fd, 1);
  return fd;
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  if (refuse_tmpfile(flags)) return -1;
  return opened(REAL(openat)(directory, path, flags, mode), flags);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  if (refuse_tmpfile(flags)) return -1;
  return opened(REAL(openat64)(directory, path, flags, mode), flags);
}

int mkdir(const char* path, mode_t mode) {
  struct stat info;
  if (lstat(path, &info) != 0 && fails("mkdir")) {
    errno = EACCES;
    return -1;
  }
  return REAL(mkdir)(path, mode);
}
