// PID 1 of the real-kernel stage's guests (scripts/kernel.js): a Debian
// kernel under QEMU with a bit-banged SPI controller on the board's GPIO
// lines and spidev on it, and the package's driver and Linux backend on top.
//
// Nothing is wired to that bus, so a part never answers; the kernel still
// takes or refuses each message before anything on the wire matters. The
// driver runs over a bus that hands every message to the kernel's spidev
// and takes the replies from a simulated part that sees the same messages,
// so that it walks every path a present part leads it down (probe, reset,
// read-backs, acknowledgements, received packets). A check fails when the
// kernel refused one of its messages or the driver failed otherwise.
//
// One line per check on the console: "@@tevra {json}" with name, status
// ("pass" or "fail") and message; "@@tevra-edge" asks the host for an edge
// on the interrupt line; "@@tevra-done" ends. The kernel's command line
// gives TEVRA_GPIO_LABEL (the GPIO chip's label), TEVRA_CE_LINE and
// TEVRA_IRQ_LINE; /modules/order lists the modules to load first.
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/module.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "test/native/read_file.h"
#include "test/native/transceiver/ble_air.h"
#include "transceiver/driver.h"
#include "transceiver/linux/gpio_chip.h"
#include "transceiver/linux/gpio_line.h"
#include "transceiver/linux/spidev_bus.h"
#include "transceiver/simulator/simulated_air.h"
#include "transceiver/simulator/simulated_bus.h"
#include "transceiver/worker.h"

namespace {

namespace tx = tevra_node::transceiver;
namespace io = tevra_node::transceiver::linux_io;
namespace sim = tevra_node::transceiver::simulator;
using tevra_node::test_support::read_file;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// The console and the results.

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void report(const std::string& name, const std::string& failure) {
  std::printf("@@tevra {\"name\":%s,\"status\":\"%s\",\"message\":%s}\n", json_string(name).c_str(),
              failure.empty() ? "pass" : "fail", json_string(failure).c_str());
  std::fflush(stdout);
}

std::string errno_text(int error) {
  const char* name = strerrorname_np(error);
  return std::string(name != nullptr ? name : "?") + " (" + std::strerror(error) + ")";
}

std::string describe(const tx::IoError& error) {
  return error.syscall + std::string(" ") + error.path + ": " + errno_text(error.error_number);
}

std::string describe(const tx::Failure& failure) {
  if (failure.kind == tx::Failure::Kind::System) return describe(failure.io);
  static constexpr std::array kKinds = {
      "system", "nothing answered", "no acknowledgement", "aborted", "state", "part"};
  return std::string(kKinds[static_cast<std::size_t>(failure.kind)]) + ": " + failure.message;
}

const char* setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// ---------------------------------------------------------------------------
// Setting up the guest.

// 0, or the errno of the open or the write.
int write_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = written ? 0 : errno;
  ::close(fd);
  return error;
}

void mount_file_systems() {
  ::mkdir("/dev", 0755);
  ::mkdir("/proc", 0755);
  ::mkdir("/sys", 0755);
  ::mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
  ::mount("proc", "/proc", "proc", 0, nullptr);
  ::mount("sysfs", "/sys", "sysfs", 0, nullptr);
  ::mount("debugfs", "/sys/kernel/debug", "debugfs", 0, nullptr);
  int console = ::open("/dev/console", O_RDWR);
  if (console >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(console, fd);
    if (console > 2) ::close(console);
  }
  // Only the kernel's emergencies on the console, between the results.
  (void)write_file("/proc/sys/kernel/printk", "1");
}

// Loads each module of /modules/order (a .ko, or a .ko.xz the kernel
// decompresses); empty where the drivers are built in.
std::string load_modules() {
  std::string order = read_file("/modules/order");
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = order.find('\n', begin);
    if (end == std::string::npos) end = order.size();
    const std::string name = order.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty()) continue;
    const std::string path = "/modules/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "open " + path + ": " + errno_text(errno);
    const bool compressed = name.ends_with(".xz");
    const long loaded =
        ::syscall(SYS_finit_module, fd, "", compressed ? MODULE_INIT_COMPRESSED_FILE : 0);
    const int error = errno;
    ::close(fd);
    if (loaded != 0 && error != EEXIST) return "finit_module " + name + ": " + errno_text(error);
  }
  return "";
}

