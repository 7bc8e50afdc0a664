// The C library's own open, ioctl and close, past the preload's interposers.
#pragma once

#include <sys/types.h>

namespace tevra_node::transceiver::preload {

int libc_open(const char* path, int flags, mode_t mode);
int libc_ioctl(int fd, unsigned long request, void* argument);
int libc_close(int fd);

}  // namespace tevra_node::transceiver::preload
