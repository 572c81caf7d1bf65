/* refuse_io_uring PROGRAM [ARGUMENT...]
 *
 * Runs PROGRAM the way a container's seccomp profile often does: every
 * io_uring call fails with EPERM, everything else is allowed. */
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

/* On a match the jump skips nothing and reaches the EPERM return; otherwise it skips that one
   instruction, so the next test follows. */
#define REFUSE(number)                                           \
  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (number), 0, 1),           \
  BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA))

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: refuse_io_uring PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  /* The load must come first, as every comparison reads the call number it leaves in the
     accumulator. */
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      REFUSE(__NR_io_uring_setup),
      REFUSE(__NR_io_uring_enter),
      REFUSE(__NR_io_uring_register),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  /* Without no_new_privs, an unprivileged process may not install a filter. */
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    perror("refuse_io_uring: seccomp");
    return 125;
  }
  /* The filter survives exec, so PROGRAM and its children inherit it; execvp returns only on
     failure. */
  execvp(argv[1], argv + 1);
  perror("refuse_io_uring: exec");
  return 127;
}
