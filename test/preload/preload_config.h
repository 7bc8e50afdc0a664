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
};

struct ChipConfig {
  std::string label = "tevra-simulated";
  std::uint32_t lines = 64;
};

struct Faults {
  std::set<std::string> eacces;                 // open fails with EACCES
  std::set<LineRef> held;                       // a request of the line fails with EBUSY
  std::map<std::string, std::uint64_t> eio_at;  // the Nth SPI message fails with EIO
  std::map<std::string, std::size_t> bufsiz;    // bigger messages fail with EMSGSIZE
  // From the Nth SPI message on, the part is gone: every byte reads 0xFF
  // (lost power, MISO floating high) or 0x00.
  std::map<std::string, std::pair<std::uint64_t, std::uint8_t>> gone_from;
};

struct Config {
  std::vector<PartConfig> parts;
  std::map<std::string, ChipConfig> chips;  // every chip path served
  Faults faults;
  std::string report;  // the report file, or empty
  // Every path whose open the preload answers (SPI devices, chips, EACCES
  // paths), and the report's path.
  std::vector<std::string> paths;
};

// The configuration from the environment, or a message saying what is wrong
// with it.
std::variant<Config, std::string> read_config();

// "later", "older", "dead-low", "dead-high".
const char* kind_name(simulator::PartKind kind);

}  // namespace tevra_node::transceiver::preload
