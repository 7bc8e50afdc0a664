// The simulated devices the Linux backend's suites run against: main() puts
// the preload library (TEVRA_PRELOAD_LIBRARY, from CMake) and this
// configuration into the environment and runs the suite again under it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "test/native/read_file.h"

namespace tevra_node::transceiver::linux_io::testing {

// Two later parts on the Pi 4's chip (gpiochip0), a dead one and one more on
// the Pi 5's (gpiochip4, so the default chip is gpiochip4 although gpiochip0
// has a header label too), and a chip of another label. spidev3.x are on
// kernels of other alignments and limits, spidev4.x keep a setting (kFaults).
inline constexpr const char* kParts =
    "spi=/dev/spidev0.0,ce=gpiochip0:25,irq=gpiochip0:24 "
    "spi=/dev/spidev0.1,ce=gpiochip0:22,irq=gpiochip0:23 "
    "spi=/dev/spidev1.0,ce=gpiochip4:5,kind=dead-low "
    "spi=/dev/spidev1.1,ce=gpiochip4:6 "
    "spi=/dev/spidev3.0,ce=gpiochip4:30 spi=/dev/spidev3.1,ce=gpiochip4:31,align=8 "
    "spi=/dev/spidev3.2,ce=gpiochip4:32,align=64 spi=/dev/spidev3.3,ce=gpiochip4:33 "
    "spi=/dev/spidev3.4,ce=gpiochip4:34 "
    "spi=/dev/spidev4.0,ce=gpiochip4:40 spi=/dev/spidev4.1,ce=gpiochip4:41 "
    "spi=/dev/spidev4.2,ce=gpiochip4:42 spi=/dev/spidev4.3,ce=gpiochip4:43";
// An arm64 kernel whose spidev was loaded with bufsiz=2048.
inline constexpr const char* kSpidev = "align=128,bufsiz=2048";
inline constexpr const char* kChips =
    "path=gpiochip0,label=pinctrl-bcm2711,lines=54 path=gpiochip4,label=pinctrl-rp1,lines=54 "
    "path=gpiochip2,label=expander,lines=8";
inline constexpr const char* kFaults =
    "eacces=/dev/spidev2.0 eacces=/dev/gpiochip3 ebusy=gpiochip0:17 eio=/dev/spidev1.1:2 "
    "bufsiz=/dev/spidev1.0:64 bufsiz=/dev/spidev3.0:4096 bufsiz=/dev/spidev3.1:4096 "
    "bufsiz=/dev/spidev3.2:4096 bufsiz=/dev/spidev3.3:512 bufsiz=/dev/spidev3.4:1024 "
    "keep=/dev/spidev4.0:mode:3 keep=/dev/spidev4.1:bits:16 keep=/dev/spidev4.2:speed:125000000 "
    "keep=/dev/spidev4.3:mode:4";

inline std::string report_path() {
  return "/tmp/tevra-linux-test-" + std::to_string(getpid()) + ".json";
}

// The report as of now: opening its path makes the preload write it first.
inline std::string read_report() {
  return test_support::read_file(std::getenv("TEVRA_PRELOAD_REPORT"));
}

// A count of a device in the report ("/dev/spidev0.0", "messages"): 0 before
// anything was served (no report yet), -1 if the report lacks it.
inline long long device_count(std::string_view device, std::string_view field) {
  std::string report = read_report();
  if (report.empty()) return 0;
  std::size_t at = report.find("\"" + std::string(device) + "\":{");
  if (at == std::string::npos) return -1;
  std::size_t end = report.find('}', at);
  std::size_t key = report.find("\"" + std::string(field) + "\":", at);
  if (key == std::string::npos || key > end) return -1;
  return std::atoll(report.c_str() + key + field.size() + 3);
}

// A test name from a parameter's text: letters and digits, the rest '_'.
inline std::string test_name(std::string_view text) {
  std::string name;
  for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name.empty() ? "empty" : name;
}

// The descriptors this process has open.
inline int open_descriptors() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) ++count;
  }
  return count;
}

inline int run_under_preload(int argc, char** argv) {
  if (!std::getenv("TEVRA_PRELOAD_PARTS")) {
    setenv("TEVRA_PRELOAD_PARTS", kParts, 1);
    setenv("TEVRA_PRELOAD_CHIPS", kChips, 1);
    setenv("TEVRA_PRELOAD_FAULTS", kFaults, 1);
    setenv("TEVRA_PRELOAD_SPIDEV", kSpidev, 1);
    setenv("TEVRA_PRELOAD_REPORT", report_path().c_str(), 1);
    const char* preloaded = std::getenv("LD_PRELOAD");
    std::string preload = preloaded && *preloaded ? std::string(preloaded) + ":" : "";
    setenv("LD_PRELOAD", (preload + TEVRA_PRELOAD_LIBRARY).c_str(), 1);
    // A sanitized suite loads the sanitized preload before its own runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan && *asan ? std::string(asan) + ":" : "";
    setenv("ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  // Without the exit handlers, which would write the report once more.
  std::fflush(nullptr);
  ::unlink(std::getenv("TEVRA_PRELOAD_REPORT"));
  std::_Exit(result);
}

}  // namespace tevra_node::transceiver::linux_io::testing

#define TEVRA_LINUX_TEST_MAIN                                                         \
  int main(int argc, char** argv) {                                                   \
    return tevra_node::transceiver::linux_io::testing::run_under_preload(argc, argv); \
  }
