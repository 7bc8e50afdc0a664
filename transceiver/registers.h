// The transceiver's SPI command bytes, register addresses, bits, reset values
// and timings: the one table the driver and the simulated part both use.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tevra_node::transceiver {

// Register addresses (5 bits).
namespace reg {
inline constexpr std::uint8_t kConfig = 0x00;
inline constexpr std::uint8_t kAutoAck = 0x01;
inline constexpr std::uint8_t kRxPipesEnabled = 0x02;
inline constexpr std::uint8_t kAddressWidth = 0x03;
inline constexpr std::uint8_t kRetry = 0x04;
inline constexpr std::uint8_t kRfChannel = 0x05;
inline constexpr std::uint8_t kRfSetup = 0x06;
inline constexpr std::uint8_t kStatus = 0x07;
inline constexpr std::uint8_t kObserveTx = 0x08;
inline constexpr std::uint8_t kReceivedPower = 0x09;
inline constexpr std::uint8_t kRxAddressPipe0 = 0x0A;  // 5 bytes
inline constexpr std::uint8_t kRxAddressPipe1 = 0x0B;  // 5 bytes, bytes 1-4 shared by pipes 2-5
inline constexpr std::uint8_t kRxAddressPipe2 = 0x0C;  // pipes 2-5: 0x0C-0x0F, 1 byte each
inline constexpr std::uint8_t kTxAddress = 0x10;       // 5 bytes
inline constexpr std::uint8_t kRxPayloadWidthPipe0 = 0x11;  // pipes 0-5: 0x11-0x16
inline constexpr std::uint8_t kFifoStatus = 0x17;
inline constexpr std::uint8_t kTestFirst = 0x18;  // 0x18-0x1B: test registers, never written
inline constexpr std::uint8_t kTestLast = 0x1B;
inline constexpr std::uint8_t kDynamicPayload = 0x1C;
inline constexpr std::uint8_t kFeature = 0x1D;
inline constexpr std::uint8_t kCount = 0x20;  // the 5-bit address space

constexpr std::uint8_t rx_address(int pipe) {
  return static_cast<std::uint8_t>(kRxAddressPipe0 + pipe);
}
constexpr std::uint8_t rx_payload_width(int pipe) {
  return static_cast<std::uint8_t>(kRxPayloadWidthPipe0 + pipe);
}
// Bytes a register holds: the two receive addresses of pipes 0 and 1 and the
// transmit address hold 5, every other register 1.
constexpr int width(std::uint8_t address) {
  return address == kRxAddressPipe0 || address == kRxAddressPipe1 || address == kTxAddress ? 5 : 1;
}

// What each address holds, by address, as register reads name it to
// script (the module's registerNames); "reserved" where nothing is.
inline constexpr std::array<std::string_view, kCount> kNames = [] {
  std::array<std::string_view, kCount> names{};
  names.fill("reserved");
  names[kConfig] = "config";
  names[kAutoAck] = "auto-ack";
  names[kRxPipesEnabled] = "receive pipes enabled";
  names[kAddressWidth] = "address width";
  names[kRetry] = "retry";
  names[kRfChannel] = "RF channel";
  names[kRfSetup] = "RF setup";
  names[kStatus] = "status";
  names[kObserveTx] = "observe transmit";
  names[kReceivedPower] = "received power";
  names[rx_address(0)] = "receive address pipe 0";
  names[rx_address(1)] = "receive address pipe 1";
  names[rx_address(2)] = "receive address pipe 2";
  names[rx_address(3)] = "receive address pipe 3";
  names[rx_address(4)] = "receive address pipe 4";
  names[rx_address(5)] = "receive address pipe 5";
  names[kTxAddress] = "transmit address";
  names[rx_payload_width(0)] = "payload width pipe 0";
  names[rx_payload_width(1)] = "payload width pipe 1";
  names[rx_payload_width(2)] = "payload width pipe 2";
  names[rx_payload_width(3)] = "payload width pipe 3";
  names[rx_payload_width(4)] = "payload width pipe 4";
  names[rx_payload_width(5)] = "payload width pipe 5";
  names[kFifoStatus] = "FIFO status";
  for (std::size_t address = kTestFirst; address <= kTestLast; ++address) names[address] = "test";
  names[kDynamicPayload] = "dynamic payloads";
  names[kFeature] = "feature";
  return names;
}();
}  // namespace reg

// Command bytes.
namespace cmd {
inline constexpr std::uint8_t kReadRegister = 0x00;   // | address
inline constexpr std::uint8_t kWriteRegister = 0x20;  // | address
inline constexpr std::uint8_t kRegisterMask = 0x1F;
inline constexpr std::uint8_t kReadRxPayloadWidth = 0x60;
inline constexpr std::uint8_t kReadRxPayload = 0x61;
inline constexpr std::uint8_t kWriteTxPayload = 0xA0;
inline constexpr std::uint8_t kWriteAckPayload = 0xA8;  // | pipe (0-5)
inline constexpr std::uint8_t kWriteTxPayloadNoAck = 0xB0;
inline constexpr std::uint8_t kFlushTx = 0xE1;
inline constexpr std::uint8_t kFlushRx = 0xE2;
inline constexpr std::uint8_t kReuseTxPayload = 0xE3;
inline constexpr std::uint8_t kNop = 0xFF;
inline constexpr std::uint8_t kActivate = 0x50;  // older part only, followed by kActivateKey
inline constexpr std::uint8_t kActivateKey = 0x73;
}  // namespace cmd