// The first SPI device on chip select 0 (spiB.0), once it appears.
std::string find_spi_device() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (DIR* dir = ::opendir("/sys/bus/spi/devices")) {
      std::string found;
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.starts_with("spi") && name.ends_with(".0")) found = name;
      }
      ::closedir(dir);
      if (!found.empty()) return found;
    }
    std::this_thread::sleep_for(25ms);
  }
  return "";
}

// Binds spidev to the device (its compatible names no driver): the node
// /dev/spidevB.0 once it exists, or why not.
struct Bound {
  std::string node;
  std::string failure;
};

Bound bind_spidev() {
  const std::string device = find_spi_device();
  if (device.empty()) return {"", "no SPI device under /sys/bus/spi/devices"};
  const std::string sysfs = "/sys/bus/spi/devices/" + device;
  if (int error = write_file(sysfs + "/driver_override", "spidev")) {
    return {"", "driver_override: " + errno_text(error)};
  }
  if (int error = write_file("/sys/bus/spi/drivers/spidev/bind", device)) {
    return {"", "bind spidev to " + device + ": " + errno_text(error)};
  }
  const std::string node = "/dev/spidev" + device.substr(3);
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (::access(node.c_str(), F_OK) == 0) return {node, ""};
    std::this_thread::sleep_for(25ms);
  }
  return {"", node + " did not appear"};
}

// ---------------------------------------------------------------------------
// The seams the driver runs over.

// Every message goes to the kernel; the replies come from `replies` (a
// simulated part), which sees every message whatever the kernel made of it.
// A check's set-up goes to the simulated part alone, so that each check
// sends only its own messages: that is a configure, whose message has the
// same transfers and lengths whatever the settings, and its own check.
class KernelBus final : public tx::SpiBus {
 public:
  KernelBus(tx::SpiBus& kernel, tx::SpiBus* replies) : kernel_(kernel), replies_(replies) {}

  tx::IoResult transfer(std::span<const tx::SpiTransfer> transfers) override {
    messages_.fetch_add(1);
    tx::IoResult taken;
    if (to_kernel_) taken = kernel_.transfer(transfers);
    const tx::IoError* refused = error_of(taken);
    if (refused != nullptr && refusal_.empty()) {
      refusal_ = "the kernel refused a message of " + std::to_string(transfers.size()) +
                 " transfers: " + describe(*refused);
    }
    if (replies_ != nullptr) (void)replies_->transfer(transfers);
    return taken;
  }
  const std::string& path() const override { return kernel_.path(); }

  // The first refusal since the last call, or empty.
  std::string take_refusal() { return std::exchange(refusal_, std::string()); }
  int messages() const { return messages_.load(); }
  void send_to_kernel(bool on) { to_kernel_ = on; }

 private:
  tx::SpiBus& kernel_;
  tx::SpiBus* replies_;
  bool to_kernel_ = true;
  std::string refusal_;
  std::atomic<int> messages_{0};
};

// CE on the board's line, and on the simulated part that replies.
class BothCe final : public tx::OutputLine {
 public:
  BothCe(tx::OutputLine& board, tx::OutputLine& part) : board_(board), part_(part) {}
  tx::IoResult set(bool high) override {
    (void)part_.set(high);
    return board_.set(high);
  }

 private:
  tx::OutputLine& board_;
  tx::OutputLine& part_;
};

// Forwards to a device owned elsewhere, for the worker's Devices.
class SharedBus final : public tx::SpiBus {
 public:
  explicit SharedBus(tx::SpiBus& bus) : bus_(bus) {}
  tx::IoResult transfer(std::span<const tx::SpiTransfer> transfers) override {
    return bus_.transfer(transfers);
  }
  const std::string& path() const override { return bus_.path(); }

 private:
  tx::SpiBus& bus_;
};

class SharedCe final : public tx::OutputLine {
 public:
  explicit SharedCe(tx::OutputLine& line) : line_(line) {}
  tx::IoResult set(bool high) override { return line_.set(high); }

 private:
  tx::OutputLine& line_;
};

