// SPDX-License-Identifier: Apache-2.0
// A small client for the admission tests: connects to the Unix socket given
// as its first argument and then, by its second argument, holds the
// connection ("hold") or waits for one byte and exec()s the rest of its
// arguments with the connection still open ("exec"). "undumpable" and
// "dumpable" first set the process's dumpable flag, then hold.
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (std::strcmp(argv[2], "undumpable") == 0 && prctl(PR_SET_DUMPABLE, 0) != 0) return 2;
  if (std::strcmp(argv[2], "dumpable") == 0 && prctl(PR_SET_DUMPABLE, 1) != 0) return 2;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);  // inherited across exec on purpose
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 3;
  char byte = 0;
  if (std::strcmp(argv[2], "exec") == 0 && argc > 3) {
    if (read(fd, &byte, 1) != 1) return 4;
    execv(argv[3], argv + 3);
    return 5;
  }
  while (read(fd, &byte, 1) > 0) {
  }
  return 0;
}
