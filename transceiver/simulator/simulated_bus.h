// The bus seams over a simulated part, for a driver that runs without
// hardware: SPI transfers, the CE line, and an IRQ line whose descriptor (an
// eventfd) becomes readable on each falling edge of the part's interrupt pin.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "transceiver/bus.h"
#include "transceiver/simulator/simulated_part.h"

namespace tevra_node::transceiver::simulator {

class SimulatedSpiBus final : public SpiBus {
 public:
  // Sets the part's bus to mode 0, 8 bits and speed_hz. An empty path names
  // the bus "simulated:<part index>".
  explicit SimulatedSpiBus(std::shared_ptr<SimulatedPart> part, std::uint32_t speed_hz = 8'000'000,
                           std::string path = "");
  // EINVAL (syscall "ioctl") when a transfer's rx and tx sizes differ.
  IoResult transfer(std::span<const SpiTransfer> transfers) override;
  const std::string& path() const override { return path_; }

 private:
  std::shared_ptr<SimulatedPart> part_;
  std::string path_;
};

class SimulatedCeLine final : public OutputLine {
 public:
  explicit SimulatedCeLine(std::shared_ptr<SimulatedPart> part);
  IoResult set(bool high) override;

 private:
  std::shared_ptr<SimulatedPart> part_;
};

class SimulatedIrqLine final : public EdgeLine {
 public:
  // The line, or the error of creating its eventfd.
  static Result<std::unique_ptr<SimulatedIrqLine>, IoError> open(
      std::shared_ptr<SimulatedPart> part);
  ~SimulatedIrqLine() override;
  SimulatedIrqLine(const SimulatedIrqLine&) = delete;
  SimulatedIrqLine& operator=(const SimulatedIrqLine&) = delete;

  int fd() const override;
  IoResult drain() override;

  struct Edges;  // the eventfd, shared with the part's edge callback

 private:
  SimulatedIrqLine(std::shared_ptr<SimulatedPart> part, std::shared_ptr<Edges> edges);
  std::shared_ptr<SimulatedPart> part_;
  std::shared_ptr<Edges> edges_;
};

}  // namespace tevra_node::transceiver::simulator
