// Random operation sequences on the radio configuration record, from the
// default record or the BLE preset.
//
// Checked after every operation:
// - the operation changed only what it owns (register bits, whole fields,
//   addresses), so bits that no operation owns never change: config bits 7,
//   1 and 0, setup bit 4, feature bits 7 to 3;
// - it did what it says: clamping, coupled features, address bytes, pipes;
// - the record stays in its own ranges (channel at most 125, address width 2
//   to 5, retry fields at most 15, acknowledgement payloads only with dynamic
//   payloads, never both data rate bits);
// - decode of encode is stable: assigning every setting the value it reads
//   changes no byte of a copy of the record.
// The record and every address argument live on the heap at their exact
// size, so AddressSanitizer sees any byte read or written outside them.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/check.h"
#include "radio/config.h"

using namespace tevra_node::radio::config;

namespace {

// Everything the record shows.
struct View {
  // Apart from the addresses, each field is one byte, so a change can be judged bit by bit against
  // the matching mask in Owned.
  std::uint8_t config, retry, setup, feature, open, channel, payload, auto_ack;
  Address tx;
  // Each entry is the full address as rx_address reports it. Pipes 2 to 7 show bytes 1 to 4 of
  // pipe 1, so one write to pipe 1 can change seven entries.
  std::array<Address, 8> rx;
};

View view(RadioConfig& rc) {
  // The initializers are positional and must follow the declaration order of View. Swapping two of
  // the byte values would still compile, but would compare a register with another register's
  // mask.
  View v{rc.config_register(), rc.retry_register(),
         rc.setup_register(),  rc.feature_register(),
         rc.open_pipes(),      rc.channel(),
         rc.payload_length(),  rc.auto_ack(),
         rc.tx_address(),      {}};
  for (std::uint8_t pipe = 0; pipe < 8; ++pipe) v.rx[pipe] = rc.rx_address(pipe);
  return v;
}

// What one operation may change: bits of each byte, and the addresses.
struct Owned {
  // A zero mask means that no bit may change, so an operation that sets nothing here is checked to
  // have had no effect.
  std::uint8_t config = 0, retry = 0, setup = 0, feature = 0, open = 0;
  std::uint8_t channel = 0, payload = 0, auto_ack = 0;
  // Addresses are owned whole or not at all. Which bytes may differ is checked by the operation's
  // own case in run_operation.
  bool tx = false, rx = false;
};

// The XOR leaves the changed bits and the mask removes the permitted ones. With owned 0b1100,
// going from 0x0E to 0x0A changes only bit 2 and passes; going to 0x0B also changes bit 0, which
// leaves 1 and fails.
bool only_owned(std::uint8_t before, std::uint8_t after, std::uint8_t owned) {
  return ((before ^ after) & ~owned) == 0;
}

void check_owned(const View& before, const View& after, const Owned& owned) {
  FUZZ_CHECK(only_owned(before.config, after.config, owned.config));
  FUZZ_CHECK(only_owned(before.retry, after.retry, owned.retry));
  FUZZ_CHECK(only_owned(before.setup, after.setup, owned.setup));
  FUZZ_CHECK(only_owned(before.feature, after.feature, owned.feature));
  FUZZ_CHECK(only_owned(before.open, after.open, owned.open));
  FUZZ_CHECK(only_owned(before.channel, after.channel, owned.channel));
  FUZZ_CHECK(only_owned(before.payload, after.payload, owned.payload));
  FUZZ_CHECK(only_owned(before.auto_ack, after.auto_ack, owned.auto_ack));
  FUZZ_CHECK(owned.tx || before.tx == after.tx);
  FUZZ_CHECK(owned.rx || before.rx == after.rx);
}

bool same(const View& a, const View& b) {
  return a.config == b.config && a.retry == b.retry && a.setup == b.setup &&
         a.feature == b.feature && a.open == b.open && a.channel == b.channel &&
         a.payload == b.payload && a.auto_ack == b.auto_ack && a.tx == b.tx && a.rx == b.rx;
}

// `initial` is the record before the first operation, not the previous step. The three masks below
// are the complements of all the config, setup and feature bits that the cases of run_operation
// own, so an operation that gains a bit needs its mask changed here too.
void check_ranges(RadioConfig& rc, const View& initial) {
  FUZZ_CHECK((rc.config_register() & 0b1000'0011) == (initial.config & 0b1000'0011));
  FUZZ_CHECK((rc.setup_register() & 0b0001'0000) == (initial.setup & 0b0001'0000));
  FUZZ_CHECK((rc.feature_register() & 0b1111'1000) == (initial.feature & 0b1111'1000));
  FUZZ_CHECK(rc.channel() <= 125);
  FUZZ_CHECK(rc.address_length() >= 2 && rc.address_length() <= 5);
  FUZZ_CHECK(rc.auto_retry_delay() <= 15 && rc.auto_retry_count() <= 15);
  // The delay is the high nibble and the count the low one: delay 5 and count 15 read as 0x5F.
  FUZZ_CHECK(rc.retry_register() == (rc.auto_retry_delay() << 4 | rc.auto_retry_count()));
  FUZZ_CHECK(!rc.ack_payloads() || rc.dynamic_payloads());
  FUZZ_CHECK((rc.setup_register() & 0b0010'1000) != 0b0010'1000);
  for (std::uint8_t pipe = 0; pipe < 8; ++pipe) {
    FUZZ_CHECK(rc.is_rx_pipe_enabled(pipe) == ((rc.open_pipes() >> pipe & 1) != 0));
  }
}

// Assigning every setting what it reads leaves the record as it is.
void check_stable(const RadioConfig& rc) {
  // The setters run on a copy, so this check never influences the rest of the sequence. Receive
  // addresses are not among them: assigning one opens its pipe, which would alter the open bits of
  // a closed pipe and fail the comparison.
  auto copy = std::make_unique<RadioConfig>(rc);
  const View before = view(*copy);
  copy->set_channel(copy->channel());
  copy->set_payload_length(copy->payload_length());
  copy->set_address_length(copy->address_length());
  copy->set_pa_level(copy->pa_level());
  copy->set_data_rate(copy->data_rate());
  copy->set_crc_length(copy->crc_length());
  copy->set_lna_enable(copy->lna_enable());
  copy->set_auto_ack(copy->auto_ack());
  copy->set_auto_retries(copy->auto_retry_delay(), copy->auto_retry_count());
  // Assigning false also turns acknowledgement payloads off. That changes nothing here, because
  // check_ranges has already established that they are on only together with dynamic payloads.
  copy->set_dynamic_payloads(copy->dynamic_payloads());
  // Turning acknowledgement payloads on also sets every auto-ack bit.
  if (!copy->ack_payloads() || copy->auto_ack() == 0xFF)
    copy->set_ack_payloads(copy->ack_payloads());
  copy->set_ask_no_ack(copy->ask_no_ack());
  copy->set_rx_dr(copy->rx_dr());
  copy->set_tx_ds(copy->tx_ds());
  copy->set_tx_df(copy->tx_df());
  const Address tx = copy->tx_address();
  copy->set_tx_address(tx);
  FUZZ_CHECK(same(before, view(*copy)));
}

// Lengths 0 to 7 cover an empty argument, a partial address, the full 5 bytes and an overlong one.
// Fewer bytes come back when the input runs out.
std::vector<std::uint8_t> address_argument(FuzzedDataProvider& input) {
  return input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 7));
}

