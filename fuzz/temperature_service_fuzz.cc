// The temperature encoder of the temperature service record, on every 64-bit
// float: the input's bits (so NaNs, infinities and subnormals too), values
// spread over the range the mantissa covers and past it, and whole numbers
// of hundredths.
//
// Checked after every assignment:
// - the structure: 07 16 09 18, three mantissa bytes, exponent FE;
// - the mantissa against the encoding rule: the value rounded to single
//   precision, times 100 in single precision, truncated toward zero into an
//   unsigned 32-bit number (0 for NaN and everything not above zero,
//   4294967295 above 4294967040), stored saturated to the 24-bit mantissa
//   (FF FF FF for every scaled value above 0xFFFFFF);
// - the read: the mantissa in single precision divided by 100 in single
//   precision;
// - decode of encode: assigning the value read gives the same mantissa to
//   within one hundredth (the rule truncates, so 36.59 read back stores
//   3658), and the saturated FF FF FF read back stores FF FF FF again.
// UndefinedBehaviorSanitizer checks the float conversions on the way.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "ble/temperature_service.h"
#include "fuzz/check.h"

using tevra_node::fake_ble::services::TemperatureService;

namespace {

// The unsigned 32-bit number of the encoding rule.
std::uint32_t scaled(double celsius) {
  if (!(celsius > 0.0)) return 0;
  // Beyond the float range the value rounds to infinity, and so does the product.
  if (celsius > std::numeric_limits<float>::max()) return 0xFFFFFFFF;
  const float product = static_cast<float>(celsius) * 100.0f;
  if (!(product > 0.0f)) return 0;
  if (product > 4294967040.0f) return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(product);
}

std::uint32_t mantissa(const TemperatureService& service) {
  const auto bytes = service.bytes();
  return std::uint32_t{bytes[4]} | std::uint32_t{bytes[5]} << 8 | std::uint32_t{bytes[6]} << 16;
}

void check(const TemperatureService& service, double celsius) {
  const auto bytes = service.bytes();
  FUZZ_CHECK(bytes.size() == 8);
  FUZZ_CHECK(bytes[0] == 0x07 && bytes[1] == 0x16 && bytes[2] == 0x09 && bytes[3] == 0x18);
  FUZZ_CHECK(bytes[7] == 0xFE);
  FUZZ_CHECK(mantissa(service) == std::min<std::uint32_t>(scaled(celsius), 0xFFFFFF));
  const float read = service.data();
  FUZZ_CHECK(read == static_cast<float>(mantissa(service)) / 100.0f);
}

double next_value(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      const auto bits = input.ConsumeIntegral<std::uint64_t>();
      double value = 0;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case 1:
      return input.ConsumeFloatingPointInRange(-1000.0, 2e8);
    default:
      return input.ConsumeIntegralInRange<std::uint32_t>(0, 1u << 26) / 100.0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  auto service = std::make_unique<TemperatureService>();
  while (input.remaining_bytes() > 0) {
    const double celsius = next_value(input);
    service->set_data(celsius);
    check(*service, celsius);

    const std::uint32_t stored = mantissa(*service);
    auto again = std::make_unique<TemperatureService>();
    again->set_data(service->data());
    check(*again, service->data());
    const std::uint32_t off = stored - mantissa(*again);
    FUZZ_CHECK(off == 0 || off == 1);
  }
  return 0;
}
