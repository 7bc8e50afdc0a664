// The simulated air: a virtual 2.4 GHz band shared by simulated parts in one
// process. It owns one timing thread that fires the parts' timed events (end
// of a transmission, acknowledgement timeout, retransmit) on the steady clock,
// so interrupt pins fall without anyone touching a part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tevra_node::transceiver::simulator {

// The parts the air simulates, with the names the script layer gives them:
// PartKind and the module's partKinds export are made from this list.
// Later keeps the 250 kbps bits and has the received-power detector; Older
// has 1 and 2 Mbps only, needs the activate command and detects a carrier;
// on DeadLow and DeadHigh nothing answers: every byte reads 0x00 or 0xFF.
#define TEVRA_PART_KINDS(X) \
  X(Later, "later")         \
  X(Older, "older")         \
  X(DeadLow, "deadLow")     \
  X(DeadHigh, "deadHigh")

enum class PartKind : std::uint8_t {
#define TEVRA_PART_KIND(enumerator, script_name) enumerator,
  TEVRA_PART_KINDS(TEVRA_PART_KIND)
#undef TEVRA_PART_KIND
};

#define TEVRA_PART_KIND(enumerator, script_name) +1
inline constexpr std::size_t kPartKindCount = 0 TEVRA_PART_KINDS(TEVRA_PART_KIND);
#undef TEVRA_PART_KIND

// One packet as it went on the air.
struct AirPacket {
  std::uint8_t channel = 2;
  std::uint8_t data_rate = 0;  // 0 1 Mbps, 1 2 Mbps, 2 250 kbps
  // In the address registers' byte order: byte 0 is the low byte, the one
  // written first over SPI. Receivers match it whole (same width).
  std::vector<std::uint8_t> address;
  std::vector<std::uint8_t> payload;
  bool enhanced = false;        // carries the 9-bit control field
  std::uint8_t pid = 0;         // packet id (2 bits), enhanced packets only
  bool no_ack = false;          // the control field's no-acknowledgement bit
  std::uint8_t crc_length = 0;  // 0, 1 or 2 bytes
  bool is_ack = false;          // an acknowledgement sent by a receiver
  std::uint64_t time_ns = 0;    // steady clock, when it left
};

// Something the datasheet forbids, done to a part.
struct Violation {
  std::uint64_t time_ns = 0;
  int part = 0;  // SimulatedPart::index(), -1 for the air itself
  std::string what;
};

class SimulatedPart;
namespace detail {
class AirCore;
}

class SimulatedAir {
 public:
  struct Options {
    // Random packets per second that match listening parts with the CRC off
    // (as real receivers see noise); 0 for none.
    double noise_per_second = 0;
    std::uint64_t seed = 1;  // of the noise generator
  };

  SimulatedAir();
  explicit SimulatedAir(Options options);
  ~SimulatedAir();
  SimulatedAir(const SimulatedAir&) = delete;
  SimulatedAir& operator=(const SimulatedAir&) = delete;

  // A new part with its supply on: powered down, registers at their reset
  // values. Indices count from 0 in the order parts are added.
  std::shared_ptr<SimulatedPart> add_part(PartKind kind = PartKind::Later);

  // Puts a packet on the air from outside, now (its time_ns is set). Without
  // `enhanced` it is a plain packet; receivers with the CRC off accept it on
  // an address match.
  void transmit(AirPacket packet);

  // Every packet that goes on the air (from a part, an acknowledgement, or
  // from transmit), when it leaves; called on the air thread or the caller's
  // thread, never with the air's lock held. Noise is not reported.
  std::uint64_t subscribe(std::function<void(const AirPacket&)> sink);
  void unsubscribe(std::uint64_t id);

  // Every violation any part recorded, in order.
  std::vector<Violation> violations() const;

  // The clock the air runs on (steady clock, nanoseconds).
  static std::uint64_t now_ns();

 private:
  std::shared_ptr<detail::AirCore> core_;
  std::thread thread_;
};

}  // namespace tevra_node::transceiver::simulator
