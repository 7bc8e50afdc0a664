// The devices the preload library serves from one simulated air: SPI devices
// wired to simulated parts, GPIO chips whose lines are the parts' CE and
// interrupt pins, and the line requests made on them. Every descriptor handed
// out is a real one (a memfd for a device, one end of a socketpair for a line
// request), so poll(), read() and fcntl() work on it unchanged; open, ioctl
// and close of them come here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "test/preload/preload_config.h"

namespace tevra_node::transceiver::preload {

// Takes the configuration; called once, when the library is loaded.
void serve(Config config);

// Cheap checks for the interposers: false for anything not served.
bool serves_path(const char* path);
bool serves_fd(int fd);

// What open of a served path does: a descriptor, -1 with errno set, or
// kPassOn when the C library should open the path itself (the report file,
// written first so that its reader sees the figures as of now).
inline constexpr int kPassOn = -2;
int open_served(const char* path, int flags);
// ioctl and close of a served descriptor; -1 with errno set on failure.
int ioctl_served(int fd, unsigned long request, void* argument);
int close_served(int fd);

// fstat of a served descriptor: a chip is a character device numbered
// kChipMajor:N (N its place among the chips), as the kernel's are; the
// others are their memfds.
inline constexpr unsigned kChipMajor = 511;
int fstat_served(int fd, struct stat* status);
// readlink of /sys/dev/char/kChipMajor:N/subsystem names the gpio subsystem
// for a served chip N: the link's length, or kPassOn for any other path.
ssize_t readlink_served(const char* path, char* buffer, size_t size);

}  // namespace tevra_node::transceiver::preload
