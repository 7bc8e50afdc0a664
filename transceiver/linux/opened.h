// What an open function of the Linux backend gives back: the device, or the
// operating system's error as a value.
#pragma once

#include <memory>

#include "transceiver/bus.h"

namespace tevra_node::transceiver::linux_io {

template <class Device>
using Opened = Result<std::unique_ptr<Device>, IoError>;

}  // namespace tevra_node::transceiver::linux_io
