// GPIO lines through the kernel's character device interface (uAPI v2): the
// output line wired to the part's CE pin, and the input line wired to its
// interrupt pin, requested with falling-edge events so that waiting for the
// part is a poll() on a descriptor, not a loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "transceiver/bus.h"
#include "transceiver/linux/descriptor.h"
#include "transceiver/linux/opened.h"

namespace tevra_node::transceiver::linux_io {

// `chip` as open_chip takes it; `consumer` is the name the kernel shows for
// the line (cut to 31 bytes). The output starts low. Failures are {errno,
// "open" or "ioctl", chip path}: EBUSY when another program holds the line.
Opened<OutputLine> open_output_line(std::string_view chip, std::uint32_t line,
                                    std::string_view consumer);
// An input line with falling-edge events; its descriptor is non-blocking.
Opened<EdgeLine> open_edge_line(std::string_view chip, std::uint32_t line,
                                std::string_view consumer);

class GpioOutputLine final : public OutputLine {
 public:
  GpioOutputLine(Descriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  IoResult set(bool high) override;

 private:
  Descriptor fd_;
  std::string path_;
};

class GpioEdgeLine final : public EdgeLine {
 public:
  GpioEdgeLine(Descriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  int fd() const override { return fd_.get(); }
  // Reads the pending 48-byte edge events until none is left.
  IoResult drain() override;

 private:
  Descriptor fd_;
  std::string path_;
};

}  // namespace tevra_node::transceiver::linux_io
