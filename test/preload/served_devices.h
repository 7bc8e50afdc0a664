// The devices the preload library serves from one simulated air: SPI devices
// wired to simulated parts, GPIO chips whose lines are the parts' CE and
// interrupt pins, and the line requests made on them. Every descriptor handed
// out is a real one (a memfd for a device, one end of a socketpair for a line
// request), so poll(), read() and fcntl() work on it unchanged; open, ioctl
// and close of them come here.
#pragma once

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

}  // namespace tevra_node::transceiver::preload