// The first n bytes must be the new ones and the rest must be as before, n being at most 5. Two
// bytes replace address[0] and address[1] and keep the other three; seven bytes count as their
// first five; no bytes means the address is unchanged.
bool leading_bytes_are(const Address& address, const std::vector<std::uint8_t>& bytes,
                       const Address& before) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), 5);
  return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                    address.begin()) &&
         std::equal(address.begin() + static_cast<std::ptrdiff_t>(n), address.end(),
                    before.begin() + static_cast<std::ptrdiff_t>(n));
}

// Each case calls one operation, records in `owned` what it may touch and checks its direct
// result. Every case leaves through `break`, so the ownership check after the switch also covers
// those that return early or own nothing.
void run_operation(RadioConfig& rc, FuzzedDataProvider& input) {
  const View before = view(rc);
  Owned owned;
  // The value 20 has no case and falls to `default`, so a new case needs a wider range to keep
  // that one reachable.
  const auto op = input.ConsumeIntegralInRange<int>(0, 20);
  const auto n = input.ConsumeIntegral<std::uint8_t>();
  const bool flag = (n & 1) != 0;
  switch (op) {
    case 0:
      rc.set_channel(n);
      owned.channel = 0xFF;
      FUZZ_CHECK(rc.channel() == std::min<std::uint8_t>(n, 125));
      break;
    case 1:
      rc.set_payload_length(n);
      owned.payload = 0xFF;
      FUZZ_CHECK(rc.payload_length() == n);
      break;
    case 2:
      rc.set_address_length(n);
      owned.setup = 0b1100'0000;
      // A width of 0 must read back as 2, and 9 as 5.
      FUZZ_CHECK(rc.address_length() == std::clamp<std::uint8_t>(n, 2, 5));
      break;
    case 3:
      rc.set_pa_level(static_cast<PaLevel>(n % 4));
      owned.setup = 0b0000'0110;
      FUZZ_CHECK(rc.pa_level() == static_cast<PaLevel>(n % 4));
      break;
    case 4:
      rc.set_data_rate(static_cast<DataRate>(n % 3));
      // Both bits are owned because a change of rate may have to clear one and set the other.
      owned.setup = 0b0010'1000;
      FUZZ_CHECK(rc.data_rate() == static_cast<DataRate>(n % 3));
      break;
    case 5:
      rc.set_crc_length(static_cast<CrcLength>(n % 3));
      owned.config = 0b0000'1100;
      FUZZ_CHECK(rc.crc_length() == static_cast<CrcLength>(n % 3));
      break;
    case 6:
      rc.set_lna_enable(flag);
      owned.setup = 0b0000'0001;
      FUZZ_CHECK(rc.lna_enable() == flag);
      break;
    case 7:
      rc.set_auto_ack(n);
      owned.auto_ack = 0xFF;
      FUZZ_CHECK(rc.auto_ack() == n);
      break;
    case 8: {
      // Delay and count are limited separately: 200 and 3 must read back as 15 and 3.
      const auto count = input.ConsumeIntegral<std::uint8_t>();
      rc.set_auto_retries(n, count);
      owned.retry = 0xFF;
      FUZZ_CHECK(rc.auto_retry_delay() == std::min<std::uint8_t>(n, 15));
      FUZZ_CHECK(rc.auto_retry_count() == std::min<std::uint8_t>(count, 15));
      break;
    }
    case 9:
      rc.set_dynamic_payloads(flag);
      // Bit 2 is dynamic payloads and bit 1 acknowledgement payloads. Both are owned because
      // switching the first off must also clear the second, while switching it on must leave the
      // second as it was.
      owned.feature = 0b0000'0110;
      FUZZ_CHECK(rc.dynamic_payloads() == flag && (flag || !rc.ack_payloads()));
      FUZZ_CHECK(!flag || rc.ack_payloads() == ((before.feature & 0b10) != 0));
      break;
    case 10:
      rc.set_ack_payloads(flag);
      owned.feature = 0b0000'0110;
      // Only switching on may touch the auto-ack bits, and it must set all eight. Switching off
      // has to leave them, and dynamic payloads, alone.
      owned.auto_ack = flag ? 0xFF : 0;
      FUZZ_CHECK(rc.ack_payloads() == flag);
      FUZZ_CHECK(!flag || (rc.dynamic_payloads() && rc.auto_ack() == 0xFF));
      FUZZ_CHECK(flag || rc.dynamic_payloads() == ((before.feature & 0b100) != 0));
      break;
    case 11:
      rc.set_ask_no_ack(flag);
      owned.feature = 0b0000'0001;
      FUZZ_CHECK(rc.ask_no_ack() == flag);
      break;
    case 12:
      rc.set_rx_dr(flag);
      owned.config = 0b0100'0000;
      FUZZ_CHECK(rc.rx_dr() == flag);
      break;
    case 13:
      rc.set_tx_ds(flag);
      owned.config = 0b0010'0000;
      FUZZ_CHECK(rc.tx_ds() == flag);
      break;
    case 14:
      rc.set_tx_df(flag);
      owned.config = 0b0001'0000;
      FUZZ_CHECK(rc.tx_df() == flag);
      break;
    case 15: {
      const std::vector<std::uint8_t> bytes = address_argument(input);
      rc.set_tx_address(bytes);
      owned.tx = true;
      FUZZ_CHECK(leading_bytes_are(rc.tx_address(), bytes, before.tx));
      break;
    }
    case 16: {
      const std::vector<std::uint8_t> bytes = address_argument(input);
      const std::uint8_t pipe = n % 11;  // pipes 8 to 10 are ignored
      rc.set_rx_address(pipe, bytes);
      // Leaving before `owned` is filled in makes check_owned demand an unchanged record, open
      // pipes included.
      if (bytes.empty() || pipe >= 8) break;  // nothing may change
      owned.rx = true;
      owned.open = static_cast<std::uint8_t>(1u << pipe);
      FUZZ_CHECK(rc.is_rx_pipe_enabled(pipe));
      const Address got = rc.rx_address(pipe);
      // Pipes 0 and 1 take up to five bytes. Pipes 2 to 7 take only the first: writing A1 B2 to
      // pipe 3 must give A1 followed by bytes 1 to 4 of pipe 1, with B2 ignored.
      if (pipe < 2) {
        FUZZ_CHECK(leading_bytes_are(got, bytes, before.rx[pipe]));
      } else {
        FUZZ_CHECK(got[0] == bytes[0]);
        FUZZ_CHECK(std::equal(got.begin() + 1, got.end(), rc.rx_address(1).begin() + 1));
      }
      break;
    }
    case 17:
      // `n` is not reduced, so pipe numbers 8 to 255 also reach the call and must change nothing.
      rc.close_rx_pipe(n);
      if (n < 8) {
        owned.open = static_cast<std::uint8_t>(1u << n);
        FUZZ_CHECK(!rc.is_rx_pipe_enabled(n));
      }
      break;
    case 18:
      FUZZ_CHECK(rc.tx_address() == before.tx);
      break;
    case 19: {
      // Reads past pipe 7 are exercised as well; for those only the four shared bytes are
      // compared.
      const Address got = rc.rx_address(n);
      if (n < 8) FUZZ_CHECK(got == before.rx[n]);
      // Every pipe but 0 shares bytes 1 to 4 of the pipe 1 address.
      if (n != 0) FUZZ_CHECK(std::equal(got.begin() + 1, got.end(), before.rx[1].begin() + 1));
      break;
    }
    default:
      (void)rc.is_rx_pipe_enabled(n);
      break;
  }
  check_owned(before, view(rc), owned);
}

}  // namespace

// The first value drawn picks the starting record, then up to 64 operations run while input
// remains. Empty input yields the default record and no operation.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  auto rc = std::make_unique<RadioConfig>(input.ConsumeBool() ? RadioConfig::ble_preset()
                                                              : RadioConfig());
  const View initial = view(*rc);
  for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
    run_operation(*rc, input);
    // The range check comes first because check_stable relies on the coupling of the two payload
    // features that it verifies.
    check_ranges(*rc, initial);
    check_stable(*rc);
  }
  return 0;
}
