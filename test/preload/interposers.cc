// libtevra_preload.so: a test-only LD_PRELOAD library (never installed) that
// serves chosen device paths from simulated transceivers on one simulated
// air, so that the Linux backend's real spidev and GPIO code runs in a real
// process without hardware. It interposes open, open64, openat, openat64,
// their fortified _2 forms, ioctl, close, fstat and __fxstat (a served chip is a
// character device) and readlink (of a served chip's sysfs subsystem link);
// everything else, and every path and descriptor it does not serve, goes to
// the C library untouched.
//
// Configured from the environment, read once when the library loads. Lists
// are separated by spaces; chips are paths (/dev/gpiochip0, /tmp/x/chip) or
// names (gpiochip0 = /dev/gpiochip0); LINE is CHIP:OFFSET.
//
//   TEVRA_PRELOAD_PARTS   simulated parts, in the order of their indices:
//                         spi=PATH,ce=LINE[,irq=LINE][,kind=KIND][,align=N]
//                         KIND is later (the default), older, dead-low (every
//                         byte reads 0x00) or dead-high (0xFF); align is the
//                         device's kernel alignment, in place of SPIDEV's.
//   TEVRA_PRELOAD_SPIDEV  the kernel's spidev: align=N,bufsiz=N[,hidden]
//                         Each transfer of a message is charged its length
//                         rounded up to align (ARCH_DMA_MINALIGN; default
//                         128, arm64's; 64 on 32-bit ARM, 8 on x86-64)
//                         against bufsiz (default 4096), the transmit and the
//                         receive buffers apart; a message over it fails with
//                         EMSGSIZE before any byte moves.
//                         /sys/module/spidev/parameters/bufsiz reads bufsiz,
//                         or fails to open (ENOENT) when hidden.
//   TEVRA_PRELOAD_CHIPS   chip details: path=CHIP[,label=LABEL][,lines=N]
//                         (default label "tevra-simulated", 64 lines). Chips
//                         named by a part are served without an entry here.
//   TEVRA_PRELOAD_FAULTS  eacces=PATH       open of PATH fails with EACCES
//                         ebusy=LINE        a request of LINE fails with EBUSY
//                         eio=PATH:N        the Nth SPI_IOC_MESSAGE on PATH
//                                           (counted from 1 over the process)
//                                           fails with EIO after carrying out
//                                           half its chip-select periods
//                         bufsiz=PATH:N     the device's limit is N bytes,
//                                           whatever the parameter reads
//                         keep=PATH:S:N     setting S (mode, bits or speed)
//                                           stays N: writing it succeeds and
//                                           changes nothing
//                         gone-high=PATH:N  from the Nth SPI_IOC_MESSAGE on,
//                         gone-low=PATH:N   the part is gone: every byte
//                                           reads 0xFF (0x00)
//   TEVRA_PRELOAD_REPORT  a file for the report (JSON): the parts (and the
//                         level each one's CE was last driven to), the air's
//                         violations, what the preload noticed (notes), and
//                         per device (and per CHIP:OFFSET line) the opens,
//                         descriptors still open, ioctls, SPI messages,
//                         transfers and bytes. Written at exit, on each close
//                         of an SPI device, and whenever the process itself
//                         opens the report's path (so a script reads figures
//                         as of now).
//
// A served SPI device or chip is a memfd; a line request is one end of a
// socketpair, on whose other end each falling edge of a part's interrupt pin
// writes a 48-byte gpio_v2_line_event, so poll() and read() work unchanged.
// Lines wired to nothing are served too (values kept, no edges).
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test/preload/libc_calls.h"
#include "test/preload/served_devices.h"

