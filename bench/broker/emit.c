// Output source of the benchmark: waits for one byte of input (so that the
// reader is attached before anything is written), then writes the content of
// FILE COUNT times to standard output and exits at once.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: emit FILE COUNT\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 2;
  char* block = malloc((size_t)st.st_size);
  if (!block || read(fd, block, (size_t)st.st_size) != st.st_size) return 2;
  close(fd);
  char go;
  while (read(0, &go, 1) < 0 && errno == EINTR) {
  }
  for (long count = atol(argv[2]); count > 0; --count) {
    const char* at = block;
    size_t left = (size_t)st.st_size;
    while (left > 0) {
      ssize_t n = write(1, at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 3;
      at += n;
      left -= (size_t)n;
    }
  }
  return 0;
}