// Bits of the registers, by register.
namespace bits {
// config
inline constexpr std::uint8_t kMaskRxDr = 1 << 6;
inline constexpr std::uint8_t kMaskTxDs = 1 << 5;
inline constexpr std::uint8_t kMaskTxDf = 1 << 4;
inline constexpr std::uint8_t kCrcEnable = 1 << 3;
inline constexpr std::uint8_t kCrcTwoBytes = 1 << 2;
inline constexpr std::uint8_t kPowerUp = 1 << 1;
inline constexpr std::uint8_t kPrimaryRx = 1 << 0;
// status (the three events are cleared by writing 1)
inline constexpr std::uint8_t kRxDataReady = 1 << 6;
inline constexpr std::uint8_t kTxDataSent = 1 << 5;
inline constexpr std::uint8_t kMaxRetries = 1 << 4;
inline constexpr std::uint8_t kEvents = kRxDataReady | kTxDataSent | kMaxRetries;
inline constexpr std::uint8_t kRxPipeShift = 1;
inline constexpr std::uint8_t kRxPipeMask = 0x0E;
inline constexpr std::uint8_t kRxPipeEmpty = 7;  // the pipe number while the receive FIFO is empty
inline constexpr std::uint8_t kStatusTxFull = 1 << 0;
inline constexpr std::uint8_t kStatusUnused = 1 << 7;  // reads 0 on every part
// retry
inline constexpr std::uint8_t kRetryDelayShift = 4;
inline constexpr std::uint8_t kRetryCountMask = 0x0F;
// RF setup
inline constexpr std::uint8_t kContinuousCarrier = 1 << 7;
inline constexpr std::uint8_t kDataRateLow = 1 << 5;  // 250 kbps, later part only
inline constexpr std::uint8_t kPllLock = 1 << 4;
inline constexpr std::uint8_t kDataRateHigh = 1 << 3;  // 2 Mbps
inline constexpr std::uint8_t kPowerShift = 1;
inline constexpr std::uint8_t kPowerMask = 0x06;
inline constexpr std::uint8_t kLnaEnable = 1 << 0;  // older part only
// observe transmit
inline constexpr std::uint8_t kLostShift = 4;
inline constexpr std::uint8_t kRetransmitMask = 0x0F;
// received power (carrier detect on the older part)
inline constexpr std::uint8_t kReceivedPower = 1 << 0;
// FIFO status
inline constexpr std::uint8_t kFifoReuse = 1 << 6;
inline constexpr std::uint8_t kFifoTxFull = 1 << 5;
inline constexpr std::uint8_t kFifoTxEmpty = 1 << 4;
inline constexpr std::uint8_t kFifoRxFull = 1 << 1;
inline constexpr std::uint8_t kFifoRxEmpty = 1 << 0;
// feature
inline constexpr std::uint8_t kFeatureDynamicPayloads = 1 << 2;
inline constexpr std::uint8_t kFeatureAckPayloads = 1 << 1;
inline constexpr std::uint8_t kFeatureAskNoAck = 1 << 0;
}  // namespace bits

// Values after power on (and what a driver should see after its reset).
namespace reset {
inline constexpr std::uint8_t kConfig = 0x08;
inline constexpr std::uint8_t kAutoAck = 0x3F;
inline constexpr std::uint8_t kRxPipesEnabled = 0x03;
inline constexpr std::uint8_t kAddressWidth = 0x03;
inline constexpr std::uint8_t kRetry = 0x03;
inline constexpr std::uint8_t kRfChannel = 0x02;
inline constexpr std::uint8_t kRfSetupLater = 0x0E;
inline constexpr std::uint8_t kRfSetupOlder = 0x0F;
inline constexpr std::uint8_t kStatus = 0x0E;
inline constexpr std::uint8_t kFifoStatus = 0x11;
inline constexpr std::array<std::uint8_t, 5> kRxAddressPipe0 = {0xE7, 0xE7, 0xE7, 0xE7, 0xE7};
inline constexpr std::array<std::uint8_t, 5> kRxAddressPipe1 = {0xC2, 0xC2, 0xC2, 0xC2, 0xC2};
inline constexpr std::array<std::uint8_t, 4> kRxAddressPipes2To5 = {0xC3, 0xC4, 0xC5, 0xC6};
inline constexpr std::array<std::uint8_t, 5> kTxAddress = {0xE7, 0xE7, 0xE7, 0xE7, 0xE7};
}  // namespace reset

// Sizes and timings.
inline constexpr int kPipeCount = 6;
inline constexpr int kMaxPayload = 32;
inline constexpr int kFifoDepth = 3;
inline constexpr std::uint32_t kMaxSpiSpeedHz = 10'000'000;
inline constexpr std::chrono::microseconds kStartUpTime{1500};  // power up to standby
inline constexpr std::chrono::microseconds kSettlingTime{130};  // CE high to on air / listening
inline constexpr std::chrono::microseconds kMinCePulse{10};     // a transmit pulse must exceed it
inline constexpr std::chrono::microseconds kAckWait{250};       // 1 and 2 Mbps
inline constexpr std::chrono::microseconds kAckWait250Kbps{500};
inline constexpr std::chrono::microseconds kRetryDelayStep{250};  // delay = step * (code + 1)

// Data rate codes, as RadioConfig's DataRate numbers them.
inline constexpr std::uint8_t kRate1Mbps = 0;
inline constexpr std::uint8_t kRate2Mbps = 1;
inline constexpr std::uint8_t kRate250Kbps = 2;

}  // namespace tevra_node::transceiver
