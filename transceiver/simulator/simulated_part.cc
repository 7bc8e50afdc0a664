#include "transceiver/simulator/simulated_part.h"

#include <utility>

#include "transceiver/simulator/air_core.h"

namespace tevra_node::transceiver::simulator {

SimulatedPart::SimulatedPart(std::shared_ptr<detail::AirCore> core, int index, PartKind kind)
    : core_(std::move(core)), index_(index), kind_(kind) {}

void SimulatedPart::transfer(std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx) {
  core_->with_radio(index_,
                    [&](detail::Radio& radio, std::uint64_t now) { radio.transfer(now, tx, rx); });
}

void SimulatedPart::configure_spi(std::uint8_t mode, std::uint32_t speed_hz, std::uint8_t bits) {
  core_->with_radio(index_, [&](detail::Radio& radio, std::uint64_t now) {
    radio.configure_spi(now, mode, speed_hz, bits);
  });
}

// The edge is stamped when the caller drives the pin, before waiting for
// the air's lock, so that lock contention does not stretch a pulse.
void SimulatedPart::set_ce(bool high) {
  const std::uint64_t edge = detail::AirCore::now_ns();
  core_->with_radio(
      index_, [&](detail::Radio& radio, std::uint64_t now) { radio.set_ce(now, edge, high); });
}

bool SimulatedPart::irq_asserted() const {
  bool asserted = false;
  core_->with_radio(index_,
                    [&](detail::Radio& radio, std::uint64_t) { asserted = radio.irq_asserted(); });
  return asserted;
}

void SimulatedPart::on_irq_edge(std::function<void(std::uint64_t)> callback) {
  core_->set_irq_callback(index_, std::move(callback));
}

}  // namespace tevra_node::transceiver::simulator
