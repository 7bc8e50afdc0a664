// The preload library's configuration, read once from the environment when
// the library is loaded (see interposers.cc for the variables).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "transceiver/simulator/simulated_air.h"

namespace tevra_node::transceiver::preload {

// A line of a served chip: the chip's path and the line's offset on it.
struct LineRef {
  std::string chip;
  std::uint32_t offset = 0;
  auto operator<=>(const LineRef&) const = default;
};

struct PartConfig {
  std::string spi;
  LineRef ce;
  std::optional<LineRef> irq;
  simulator::PartKind kind = simulator::PartKind::Later;
  std::optional<std::size_t> align;  // this device's kernel, in place of Spidev's
};

// The spidev module of the kernel the devices are on: it charges each
// transfer of a message rounded up to `align` (ARCH_DMA_MINALIGN: 128 on
// arm64, 64 on 32-bit ARM, 8 on x86-64) against `bufsiz`, the transmit and
// the receive buffers apart. /sys/module/spidev/parameters/bufsiz reads
// bufsiz unless `hidden`, when its open fails with ENOENT.
inline constexpr const char* kBufsizParameter = "/sys/module/spidev/parameters/bufsiz";
struct Spidev {
  std::size_t align = 128;
  std::size_t bufsiz = 4096;
  bool hidden = false;
};

struct ChipConfig {
  std::string label = "tevra-simulated";
  std::uint32_t lines = 64;
};

struct Faults {
  std::set<std::string> eacces;                 // open fails with EACCES
  std::set<LineRef> held;                       // a request of the line fails with EBUSY
  std::map<std::string, std::uint64_t> eio_at;  // the Nth SPI message fails with EIO
  std::map<std::string, std::size_t> bufsiz;    // the device's limit, whatever the parameter reads
  // Settings ("mode", "bits", "speed") a device keeps at a value, whatever
  // is written.
  std::map<std::string, std::map<std::string, std::uint32_t>> kept;
  // From the Nth SPI message on, the part is gone: every byte reads 0xFF
  // (lost power, MISO floating high) or 0x00.
  std::map<std::string, std::pair<std::uint64_t, std::uint8_t>> gone_from;
};

struct Config {
  std::vector<PartConfig> parts;
  std::map<std::string, ChipConfig> chips;  // every chip path served
  Spidev spidev;
  Faults faults;
  std::string report;  // the report file, or empty
  // Every path whose open the preload answers (SPI devices, chips, EACCES
  // paths, spidev's bufsiz parameter), and the report's path.
  std::vector<std::string> paths;
};

// The configuration from the environment, or a message saying what is wrong
// with it.
std::variant<Config, std::string> read_config();

// "later", "older", "dead-low", "dead-high".
const char* kind_name(simulator::PartKind kind);

}  // namespace tevra_node::transceiver::preload
