// transceiver/bus.h: what the driver needs of the hardware. The Linux backend
// and the simulator implement it; the driver is the same over both.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "transceiver/result.h"

namespace tevra_node::transceiver {

// A failure of the operating system or of the wiring, as a value.
struct IoError {
  IoError() = default;
  IoError(int number, const char* call, std::string device, std::string text = {})
      : error_number(number), syscall(call), path(std::move(device)), detail(std::move(text)) {}

  int error_number = 0;      // errno (ENOENT, EACCES, EBUSY, EIO, EMSGSIZE, ...), 0 if none
  const char* syscall = "";  // "open", "ioctl", "read", "poll"
  std::string path;          // the device path
  std::string detail;        // what the error number alone does not say, or empty
};
// A step of the hardware: nothing, or the error that stopped it.
using IoResult = Done<IoError>;

// One command: chip select held low for tx.size() bytes; rx gets as many
// bytes back (rx.size() == tx.size()); rx[0] is the status.
struct SpiTransfer {
  std::span<const std::uint8_t> tx;
  std::span<std::uint8_t> rx;
};

class SpiBus {
 public:
  virtual ~SpiBus() = default;
  // Several commands in as few system calls as the kernel takes (one while
  // they fit its limit on a message), chip select released between them.
  virtual IoResult transfer(std::span<const SpiTransfer> transfers) = 0;
  virtual const std::string& path() const = 0;
};

class OutputLine {  // CE
 public:
  virtual ~OutputLine() = default;
  virtual IoResult set(bool high) = 0;
};

class EdgeLine {  // IRQ, falling edges
 public:
  virtual ~EdgeLine() = default;
  // A descriptor that poll() reports readable (POLLIN) while a falling edge
  // is pending.
  virtual int fd() const = 0;
  // Takes the pending edge events (non-blocking); 0 events is fine.
  virtual IoResult drain() = 0;
};

}  // namespace tevra_node::transceiver
