#include "transceiver/linux/spidev_bus.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>

namespace tevra_node::transceiver::linux_io {
namespace {

// SPI_IOC_MESSAGE(n) for a count known only at run time.
constexpr unsigned long message_request(std::size_t transfers) {
  return _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, transfers * sizeof(spi_ioc_transfer));
}
static_assert(message_request(1) == SPI_IOC_MESSAGE(1));
static_assert(message_request(3) == SPI_IOC_MESSAGE(3));
static_assert(sizeof(spi_ioc_transfer) == 32);
static_assert(charged_bytes(1) == 128 && charged_bytes(128) == 128 && charged_bytes(129) == 256);

IoError os_error(const char* syscall, const std::string& path) { return {errno, syscall, path}; }

// spidev's struct holds buffer addresses as 64-bit integers, whatever the pointer width.
std::uint64_t address_of(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// A transfer's receive buffer is as long as its transmit buffer or absent,
// so the transmit side's charge is the message's.
std::size_t charge_of(std::span<const SpiTransfer> transfers) {
  std::size_t charge = 0;
  for (const SpiTransfer& one : transfers) charge += charged_bytes(one.tx.size());
  return charge;
}

// One setting: written, read back, and refused unless the device took it.
// `ignored` are bits the kernel may set itself.
template <class Value>
IoResult set_and_check(int fd, const std::string& path, unsigned long write, unsigned long read,
                       Value wanted, Value ignored, const char* what) {
  Value value = wanted;
  if (::ioctl(fd, write, &value) < 0) return os_error("ioctl", path);
  Value back{};
  if (::ioctl(fd, read, &back) < 0) return os_error("ioctl", path);
  if (static_cast<Value>(back & ~ignored) == wanted) return {};
  return IoError{EINVAL, "ioctl", path,
                 std::string("the device did not take ") + what + " = " + std::to_string(wanted) +
                     " (it reads back " + std::to_string(back) + ")"};
}

// Mode 0, 8 bits per word and the clock. A chip select on a GPIO line reads
// back SPI_CS_HIGH, which spidev sets itself (the line's polarity is the
// device tree's).
IoResult set_up(int fd, const std::string& path, std::uint32_t speed_hz) {
  if (auto error = error_of(set_and_check<std::uint8_t>(fd, path, SPI_IOC_WR_MODE, SPI_IOC_RD_MODE,
                                                        SPI_MODE_0, SPI_CS_HIGH, "SPI mode"))) {
    return *error;
  }
  if (auto error = error_of(set_and_check<std::uint8_t>(
          fd, path, SPI_IOC_WR_BITS_PER_WORD, SPI_IOC_RD_BITS_PER_WORD, 8, 0, "bits per word"))) {
    return *error;
  }
  return set_and_check<std::uint32_t>(fd, path, SPI_IOC_WR_MAX_SPEED_HZ, SPI_IOC_RD_MAX_SPEED_HZ,
                                      speed_hz, 0, "max speed Hz");
}

}  // namespace

std::size_t message_end(std::span<const SpiTransfer> transfers, std::size_t begin,
                        std::size_t bufsiz) {
  std::size_t charge = charged_bytes(transfers[begin].tx.size());
  std::size_t end = begin + 1;
  while (end < transfers.size() && end - begin < kMaxMessageTransfers &&
         charge + charged_bytes(transfers[end].tx.size()) <= bufsiz) {
    charge += charged_bytes(transfers[end].tx.size());
    ++end;
  }
  return end;
}

std::optional<std::size_t> read_bufsiz(const char* parameter) {
  Descriptor fd = open_descriptor(parameter, O_RDONLY);
  if (!fd.valid()) return std::nullopt;
  char text[32];
  ssize_t got;
  do {
    got = ::read(fd.get(), text, sizeof text);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return std::nullopt;
  const char* end = text + got;
  if (end[-1] == '\n') --end;
  std::size_t value = 0;
  auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc() || stop != end || value == 0) return std::nullopt;
  return value;
}

Opened<SpiBus> open_spi(const std::string& path, std::uint32_t speed_hz) {
  Descriptor fd = open_descriptor(path.c_str(), O_RDWR);
  if (!fd.valid()) return os_error("open", path);
  if (auto error = error_of(set_up(fd.get(), path, speed_hz))) return std::move(*error);
  return std::make_unique<SpidevBus>(std::move(fd), path, speed_hz, read_bufsiz());
}

SpidevBus::SpidevBus(Descriptor fd, std::string path, std::uint32_t speed_hz,
                     std::optional<std::size_t> bufsiz)
    : fd_(std::move(fd)),
      path_(std::move(path)),
      speed_hz_(speed_hz),
      parameter_(bufsiz),
      limit_(bufsiz.value_or(kDefaultBufsiz)) {}

IoResult SpidevBus::transfer(std::span<const SpiTransfer> transfers) {
  for (const SpiTransfer& one : transfers) {
    if (!one.rx.empty() && one.rx.size() != one.tx.size()) return IoError{EINVAL, "ioctl", path_};
  }
  return send_split(transfers);
}

// As many messages as the limit asks for, in order.
IoResult SpidevBus::send_split(std::span<const SpiTransfer> transfers) {
  for (std::size_t begin = 0; begin < transfers.size();) {
    std::size_t end = message_end(transfers, begin, limit_);
    if (auto error = error_of(send_halving(transfers.subspan(begin, end - begin)))) return *error;
    begin = end;
  }
  return {};
}

// A kernel whose limit is below its parameter's (or whose alignment is
// coarser than kTransferAlignment) refuses the message before moving a byte:
// the limit drops to half the message's charge, and the message goes again
// split by it, as does every batch after it.
IoResult SpidevBus::send_halving(std::span<const SpiTransfer> transfers) {
  IoResult sent = send_message(transfers);
  const IoError* error = error_of(sent);
  if (error == nullptr || error->error_number != EMSGSIZE) return sent;
  if (transfers.size() == 1) return refused_alone(transfers[0]);
  limit_ = std::min(limit_, charge_of(transfers) / 2);
  return send_split(transfers);
}

IoError SpidevBus::refused_alone(const SpiTransfer& transfer) const {
  std::string limit = parameter_
                          ? "reads " + std::to_string(*parameter_)
                          : "could not be read; " + std::to_string(kDefaultBufsiz) + " assumed";
  return IoError{EMSGSIZE, "ioctl", path_,
                 "spidev refused a message of one " + std::to_string(transfer.tx.size()) +
                     "-byte transfer: its limit on one message, bufsiz (" + kBufsizParameter + " " +
                     limit + "), is too small; load spidev with a larger bufsiz"};
}

// One SPI_IOC_MESSAGE: chip select released after every transfer but the
// last (cs_change on the last one would keep it asserted after the message).
IoResult SpidevBus::send_message(std::span<const SpiTransfer> transfers) {
  message_.clear();
  message_.resize(transfers.size());  // zeroed: every field not set stays 0
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    spi_ioc_transfer& out = message_[i];
    out.tx_buf = address_of(transfers[i].tx.data());
    out.rx_buf = transfers[i].rx.empty() ? 0 : address_of(transfers[i].rx.data());
    out.len = static_cast<std::uint32_t>(transfers[i].tx.size());
    out.speed_hz = speed_hz_;
    out.cs_change = i + 1 < transfers.size() ? 1 : 0;
    bytes += transfers[i].tx.size();
  }
  int moved = ::ioctl(fd_.get(), message_request(transfers.size()), message_.data());
  if (moved < 0) return os_error("ioctl", path_);
  if (static_cast<std::size_t>(moved) != bytes) return IoError{EIO, "ioctl", path_};
  return {};
}

}  // namespace tevra_node::transceiver::linux_io
