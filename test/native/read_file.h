// The whole of a file, for the native suites and the real-kernel stage's
// init (test/kernel/init.cc).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace tevra_node::test_support {

// The file's bytes, or as many as could be read (none if it does not open).
inline std::string read_file(const char* path) {
  std::string text;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace tevra_node::test_support