// The interrupt line as the worker sees it, counting the edges it took:
// drains that found an event pending. With nothing sending, only the
// worker's poll() drains the line, once poll() said it is readable.
class CountingEdge final : public tx::EdgeLine {
 public:
  explicit CountingEdge(std::unique_ptr<tx::EdgeLine> line, std::atomic<int>& taken)
      : line_(std::move(line)), taken_(taken) {}
  int fd() const override { return line_->fd(); }
  tx::IoResult drain() override {
    pollfd pending{line_->fd(), POLLIN, 0};
    if (::poll(&pending, 1, 0) == 1) taken_.fetch_add(1);
    return line_->drain();
  }

 private:
  std::unique_ptr<tx::EdgeLine> line_;
  std::atomic<int>& taken_;
};

// A driver over a simulated part only: the other end of the air.
struct Peer {
  std::shared_ptr<sim::SimulatedPart> part;
  sim::SimulatedSpiBus bus;
  sim::SimulatedCeLine ce;
  tx::BlockingWaiter waiter;
  tx::Driver driver;
  explicit Peer(std::shared_ptr<sim::SimulatedPart> p)
      : part(p), bus(p), ce(p), driver(bus, ce, nullptr, waiter) {}
};

// ---------------------------------------------------------------------------
// The settings the checks use.

// Every register at its largest: six pipes, 5-byte addresses, dynamic
// payloads, acknowledgement payloads and dynamic acknowledgement.
tx::Settings largest_settings() {
  tx::Settings settings;
  settings.channel = 76;
  settings.data_rate = tx::kRate2Mbps;
  settings.crc_length = 2;
  settings.address_length = 5;
  settings.auto_ack = 0x3F;
  settings.auto_retry_delay = 5;
  settings.auto_retry_count = 15;
  settings.payload_length = 32;
  settings.open_pipes = 0x3F;
  settings.dynamic_payloads = true;
  settings.ack_payloads = true;
  settings.ask_no_ack = true;
  settings.tx_address = {0xE7, 0xE7, 0xE7, 0xE7, 0xE7};
  settings.pipe0_address = {0xC2, 0xC2, 0xC2, 0xC2, 0xC2};
  settings.pipe1_address = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5};
  return settings;
}

// The advertising channels' setup (the driver suites' BLE settings).
using tevra_node::transceiver::driver_test::ble_settings;

constexpr std::array<std::uint8_t, 3> kBleRadioChannels = {2, 26, 80};

