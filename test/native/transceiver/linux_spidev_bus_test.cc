// The spidev bus against the preload library's simulated devices: the
// settings it gives the device and reads back, batches as single messages
// with chip select released between commands, splitting by spidev's limit,
// and the operating system's errors.
#include "transceiver/linux/spidev_bus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>

#include "test/native/transceiver/linux_preload_env.h"

namespace tevra_node::transceiver::linux_io {
namespace {

using testing::device_count;
using testing::open_descriptors;

std::unique_ptr<SpiBus> open_or_fail(const char* path, std::uint32_t speed_hz = 8'000'000) {
  auto opened = open_spi(path, speed_hz);
  if (auto* error = error_of(opened)) {
    ADD_FAILURE() << path << ": " << std::strerror(error->error_number);
    return nullptr;
  }
  return std::move(*opened);
}

// A command and the buffer its answer comes back in.
struct Command {
  std::vector<std::uint8_t> tx, rx;
  explicit Command(std::vector<std::uint8_t> bytes) : tx(std::move(bytes)), rx(tx.size()) {}
};

std::vector<SpiTransfer> transfers_of(std::vector<Command>& commands) {
  std::vector<SpiTransfer> transfers;
  for (Command& command : commands) transfers.push_back({command.tx, command.rx});
  return transfers;
}

TEST(SpidevBus, SetsModeBitsAndSpeedWhateverTheDeviceWasLeftWith) {
  // Another program left the device in mode 3, 16-bit words, 20 MHz.
  long long ioctls = device_count("/dev/spidev0.0", "ioctls");
  int raw = ::open("/dev/spidev0.0", O_RDWR);
  ASSERT_GE(raw, 0);
  std::uint8_t mode = SPI_MODE_3, bits = 16;
  std::uint32_t speed = 20'000'000;
  ASSERT_EQ(::ioctl(raw, SPI_IOC_WR_MODE, &mode), 0);
  ASSERT_EQ(::ioctl(raw, SPI_IOC_WR_BITS_PER_WORD, &bits), 0);
  ASSERT_EQ(::ioctl(raw, SPI_IOC_WR_MAX_SPEED_HZ, &speed), 0);

  auto bus = open_or_fail("/dev/spidev0.0", 6'000'000);
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->path(), "/dev/spidev0.0");
  ASSERT_EQ(::ioctl(raw, SPI_IOC_RD_MODE, &mode), 0);
  ASSERT_EQ(::ioctl(raw, SPI_IOC_RD_BITS_PER_WORD, &bits), 0);
  ASSERT_EQ(::ioctl(raw, SPI_IOC_RD_MAX_SPEED_HZ, &speed), 0);
  EXPECT_EQ(mode, SPI_MODE_0);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(speed, 6'000'000u);
  ::close(raw);
  // Three settings and their read-backs at open, nothing else; six more
  // through `raw`.
  EXPECT_EQ(device_count("/dev/spidev0.0", "ioctls"), ioctls + 6 + 6);
}

TEST(SpidevBus, BatchIsOneMessageWithChipSelectReleasedBetweenCommands) {
  auto bus = open_or_fail("/dev/spidev0.0");
  ASSERT_TRUE(bus);
  long long ioctls = device_count("/dev/spidev0.0", "ioctls");
  long long sent = device_count("/dev/spidev0.0", "transfers");
  // Write the config register, read it back, read the status: only with chip
  // select released between them does the part see three commands.
  std::vector<Command> commands{Command({0x20, 0x0A}), Command({0x00, 0xFF}), Command({0xFF})};
  auto transfers = transfers_of(commands);
  ASSERT_FALSE(error_of(bus->transfer(transfers)));
  EXPECT_EQ(commands[1].rx[1], 0x0A);
  EXPECT_EQ(commands[2].rx[0], 0x0E);  // the status after reset
  EXPECT_EQ(device_count("/dev/spidev0.0", "ioctls"), ioctls + 1);
  EXPECT_EQ(device_count("/dev/spidev0.0", "transfers"), sent + 3);
  EXPECT_EQ(testing::read_report().find("cs_change"), std::string::npos)
      << "the last transfer must not keep chip select asserted";
}

// A device's counts in the preload's report.
struct Counts {
  long long messages, failures, transfers;
  static Counts of(const char* path) {
    return {device_count(path, "messages"), device_count(path, "failures"),
            device_count(path, "transfers")};
  }
};

// A bus on `path` whose limit is `bufsiz`, as if spidev's parameter read it.
std::unique_ptr<SpiBus> bus_with_bufsiz(const char* path, std::size_t bufsiz) {
  Descriptor fd(::open(path, O_RDWR | O_CLOEXEC));
  if (!fd.valid()) ADD_FAILURE() << path << ": " << std::strerror(errno);
  return std::make_unique<SpidevBus>(std::move(fd), path, 8'000'000, bufsiz);
}

// `count` commands of `length` bytes: a register read (its first byte) and
// 0xFF after it.
std::vector<Command> commands_of(std::uint8_t first, std::size_t length, std::size_t count) {
  std::vector<std::uint8_t> bytes(length, 0xFF);
  bytes[0] = first;
  return std::vector<Command>(count, Command(bytes));
}

// A message made by hand against the served device of a kernel (kParts):
// what spidev takes, counted its way.
struct RawMessage {
  const char* name;
  const char* path;
  std::size_t length, count;
  bool taken;
  friend void PrintTo(const RawMessage& raw, std::ostream* out) { *out << raw.name; }
};

class ServedSpidevLimit : public ::testing::TestWithParam<RawMessage> {};

TEST_P(ServedSpidevLimit, ChargesEachTransferAtTheKernelsAlignment) {
  const RawMessage& raw = GetParam();
  int fd = ::open(raw.path, O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> tx(raw.length, 0xFF), rx(raw.length);
  std::vector<spi_ioc_transfer> message(raw.count);
  for (spi_ioc_transfer& one : message) {
    one.tx_buf = reinterpret_cast<std::uintptr_t>(tx.data());
    one.rx_buf = reinterpret_cast<std::uintptr_t>(rx.data());
    one.len = static_cast<std::uint32_t>(raw.length);
    one.cs_change = 1;
  }
  message.back().cs_change = 0;
  unsigned long request = _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, raw.count * sizeof(spi_ioc_transfer));
  int moved = ::ioctl(fd, request, message.data());
  int error = errno;
  ::close(fd);
  if (raw.taken) {
    EXPECT_EQ(moved, static_cast<int>(raw.length * raw.count)) << std::strerror(error);
  } else {
    EXPECT_EQ(moved, -1);
    EXPECT_EQ(error, EMSGSIZE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, ServedSpidevLimit,
    ::testing::Values(RawMessage{"arm64_32", "/dev/spidev3.0", 2, 32, true},
                      RawMessage{"arm64_33", "/dev/spidev3.0", 2, 33, false},
                      RawMessage{"arm64_one_of_4096", "/dev/spidev3.0", 4096, 1, true},
                      RawMessage{"armhf_64", "/dev/spidev3.2", 2, 64, true},
                      RawMessage{"armhf_65", "/dev/spidev3.2", 2, 65, false},
                      RawMessage{"x86_64_256", "/dev/spidev3.1", 16, 256, true},
                      RawMessage{"x86_64_257", "/dev/spidev3.1", 16, 257, false},
                      RawMessage{"bufsiz_512_4", "/dev/spidev3.3", 2, 4, true},
                      RawMessage{"bufsiz_512_5", "/dev/spidev3.3", 2, 5, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A batch on a device of some kernel (kParts and kFaults of
// linux_preload_env.h), split by a bus of some limit.
struct Batch {
  const char* name;
  const char* path;
  std::size_t bus_bufsiz;  // what the bus takes spidev's limit for
  std::size_t length, count;
  long long messages;  // SPI_IOC_MESSAGE calls made
  long long refused;   // of which the kernel refused (EMSGSIZE)
  friend void PrintTo(const Batch& batch, std::ostream* out) { *out << batch.name; }
};

class SpidevMessages : public ::testing::TestWithParam<Batch> {};

TEST_P(SpidevMessages, AreSplitSoTheKernelTakesEveryCommandOnce) {
  const Batch& batch = GetParam();
  auto bus = bus_with_bufsiz(batch.path, batch.bus_bufsiz);
  Counts before = Counts::of(batch.path);
  // The config register of a part after reset: 0x08; a longer read gives
  // the status first all the same.
  std::vector<Command> commands = commands_of(0x00, batch.length, batch.count);
  auto transfers = transfers_of(commands);
  ASSERT_FALSE(error_of(bus->transfer(transfers)));
  Counts after = Counts::of(batch.path);
  EXPECT_EQ(after.messages - before.messages, batch.messages);
  EXPECT_EQ(after.failures - before.failures, batch.refused);
  EXPECT_EQ(after.transfers - before.transfers, static_cast<long long>(batch.count));
  for (const Command& command : commands) {
    ASSERT_EQ(command.rx[0], 0x0E);
    ASSERT_EQ(command.rx[1], 0x08);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, SpidevMessages,
                         ::testing::Values(
                             // arm64 (128-byte alignment, bufsiz 4096): 32 commands a message.
                             Batch{"arm64_configure", "/dev/spidev3.0", 4096, 2, 44, 2, 0},
                             Batch{"arm64_32_commands", "/dev/spidev3.0", 4096, 2, 32, 1, 0},
                             Batch{"arm64_33_commands", "/dev/spidev3.0", 4096, 2, 33, 2, 0},
                             Batch{"arm64_payload_reads", "/dev/spidev3.0", 4096, 33, 40, 2, 0},
                             // 32-bit ARM and x86-64 take more, but get the same messages.
                             Batch{"armhf_configure", "/dev/spidev3.2", 4096, 2, 44, 2, 0},
                             Batch{"x86_64_configure", "/dev/spidev3.1", 4096, 2, 44, 2, 0},
                             Batch{"x86_64_address_reads", "/dev/spidev3.1", 4096, 6, 700, 22, 0},
                             // An administrator's bufsiz of 512: 4 commands a message.
                             Batch{"bufsiz_512", "/dev/spidev3.3", 512, 2, 44, 11, 0},
                             // The parameter says 4096, the kernel takes 1024: refused at 32 and
                             // 16 commands, then 8 a message (32 16 8 8 8 8 8 4).
                             Batch{"refused_then_halved", "/dev/spidev3.4", 4096, 2, 44, 8, 2}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SpidevBus, KeepsTheLimitAMessageRefusedAtHalved) {
  auto bus = bus_with_bufsiz("/dev/spidev3.4", 4096);
  std::vector<Command> commands = commands_of(0x00, 2, 44);
  auto transfers = transfers_of(commands);
  ASSERT_FALSE(error_of(bus->transfer(transfers)));
  Counts before = Counts::of("/dev/spidev3.4");
  ASSERT_FALSE(error_of(bus->transfer(transfers)));
  Counts after = Counts::of("/dev/spidev3.4");
  EXPECT_EQ(after.messages - before.messages, 6);  // 8 a message, none refused
  EXPECT_EQ(after.failures, before.failures);
}

TEST(SpidevBus, SplitsByTheBufsizSpidevsParameterReads) {
  EXPECT_EQ(read_bufsiz(), 2048u);  // the preload serves the parameter (kSpidev)
  auto bus = open_or_fail("/dev/spidev0.0");
  ASSERT_TRUE(bus);
  Counts before = Counts::of("/dev/spidev0.0");
  std::vector<Command> commands = commands_of(0x0A, 6, 44);
  auto transfers = transfers_of(commands);
  ASSERT_FALSE(error_of(bus->transfer(transfers)));
  Counts after = Counts::of("/dev/spidev0.0");
  EXPECT_EQ(after.messages - before.messages, 3);  // 16, 16 and 12 commands
  EXPECT_EQ(after.failures, before.failures);
  for (const Command& command : commands) {
    ASSERT_EQ(command.rx, (std::vector<std::uint8_t>{0x0E, 0xE7, 0xE7, 0xE7, 0xE7, 0xE7}));
  }
}

// What the parameter file holds, and what the bus takes from it.
struct Parameter {
  const char* name;
  const char* text;  // nullptr: no such file
  std::optional<std::size_t> bufsiz;
  friend void PrintTo(const Parameter& parameter, std::ostream* out) { *out << parameter.name; }
};

class SpidevParameter : public ::testing::TestWithParam<Parameter> {};

TEST_P(SpidevParameter, IsANumberOrNothing) {
  std::string file = "/tmp/tevra-bufsiz-" + std::to_string(getpid()) + GetParam().name;
  if (GetParam().text) {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(out);
    std::fputs(GetParam().text, out);
    std::fclose(out);
  }
  EXPECT_EQ(read_bufsiz(file.c_str()), GetParam().bufsiz);
  std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, SpidevParameter,
                         ::testing::Values(Parameter{"as_sysfs", "4096\n", 4096},
                                           Parameter{"no_newline", "512", 512},
                                           Parameter{"large", "65536\n", 65536},
                                           Parameter{"missing", nullptr, std::nullopt},
                                           Parameter{"empty", "", std::nullopt},
                                           Parameter{"zero", "0\n", std::nullopt},
                                           Parameter{"words", "4k\n", std::nullopt},
                                           Parameter{"two_numbers", "512 4096\n", std::nullopt}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SpidevBus, RefusesATransferWhoseAnswerDoesNotFit) {
  auto bus = open_or_fail("/dev/spidev0.0");
  ASSERT_TRUE(bus);
  long long messages = device_count("/dev/spidev0.0", "messages");
  std::uint8_t tx[2] = {0x00, 0xFF}, rx[1];
  SpiTransfer transfer{tx, rx};
  auto error = error_of(bus->transfer({&transfer, 1}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_number, EINVAL);
  EXPECT_EQ(device_count("/dev/spidev0.0", "messages"), messages);
}

struct OpenFailure {
  const char* path;
  int error_number;
};

class SpidevOpenFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(SpidevOpenFailure, IsTheSystemErrorWithNothingLeftOpen) {
  int before = open_descriptors();
  auto opened = open_spi(GetParam().path, 8'000'000);
  ASSERT_NE(error_of(opened), nullptr);
  const IoError& error = (*error_of(opened));
  EXPECT_EQ(error.error_number, GetParam().error_number);
  EXPECT_STREQ(error.syscall, "open");
  EXPECT_EQ(error.path, GetParam().path);
  EXPECT_EQ(open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, SpidevOpenFailure,
                         ::testing::Values(OpenFailure{"/dev/spidev9.9", ENOENT},
                                           OpenFailure{"/dev/spidev2.0", EACCES}),
                         [](const auto& param_info) {
                           return testing::test_name(param_info.param.path);
                         });

// The device's 2nd message fails with EIO half-way (the preload's fault).
TEST(SpidevBus, InputOutputErrorInTheMiddleComesBackAndTheBusGoesOn) {
  auto bus = open_or_fail("/dev/spidev1.1");
  ASSERT_TRUE(bus);
  std::vector<Command> first{Command({0x20, 0x0A})};
  auto transfers = transfers_of(first);
  ASSERT_FALSE(error_of(bus->transfer(transfers)));

  // Two config writes; the first is carried out before the failure.
  std::vector<Command> failing{Command({0x20, 0x0B}), Command({0x20, 0x0C})};
  transfers = transfers_of(failing);
  auto error = error_of(bus->transfer(transfers));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_number, EIO);
  EXPECT_STREQ(error->syscall, "ioctl");
  EXPECT_EQ(error->path, "/dev/spidev1.1");

  std::vector<Command> after{Command({0x00, 0xFF})};
  transfers = transfers_of(after);
  ASSERT_FALSE(error_of(bus->transfer(transfers)));
  EXPECT_EQ(after[0].rx[1], 0x0B);
}

// /dev/spidev1.0 takes messages of at most 64 bytes (the preload's fault),
// less than one transfer on a kernel of 128-byte alignment.
TEST(SpidevBus, ATransferRefusedAloneIsEmsgsizeNamingTheLimit) {
  auto bus = open_or_fail("/dev/spidev1.0");
  ASSERT_TRUE(bus);
  Counts before = Counts::of("/dev/spidev1.0");
  std::vector<Command> commands(11, Command({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  auto transfers = transfers_of(commands);
  auto error = error_of(bus->transfer(transfers));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_number, EMSGSIZE);
  EXPECT_STREQ(error->syscall, "ioctl");
  EXPECT_EQ(error->path, "/dev/spidev1.0");
  EXPECT_NE(error->detail.find("one 6-byte transfer"), std::string::npos) << error->detail;
  EXPECT_NE(error->detail.find("bufsiz (/sys/module/spidev/parameters/bufsiz reads 2048)"),
            std::string::npos)
      << error->detail;
  // 11, 5 and 2 commands, then the first alone: nothing carried out.
  Counts after = Counts::of("/dev/spidev1.0");
  EXPECT_EQ(after.messages - before.messages, 4);
  EXPECT_EQ(after.failures - before.failures, 4);
  EXPECT_EQ(after.transfers, before.transfers);
}

// A device that keeps a setting at a value whatever is written (kFaults).
struct Kept {
  const char* path;
  const char* detail;  // nullptr: the device opens
  friend void PrintTo(const Kept& kept, std::ostream* out) { *out << kept.path; }
};

class SpidevSettingKept : public ::testing::TestWithParam<Kept> {};

TEST_P(SpidevSettingKept, RefusesTheDeviceNamingTheSetting) {
  int before = open_descriptors();
  auto opened = open_spi(GetParam().path, 8'000'000);
  if (!GetParam().detail) {
    EXPECT_EQ(error_of(opened), nullptr);
    return;
  }
  ASSERT_NE(error_of(opened), nullptr);
  const IoError& error = (*error_of(opened));
  EXPECT_EQ(error.error_number, EINVAL);
  EXPECT_STREQ(error.syscall, "ioctl");
  EXPECT_EQ(error.path, GetParam().path);
  EXPECT_EQ(error.detail, GetParam().detail);
  EXPECT_EQ(open_descriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SpidevSettingKept,
    ::testing::Values(
        Kept{"/dev/spidev4.0", "the device did not take SPI mode = 0 (it reads back 3)"},
        Kept{"/dev/spidev4.1", "the device did not take bits per word = 8 (it reads back 16)"},
        Kept{"/dev/spidev4.2",
             "the device did not take max speed Hz = 8000000 (it reads back 125000000)"},
        // SPI_CS_HIGH: spidev's own for a chip select on a GPIO line.
        Kept{"/dev/spidev4.3", nullptr}),
    [](const auto& param_info) { return testing::test_name(param_info.param.path); });

TEST(SpidevBus, ClosesItsDescriptorWhenDestroyed) {
  int before = open_descriptors();
  auto bus = open_or_fail("/dev/spidev0.0");
  ASSERT_TRUE(bus);
  EXPECT_EQ(open_descriptors(), before + 1);
  bus.reset();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(device_count("/dev/spidev0.0", "openNow"), 0);
}

}  // namespace
}  // namespace tevra_node::transceiver::linux_io

TEVRA_LINUX_TEST_MAIN
