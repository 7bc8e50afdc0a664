// Finding a GPIO chip of the kernel's character device interface: by path,
// by name (gpiochipN), by label, or the Raspberry Pi header's controller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transceiver/bus.h"
#include "transceiver/linux/descriptor.h"

namespace tevra_node::transceiver::linux_io {

struct OpenChip {
  Descriptor fd;
  std::string path;
};

// The chips searched for a label: /dev/gpiochip0 to /dev/gpiochip63.
inline constexpr int kChipsSearched = 64;

// The labels of the Raspberry Pi header's controllers, in the order an empty
// chip prefers them (Pi 5, the Pi 5's SoC, Pi 4, earlier boards).
inline constexpr std::string_view kHeaderLabels[] = {"pinctrl-rp1", "pinctrl-bcm2712",
                                                     "pinctrl-bcm2711", "pinctrl-bcm2835"};

// `chip` is a path (it has a '/'), a name ("gpiochip4" = /dev/gpiochip4), a
// label matched through GPIO_GET_CHIPINFO_IOCTL, or empty: the first chip
// labelled as in kHeaderLabels, else /dev/gpiochip0. A label no chip has is
// {ENOENT, "open", label}, or EACCES when a chip could not be opened to look.
// A path that opens but is no GPIO chip (not a character device of the
// kernel's gpio subsystem) is {ENODEV, "open", path, what it is instead}.
Result<OpenChip, IoError> open_chip(std::string_view chip);

}  // namespace tevra_node::transceiver::linux_io
