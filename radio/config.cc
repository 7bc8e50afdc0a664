/*
 * Holds a packet radio's settings as packed one-byte register images and translates between them
 * and plain values. Getters mask and shift a field out, while setters clamp or drop unusable input
 * and rewrite just their own bits, so settings that share a byte stay independent. Addresses live
 * outside the images: pipes 0 and 1 have full ones, and the higher pipes keep one byte each and
 * borrow the rest from pipe 1. A few setters deliberately change a second setting too, so the
 * order of calls can matter.
 */
#include "radio/config.h"

#include <algorithm>

namespace tevra_node::radio::config {
namespace {

// Config register image.
constexpr std::uint8_t kMaskRxDr = 1u << 6;
constexpr std::uint8_t kMaskTxDs = 1u << 5;
constexpr std::uint8_t kMaskTxDf = 1u << 4;
constexpr std::uint8_t kCrcEnable = 1u << 3;
constexpr std::uint8_t kCrcTwoBytes = 1u << 2;
// Setup register image.
constexpr unsigned kAddressWidthShift = 6;
constexpr std::uint8_t kAddressWidthBits = 0b11u << kAddressWidthShift;
constexpr std::uint8_t kRateLow = 1u << 5;
constexpr std::uint8_t kRateHigh = 1u << 3;
constexpr unsigned kPaLevelShift = 1;
constexpr std::uint8_t kPaLevelBits = 0b11u << kPaLevelShift;
constexpr std::uint8_t kLnaEnable = 1u << 0;
// Feature register image.
constexpr std::uint8_t kAskNoAck = 1u << 0;
constexpr std::uint8_t kAckPayloads = 1u << 1;
constexpr std::uint8_t kDynamicPayloads = 1u << 2;

constexpr std::uint8_t kMaxChannel = 125;
constexpr std::uint8_t kMaxRetryField = 15;
constexpr std::uint8_t kPipes = 8;

// The operands promote to int, so the complement has high bits set; the cast keeps the low byte.
// Several bits may be passed at once, and all of them get the same state.
std::uint8_t with_bits(std::uint8_t image, std::uint8_t bits, bool set) {
  return static_cast<std::uint8_t>(set ? image | bits : image & ~bits);
}

// Writes the leading bytes of `source`, at most five, over `address`.
void overwrite_leading(Address& address, std::span<const std::uint8_t> source) {
  // A shorter source leaves the trailing bytes as they were, and an empty one changes nothing.
  std::size_t n = std::min(source.size(), address.size());
  std::copy_n(source.begin(), n, address.begin());
}

// Callers check the pipe number against kPipes first, so the shifted bit stays within the byte.
std::uint8_t pipe_bit(std::uint8_t pipe) { return static_cast<std::uint8_t>(1u << pipe); }

}  // namespace

// The setup image 0xC7 means address width 5, 1 Mbps, PA level code 3 and LNA on. Retry 0x5F is
// delay code 5 with 15 retries, config 0x0C is a 16-bit CRC with every event unmasked, and just
// pipe 1 starts open.
RadioConfig::RadioConfig()
    : pipe_address_bytes_{0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8},
      tx_address_{0xE7, 0xE7, 0xE7, 0xE7, 0xE7},
      pipe0_address_{0xE7, 0xE7, 0xE7, 0xE7, 0xE7},
      pipe1_address_{0xC2, 0xC2, 0xC2, 0xC2, 0xC2},
      open_pipes_(0x02),
      config_(0x0C),
      retry_(0x5F),
      setup_(0xC7),
      feature_(0x00),
      channel_(76),
      payload_length_(32),
      auto_ack_(0x3F),
      scratch_{} {}

RadioConfig RadioConfig::ble_preset() {
  // The advertising access address 0x8E 0x89 0xBE 0xD6, each byte with its
  // bit order reversed; the fifth byte lies outside the 4-byte width.
  constexpr std::uint8_t kAccess[] = {0x71, 0x91, 0x7D, 0x6B};
  // Starting from the defaults keeps what is not overwritten below: payload length 32, pipe 1 as
  // the open pipe, and pipe 0's address. Pipes 2 to 7 pick up the new shared bytes through pipe 1.
  RadioConfig preset;
  std::copy(std::begin(kAccess), std::end(kAccess), preset.tx_address_.begin());
  std::copy(std::begin(kAccess), std::end(kAccess), preset.pipe1_address_.begin());
  preset.config_ = 0x00;  // no CRC, every event unmasked
  preset.retry_ = 0x00;
  preset.setup_ = 0x87;  // address width 4, 1 Mbps, PA max, LNA on
  preset.channel_ = 2;
  preset.auto_ack_ = 0x00;
  return preset;
}

void RadioConfig::set_channel(std::uint8_t channel) { channel_ = std::min(channel, kMaxChannel); }

std::uint8_t RadioConfig::address_length() const {
  return static_cast<std::uint8_t>(((setup_ & kAddressWidthBits) >> kAddressWidthShift) + 2);
}

void RadioConfig::set_address_length(std::uint8_t width) {
  // The two-bit field stores width minus 2, so the clamp also keeps the code from spilling over:
  // width 9 becomes 5, code 3, bits 0xC0.
  auto code = static_cast<std::uint8_t>(std::clamp<std::uint8_t>(width, 2, 5) - 2);
  setup_ = static_cast<std::uint8_t>((setup_ & ~kAddressWidthBits) | (code << kAddressWidthShift));
}

PaLevel RadioConfig::pa_level() const {
  return static_cast<PaLevel>((setup_ & kPaLevelBits) >> kPaLevelShift);
}

void RadioConfig::set_pa_level(PaLevel level) {
  // The level is shifted without a mask, so its value must fit two bits to stay clear of the rate
  // bit above.
  auto bits = static_cast<std::uint8_t>(static_cast<unsigned>(level) << kPaLevelShift);
  setup_ = static_cast<std::uint8_t>((setup_ & ~kPaLevelBits) | bits);
}

DataRate RadioConfig::data_rate() const {
  bool low = setup_ & kRateLow;
  bool high = setup_ & kRateHigh;
  if (high && !low) return DataRate::Mbps2;
  if (low && !high) return DataRate::Kbps250;
  return DataRate::Mbps1;  // both clear, and also both set
}

void RadioConfig::set_data_rate(DataRate rate) {
  // Both rate bits are written on each call, so no bit of the previous rate survives; 1 Mbps
  // clears both.
  setup_ = with_bits(setup_, kRateLow, rate == DataRate::Kbps250);
  setup_ = with_bits(setup_, kRateHigh, rate == DataRate::Mbps2);
}

CrcLength RadioConfig::crc_length() const {
  if (config_ & kCrcTwoBytes) return CrcLength::Bit16;
  return (config_ & kCrcEnable) ? CrcLength::Bit8 : CrcLength::Disabled;
}

void RadioConfig::set_crc_length(CrcLength length) {
  // Bit16 sets both CRC bits, which is why the getter tests the two-byte bit first.
  config_ = with_bits(config_, kCrcEnable, length != CrcLength::Disabled);
  config_ = with_bits(config_, kCrcTwoBytes, length == CrcLength::Bit16);
}

bool RadioConfig::lna_enable() const { return setup_ & kLnaEnable; }
void RadioConfig::set_lna_enable(bool enable) { setup_ = with_bits(setup_, kLnaEnable, enable); }

std::uint8_t RadioConfig::auto_retry_delay() const {
  return static_cast<std::uint8_t>(retry_ >> 4);
}
std::uint8_t RadioConfig::auto_retry_count() const {
  return static_cast<std::uint8_t>(retry_ & 0x0F);
}

void RadioConfig::set_auto_retries(std::uint8_t delay, std::uint8_t count) {
  // Clamping comes before packing: delay 20 and count 3 give 0xF3, whereas an unclamped 20 would
  // lose its top bit in the cast and store 4.
  retry_ = static_cast<std::uint8_t>((std::min(delay, kMaxRetryField) << 4) |
                                     std::min(count, kMaxRetryField));
}

bool RadioConfig::dynamic_payloads() const { return feature_ & kDynamicPayloads; }

void RadioConfig::set_dynamic_payloads(bool enable) {
  if (enable) {
    feature_ = with_bits(feature_, kDynamicPayloads, true);
  } else {
    // Ack payloads never stay on without dynamic payloads, so both bits are cleared together.
    feature_ = with_bits(feature_, kDynamicPayloads | kAckPayloads, false);
  }
}

bool RadioConfig::ack_payloads() const { return feature_ & kAckPayloads; }

void RadioConfig::set_ack_payloads(bool enable) {
  if (enable) {
    feature_ = with_bits(feature_, kAckPayloads | kDynamicPayloads, true);
    // This replaces any mask set earlier, and turning ack payloads off later restores neither the
    // mask nor the dynamic payloads bit.
    auto_ack_ = 0xFF;
  } else {
    feature_ = with_bits(feature_, kAckPayloads, false);
  }
}

bool RadioConfig::ask_no_ack() const { return feature_ & kAskNoAck; }
void RadioConfig::set_ask_no_ack(bool enable) { feature_ = with_bits(feature_, kAskNoAck, enable); }

// The register bits are masks, so the event getters and setters invert them: a clear bit reads as
// true.
bool RadioConfig::rx_dr() const { return !(config_ & kMaskRxDr); }
void RadioConfig::set_rx_dr(bool enable) { config_ = with_bits(config_, kMaskRxDr, !enable); }
bool RadioConfig::tx_ds() const { return !(config_ & kMaskTxDs); }
void RadioConfig::set_tx_ds(bool enable) { config_ = with_bits(config_, kMaskTxDs, !enable); }
bool RadioConfig::tx_df() const { return !(config_ & kMaskTxDf); }
void RadioConfig::set_tx_df(bool enable) { config_ = with_bits(config_, kMaskTxDf, !enable); }

void RadioConfig::set_tx_address(std::span<const std::uint8_t> address) {
  overwrite_leading(tx_address_, address);
}

Address RadioConfig::rx_address(std::uint8_t pipe) {
  if (pipe == 0) {
    scratch_ = pipe0_address_;
  } else if (pipe == 1) {
    scratch_ = pipe1_address_;
  } else {
    // Pipes 2 to 7 share bytes 1 to 4 with pipe 1. A pipe number the radio
    // does not have reads 0x00 as byte 0, whatever an earlier read left in the
    // scratch, so that the result depends on the record alone.
    scratch_[0] = pipe < kPipes ? pipe_address_bytes_[pipe - 2u] : std::uint8_t{0};
    std::copy(pipe1_address_.begin() + 1, pipe1_address_.end(), scratch_.begin() + 1);
  }
  return scratch_;
}

void RadioConfig::set_rx_address(std::uint8_t pipe, std::span<const std::uint8_t> address) {
  // An empty address returns before the pipe is opened, so this also guards the address[0] read
  // below.
  if (address.empty() || pipe >= kPipes) return;
  open_pipes_ = static_cast<std::uint8_t>(open_pipes_ | pipe_bit(pipe));
  if (pipe == 0) {
    overwrite_leading(pipe0_address_, address);
  } else if (pipe == 1) {
    // Changing bytes 1 to 4 here also changes what pipes 2 to 7 read back.
    overwrite_leading(pipe1_address_, address);
  } else {
    // Just the first byte is kept for these pipes; with the defaults, pipe 3 reads back as C4 C2
    // C2 C2 C2.
    pipe_address_bytes_[pipe - 2u] = address[0];
  }
}

void RadioConfig::close_rx_pipe(std::uint8_t pipe) {
  if (pipe >= kPipes) return;
  // The stored address is kept, so it can still be read, and setting an address on the pipe opens
  // it again.
  open_pipes_ = static_cast<std::uint8_t>(open_pipes_ & ~pipe_bit(pipe));
}

bool RadioConfig::is_rx_pipe_enabled(std::uint8_t pipe) const {
  // The open-pipe mask has no bit for pipe numbers of 8 or more.
  return pipe < kPipes && (open_pipes_ & pipe_bit(pipe));
}

}  // namespace tevra_node::radio::config
