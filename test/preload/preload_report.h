// The preload's report: the air's violations, what the preload noticed, and
// the system calls made on each served device, as JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "transceiver/simulator/simulated_air.h"

namespace tevra_node::transceiver::preload {

struct DeviceCounts {
  std::uint64_t opens = 0;     // opens of a device; requests of a line
  std::int64_t open_now = 0;   // descriptors not closed yet
  std::uint64_t ioctls = 0;    // every ioctl on the device's descriptors
  std::uint64_t messages = 0;  // SPI_IOC_MESSAGE calls among them
  std::uint64_t transfers = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failures = 0;  // messages failed on purpose (EIO, EMSGSIZE)
  std::uint64_t dropped = 0;   // edge events lost to a full descriptor
  // An interrupt line: the times its pin fell (CLOCK_MONOTONIC, the events'
  // timestamps), the last kEdgesKept of them, oldest first.
  std::deque<std::uint64_t> edges_ns;
};
inline constexpr std::size_t kEdgesKept = 4096;

struct ReportPart {
  std::string spi, ce, irq, kind;
  bool ce_high = false;  // the level the CE pin was last driven to
};

struct ReportData {
  std::string path;  // where the report goes; empty for none
  std::vector<ReportPart> parts;
  std::vector<simulator::Violation> violations;
  std::vector<std::pair<std::string, DeviceCounts>> devices;  // by path, lines as CHIP:OFFSET
  std::vector<std::string> notes;
};

// The figures as of now (served_devices.cc).
ReportData report_data();
std::string report_json(const ReportData& data);
// Writes the report file, if one is configured, whole (through a rename).
void write_report();

}  // namespace tevra_node::transceiver::preload
