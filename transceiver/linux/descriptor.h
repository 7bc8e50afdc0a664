// An owned file descriptor: closed when its owner goes, so a function that
// fails half-way through opening releases whatever it had acquired; and the
// one open of the Linux backend.
#pragma once

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tevra_node::transceiver::linux_io {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Opens `path` close-on-exec, again while a signal interrupts the call: the
// descriptor, or an invalid one with errno set.
inline Descriptor open_descriptor(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return Descriptor(fd);
}

}  // namespace tevra_node::transceiver::linux_io
