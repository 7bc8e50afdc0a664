#include "transceiver/linux/gpio_line.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "transceiver/linux/gpio_chip.h"

namespace tevra_node::transceiver::linux_io {
namespace {

static_assert(sizeof(gpio_v2_line_request) == 592);
static_assert(sizeof(gpio_v2_line_event) == 48);
static_assert(sizeof(gpio_v2_line_values) == 16);

gpio_v2_line_request request_for(std::uint32_t line, std::uint64_t flags,
                                 std::string_view consumer) {
  gpio_v2_line_request request{};
  request.offsets[0] = line;
  request.num_lines = 1;
  request.config.flags = flags;
  // One byte stays free for the terminating zero, which the zeroed request already supplies: a
  // 40-character name is cut to 31.
  std::size_t length = std::min(consumer.size(), sizeof request.consumer - 1);
  std::copy_n(consumer.begin(), length, request.consumer);
  return request;
}

// What an EINVAL of a request for `line` means when the line is past the
// chip's last ("no such line: the chip has 54 lines, 0 to 53"), else empty.
std::string past_the_chip(const OpenChip& chip, std::uint32_t line) {
  gpiochip_info info{};
  if (::ioctl(chip.fd.get(), GPIO_GET_CHIPINFO_IOCTL, &info) < 0 || line < info.lines) return {};
  if (info.lines == 0) return "no such line: the chip has no lines";
  return "no such line: the chip has " + std::to_string(info.lines) + " lines, 0 to " +
         std::to_string(info.lines - 1);
}

// Opens the chip, requests the line and lets the chip go (the line's own
// descriptor keeps the request).
Result<Descriptor, IoError> request_line(std::string_view chip, gpio_v2_line_request& request,
                                         std::string& path) {
  auto opened = open_chip(chip);
  if (IoError* error = error_of(opened)) return std::move(*error);
  OpenChip& found = *opened;
  path = found.path;
  if (::ioctl(found.fd.get(), GPIO_V2_GET_LINE_IOCTL, &request) < 0) {
    const int number = errno;
    std::string detail = number == EINVAL ? past_the_chip(found, request.offsets[0]) : "";
    return IoError{number, "ioctl", path, std::move(detail)};
  }
  return Descriptor(request.fd);
}

}  // namespace

Opened<OutputLine> open_output_line(std::string_view chip, std::uint32_t line,
                                    std::string_view consumer) {
  gpio_v2_line_request request = request_for(line, GPIO_V2_LINE_FLAG_OUTPUT, consumer);
  request.config.num_attrs = 1;
  request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  request.config.attrs[0].attr.values = 0;  // low
  request.config.attrs[0].mask = 1;
  std::string path;
  auto fd = request_line(chip, request, path);
  if (IoError* error = error_of(fd)) return std::move(*error);
  return std::make_unique<GpioOutputLine>(std::move(*fd), std::move(path));
}

Opened<EdgeLine> open_edge_line(std::string_view chip, std::uint32_t line,
                                std::string_view consumer) {
  gpio_v2_line_request request =
      request_for(line, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_FALLING, consumer);
  std::string path;
  auto fd = request_line(chip, request, path);
  if (IoError* error = error_of(fd)) return std::move(*error);
  Descriptor& line_fd = *fd;
  int flags = ::fcntl(line_fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(line_fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return IoError{errno, "fcntl", path};
  }
  return std::make_unique<GpioEdgeLine>(std::move(line_fd), std::move(path));
}

IoResult GpioOutputLine::set(bool high) {
  gpio_v2_line_values values{};
  values.bits = high ? 1 : 0;
  values.mask = 1;
  if (::ioctl(fd_.get(), GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0) {
    return IoError{errno, "ioctl", path_};
  }
  return {};
}

IoResult GpioEdgeLine::drain() {
  gpio_v2_line_event events[16];
  for (;;) {
    ssize_t got = ::read(fd_.get(), events, sizeof events);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
    if (got < 0) return IoError{errno, "read", path_};
    // The kernel hands out whole events; a full buffer may mean more wait.
    if (static_cast<std::size_t>(got) < sizeof events) return {};
  }
}

}  // namespace tevra_node::transceiver::linux_io
