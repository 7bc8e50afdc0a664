// The discrete settings of the radio transceiver. A member's value is its
// position in declaration order.
#pragma once

#include <cstdint>

namespace tevra_node::radio::config {

enum class PaLevel : std::uint8_t { Min = 0, Low = 1, High = 2, Max = 3 };
enum class DataRate : std::uint8_t { Mbps1 = 0, Mbps2 = 1, Kbps250 = 2 };
enum class CrcLength : std::uint8_t { Disabled = 0, Bit8 = 1, Bit16 = 2 };
enum class FifoState : std::uint8_t { Full = 0, Empty = 1, Occupied = 2 };

}  // namespace tevra_node::radio::config
