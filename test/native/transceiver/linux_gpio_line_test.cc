// GPIO chip lookup and lines against the preload library's simulated chips:
// by path, name, label and default; CE reaching the part; the interrupt line's
// edge events; and the operating system's errors.
#include "transceiver/linux/gpio_line.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <linux/gpio.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "test/native/transceiver/linux_preload_env.h"
#include "transceiver/linux/gpio_chip.h"
#include "transceiver/linux/spidev_bus.h"

namespace tevra_node::transceiver::linux_io {
namespace {

using testing::device_count;
using testing::open_descriptors;

// These tests open chips and lines by several kinds of name and check either the object returned
// or the system error with its call and path. Counting open descriptors before and after shows
// that failed or finished requests leave nothing behind. The line tests also talk to a simulated
// part over its SPI device with raw command bytes, so that raising CE causes a real transmission
// and its end pulls the interrupt line low. Each of them powers the part up and loads a payload
// before CE rises.
struct Lookup {
  const char* chip;
  const char* path;  // the chip found, or empty for an error
  int error_number;
  const char* error_path;
};

class ChipLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P(ChipLookup, FindsTheChipOrSaysWhyNot) {
  const Lookup& lookup = GetParam();
  int before = open_descriptors();
  {
    auto found = open_chip(lookup.chip);
    if (*lookup.path) {
      ASSERT_EQ(error_of(found), nullptr) << std::strerror(error_of(found)->error_number);
      EXPECT_EQ(found->path, lookup.path);
      // Only the chip found stays open.
      EXPECT_EQ(open_descriptors(), before + 1);
    } else {
      ASSERT_NE(error_of(found), nullptr);
      EXPECT_EQ(error_of(found)->error_number, lookup.error_number);
      EXPECT_STREQ(error_of(found)->syscall, "open");
      EXPECT_EQ(error_of(found)->path, lookup.error_path);
    }
  }
  EXPECT_EQ(open_descriptors(), before);
}

// gpiochip0 is labelled pinctrl-bcm2711, gpiochip2 expander, gpiochip4
// pinctrl-rp1; gpiochip3 refuses to open (EACCES).
INSTANTIATE_TEST_SUITE_P(Chips, ChipLookup,
                         ::testing::Values(Lookup{"/dev/gpiochip2", "/dev/gpiochip2", 0, ""},
                                           Lookup{"gpiochip2", "/dev/gpiochip2", 0, ""},
                                           Lookup{"expander", "/dev/gpiochip2", 0, ""},
                                           Lookup{"pinctrl-bcm2711", "/dev/gpiochip0", 0, ""},
                                           // The Pi 5's header controller before the Pi 4's.
                                           Lookup{"", "/dev/gpiochip4", 0, ""},
                                           Lookup{"gpiochip7", "", ENOENT, "/dev/gpiochip7"},
                                           Lookup{"/dev/gpiochip3", "", EACCES, "/dev/gpiochip3"},
                                           // A character device, but of another subsystem.
                                           Lookup{"/dev/null", "", ENODEV, "/dev/null"},
                                           // A chip that could not be looked at may have been it.
                                           Lookup{"no-such-label", "", EACCES, "/dev/gpiochip3"}),
                         [](const auto& param_info) {
                           return testing::test_name(param_info.param.chip);
                         });

// A path that opens but is no GPIO chip is refused, saying what it is.
TEST(ChipCheck, RefusesWhatIsNoGpioChip) {
  char file[] = "/tmp/tevra-not-a-chip-XXXXXX";
  const int fd = ::mkstemp(file);
  ASSERT_GE(fd, 0);
  ::close(fd);
  int before = open_descriptors();
  const struct {
    const char* path;
    const char* detail;
  } cases[] = {{file, "not a GPIO chip: not a character device"},
               {"/dev/null", "not a GPIO chip: a character device of the mem subsystem"}};
  for (const auto& refused : cases) {
    auto found = open_chip(refused.path);
    ASSERT_NE(error_of(found), nullptr) << refused.path;
    EXPECT_EQ(error_of(found)->error_number, ENODEV) << refused.path;
    EXPECT_EQ(error_of(found)->detail, refused.detail);
    EXPECT_EQ(open_descriptors(), before) << refused.path;
  }
  ::unlink(file);
}

std::unique_ptr<SpiBus> bus_of(const char* path) {
  auto opened = open_spi(path, 8'000'000);
  if (error_of(opened)) return nullptr;
  return std::move(*opened);
}

void command(SpiBus& bus, std::vector<std::uint8_t> tx) {
  std::vector<std::uint8_t> rx(tx.size());
  SpiTransfer transfer{tx, rx};
  ASSERT_FALSE(error_of(bus.transfer({&transfer, 1})));
}

// No auto-ack, powered up as a transmitter, past the start-up time.
void start_transmitter(SpiBus& bus) {
  command(bus, {0x21, 0x00});
  command(bus, {0x20, 0x0A});
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool readable(int fd, int timeout_ms) {
  pollfd watched{fd, POLLIN, 0};
  // poll() also returns 1 for an error or hang-up, so the input flag is checked as well. A timeout
  // of 0 asks about this moment without waiting.
  return ::poll(&watched, 1, timeout_ms) == 1 && (watched.revents & POLLIN);
}

// Part 0: CE on gpiochip0 line 25, interrupt pin on line 24.
TEST(GpioLines, CeSendsAPacketAndItsInterruptIsAnEdgeEvent) {
  auto bus = bus_of("/dev/spidev0.0");
  ASSERT_TRUE(bus);
  auto ce = open_output_line("gpiochip0", 25, "tevra-ce");
  auto irq = open_edge_line("pinctrl-bcm2711", 24, "tevra-irq");
  ASSERT_EQ(error_of(ce), nullptr);
  ASSERT_EQ(error_of(irq), nullptr);
  OutputLine& ce_line = **ce;
  long long ce_ioctls = device_count("/dev/gpiochip0:25", "ioctls");
  EdgeLine& irq_line = **irq;

  ASSERT_NO_FATAL_FAILURE(start_transmitter(*bus));
  command(*bus, {0xA0, 0x42});  // one payload byte
  EXPECT_FALSE(readable(irq_line.fd(), 5)) << "nothing is sent before CE rises";
  ASSERT_FALSE(error_of(ce_line.set(true)));
  std::this_thread::sleep_for(std::chrono::microseconds(50));
  ASSERT_FALSE(error_of(ce_line.set(false)));

  ASSERT_TRUE(readable(irq_line.fd(), 1000)) << "the data-sent interrupt is a falling edge";
  ASSERT_FALSE(error_of(irq_line.drain()));
  EXPECT_FALSE(readable(irq_line.fd(), 0)) << "drain takes every pending event";
  ASSERT_FALSE(error_of(irq_line.drain())) << "draining nothing is fine";
  EXPECT_EQ(device_count("/dev/gpiochip0:25", "ioctls"), ce_ioctls + 2);
  EXPECT_EQ(device_count("/dev/gpiochip0:24", "dropped"), 0);
  EXPECT_NE(testing::read_report().find("\"violations\":[]"), std::string::npos);
}

TEST(GpioLines, EdgeEventsAreWholeRecordsOfTheFallingLine) {
  auto bus = bus_of("/dev/spidev0.1");
  ASSERT_TRUE(bus);
  auto irq = open_edge_line("gpiochip0", 23, "tevra-irq");
  ASSERT_EQ(error_of(irq), nullptr);
  int fd = (*irq)->fd();
  // Part 1 (CE line 22, interrupt line 23) sends with CE held high.
  ASSERT_NO_FATAL_FAILURE(start_transmitter(*bus));
  command(*bus, {0xA0, 0x01});
  auto ce = open_output_line("gpiochip0", 22, "tevra-ce");
  ASSERT_EQ(error_of(ce), nullptr);
  ASSERT_FALSE(error_of((*ce)->set(true)));
  ASSERT_TRUE(readable(fd, 1000));
  gpio_v2_line_event event{};
  ASSERT_EQ(::read(fd, &event, sizeof event), static_cast<ssize_t>(sizeof event));
  EXPECT_EQ(event.id, GPIO_V2_LINE_EVENT_FALLING_EDGE);
  EXPECT_EQ(event.offset, 23u);
  EXPECT_EQ(event.line_seqno, 1u);
  ASSERT_FALSE(error_of((*ce)->set(false)));
}

std::uint64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// The event's timestamp is when the pin fell, as the kernel stamps it, not
// when the event was handed out: "data sent" falls 130 us after CE rose plus
// the packet's 32 us on the air (8 bytes at 2 Mbps), whenever the reader
// gets to it.
TEST(GpioLines, AnEdgeEventCarriesTheTimeThePinFell) {
  auto bus = bus_of("/dev/spidev0.0");
  ASSERT_TRUE(bus);
  auto ce = open_output_line("gpiochip0", 25, "tevra-ce");
  auto irq = open_edge_line("gpiochip0", 24, "tevra-irq");
  ASSERT_EQ(error_of(ce), nullptr);
  ASSERT_EQ(error_of(irq), nullptr);
  command(*bus, {0x21, 0x00});  // no auto-ack
  command(*bus, {0x20, 0x0A});  // power up, transmitter, 1-byte CRC
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  command(*bus, {0x27, 0x70});  // the pin released
  command(*bus, {0xE1});
  command(*bus, {0xA0, 0x42});
  ASSERT_FALSE(error_of((*irq)->drain()));
  const std::uint64_t before = monotonic_ns();
  ASSERT_FALSE(error_of((*ce)->set(true)));
  const std::uint64_t after = monotonic_ns();
  std::this_thread::sleep_for(std::chrono::microseconds(20));
  ASSERT_FALSE(error_of((*ce)->set(false)));
  ASSERT_TRUE(readable((*irq)->fd(), 1000));
  gpio_v2_line_event event{};
  ASSERT_EQ(::read((*irq)->fd(), &event, sizeof event), static_cast<ssize_t>(sizeof event));
  constexpr std::uint64_t kSentNs = 162'000;
  EXPECT_GE(event.timestamp_ns, before + kSentNs);
  EXPECT_LE(event.timestamp_ns, after + kSentNs)
      << "stamped " << event.timestamp_ns - after - kSentNs << " ns after the pin fell";
  // The report's entry of the line ends with the times its pin fell, this
  // edge last: what a benchmark matches its packets to.
  const std::string report = testing::read_report();
  const std::size_t line = report.find("\"/dev/gpiochip0:24\":{");
  ASSERT_NE(line, std::string::npos);
  const std::string last = "\"" + std::to_string(event.timestamp_ns) + "\"]}";
  const std::size_t found = report.find(last, line);
  ASSERT_NE(found, std::string::npos) << report;
  EXPECT_EQ(found + last.size() - 1, report.find('}', line));
}

// More edges than one read of drain() takes (16 events): it reads on until
// none is left, so a poll() after it waits for the next edge.
TEST(GpioLines, DrainTakesEveryPendingEdge) {
  auto bus = bus_of("/dev/spidev0.0");
  ASSERT_TRUE(bus);
  auto ce = open_output_line("gpiochip0", 25, "tevra-ce");
  auto irq = open_edge_line("gpiochip0", 24, "tevra-irq");
  ASSERT_EQ(error_of(ce), nullptr);
  ASSERT_EQ(error_of(irq), nullptr);
  OutputLine& ce_line = **ce;
  EdgeLine& irq_line = **irq;
  ASSERT_NO_FATAL_FAILURE(start_transmitter(*bus));
  long long dropped = device_count("/dev/gpiochip0:24", "dropped");
  for (int edge = 0; edge < 20; ++edge) {
    command(*bus, {0x27, 0x70});  // clear the interrupt flags: the pin rises
    command(*bus, {0xA0, 0x42});
    ASSERT_FALSE(error_of(ce_line.set(true)));
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    ASSERT_FALSE(error_of(ce_line.set(false)));
    std::vector<std::uint8_t> status{0xFF}, answer(1);
    // Wait for the data-sent flag: the pin has fallen.
    for (int wait = 0; wait < 1000 && !(answer[0] & 0x20); ++wait) {
      SpiTransfer transfer{status, answer};
      ASSERT_FALSE(error_of(bus->transfer({&transfer, 1})));
    }
    ASSERT_TRUE(answer[0] & 0x20) << "edge " << edge;
  }
  ASSERT_TRUE(readable(irq_line.fd(), 0));
  ASSERT_FALSE(error_of(irq_line.drain()));
  EXPECT_FALSE(readable(irq_line.fd(), 0));
  EXPECT_EQ(device_count("/dev/gpiochip0:24", "dropped"), dropped);
}

struct LineFailure {
  const char* chip;
  std::uint32_t line;
  int error_number;
  const char* syscall;
  const char* path;
  const char* detail = "";  // what the error number alone does not say
};

class LineRequestFailure : public ::testing::TestWithParam<LineFailure> {};

TEST_P(LineRequestFailure, IsTheSystemErrorWithNothingLeftOpen) {
  const LineFailure& failure = GetParam();
  int before = open_descriptors();
  for (bool edge : {false, true}) {
    IoError error;
    if (edge) {
      auto opened = open_edge_line(failure.chip, failure.line, "tevra-irq");
      ASSERT_NE(error_of(opened), nullptr);
      error = (*error_of(opened));
    } else {
      auto opened = open_output_line(failure.chip, failure.line, "tevra-ce");
      ASSERT_NE(error_of(opened), nullptr);
      error = (*error_of(opened));
    }
    EXPECT_EQ(error.error_number, failure.error_number) << std::strerror(error.error_number);
    EXPECT_STREQ(error.syscall, failure.syscall);
    EXPECT_EQ(error.path, failure.path);
    EXPECT_EQ(error.detail, failure.detail);
    EXPECT_EQ(open_descriptors(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineRequestFailure,
    ::testing::Values(LineFailure{"gpiochip0", 17, EBUSY, "ioctl", "/dev/gpiochip0"},
                      LineFailure{"gpiochip0", 54, EINVAL, "ioctl", "/dev/gpiochip0",
                                  "no such line: the chip has 54 lines, 0 to 53"},
                      LineFailure{"gpiochip2", 60, EINVAL, "ioctl", "/dev/gpiochip2",
                                  "no such line: the chip has 8 lines, 0 to 7"},
                      LineFailure{"gpiochip9", 1, ENOENT, "open", "/dev/gpiochip9"},
                      LineFailure{"gpiochip3", 1, EACCES, "open", "/dev/gpiochip3"}),
    [](const auto& param_info) {
      return testing::test_name(param_info.param.chip + std::string(":") +
                                std::to_string(param_info.param.line));
    });

TEST(GpioLines, ALineHeldByARequestIsBusyUntilReleased) {
  auto first = open_output_line("gpiochip0", 25, "first");
  ASSERT_EQ(error_of(first), nullptr);
  auto second = open_edge_line("gpiochip0", 25, "second");
  ASSERT_NE(error_of(second), nullptr);
  EXPECT_EQ(error_of(second)->error_number, EBUSY);
  first = IoError{};
  auto third = open_output_line("gpiochip0", 25, "third");
  EXPECT_EQ(error_of(third), nullptr);
}

}  // namespace
}  // namespace tevra_node::transceiver::linux_io

TEVRA_LINUX_TEST_MAIN
