#include "transceiver/linux/gpio_chip.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tevra_node::transceiver::linux_io {
namespace {

static_assert(sizeof(gpiochip_info) == 68);

std::string chip_path(int number) { return "/dev/gpiochip" + std::to_string(number); }

bool is_chip_name(std::string_view chip) {
  constexpr std::string_view prefix = "gpiochip";
  if (chip.size() <= prefix.size() || chip.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(chip.begin() + prefix.size(), chip.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string sysfs_link(dev_t device) {
  return "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) +
         "/subsystem";
}

// The kernel's subsystem of a character device: the last part of its sysfs
// link ("gpio" for a GPIO chip), or nothing with errno set.
std::optional<std::string> subsystem_of(const std::string& link) {
  std::array<char, 256> target{};
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length < 0) return std::nullopt;
  const std::string_view text(target.data(), static_cast<std::size_t>(length));
  const std::size_t slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

// Whether the open `fd` is a GPIO chip: a character device of the gpio
// subsystem. Anything else is ENODEV, saying what it is instead.
IoResult check_gpio_chip(int fd, const std::string& path) {
  struct stat status {};
  if (::fstat(fd, &status) < 0) return IoError{errno, "fstat", path};
  if (!S_ISCHR(status.st_mode)) {
    return IoError{ENODEV, "open", path, "not a GPIO chip: not a character device"};
  }
  const std::string link = sysfs_link(status.st_rdev);
  std::optional<std::string> subsystem = subsystem_of(link);
  if (!subsystem) return IoError{errno, "readlink", path, "the device's sysfs link " + link};
  if (*subsystem == "gpio") return {};
  return IoError{ENODEV, "open", path,
                 "not a GPIO chip: a character device of the " + *subsystem + " subsystem"};
}

Result<OpenChip, IoError> open_path(std::string path) {
  Descriptor fd = open_descriptor(path.c_str(), O_RDWR);
  if (!fd.valid()) return IoError{errno, "open", std::move(path)};
  if (auto refused = error_of(check_gpio_chip(fd.get(), path))) return std::move(*refused);
  return OpenChip{std::move(fd), std::move(path)};
}

// The label of an open chip, or the ioctl's error.
Result<std::string, IoError> label_of(const OpenChip& chip) {
  gpiochip_info info{};
  if (::ioctl(chip.fd.get(), GPIO_GET_CHIPINFO_IOCTL, &info) < 0) {
    return IoError{errno, "ioctl", chip.path};
  }
  return std::string(info.label, strnlen(info.label, sizeof info.label));
}

// The rank of `label` among `wanted` (lower is better), if it is there.
std::optional<std::size_t> rank(std::string_view label, std::span<const std::string_view> wanted) {
  auto found = std::find(wanted.begin(), wanted.end(), label);
  if (found == wanted.end()) return std::nullopt;
  return static_cast<std::size_t>(found - wanted.begin());
}

// Walks the chips and keeps the best-ranked one; stops at a rank-0 match.
// A chip that exists but cannot be opened or asked is remembered, so that a
// search that finds nothing reports why (EACCES: not in the gpio group).
struct Search {
  std::optional<OpenChip> best;
  std::size_t best_rank = 0;
  std::optional<IoError> failure;
};

Search search(std::span<const std::string_view> wanted) {
  Search result;
  for (int number = 0; number < kChipsSearched; ++number) {
    auto opened = open_path(chip_path(number));
    if (IoError* error = error_of(opened)) {
      if (error->error_number != ENOENT && !result.failure) result.failure = std::move(*error);
      continue;
    }
    OpenChip& chip = *opened;
    auto label = label_of(chip);
    if (IoError* error = error_of(label)) {
      if (!result.failure) result.failure = std::move(*error);
      continue;
    }
    auto found = rank(*label, wanted);
    if (!found || (result.best && *found >= result.best_rank)) continue;
    result.best = std::move(chip);
    result.best_rank = *found;
    if (*found == 0) break;
  }
  return result;
}

}  // namespace

Result<OpenChip, IoError> open_chip(std::string_view chip) {
  if (chip.find('/') != std::string_view::npos) return open_path(std::string(chip));
  if (is_chip_name(chip)) return open_path("/dev/" + std::string(chip));
  if (chip.empty()) {
    Search found = search(kHeaderLabels);
    if (found.best) return std::move(*found.best);
    return open_path(chip_path(0));
  }
  const std::string_view wanted[] = {chip};
  Search found = search(wanted);
  if (found.best) return std::move(*found.best);
  if (found.failure && found.failure->error_number == EACCES) return std::move(*found.failure);
  return IoError{ENOENT, "open", std::string(chip)};
}

}  // namespace tevra_node::transceiver::linux_io
