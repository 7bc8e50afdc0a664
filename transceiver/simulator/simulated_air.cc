/*
 * Joins a shared core, which does the work, to the thread that runs its timed events. The
 * constructor starts that thread and the destructor stops it; the other calls are passed on to the
 * core. Parts share ownership of the core, so it can outlive this object.
 */
#include "transceiver/simulator/simulated_air.h"

#include "transceiver/simulator/air_core.h"
#include "transceiver/simulator/simulated_part.h"

namespace tevra_node::transceiver::simulator {

SimulatedAir::SimulatedAir() : SimulatedAir(Options{}) {}

SimulatedAir::SimulatedAir(Options options)
    : core_(std::make_shared<detail::AirCore>(options)),
      thread_([core = core_] { core->run_thread(); }) {}

SimulatedAir::~SimulatedAir() {
  // The thread must be told to stop first, or join would wait on a running loop.
  core_->stop();
  thread_.join();
}

std::shared_ptr<SimulatedPart> SimulatedAir::add_part(PartKind kind) {
  const int index = core_->add_radio(kind);
  return std::make_shared<SimulatedPart>(core_, index, kind);
}

void SimulatedAir::transmit(AirPacket packet) { core_->transmit(std::move(packet)); }

std::uint64_t SimulatedAir::subscribe(std::function<void(const AirPacket&)> sink) {
  return core_->subscribe(std::move(sink));
}

void SimulatedAir::unsubscribe(std::uint64_t id) { core_->unsubscribe(id); }

std::vector<Violation> SimulatedAir::violations() const { return core_->violations(); }

std::uint64_t SimulatedAir::now_ns() { return detail::AirCore::now_ns(); }

}  // namespace tevra_node::transceiver::simulator
