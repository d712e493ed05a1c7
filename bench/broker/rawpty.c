// The physical limit: a plain read loop on a pty master while the emitter
// writes to the slave. Prints {"bytes":N,"seconds":S} for the bytes read
// from the first byte of input sent to the end of the child's output.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: rawpty EMIT FILE COUNT\n");
    return 2;
  }
  struct winsize ws = {.ws_row = 32, .ws_col = 120};
  int master;
  pid_t pid = forkpty(&master, NULL, NULL, &ws);
  if (pid < 0) return 2;
  if (pid == 0) {
    execl(argv[1], argv[1], argv[2], argv[3], (char*)NULL);
    _exit(127);
  }
  static char buf[65536];
  double start = now();
  ssize_t ignored = write(master, "\r", 1);
  (void)ignored;
  unsigned long long bytes = 0;
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      bytes += (unsigned long long)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EIO once the slave side is closed by the exiting child
  }
  double seconds = now() - start;
  int status;
  waitpid(pid, &status, 0);
  printf("{\"bytes\":%llu,\"seconds\":%.6f}\n", bytes, seconds);
  return 0;
}
