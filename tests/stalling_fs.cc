// SPDX-License-Identifier: Apache-2.0
// A user's own file system that stalls everyone else, for the end-to-end
// tests: the smallest FUSE server that serves one file, reached the way a
// local user reaches one, and never answers a process of another user.
//
//   orvane_stalling_fs [--ids N] SOURCE DIR -- COMMAND [ARG...]
//
// Run as root, it plays newuidmap for a user: a child becomes nobody, enters
// a user namespace of its own (nobody its root and, with --ids, N more ids
// 100000... as ids 1..N, as /etc/subuid grants them) and a mount namespace of
// its own. There it mounts, over DIR, a tmpfs holding DIR/fuse, a FUSE file
// system served from /dev/fuse with one file `client` (SOURCE's bytes, mode
// 0755), and DIR/merged, a read-only overlay of it. The overlay reaches the
// FUSE server with its mounter's credentials, whoever asks, so processes
// outside the namespace get through too. It prints "ready", runs COMMAND as
// the namespace's root with STALL_FILE naming DIR/merged/client, and when
// COMMAND ends, ends the server and exits with COMMAND's status.
//
// The server answers at once every request of a process whose user the
// namespace maps, and holds every other one (lookups, attributes, opens,
// reads) unanswered for as long as it runs, printing "held" for each: what
// a user's server does to stall a root daemon that looks at its files.
#include <fcntl.h>
#include <grp.h>
#include <linux/fuse.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kFileNode = 2;
constexpr uid_t kOverflowUid = 65534;  // how /proc shows an unmapped user

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::_Exit(2);
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  if (!file) die(path.c_str());
}

std::string content;  // the served file

fuse_attr attributes(std::uint64_t node) {
  fuse_attr attr{};
  attr.ino = node;
  attr.nlink = 1;
  attr.blksize = 4096;
  if (node == FUSE_ROOT_ID) {
    attr.mode = S_IFDIR | 0755;
    attr.nlink = 2;
  } else {
    attr.mode = S_IFREG | 0755;
    attr.size = content.size();
    attr.blocks = (content.size() + 511) / 512;
  }
  return attr;
}

// Whether the process that asked runs as a user this namespace maps: the
// namespace's root is nobody, so an unmapped user is one /proc shows as
// nobody. A process not visible here (pid 0) is someone else's.
bool askedByOwnUser(std::uint32_t pid) {
  if (pid == 0) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0)
      return std::strtoul(line.c_str() + 4, nullptr, 10) != kOverflowUid;
  }
  return false;
}

void reply(int fd, std::uint64_t unique, int error, const void* body = nullptr,
           std::size_t size = 0) {
  fuse_out_header header{};
  header.len = static_cast<std::uint32_t>(sizeof header + (error == 0 ? size : 0));
  header.error = -error;
  header.unique = unique;
  std::string frame(reinterpret_cast<const char*>(&header), sizeof header);
  if (error == 0 && size > 0) frame.append(static_cast<const char*>(body), size);
  (void)!::write(fd, frame.data(), frame.size());
}

