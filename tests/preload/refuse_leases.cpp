// Loaded into the real program (LD_PRELOAD) by the tests that need a file on which the kernel
// gives no read lease, as on another user's file: F_SETLEASE for a read lease fails with EACCES;
// every other use of fcntl goes to the C library's own. Built without the sanitizers, so that it
// loads beside any build of the program.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using FcntlFn = int (*)(int, int, ...);

bool refused(int cmd, long arg) { return cmd == F_SETLEASE && arg == F_RDLCK; }

// fcntl (or fcntl64, its other name) with the read lease refused and every other use passed on.
int refusing(const char* name, int fd, int cmd, long arg) {
  if (refused(cmd, arg)) {
    errno = EACCES;
    return -1;
  }
  const auto real = reinterpret_cast<FcntlFn>(::dlsym(RTLD_NEXT, name));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, cmd, arg);
}

}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
  std::va_list args;
  va_start(args, cmd);
  const long arg = va_arg(args, long);
  va_end(args);
  return refusing("fcntl", fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
  std::va_list args;
  va_start(args, cmd);
  const long arg = va_arg(args, long);
  va_end(args);
  return refusing("fcntl64", fd, cmd, arg);
}
