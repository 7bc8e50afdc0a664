#include "transceiver/simulator/simulated_bus.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace tevra_node::transceiver::simulator {

SimulatedSpiBus::SimulatedSpiBus(std::shared_ptr<SimulatedPart> part, std::uint32_t speed_hz,
                                 std::string path)
    : part_(std::move(part)),
      path_(path.empty() ? "simulated:" + std::to_string(part_->index()) : std::move(path)) {
  part_->configure_spi(0, speed_hz, 8);
}

IoResult SimulatedSpiBus::transfer(std::span<const SpiTransfer> transfers) {
  for (const SpiTransfer& transfer : transfers) {
    if (transfer.rx.size() != transfer.tx.size()) return IoError{EINVAL, "ioctl", path_};
  }
  for (const SpiTransfer& transfer : transfers) part_->transfer(transfer.tx, transfer.rx);
  return {};
}

SimulatedCeLine::SimulatedCeLine(std::shared_ptr<SimulatedPart> part) : part_(std::move(part)) {}

IoResult SimulatedCeLine::set(bool high) {
  part_->set_ce(high);
  return {};
}

// The eventfd outlives the line while an edge callback still holds it.
struct SimulatedIrqLine::Edges {
  explicit Edges(int descriptor) : fd(descriptor) {}
  ~Edges() { ::close(fd); }
  Edges(const Edges&) = delete;
  Edges& operator=(const Edges&) = delete;
  int fd;
};

Result<std::unique_ptr<SimulatedIrqLine>, IoError> SimulatedIrqLine::open(
    std::shared_ptr<SimulatedPart> part) {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return IoError{errno, "eventfd", "simulated:" + std::to_string(part->index())};
  auto edges = std::make_shared<Edges>(fd);
  return std::unique_ptr<SimulatedIrqLine>(new SimulatedIrqLine(std::move(part), edges));
}

SimulatedIrqLine::SimulatedIrqLine(std::shared_ptr<SimulatedPart> part,
                                   std::shared_ptr<Edges> edges)
    : part_(std::move(part)), edges_(std::move(edges)) {
  part_->on_irq_edge([edges = edges_](std::uint64_t) {
    const std::uint64_t one = 1;
    (void)!::write(edges->fd, &one, sizeof one);
  });
}

SimulatedIrqLine::~SimulatedIrqLine() { part_->on_irq_edge({}); }

int SimulatedIrqLine::fd() const { return edges_->fd; }

IoResult SimulatedIrqLine::drain() {
  std::uint64_t count = 0;
  if (::read(edges_->fd, &count, sizeof count) < 0 && errno != EAGAIN) {
    return IoError{errno, "read", "simulated:" + std::to_string(part_->index())};
  }
  return {};
}

}  // namespace tevra_node::transceiver::simulator
