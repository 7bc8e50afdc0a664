// RadioConfig: every member is a thin callback over one operation of the
// radio configuration record.
#include "bindings/node/src/radio/radio_config_class.h"

#include "addon/callbacks.h"
#include "addon/class_registration.h"
#include "bindings/node/src/radio/script_enums.h"

namespace tevra_node::addon {
namespace {

using radio::config::CrcLength;
using radio::config::DataRate;
using radio::config::PaLevel;
using Record = radio::config::RadioConfig;

const ScriptClassRegistration<Record> kClass{{
    accessor_entry("ackPayloads", getter<Record, &Record::ack_payloads, bool_to_script>,
                   setter<Record, &Record::set_ack_payloads, arg_to_bool>),
    accessor_entry("addressLength", getter<Record, &Record::address_length, u8_to_script>,
                   setter<Record, &Record::set_address_length, arg_to_u8>),
    accessor_entry("askNoAck", getter<Record, &Record::ask_no_ack, bool_to_script>,
                   setter<Record, &Record::set_ask_no_ack, arg_to_bool>),
    accessor_entry("autoAck", getter<Record, &Record::auto_ack, u8_to_script>,
                   setter<Record, &Record::set_auto_ack, arg_to_u8>),
    read_only_entry("autoRetryCount", getter<Record, &Record::auto_retry_count, u8_to_script>),
    read_only_entry("autoRetryDelay", getter<Record, &Record::auto_retry_delay, u8_to_script>),
    accessor_entry("channel", getter<Record, &Record::channel, u8_to_script>,
                   setter<Record, &Record::set_channel, arg_to_u8>),
    method_entry("closeRxPipe",
                 method<Record, &Record::close_rx_pipe, undefined_to_script, arg_to_u8>),
    constructor_entry(construct<Record>),
    accessor_entry("crcLength", getter<Record, &Record::crc_length, enum_to_script<CrcLength>>,
                   setter<Record, &Record::set_crc_length, arg_to_enum<CrcLength>>),
    accessor_entry("dataRate", getter<Record, &Record::data_rate, enum_to_script<DataRate>>,
                   setter<Record, &Record::set_data_rate, arg_to_enum<DataRate>>),
    accessor_entry("dynamicPayloads", getter<Record, &Record::dynamic_payloads, bool_to_script>,
                   setter<Record, &Record::set_dynamic_payloads, arg_to_bool>),
    method_entry("getRxAddress", method<Record, &Record::rx_address, bytes_to_buffer, arg_to_u8>),
    method_entry("isRxPipeEnabled",
                 method<Record, &Record::is_rx_pipe_enabled, bool_to_script, arg_to_u8>),
    accessor_entry("lnaEnable", getter<Record, &Record::lna_enable, bool_to_script>,
                   setter<Record, &Record::set_lna_enable, arg_to_bool>),
    accessor_entry("paLevel", getter<Record, &Record::pa_level, enum_to_script<PaLevel>>,
                   setter<Record, &Record::set_pa_level, arg_to_enum<PaLevel>>),
    accessor_entry("payloadLength", getter<Record, &Record::payload_length, u8_to_script>,
                   setter<Record, &Record::set_payload_length, arg_to_u8>),
    accessor_entry("rxDr", getter<Record, &Record::rx_dr, bool_to_script>,
                   setter<Record, &Record::set_rx_dr, arg_to_bool>),
    method_entry(
        "setAutoRetries",
        method<Record, &Record::set_auto_retries, undefined_to_script, arg_to_u8, arg_to_u8>),
    method_entry(
        "setRxAddress",
        method<Record, &Record::set_rx_address, undefined_to_script, arg_to_u8, arg_to_buffer>),
    accessor_entry("txAddress", getter<Record, &Record::tx_address, bytes_to_buffer>,
                   setter<Record, &Record::set_tx_address, arg_to_buffer>),
    accessor_entry("txDf", getter<Record, &Record::tx_df, bool_to_script>,
                   setter<Record, &Record::set_tx_df, arg_to_bool>),
    accessor_entry("txDs", getter<Record, &Record::tx_ds, bool_to_script>,
                   setter<Record, &Record::set_tx_ds, arg_to_bool>),
}};

}  // namespace
}  // namespace tevra_node::addon
