// The SPI bus of the part through the kernel's spidev character device
// (/dev/spidevB.C): mode 0, 8 bits per word, the chosen clock. A batch of
// commands goes in as few SPI_IOC_MESSAGE system calls as spidev takes, chip
// select released between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <linux/spi/spidev.h>

#include "transceiver/bus.h"
#include "transceiver/linux/descriptor.h"
#include "transceiver/linux/opened.h"

namespace tevra_node::transceiver::linux_io {

// spidev refuses a whole message (EMSGSIZE, before any byte moves) when its
// transfers, each rounded up to the kernel's DMA alignment, add up to more
// than its bufsiz, counted for the transmit and the receive buffers apart.
// The alignment is the kernel's, not this process's (a 32-bit program on a
// 64-bit kernel), so messages are made for the largest: 128 bytes, arm64's
// (32-bit ARM kernels use 64, x86-64 8). A command is at most 33 bytes.
inline constexpr std::size_t kTransferAlignment = 128;
// spidev's bufsiz when its module parameter cannot be read.
inline constexpr std::size_t kDefaultBufsiz = 4096;
inline constexpr const char* kBufsizParameter = "/sys/module/spidev/parameters/bufsiz";
// The most transfers one SPI_IOC_MESSAGE request number can describe (its
// size field has 14 bits).
inline constexpr std::size_t kMaxMessageTransfers = ((1u << 14) - 1) / sizeof(spi_ioc_transfer);

// What a transfer of `length` bytes takes of bufsiz on a kernel that aligns
// to kTransferAlignment.
constexpr std::size_t charged_bytes(std::size_t length) {
  return (length + kTransferAlignment - 1) / kTransferAlignment * kTransferAlignment;
}

// Where the message starting at `begin` ends: as many whole transfers as
// `bufsiz` takes, at least one.
std::size_t message_end(std::span<const SpiTransfer> transfers, std::size_t begin,
                        std::size_t bufsiz);

// The number in spidev's bufsiz parameter file; nothing when the file cannot
// be read or holds no positive number.
std::optional<std::size_t> read_bufsiz(const char* parameter = kBufsizParameter);

// Opens the device read-write, sets mode 0, 8 bits and speed_hz and reads
// each back; every failure is {errno, "open" or "ioctl", path}, and a setting
// the device did not take is EINVAL with a detail naming it. The message
// limit is spidev's bufsiz parameter.
Opened<SpiBus> open_spi(const std::string& path, std::uint32_t speed_hz);

class SpidevBus final : public SpiBus {
 public:
  // `bufsiz`: spidev's limit on one message, from its parameter file when it
  // could be read.
  SpidevBus(Descriptor fd, std::string path, std::uint32_t speed_hz,
            std::optional<std::size_t> bufsiz);

  // EINVAL when a transfer's rx is neither empty nor as long as its tx. A
  // message the kernel still refuses with EMSGSIZE goes again in halves, and
  // later batches are split as finely; a single refused transfer is EMSGSIZE
  // with a detail naming the limit.
  IoResult transfer(std::span<const SpiTransfer> transfers) override;
  const std::string& path() const override { return path_; }

 private:
  IoResult send_split(std::span<const SpiTransfer> transfers);
  IoResult send_halving(std::span<const SpiTransfer> transfers);
  IoResult send_message(std::span<const SpiTransfer> transfers);
  IoError refused_alone(const SpiTransfer& transfer) const;

  Descriptor fd_;
  std::string path_;
  std::uint32_t speed_hz_;
  std::optional<std::size_t> parameter_;   // the bufsiz the parameter file gave
  std::size_t limit_;                      // what messages are split by
  std::vector<spi_ioc_transfer> message_;  // reused between calls
};

}  // namespace tevra_node::transceiver::linux_io