std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t first) {
  std::vector<std::uint8_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// ---------------------------------------------------------------------------
// The checks.

class Checks {
 public:
  Checks(std::string label, std::uint32_t ce_line, std::uint32_t irq_line)
      : label_(std::move(label)), ce_line_(ce_line), irq_line_(irq_line) {}

  void run(const std::string& spidev);

 private:
  // Runs `step` (its failure, or empty) and reports it with the kernel's
  // first refusal during it.
  void check(const std::string& name, const std::function<std::string()>& step) {
    std::string failure = step();
    std::string refusal = bus_ ? bus_->take_refusal() : std::string();
    report(name, refusal.empty() ? failure : refusal);
  }
  // Configures the driver and the simulated part without the kernel.
  std::string set_up(const tx::Settings& settings) {
    bus_->send_to_kernel(false);
    tx::Status configured = driver_->configure(settings);
    bus_->send_to_kernel(true);
    const tx::Failure* failure = error_of(configured);
    return failure != nullptr ? "set-up: " + describe(*failure) : std::string();
  }
  std::string chip_found();
  std::string ce_reads_back();
  std::string open_empty_bus(tx::SpiBus& spidev);
  std::string send_with_ack();
  std::string received_packets();
  std::string advertising_event();
  std::string scan_hop();
  std::string edges_reach_worker();

  std::string label_;
  std::uint32_t ce_line_;
  std::uint32_t irq_line_;
  std::unique_ptr<tx::OutputLine> board_ce_;
  sim::SimulatedAir air_;
  std::unique_ptr<Peer> peer_;
  std::shared_ptr<sim::SimulatedPart> part_;
  std::unique_ptr<sim::SimulatedSpiBus> part_bus_;
  std::unique_ptr<sim::SimulatedCeLine> part_ce_;
  std::unique_ptr<KernelBus> bus_;
  std::unique_ptr<BothCe> ce_;
  tx::BlockingWaiter waiter_;
  std::unique_ptr<tx::Driver> driver_;
  std::vector<tx::Packet> earlier_;  // what sends took out of a receive FIFO
};

std::string Checks::chip_found() {
  auto chip = io::open_chip(label_);
  if (auto* error = error_of(chip)) return describe(*error);
  return "";
}

// The line's value as the kernel's GPIO debug listing shows it: "hi", "lo"
// or empty when the line is not there as an output of `consumer`.
std::string listed_value(const std::string& consumer) {
  const std::string listing = read_file("/sys/kernel/debug/gpio");
  const std::size_t at = listing.find(consumer);
  if (at == std::string::npos) return "";
  const std::size_t end = listing.find('\n', at);
  const std::string rest = listing.substr(at, end - at);
  if (rest.find(" out hi") != std::string::npos) return "hi";
  if (rest.find(" out lo") != std::string::npos) return "lo";
  return "";
}

std::string Checks::ce_reads_back() {
  auto opened = io::open_output_line(label_, ce_line_, "tevra-kernel-ce");
  if (auto* error = error_of(opened)) return describe(*error);
  board_ce_ = std::move(*opened);
  if (listed_value("tevra-kernel-ce") != "lo")
    return "not listed as an output reading low after the request";
  if (auto error = error_of(board_ce_->set(true))) return describe(*error);
  if (listed_value("tevra-kernel-ce") != "hi")
    return "set high, the line reads " + listed_value("tevra-kernel-ce");
  if (auto error = error_of(board_ce_->set(false))) return describe(*error);
  if (listed_value("tevra-kernel-ce") != "lo")
    return "set low, the line reads " + listed_value("tevra-kernel-ce");
  return "";
}

std::string Checks::open_empty_bus(tx::SpiBus& spidev) {
  KernelBus alone(spidev, nullptr);
  tx::Driver driver(alone, *board_ce_, nullptr, waiter_);
  tx::Outcome<tx::PartInfo> opened = driver.open();
  const tx::Failure* failure = error_of(opened);
  std::string refusal = alone.take_refusal();
  if (!refusal.empty()) return refusal;
  if (failure == nullptr) return "open found a part on an empty bus";
  if (failure->kind != tx::Failure::Kind::NoTransceiver) return describe(*failure);
  return "";
}

std::string Checks::send_with_ack() {
  // The peer listens at the transmit address with an acknowledgement
  // payload waiting on pipe 0.
  tx::Settings listening = largest_settings();
  listening.pipe0_address = listening.tx_address;
  if (auto failure = error_of(peer_->driver.configure(listening)))
    return "peer: " + describe(*failure);
  if (auto failure = error_of(peer_->driver.write_ack_payload(0, bytes(32, 0x40))))
    return "peer: " + describe(*failure);
  if (auto failure = error_of(peer_->driver.start_receive())) return "peer: " + describe(*failure);
  if (std::string failed = set_up(largest_settings()); !failed.empty()) return failed;
  tx::Outcome<tx::SendResult> sent = driver_->send(bytes(32, 1), true, false, earlier_);
  (void)peer_->driver.stop_receive();
  if (const tx::Failure* failure = error_of(sent)) return describe(*failure);
  if (!sent->ack_payload) return "the acknowledgement payload was not read";
  return "";
}

std::string Checks::received_packets() {
  if (auto failure = error_of(driver_->start_receive())) return describe(*failure);
  // The peer sends to pipe 1: once without and once with acknowledgement.
  tx::Settings sending = largest_settings();
  sending.tx_address = largest_settings().pipe1_address;
  sending.pipe0_address = sending.tx_address;
  if (auto failure = error_of(peer_->driver.configure(sending)))
    return "peer: " + describe(*failure);
  for (bool ack : {false, true}) {
    tx::Outcome<tx::SendResult> sent =
        peer_->driver.send(bytes(ack ? 20 : 32, 7), ack, false, earlier_);
    if (const tx::Failure* failure = error_of(sent)) return "peer: " + describe(*failure);
  }
  std::vector<tx::Packet> packets;
  tx::Outcome<bool> taken = driver_->take(packets, 3);
  (void)driver_->stop_receive();
  if (const tx::Failure* failure = error_of(taken)) return describe(*failure);
  if (packets.size() != 2) return "took " + std::to_string(packets.size()) + " packets, not 2";
  if (packets[0].pipe != 1 || packets[0].length != 32 || packets[1].length != 20) {
    return "the packets came back as pipe " + std::to_string(packets[0].pipe) + ", lengths " +
           std::to_string(packets[0].length) + " and " + std::to_string(packets[1].length);
  }
  return "";
}

// An event as the worker sends it: each payload in one message with the
// re-tune to its channel.
std::string Checks::advertising_event() {
  if (std::string failed = set_up(ble_settings(kBleRadioChannels[0])); !failed.empty())
    return failed;
  for (std::uint8_t channel : kBleRadioChannels) {
    if (auto failure = error_of(driver_->send_on_channel(channel, bytes(32, channel))))
      return "channel " + std::to_string(channel) + ": " + describe(*failure);
  }
  if (auto failure = error_of(driver_->clear_events())) return describe(*failure);
  return "";
}

// A hop as the worker makes it (CE low, the channel's write, CE high), then
// a packet heard on the new channel.
std::string Checks::scan_hop() {
  if (std::string failed = set_up(ble_settings(kBleRadioChannels[0])); !failed.empty())
    return failed;
  if (auto failure = error_of(driver_->start_receive())) return describe(*failure);
  std::vector<tx::Packet> packets;
  if (auto failure = error_of(driver_->hop(kBleRadioChannels[1], packets)))
    return describe(*failure);
  if (!packets.empty()) return "the hop took " + std::to_string(packets.size()) + " packets";
  const tx::Settings settings = ble_settings(kBleRadioChannels[1]);
  if (auto failure = error_of(peer_->driver.configure(settings)))
    return "peer: " + describe(*failure);
  tx::Outcome<tx::SendResult> sent = peer_->driver.send(bytes(32, 0x80), false, false, earlier_);
  if (const tx::Failure* failure = error_of(sent)) return "peer: " + describe(*failure);
  tx::Outcome<bool> taken = driver_->take(packets, 3);
  if (const tx::Failure* failure = error_of(taken)) return describe(*failure);
  if (auto failure = error_of(driver_->stop_receive())) return describe(*failure);
  if (packets.size() != 1) return "took " + std::to_string(packets.size()) + " packets, not 1";
  return "";
}

// The worker listens with the board's line as its interrupt line; the host
// pulses that line (a rise, then a fall) when asked. Between edges the
// worker reads the part only on its slow check; the edge wakes its poll().
std::string Checks::edges_reach_worker() {
  auto irq = io::open_edge_line(label_, irq_line_, "tevra-kernel-irq");
  if (auto* error = error_of(irq)) return describe(*error);
  std::atomic<int> taken{0};
  auto edge_line = std::make_unique<CountingEdge>(std::move(*irq), taken);
  tx::Worker worker(
      [&]() -> tx::Outcome<tx::Devices> {
        return tx::Devices{std::make_unique<SharedBus>(*bus_), std::make_unique<SharedCe>(*ce_),
                           std::move(edge_line)};
      },
      [] {});
  tx::Job receive;
  receive.id = 1;
  receive.kind = tx::JobKind::Receive;
  worker.submit(receive);
  std::this_thread::sleep_for(300ms);
  // Waiting for an edge, the worker reads the status only on its slow
  // check (every kEdgeCheckInterval), not at the polling rate.
  const int before = bus_->messages();
  std::this_thread::sleep_for(500ms);
  const int quiet = bus_->messages() - before;
  std::string failure;
  const int slow_checks = static_cast<int>(500ms / tx::kEdgeCheckInterval) + 2;
  if (quiet > slow_checks)
    failure = std::to_string(quiet) + " reads in 500 ms while waiting for an edge";
  if (failure.empty() && taken.load() != 0) failure = "an edge was taken before any was made";
  std::printf("@@tevra-edge\n");
  std::fflush(stdout);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (failure.empty() && taken.load() == 0) {
    if (std::chrono::steady_clock::now() > deadline)
      failure = "no edge woke the worker within 10 s";
    std::this_thread::sleep_for(10ms);
  }
  for (const tx::JobResult& result : worker.take().results) {
    const tx::Failure* failed = error_of(result.status);
    if (failed != nullptr && failure.empty())
      failure = "job " + std::to_string(result.id) + ": " + describe(*failed);
  }
  worker.close();
  worker.join();
  return failure;
}

void Checks::run(const std::string& spidev_path) {
  check("the GPIO chip is found by its label", [&] { return chip_found(); });
  check("CE is requested as an output and reads back as set", [&] { return ce_reads_back(); });
  if (!board_ce_) return;
  io::Opened<tx::SpiBus> opened = io::open_spi(spidev_path, 8'000'000);
  if (auto* error = error_of(opened)) return report("spidev opens", describe(*error));
  tx::SpiBus& spidev = **opened;
  check("open on the empty bus ends in nothing answered", [&] { return open_empty_bus(spidev); });

  part_ = air_.add_part();
  peer_ = std::make_unique<Peer>(air_.add_part());
  part_bus_ = std::make_unique<sim::SimulatedSpiBus>(part_);
  part_ce_ = std::make_unique<sim::SimulatedCeLine>(part_);
  bus_ = std::make_unique<KernelBus>(spidev, part_bus_.get());
  ce_ = std::make_unique<BothCe>(*board_ce_, *part_ce_);
  driver_ = std::make_unique<tx::Driver>(*bus_, *ce_, nullptr, waiter_);
  const tx::Outcome<tx::PartInfo> peer_open = peer_->driver.open();
  if (const tx::Failure* failure = error_of(peer_open)) {
    return report("the simulated peer opens", describe(*failure));
  }

  check("open: reset and probe", [&] {
    const tx::Outcome<tx::PartInfo> info = driver_->open();
    const tx::Failure* failure = error_of(info);
    return failure != nullptr ? describe(*failure) : std::string();
  });
  check("the register dump", [&] {
    tx::Outcome<std::vector<tx::RegisterValue>> values = driver_->read_registers();
    if (const tx::Failure* failure = error_of(values)) return describe(*failure);
    return values->size() == 30 ? std::string() : std::string("not 30 registers");
  });
  check("configure with the largest settings", [&] {
    tx::Status configured = driver_->configure(largest_settings());
    const tx::Failure* failure = error_of(configured);
    return failure != nullptr ? describe(*failure) : std::string();
  });
  check("writeAckPayload", [&] {
    tx::Status written = driver_->write_ack_payload(5, bytes(32, 0x20));
    const tx::Failure* failure = error_of(written);
    return failure != nullptr ? describe(*failure) : std::string();
  });
  check("send with acknowledgement (and its payload)", [&] { return send_with_ack(); });
  check("send without acknowledgement", [&] {
    tx::Outcome<tx::SendResult> sent = driver_->send(bytes(32, 9), false, false, earlier_);
    const tx::Failure* failure = error_of(sent);
    return failure != nullptr ? describe(*failure) : std::string();
  });
  check("the reads of received packets", [&] { return received_packets(); });
  check("an advertising event's sends", [&] { return advertising_event(); });
  check("a scan hop's receive", [&] { return scan_hop(); });
  check("IRQ falling edges reach the worker's poll()", [&] { return edges_reach_worker(); });
  check("close", [&] {
    if (auto failed = error_of(driver_->shut_down())) return describe(*failed);
    return std::string();
  });
}

}  // namespace

int main() {
  mount_file_systems();
  std::printf("@@tevra-start\n");
  std::fflush(stdout);
  const std::string modules = load_modules();
  report("the SPI drivers load", modules);
  if (modules.empty()) {
    const Bound bound = bind_spidev();
    report("spidev binds to the bit-banged bus", bound.failure);
    if (bound.failure.empty()) {
      Checks checks(setting("TEVRA_GPIO_LABEL", ""),
                    static_cast<std::uint32_t>(std::atoi(setting("TEVRA_CE_LINE", "5"))),
                    static_cast<std::uint32_t>(std::atoi(setting("TEVRA_IRQ_LINE", "3"))));
      checks.run(bound.node);
    }
  }
  std::printf("@@tevra-done\n");
  std::fflush(stdout);
  ::sync();
  ::reboot(RB_POWER_OFF);
  return 0;
}