namespace tevra_node::transceiver::preload {
namespace {

// The next definition of `name` after this library, found once.
template <class Function>
Function next(std::atomic<Function>& cache, const char* name) {
  Function found = cache.load(std::memory_order_acquire);
  if (!found) {
    found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    cache.store(found, std::memory_order_release);
  }
  return found;
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenAtFunction = int (*)(int, const char*, int, ...);
using Open2Function = int (*)(const char*, int);
using OpenAt2Function = int (*)(int, const char*, int);
using IoctlFunction = int (*)(int, unsigned long, ...);
using CloseFunction = int (*)(int);
using FstatFunction = int (*)(int, struct stat*);
using FxstatFunction = int (*)(int, int, struct stat*);
using ReadlinkFunction = ssize_t (*)(const char*, char*, size_t);

std::atomic<OpenFunction> next_open, next_open64;
std::atomic<OpenAtFunction> next_openat, next_openat64;
std::atomic<Open2Function> next_open_2, next_open64_2;
std::atomic<OpenAt2Function> next_openat_2, next_openat64_2;
std::atomic<IoctlFunction> next_ioctl;
std::atomic<CloseFunction> next_close;
std::atomic<FstatFunction> next_fstat;
std::atomic<FxstatFunction> next_fxstat;
std::atomic<ReadlinkFunction> next_readlink;

bool takes_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// A path the preload answers for; relative paths only against the working
// directory, where they are compared as written.
bool served_at(int dirfd, const char* path) {
  return (dirfd == AT_FDCWD || (path && path[0] == '/')) && serves_path(path);
}

__attribute__((constructor)) void load() {
  auto config = read_config();
  if (auto* error = std::get_if<std::string>(&config)) {
    std::fprintf(stderr, "libtevra_preload: %s\n", error->c_str());
    std::abort();
  }
  serve(std::move(std::get<Config>(config)));
}

}  // namespace

int libc_open(const char* path, int flags, mode_t mode) {
  return next(next_open, "open")(path, flags, mode);
}
int libc_ioctl(int fd, unsigned long request, void* argument) {
  return next(next_ioctl, "ioctl")(fd, request, argument);
}
int libc_close(int fd) { return next(next_close, "close")(fd); }
int libc_fstat(int fd, struct stat* status) { return next(next_fstat, "fstat")(fd, status); }

}  // namespace tevra_node::transceiver::preload

using namespace tevra_node::transceiver::preload;

// Reads the optional mode argument of an open call into `mode`.
#define TEVRA_READ_MODE(flags, last)  \
  mode_t mode = 0;                    \
  if (takes_mode(flags)) {            \
    va_list arguments;                \
    va_start(arguments, last);        \
    mode = va_arg(arguments, mode_t); \
    va_end(arguments);                \
  }

#define TEVRA_EXPORT extern "C" __attribute__((visibility("default")))

// The served open, or the C library's when the preload passes it on.
#define TEVRA_SERVE_OPEN(dirfd, path, flags, call_next) \
  if (served_at(dirfd, path)) {                         \
    int served = open_served(path, flags);              \
    if (served != kPassOn) return served;               \
  }                                                     \
  return call_next;

TEVRA_EXPORT int open(const char* path, int flags, ...){
    TEVRA_READ_MODE(flags, flags)
        TEVRA_SERVE_OPEN(AT_FDCWD, path, flags, next(next_open, "open")(path, flags, mode))}

TEVRA_EXPORT int open64(const char* path, int flags, ...){
    TEVRA_READ_MODE(flags, flags)
        TEVRA_SERVE_OPEN(AT_FDCWD, path, flags, next(next_open64, "open64")(path, flags, mode))}

TEVRA_EXPORT int openat(int dirfd, const char* path, int flags, ...){
    TEVRA_READ_MODE(flags, flags)
        TEVRA_SERVE_OPEN(dirfd, path, flags, next(next_openat, "openat")(dirfd, path, flags, mode))}

TEVRA_EXPORT int openat64(int dirfd, const char* path, int flags, ...){
    TEVRA_READ_MODE(flags, flags)
        TEVRA_SERVE_OPEN(dirfd, path, flags,
                         next(next_openat64, "openat64")(dirfd, path, flags, mode))}

TEVRA_EXPORT int __open_2(const char* path, int flags){
    TEVRA_SERVE_OPEN(AT_FDCWD, path, flags, next(next_open_2, "__open_2")(path, flags))}

TEVRA_EXPORT int __open64_2(const char* path, int flags){
    TEVRA_SERVE_OPEN(AT_FDCWD, path, flags, next(next_open64_2, "__open64_2")(path, flags))}

TEVRA_EXPORT int __openat_2(int dirfd, const char* path, int flags){
    TEVRA_SERVE_OPEN(dirfd, path, flags, next(next_openat_2, "__openat_2")(dirfd, path, flags))}

TEVRA_EXPORT int __openat64_2(int dirfd, const char* path, int flags){
    TEVRA_SERVE_OPEN(dirfd, path, flags, next(next_openat64_2, "__openat64_2")(dirfd, path, flags))}

TEVRA_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (serves_fd(fd)) return ioctl_served(fd, request, argument);
  return next(next_ioctl, "ioctl")(fd, request, argument);
}

TEVRA_EXPORT int close(int fd) {
  if (serves_fd(fd)) return close_served(fd);
  return next(next_close, "close")(fd);
}

TEVRA_EXPORT int fstat(int fd, struct stat* status) {
  if (serves_fd(fd)) return fstat_served(fd, status);
  return next(next_fstat, "fstat")(fd, status);
}

// The C library's older entry, which a sanitizer's fstat calls in turn.
TEVRA_EXPORT int __fxstat(int version, int fd, struct stat* status) {
  if (serves_fd(fd)) return fstat_served(fd, status);
  return next(next_fxstat, "__fxstat")(version, fd, status);
}

TEVRA_EXPORT ssize_t readlink(const char* path, char* buffer, size_t size) {
  ssize_t served = readlink_served(path, buffer, size);
  if (served != kPassOn) return served;
  return next(next_readlink, "readlink")(path, buffer, size);
}
