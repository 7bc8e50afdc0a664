// The C library's own open, ioctl, close and fstat, past the preload's
// interposers.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace tevra_node::transceiver::preload {

int libc_open(const char* path, int flags, mode_t mode);
int libc_ioctl(int fd, unsigned long request, void* argument);
int libc_close(int fd);
int libc_fstat(int fd, struct stat* status);

}  // namespace tevra_node::transceiver::preload
