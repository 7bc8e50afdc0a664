// BatteryService: a battery level under the Battery Service UUID.
#include "addon/callbacks.h"
#include "addon/class_registration.h"
#include "bindings/node/src/fake_ble/services.h"

namespace tevra_node::addon {
namespace {

using Record = fake_ble::services::BatteryService;

const ScriptClassRegistration<Record> kClass{{
    read_only_entry("buffer", getter<Record, &Record::bytes, bytes_to_buffer>),
    constructor_entry(construct<Record>),
    accessor_entry("data", getter<Record, &Record::data, u8_to_script>,
                   setter<Record, &Record::set_data, arg_to_u8>),
}};

}  // namespace
}  // namespace tevra_node::addon