void serve(int fd) {
  std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted
    const auto* in = reinterpret_cast<const fuse_in_header*>(buffer.data());
    const char* body = buffer.data() + sizeof *in;
    switch (in->opcode) {
      case FUSE_INIT: {
        const auto* init = reinterpret_cast<const fuse_init_in*>(body);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<std::uint32_t>(init->minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init->max_readahead;
        out.max_write = 128 * 1024;
        reply(fd, in->unique, 0, &out, sizeof out);
        continue;
      }
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        continue;  // no reply
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_FLUSH:
        reply(fd, in->unique, 0);
        continue;
      default:
        break;
    }
    if (!askedByOwnUser(in->pid)) {
      // Held for as long as this runs; said, so a test knows the fault is
      // in place.
      (void)!::write(STDOUT_FILENO, "held\n", 5);
      continue;
    }
    switch (in->opcode) {
      case FUSE_LOOKUP: {
        if (in->nodeid != FUSE_ROOT_ID || std::strcmp(body, "client") != 0) {
          reply(fd, in->unique, ENOENT);
          break;
        }
        fuse_entry_out out{};
        out.nodeid = kFileNode;
        out.generation = 1;
        out.attr = attributes(kFileNode);  // valid for no time: always asked again
        reply(fd, in->unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = attributes(in->nodeid);
        reply(fd, in->unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        reply(fd, in->unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_READ: {
        const auto* read = reinterpret_cast<const fuse_read_in*>(body);
        const std::size_t offset = std::min<std::size_t>(read->offset, content.size());
        const std::size_t size = std::min<std::size_t>(read->size, content.size() - offset);
        reply(fd, in->unique, 0, content.data() + offset, size);
        break;
      }
      case FUSE_READDIR:
        reply(fd, in->unique, 0);  // empty: only `client` is looked up
        break;
      case FUSE_STATFS: {  // an overlay asks at mount
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.frsize = 4096;
        out.st.namelen = 255;
        reply(fd, in->unique, 0, &out, sizeof out);
        break;
      }
      default:
        reply(fd, in->unique, ENOSYS);
    }
  }
}

// In the new namespaces, as their root: the mounts, the server, COMMAND.
int runInNamespace(const std::string& dir, char** command) {
  if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) die("become the namespace's root");
  if (::unshare(CLONE_NEWNS) != 0) die("unshare mount namespace");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("private mounts");
  if (::mount("stall", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) die("mount tmpfs");
  for (const char* sub : {"/fuse", "/empty", "/merged"}) {
    if (::mkdir((dir + sub).c_str(), 0755) != 0) die("mkdir");
  }
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) die("/dev/fuse");
  const std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("stall", (dir + "/fuse").c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    die("mount fuse");
  }
  const pid_t server = ::fork();
  if (server < 0) die("fork");
  if (server == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    serve(fuse);
    std::_Exit(0);
  }
  ::close(fuse);  // the server's alone: when it ends, so does every held request
  const std::string overlay = "lowerdir=" + dir + "/fuse:" + dir + "/empty";
  if (::mount("stall", (dir + "/merged").c_str(), "overlay", MS_RDONLY, overlay.c_str()) != 0) {
    die("mount overlay");
  }
  ::setenv("STALL_FILE", (dir + "/merged/client").c_str(), 1);
  std::printf("ready\n");
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execvp(command[0], command);
    die(command[0]);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace

int main(int argc, char** argv) {
  int ids = 0;
  int at = 1;
  if (argc > 2 && std::string(argv[1]) == "--ids") {
    ids = std::atoi(argv[2]);
    at = 3;
  }
  if (argc < at + 4 || std::string(argv[at + 2]) != "--") {
    std::fprintf(stderr, "usage: %s [--ids N] SOURCE DIR -- COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  {
    std::ifstream source(argv[at], std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(source), {});
    if (content.empty()) die(argv[at]);
  }
  const std::string dir = argv[at + 1];

  int entered[2];
  int mapped[2];
  if (::pipe(entered) != 0 || ::pipe(mapped) != 0) die("pipe");
  const pid_t user = ::fork();
  if (user < 0) die("fork");
  if (user == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOverflowUid) != 0 ||
        ::setuid(kOverflowUid) != 0) {
      die("become nobody");
    }
    // Left dumpable, as any process of the user's is.
    ::prctl(PR_SET_DUMPABLE, 1);
    if (::unshare(CLONE_NEWUSER) != 0) die("unshare user namespace");
    char byte = 0;
    if (::write(entered[1], &byte, 1) != 1 || ::read(mapped[0], &byte, 1) != 1) std::_Exit(2);
    std::_Exit(runInNamespace(dir, argv + at + 3));
  }
  char byte = 0;
  if (::read(entered[0], &byte, 1) != 1) die("the user's namespace");
  std::string map = "0 " + std::to_string(kOverflowUid) + " 1\n";
  if (ids > 0) map += "1 100000 " + std::to_string(ids) + "\n";
  writeText("/proc/" + std::to_string(user) + "/uid_map", map);
  writeText("/proc/" + std::to_string(user) + "/gid_map", map);
  if (::write(mapped[1], &byte, 1) != 1) die("pipe");
  int status = 0;
  ::waitpid(user, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
