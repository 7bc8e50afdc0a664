// The SPI bus of the part through the kernel's spidev character device
// (/dev/spidevB.C): mode 0, 8 bits per word, the chosen clock. A batch of
// commands goes in one SPI_IOC_MESSAGE system call, chip select released
// between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <linux/spi/spidev.h>

#include "transceiver/bus.h"
#include "transceiver/linux/descriptor.h"
#include "transceiver/linux/opened.h"

namespace tevra_node::transceiver::linux_io {

// spidev's default buffer size: one message moves at most this many bytes
// each way. A bigger batch is split between commands.
inline constexpr std::size_t kMaxMessageBytes = 4096;
// The most transfers one SPI_IOC_MESSAGE request number can describe (its
// size field has 14 bits).
inline constexpr std::size_t kMaxMessageTransfers = ((1u << 14) - 1) / sizeof(spi_ioc_transfer);

// Opens the device read-write and sets mode 0, 8 bits and speed_hz; every
// failure is {errno, "open" or "ioctl", path}.
Opened<SpiBus> open_spi(const std::string& path, std::uint32_t speed_hz);

class SpidevBus final : public SpiBus {
 public:
  SpidevBus(Descriptor fd, std::string path, std::uint32_t speed_hz);

  // EINVAL when a transfer's rx is neither empty nor as long as its tx.
  IoResult transfer(std::span<const SpiTransfer> transfers) override;
  const std::string& path() const override { return path_; }

 private:
  IoResult send_message(std::span<const SpiTransfer> transfers);

  Descriptor fd_;
  std::string path_;
  std::uint32_t speed_hz_;
  std::vector<spi_ioc_transfer> message_;  // reused between calls
};

}  // namespace tevra_node::transceiver::linux_io
