/*
 * Carries batches of SPI transfers to the part through a spidev descriptor. open_spi configures
 * the device and hands the descriptor to a SpidevBus. Its transfer() checks the whole batch, then
 * lets message_end cut it into runs that fit one system call, and send_message issues them in
 * order. The first failure ends the batch, so earlier runs may already have reached the part.
 */
#include "transceiver/linux/spidev_bus.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>

namespace tevra_node::transceiver::linux_io {
namespace {

// SPI_IOC_MESSAGE(n) for a count known only at run time.
constexpr unsigned long message_request(std::size_t transfers) {
  // The count must stay within kMaxMessageTransfers, or the size would spill out of its field;
  // three transfers encode 96 bytes.
  return _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, transfers * sizeof(spi_ioc_transfer));
}
static_assert(message_request(1) == SPI_IOC_MESSAGE(1));
static_assert(message_request(3) == SPI_IOC_MESSAGE(3));
static_assert(sizeof(spi_ioc_transfer) == 32);

IoError os_error(const char* syscall, const std::string& path) { return {errno, syscall, path}; }

int open_retrying(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Where the message starting at `begin` ends: as many whole transfers as fit
// in one system call, at least one.
std::size_t message_end(std::span<const SpiTransfer> transfers, std::size_t begin) {
  // The first transfer is taken unchecked, so the caller's loop always advances. Sizes 4000, 90
  // and 10 give a run of two: 4090 bytes fit, 4100 would pass 4096.
  std::size_t bytes = transfers[begin].tx.size();
  std::size_t end = begin + 1;
  while (end < transfers.size() && end - begin < kMaxMessageTransfers &&
         bytes + transfers[end].tx.size() <= kMaxMessageBytes) {
    bytes += transfers[end].tx.size();
    ++end;
  }
  return end;
}

// spidev's struct holds buffer addresses as 64-bit integers, whatever the pointer width.
std::uint64_t address_of(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

}  // namespace

Opened<SpiBus> open_spi(const std::string& path, std::uint32_t speed_hz) {
  Descriptor fd(open_retrying(path.c_str()));
  if (!fd.valid()) return os_error("open", path);
  std::uint8_t mode = SPI_MODE_0;
  std::uint8_t bits = 8;
  if (::ioctl(fd.get(), SPI_IOC_WR_MODE, &mode) < 0 ||
      ::ioctl(fd.get(), SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 ||
      ::ioctl(fd.get(), SPI_IOC_WR_MAX_SPEED_HZ, &speed_hz) < 0) {
    return os_error("ioctl", path);
  }
  return std::make_unique<SpidevBus>(std::move(fd), path, speed_hz);
}

SpidevBus::SpidevBus(Descriptor fd, std::string path, std::uint32_t speed_hz)
    : fd_(std::move(fd)), path_(std::move(path)), speed_hz_(speed_hz) {}

IoResult SpidevBus::transfer(std::span<const SpiTransfer> transfers) {
  // Checked before anything is sent, so a bad length late in the batch cannot leave the part with
  // half its commands. The kernel takes one length for both directions, and a shorter rx would be
  // overrun.
  for (const SpiTransfer& one : transfers) {
    if (!one.rx.empty() && one.rx.size() != one.tx.size()) return IoError{EINVAL, "ioctl", path_};
  }
  // An empty batch makes no system call and succeeds.
  for (std::size_t begin = 0; begin < transfers.size();) {
    std::size_t end = message_end(transfers, begin);
    if (IoResult error = send_message(transfers.subspan(begin, end - begin))) return error;
    begin = end;
  }
  return std::nullopt;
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
    // A zero address tells spidev to discard the bytes received.
    out.rx_buf = transfers[i].rx.empty() ? 0 : address_of(transfers[i].rx.data());
    out.len = static_cast<std::uint32_t>(transfers[i].tx.size());
    out.speed_hz = speed_hz_;
    out.cs_change = i + 1 < transfers.size() ? 1 : 0;
    bytes += transfers[i].tx.size();
  }
  int moved = ::ioctl(fd_.get(), message_request(transfers.size()), message_.data());
  if (moved < 0) return os_error("ioctl", path_);
  // The ioctl returns the total bytes moved. A short count sets no errno, so EIO stands in for it.
  if (static_cast<std::size_t>(moved) != bytes) return IoError{EIO, "ioctl", path_};
  return std::nullopt;
}

}  // namespace tevra_node::transceiver::linux_io
