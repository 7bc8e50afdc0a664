// The spidev bus against the preload library's simulated devices: the
// settings it gives the device, batches as single messages with chip select
// released between commands, splitting, and the operating system's errors.
#include "transceiver/linux/spidev_bus.h"

#include <cerrno>
#include <cstring>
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
  if (auto* error = std::get_if<IoError>(&opened)) {
    ADD_FAILURE() << path << ": " << std::strerror(error->error_number);
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<SpiBus>>(opened));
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
  // Three settings at open, nothing else; six more through `raw`.
  EXPECT_EQ(device_count("/dev/spidev0.0", "ioctls"), ioctls + 3 + 6);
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
  ASSERT_EQ(bus->transfer(transfers), std::nullopt);
  EXPECT_EQ(commands[1].rx[1], 0x0A);
  EXPECT_EQ(commands[2].rx[0], 0x0E);  // the status after reset
  EXPECT_EQ(device_count("/dev/spidev0.0", "ioctls"), ioctls + 1);
  EXPECT_EQ(device_count("/dev/spidev0.0", "transfers"), sent + 3);
  EXPECT_EQ(testing::read_report().find("cs_change"), std::string::npos)
      << "the last transfer must not keep chip select asserted";
}

TEST(SpidevBus, SplitsABatchOverTheMessageLimitBetweenCommands) {
  auto bus = open_or_fail("/dev/spidev0.0");
  ASSERT_TRUE(bus);
  long long messages = device_count("/dev/spidev0.0", "messages");
  long long sent = device_count("/dev/spidev0.0", "transfers");
  // 700 reads of the 5-byte pipe 0 address: 4200 bytes, two messages.
  std::vector<Command> commands(700, Command({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  auto transfers = transfers_of(commands);
  ASSERT_EQ(bus->transfer(transfers), std::nullopt);
  EXPECT_EQ(device_count("/dev/spidev0.0", "messages"), messages + 2);
  EXPECT_EQ(device_count("/dev/spidev0.0", "transfers"), sent + 700);
  for (const Command& command : commands) {
    ASSERT_EQ(command.rx, (std::vector<std::uint8_t>{0x0E, 0xE7, 0xE7, 0xE7, 0xE7, 0xE7}));
  }
}

TEST(SpidevBus, RefusesATransferWhoseAnswerDoesNotFit) {
  auto bus = open_or_fail("/dev/spidev0.0");
  ASSERT_TRUE(bus);
  long long messages = device_count("/dev/spidev0.0", "messages");
  std::uint8_t tx[2] = {0x00, 0xFF}, rx[1];
  SpiTransfer transfer{tx, rx};
  auto error = bus->transfer({&transfer, 1});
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
  ASSERT_TRUE(std::holds_alternative<IoError>(opened));
  const IoError& error = std::get<IoError>(opened);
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
  ASSERT_EQ(bus->transfer(transfers), std::nullopt);

  // Two config writes; the first is carried out before the failure.
  std::vector<Command> failing{Command({0x20, 0x0B}), Command({0x20, 0x0C})};
  transfers = transfers_of(failing);
  auto error = bus->transfer(transfers);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_number, EIO);
  EXPECT_STREQ(error->syscall, "ioctl");
  EXPECT_EQ(error->path, "/dev/spidev1.1");

  std::vector<Command> after{Command({0x00, 0xFF})};
  transfers = transfers_of(after);
  ASSERT_EQ(bus->transfer(transfers), std::nullopt);
  EXPECT_EQ(after[0].rx[1], 0x0B);
}

// /dev/spidev1.0 takes messages of at most 64 bytes (the preload's fault).
TEST(SpidevBus, MessageTooLongForTheDeviceIsEmsgsize) {
  auto bus = open_or_fail("/dev/spidev1.0");
  ASSERT_TRUE(bus);
  std::vector<Command> commands(11, Command({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  auto transfers = transfers_of(commands);
  auto error = bus->transfer(transfers);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_number, EMSGSIZE);
  EXPECT_STREQ(error->syscall, "ioctl");
  EXPECT_EQ(error->path, "/dev/spidev1.0");
}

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
