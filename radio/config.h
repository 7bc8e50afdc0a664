// The radio configuration record: a 2.4 GHz packet radio transceiver's
// settings as its own one-byte register images, plus its transmit and
// receive-pipe addresses. It drives no hardware; no operation fails, and
// values the radio cannot use are clamped or ignored.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "radio/enums.h"

namespace tevra_node::radio::config {

using Address = std::array<std::uint8_t, 5>;

class RadioConfig {
 public:
  // The default record: the transceiver's power-on settings.
  RadioConfig();
  // The settings for sending and receiving Bluetooth Low Energy advertising
  // packets: channel 2, four-byte addresses equal to the advertising access
  // address in the transceiver's bit order, no CRC, acknowledgements or
  // retries.
  static RadioConfig ble_preset();

  std::uint8_t channel() const { return channel_; }
  void set_channel(std::uint8_t channel);  // at most 125
  std::uint8_t payload_length() const { return payload_length_; }
  void set_payload_length(std::uint8_t length) { payload_length_ = length; }
  std::uint8_t address_length() const;          // 2 to 5
  void set_address_length(std::uint8_t width);  // clamped to 2..5

  PaLevel pa_level() const;
  void set_pa_level(PaLevel level);
  DataRate data_rate() const;
  void set_data_rate(DataRate rate);
  CrcLength crc_length() const;
  void set_crc_length(CrcLength length);
  bool lna_enable() const;
  void set_lna_enable(bool enable);

  std::uint8_t auto_ack() const { return auto_ack_; }  // bit n: pipe n
  void set_auto_ack(std::uint8_t mask) { auto_ack_ = mask; }
  std::uint8_t auto_retry_delay() const;                          // the delay code, 0 to 15
  std::uint8_t auto_retry_count() const;                          // 0 to 15
  void set_auto_retries(std::uint8_t delay, std::uint8_t count);  // each at most 15

  bool dynamic_payloads() const;
  void set_dynamic_payloads(bool enable);  // off also turns ack payloads off
  bool ack_payloads() const;
  void set_ack_payloads(bool enable);  // on also turns dynamic payloads and all auto-acks on
  bool ask_no_ack() const;
  void set_ask_no_ack(bool enable);

  // Interrupt events; true means the event is unmasked.
  bool rx_dr() const;
  void set_rx_dr(bool enable);
  bool tx_ds() const;
  void set_tx_ds(bool enable);
  bool tx_df() const;
  void set_tx_df(bool enable);

  // The address reads assemble their result in the record's scratch bytes.
  Address tx_address() {
    scratch_ = tx_address_;
    return scratch_;
  }
  void set_tx_address(std::span<const std::uint8_t> address);  // leading bytes, at most 5
  Address rx_address(std::uint8_t pipe);
  void set_rx_address(std::uint8_t pipe, std::span<const std::uint8_t> address);
  void close_rx_pipe(std::uint8_t pipe);
  bool is_rx_pipe_enabled(std::uint8_t pipe) const;

  // The register images, for inspection.
  std::uint8_t config_register() const { return config_; }
  std::uint8_t retry_register() const { return retry_; }
  std::uint8_t setup_register() const { return setup_; }
  std::uint8_t feature_register() const { return feature_; }
  std::uint8_t open_pipes() const { return open_pipes_; }

 private:
  std::array<std::uint8_t, 6> pipe_address_bytes_;  // pipes 2 to 7
  Address tx_address_;
  Address pipe0_address_;
  Address pipe1_address_;  // bytes 1 to 4 are shared by pipes 2 to 7
  std::uint8_t open_pipes_;
  std::uint8_t config_;
  std::uint8_t retry_;
  std::uint8_t setup_;
  std::uint8_t feature_;
  std::uint8_t channel_;
  std::uint8_t payload_length_;
  std::uint8_t auto_ack_;
  Address scratch_;
};

}  // namespace tevra_node::radio::config
