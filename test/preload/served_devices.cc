/*
 * Answers open, ioctl, close, fstat and readlink for SPI devices, GPIO chips and line requests
 * from simulated parts instead of hardware. serve() stores the configuration, the first open of a
 * device builds the shared State, and each open or line request hands out a real descriptor
 * recorded in State::files. Later calls look the descriptor up under the state mutex, copy what
 * they need and then work on the device. Calls that move bytes or pins on a part run with that
 * mutex released, because the part's edge callback, on_irq_edge, takes it. report_data collects
 * what these paths counted and noted.
 */
#include "test/preload/served_devices.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "test/preload/libc_calls.h"
#include "test/preload/preload_report.h"
#include "transceiver/simulator/simulated_part.h"

namespace tevra_node::transceiver::preload {
namespace {

using simulator::SimulatedAir;
using simulator::SimulatedPart;

// A real spidev device's clock before anyone sets it (the Raspberry Pi's
// device tree allows 125 MHz), so a driver that never sets it is seen.
constexpr std::uint32_t kUnsetSpeedHz = 125'000'000;

// Two mutexes split this struct: bus covers the traffic to the part and told, the state mutex
// covers the settings and counts. The fields between part and gone_byte are filled in by wire_part
// and not changed afterwards.
struct SpiDevice {
  std::string path;
  std::shared_ptr<SimulatedPart> part;
  // Compared with counts.messages after it was raised, so 1 means the first message.
  std::uint64_t eio_at = 0;                   // 0: never
  std::size_t align = 0;                      // the kernel's DMA alignment
  std::size_t bufsiz = 0;                     // the most bytes a message takes each way
  // Keyed "mode", "bits" and "speed"; a key's presence is what makes spi_ioctl ignore writes of
  // that setting.
  std::map<std::string, std::uint32_t> kept;  // settings that stay at a value
  // From this message number on, the part is no longer reached and reads are filled with
  // gone_byte.
  std::uint64_t gone_from = 0;                // 0: never
  std::uint8_t gone_byte = 0xFF;
  std::mutex bus;  // one message at a time, as the kernel's spidev does
  // Under the bus mutex: the settings last given to the part.
  std::optional<std::array<std::uint32_t, 3>> told;
  // Under the state mutex.
  std::uint8_t mode = 0;
  std::uint8_t bits = 8;
  std::uint32_t speed_hz = kUnsetSpeedHz;
  DeviceCounts counts;
};

struct Chip {
  std::string path;
  ChipConfig config;
  DeviceCounts counts;
};

// A pin of a part on a chip line.
struct Wire {
  std::shared_ptr<SimulatedPart> part;
  bool is_ce = false;
};

struct LineRequest {
  std::string chip;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint64_t> flags;  // of each line
  std::uint64_t values = 0;          // driven by the outputs, bit i = offsets[i]
  // Counts the events of this request over its lines; State::line_seqno counts those of one line.
  std::uint32_t seqno = 0;
  int peer = -1;  // the preload's end of the socketpair
};

// What a served descriptor stands for: one of spi, chip and line is set. The raw pointers stay
// valid because the entries are made in start(), sit in std::map or behind unique_ptr, and are not
// erased. The line is shared, so an ioctl working on a copy keeps it alive when another thread
// closes the descriptor.
struct OpenFile {
  SpiDevice* spi = nullptr;
  Chip* chip = nullptr;
  std::shared_ptr<LineRequest> line;
  ino_t inode = 0;  // of the descriptor handed out
};

// The mutex guards the fields that change after start(). It is not recursive, so helpers that take
// a State& expect the caller to hold it already, wire_part aside, which runs before any other
// thread can see the state.
struct State {
  std::mutex mutex;
  Config config;
  std::unique_ptr<SimulatedAir> air;  // made at the first open; never destroyed
  std::map<std::string, std::unique_ptr<SpiDevice>> spi;
  std::map<std::string, Chip> chips;
  std::map<LineRef, Wire> wires;
  std::map<LineRef, std::uint32_t> line_seqno;
  std::map<LineRef, DeviceCounts> line_counts;
  std::set<LineRef> requested;
  std::map<int, bool> ce_high;  // by part index: the level its CE was last driven to
  std::unordered_map<int, OpenFile> files;
  std::vector<std::string> notes;  // requests the preload does not serve, bus misuse
};

// Loaded once, before any thread but the loader's runs; then read only.
Config* loaded = nullptr;
State* state = nullptr;            // made with the first served open; never destroyed
std::atomic<bool> running{false};  // state is made: for checks outside its once

// One bit per served descriptor below kFdBits; above it the state decides.
constexpr int kFdBits = 1 << 16;
// Lets serves_fd answer without the state mutex. Descriptor 130 is bit 2 of word 2, as 130 / 64 =
// 2 and 130 % 64 = 2.
std::array<std::atomic<std::uint64_t>, kFdBits / 64> served_fds;
// How many served descriptors are at or above kFdBits; they have no bit of their own.
std::atomic<int> high_fds{0};

// Setting a bit twice does no harm, but high_fds is a plain count, so each true must be paired
// with one false. add_file and forget keep that pairing.
void mark_served(int fd, bool served) {
  if (fd >= kFdBits) {
    high_fds.fetch_add(served ? 1 : -1);
    return;
  }
  std::uint64_t bit = std::uint64_t{1} << (fd % 64);
  auto& word = served_fds[static_cast<std::size_t>(fd / 64)];
  if (served) {
    word.fetch_or(bit);
  } else {
    word.fetch_and(~bit);
  }
}

int fail(int error_number) {
  errno = error_number;
  return -1;
}

// Notes are kept to a screenful: one misuse repeated is one finding.
void note(State& s, std::string text) {
  if (s.notes.size() < 64) s.notes.push_back(std::move(text));
}

// The name of a line in the report: chip /dev/gpiochip0 and offset 25 give "/dev/gpiochip0:25".
std::string line_key(const LineRef& line) { return line.chip + ":" + std::to_string(line.offset); }

void write_report_at_exit() { write_report(); }

// ---------------------------------------------------------------------------
// Start: the air, its parts and their wiring.

void on_irq_edge(LineRef irq, std::uint64_t edge_ns);

// Must be called in the order of config.parts: report_data looks up a part's CE level by its
// position there, while remember() stores it under part->index().
void wire_part(State& s, const PartConfig& config) {
  auto part = s.air->add_part(config.kind);
  auto device = std::make_unique<SpiDevice>();
  device->path = config.spi;
  device->part = part;
  // A part's own alignment wins over the general spidev one; bufsiz below has a per-device
  // override in the same way.
  device->align = config.align.value_or(s.config.spidev.align);
  device->bufsiz = s.config.spidev.bufsiz;
  if (auto found = s.config.faults.eio_at.find(config.spi); found != s.config.faults.eio_at.end()) {
    device->eio_at = found->second;
  }
  if (auto found = s.config.faults.bufsiz.find(config.spi); found != s.config.faults.bufsiz.end()) {
    device->bufsiz = found->second;
  }
  if (auto found = s.config.faults.kept.find(config.spi); found != s.config.faults.kept.end()) {
    device->kept = found->second;
  }
  // A kept setting takes its value before the first open, so a read gives it even if the program
  // never tried to write one.
  if (device->kept.count("mode")) device->mode = static_cast<std::uint8_t>(device->kept["mode"]);
  if (device->kept.count("bits")) device->bits = static_cast<std::uint8_t>(device->kept["bits"]);
  if (device->kept.count("speed")) device->speed_hz = device->kept["speed"];
  if (auto found = s.config.faults.gone_from.find(config.spi);
      found != s.config.faults.gone_from.end()) {
    // The pair is the number of the first message affected and the byte that reads then return.
    device->gone_from = found->second.first;
    device->gone_byte = found->second.second;
  }
  s.spi[config.spi] = std::move(device);
  s.wires[config.ce] = Wire{part, true};
  if (config.irq) {
    s.wires[*config.irq] = Wire{part, false};
    // The callback holds its own copy of the line, so it does not depend on config outliving this
    // call.
    part->on_irq_edge([irq = *config.irq](std::uint64_t edge_ns) { on_irq_edge(irq, edge_ns); });
  }
}

// Runs once, through started(). The global state is set before the parts are wired because
// on_irq_edge goes through it, and running is stored last, with release, so a thread that reads
// true with acquire sees a state fully built.
void start() {
  state = new State;
  state->config = *loaded;
  state->air = std::make_unique<SimulatedAir>();
  for (const PartConfig& part : state->config.parts) wire_part(*state, part);
  for (const auto& [path, config] : state->config.chips) {
    state->chips[path] = Chip{path, config, {}};
  }
  if (!state->config.report.empty()) std::atexit(write_report_at_exit);
  running.store(true, std::memory_order_release);
}

// Only open_served comes through here. The other entry points use state directly, which holds
// because a served descriptor exists only after an open has built it.
State& started() {
  static std::once_flag once;
  std::call_once(once, start);
  return *state;
}

// Calls libc_fstat and not fstat_served, which would lock the state mutex the callers already
// hold. A failed fstat, as on a closed number, gives 0.
ino_t inode_of(int fd) {
  struct stat status {};
  return libc_fstat(fd, &status) == 0 ? status.st_ino : 0;
}

void release_line(State& s, const LineRequest& line);

// Forgets a descriptor: its device's counts, the lines it held.
void forget(State& s, std::unordered_map<int, OpenFile>::iterator found) {
  // file refers into the map, so the erase comes last. The descriptor itself is not closed here:
  // close_served does that, and in the other cases the number is already gone or belongs to
  // another file.
  OpenFile& file = found->second;
  if (file.spi) file.spi->counts.open_now--;
  if (file.chip) file.chip->counts.open_now--;
  if (file.line) release_line(s, *file.line);
  mark_served(found->first, false);
  s.files.erase(found);
}

// The served file behind `fd`, or end() when the descriptor is not (any
// more) the one handed out: a script may close it with a raw system call, as
// libuv does, and the number then comes back for another file.
std::unordered_map<int, OpenFile>::iterator served_file(State& s, int fd) {
  // If number 7 was served, closed by a raw system call and reused for a log file, its inode
  // differs from the stored one. The stale entry is then forgotten and the caller passes the call
  // on to the C library. A number that is closed and not reused gives inode 0 and ends the same
  // way.
  auto found = s.files.find(fd);
  if (found == s.files.end() || found->second.inode == inode_of(fd)) return found;
  forget(s, found);
  return s.files.end();
}

void add_file(State& s, int fd, OpenFile file) {
  // The kernel just handed out this number, so an entry still listed under it is stale. Forgetting
  // it first, instead of overwriting it, brings its device's open_now down and frees the lines it
  // held.
  if (auto stale = s.files.find(fd); stale != s.files.end()) forget(s, stale);
  file.inode = inode_of(fd);
  s.files[fd] = std::move(file);
  mark_served(fd, true);
}

// ---------------------------------------------------------------------------
// The interrupt pin: a falling edge becomes a 48-byte event on every line
// request watching that line.

// The event carries the time the pin fell, as the kernel stamps it in its
// interrupt handler, not the time the air got round to calling back.
void send_edge(State& s, LineRequest& request, std::size_t index, std::uint64_t edge_ns) {
  if (!(request.flags[index] & GPIO_V2_LINE_FLAG_EDGE_FALLING)) return;
  LineRef line{request.chip, request.offsets[index]};
  gpio_v2_line_event event{};
  event.timestamp_ns = edge_ns;
  event.id = GPIO_V2_LINE_EVENT_FALLING_EDGE;
  event.offset = line.offset;
  // Both counters go up before the send, so an event that is dropped leaves a gap in the numbers
  // the reader sees.
  event.seqno = ++request.seqno;
  event.line_seqno = ++s.line_seqno[line];
  // A full buffer drops the event, as the kernel's event FIFO does.
  if (send(request.peer, &event, sizeof event, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    // Not waiting matters because the state mutex is held here, and MSG_NOSIGNAL turns a closed
    // reader into an error instead of SIGPIPE. Such an error is counted as a drop too.
    s.line_counts[line].dropped++;
  }
}

// Takes the state mutex itself, so nothing that may make a part call back can run while that mutex
// is held.
void on_irq_edge(LineRef irq, std::uint64_t edge_ns) {
  std::lock_guard lock(state->mutex);
  auto& edges = state->line_counts[irq].edges_ns;
  // At 4096 entries the oldest goes before the new one is added, so the size never passes
  // kEdgesKept. The edge is recorded whether or not a request is watching the line.
  if (edges.size() == kEdgesKept) edges.pop_front();
  edges.push_back(edge_ns);
  for (auto& [fd, file] : state->files) {
    if (!file.line || file.line->chip != irq.chip) continue;
    for (std::size_t i = 0; i < file.line->offsets.size(); ++i) {
      if (file.line->offsets[i] == irq.offset) send_edge(*state, *file.line, i, edge_ns);
    }
  }
}

// ---------------------------------------------------------------------------
// spidev.

// One chip-select period: the bytes of consecutive transfers up to one with
// cs_change, or to the end of the message.
void run_period(SpiDevice& device, std::span<const spi_ioc_transfer> period,
                const std::array<std::uint32_t, 3>& settings) {
  // The caller holds device.bus, which guards told. told starts empty and so differs from any
  // settings, which means the first period configures the part; later ones do so only on a change.
  // The order is mode, speed, bits.
  if (device.told != settings) {
    device.part->configure_spi(static_cast<std::uint8_t>(settings[0]), settings[1],
                               static_cast<std::uint8_t>(settings[2]));
    device.told = settings;
  }
  std::vector<std::uint8_t> tx;
  for (const spi_ioc_transfer& one : period) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(one.tx_buf);
    if (bytes) {
      tx.insert(tx.end(), bytes, bytes + one.len);
    } else {
      // A transfer without a transmit buffer still clocks its length, as zeros, so tx stays in
      // step with the receive side.
      tx.resize(tx.size() + one.len, 0);
    }
  }
  std::vector<std::uint8_t> rx(tx.size());
  // The period goes to the part in one call, so a command in one transfer and its data in the next
  // reach it as one chip select.
  device.part->transfer(tx, rx);
  std::size_t at = 0;
  for (const spi_ioc_transfer& one : period) {
    if (one.rx_buf) std::memcpy(reinterpret_cast<void*>(one.rx_buf), rx.data() + at, one.len);
    // Advances even when the transfer has no receive buffer. After a 1-byte command and a 32-byte
    // read, the read is copied from offset 1.
    at += one.len;
  }
}

// With three transfers and cs_change on the second, the periods are {0, 1} and {2}. The last
// transfer closes a period in either case, so its own cs_change adds none. The spans point into
// the caller's array and copy nothing.
std::vector<std::span<const spi_ioc_transfer>> periods_of(std::span<const spi_ioc_transfer> all) {
  std::vector<std::span<const spi_ioc_transfer>> periods;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].cs_change || i + 1 == all.size()) {
      periods.push_back(all.subspan(begin, i + 1 - begin));
      begin = i + 1;
    }
  }
  return periods;
}

// spidev's check of a message, before it moves any byte: each buffer given
// is charged its length rounded up to the DMA alignment, the transmit and
// the receive buffers against bufsiz apart.
bool fits(const SpiDevice& device, std::span<const spi_ioc_transfer> all) {
  std::size_t tx = 0, rx = 0;
  for (const spi_ioc_transfer& one : all) {
    // With an alignment of 64, a 33-byte buffer is charged (33 + 63) / 64 * 64 = 64 bytes. The
    // alignment must not be 0, since it is the divisor.
    std::size_t charge = (one.len + device.align - 1) / device.align * device.align;
    if (one.tx_buf) tx += charge;
    if (one.rx_buf) rx += charge;
  }
  return tx <= device.bufsiz && rx <= device.bufsiz;
}

// Carries out one SPI_IOC_MESSAGE: counts it and picks its outcome under the state mutex, then
// moves the bytes under the bus mutex. Returns the total length of the transfers, or -1 with errno
// set.
int spi_message(SpiDevice& device, unsigned long request, void* argument) {
  std::size_t size = _IOC_SIZE(request);
  // The request code itself carries the array's size: 64 bytes are two transfers of 32. Refusing 0
  // here is also what allows all.back() below.
  if (size == 0 || size % sizeof(spi_ioc_transfer) != 0) return fail(EINVAL);
  std::span<const spi_ioc_transfer> all(static_cast<const spi_ioc_transfer*>(argument),
                                        size / sizeof(spi_ioc_transfer));
  std::size_t bytes = 0;
  for (const spi_ioc_transfer& one : all) bytes += one.len;
  std::array<std::uint32_t, 3> settings{};
  bool eio = false;
  bool gone = false;
  {
    std::lock_guard lock(state->mutex);
    // Counted before the size check, so a message refused with EMSGSIZE also uses up a number for
    // eio_at and gone_from. With eio_at = 3, the third message fails and the fourth works again.
    device.counts.messages++;
    eio = device.counts.messages == device.eio_at;
    gone = device.gone_from != 0 && device.counts.messages >= device.gone_from;
    if (!fits(device, all)) {
      device.counts.failures++;
      return fail(EMSGSIZE);
    }
    if (eio) device.counts.failures++;
    // The full message is counted, even when only part of it will reach the device.
    device.counts.transfers += all.size();
    device.counts.bytes += bytes;
    if (all.back().cs_change) {
      note(*state, device.path + ": a message ends with cs_change (chip select kept)");
    }
    // Copied while the state mutex is held, so a setting changed by another thread during the
    // transfer applies from the next message.
    settings = {device.mode, device.speed_hz, device.bits};
  }
  // The part is left out altogether: receive buffers are filled with gone_byte and the call
  // reports success, so the program can notice only by the data.
  if (gone) {
    for (const spi_ioc_transfer& one : all) {
      if (one.rx_buf != 0) {
        std::memset(reinterpret_cast<void*>(static_cast<std::uintptr_t>(one.rx_buf)),
                    device.gone_byte, one.len);
      }
    }
    return static_cast<int>(bytes);
  }
  // Taken after the state mutex was released. An edge during the transfer may take the state mutex
  // while bus is held, so taking bus under the state mutex could deadlock.
  std::lock_guard bus(device.bus);
  auto periods = periods_of(all);
  // A failing message runs the first half of its periods: 2 of 4, and none when there is just one.
  // The part may therefore have acted on some of a message that returns EIO, and no receive data
  // is copied for the rest.
  std::size_t done = eio ? periods.size() / 2 : periods.size();
  for (std::size_t i = 0; i < done; ++i) {
    std::array<std::uint32_t, 3> own = settings;
    // The first transfer of a period decides for the whole period; 0 means the device's own
    // setting.
    if (periods[i][0].speed_hz) own[1] = periods[i][0].speed_hz;
    if (periods[i][0].bits_per_word) own[2] = periods[i][0].bits_per_word;
    run_period(device, periods[i], own);
  }
  if (eio) return fail(EIO);
  return static_cast<int>(bytes);
}

// A setting read, or written unless the device keeps it (a write that
// reports success and changes nothing, for the read-back check).
template <class Value, class Field>
int read_or_write(unsigned long request, void* argument, Field& field, bool kept = false) {
  // The direction is the caller's: _IOC_READ fills the argument. Writes are cut to the field's
  // width, so a 32-bit mode keeps its low eight bits.
  auto* value = static_cast<Value*>(argument);
  if (_IOC_DIR(request) == _IOC_READ) {
    *value = static_cast<Value>(field);
  } else if (!kept) {
    field = static_cast<Field>(*value);
  }
  return 0;
}

int spi_ioctl(SpiDevice& device, unsigned long request, void* argument) {
  // A message's request code changes with its number of transfers, so it cannot be a case label
  // below. It must also branch off before the lock, because spi_message takes the state mutex
  // itself.
  if (_IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) == 0 &&
      _IOC_DIR(request) == _IOC_WRITE) {
    return spi_message(device, request, argument);
  }
  std::lock_guard lock(state->mutex);
  // Reads of the bit order give 0, most significant bit first. Writing it has no case, so it is
  // noted and refused with ENOTTY.
  std::uint8_t lsb_first = 0;
  bool mode = device.kept.count("mode"), bits = device.kept.count("bits");
  bool speed = device.kept.count("speed");
  switch (request) {
    case SPI_IOC_RD_MODE:
    case SPI_IOC_WR_MODE:
      return read_or_write<std::uint8_t>(request, argument, device.mode, mode);
    case SPI_IOC_RD_MODE32:
    case SPI_IOC_WR_MODE32:
      return read_or_write<std::uint32_t>(request, argument, device.mode, mode);
    case SPI_IOC_RD_BITS_PER_WORD:
    case SPI_IOC_WR_BITS_PER_WORD:
      return read_or_write<std::uint8_t>(request, argument, device.bits, bits);
    case SPI_IOC_RD_MAX_SPEED_HZ:
    case SPI_IOC_WR_MAX_SPEED_HZ:
      return read_or_write<std::uint32_t>(request, argument, device.speed_hz, speed);
    case SPI_IOC_RD_LSB_FIRST:
      return read_or_write<std::uint8_t>(request, argument, lsb_first);
  }
  note(*state, device.path + ": unserved ioctl " + std::to_string(request));
  return fail(ENOTTY);
}

// ---------------------------------------------------------------------------
// The GPIO chip: its information and line requests.

int chip_info(const Chip& chip, void* argument) {
  auto* info = static_cast<gpiochip_info*>(argument);
  *info = gpiochip_info{};
  // "/dev/gpiochip0" gives "gpiochip0"; a path without a slash is used whole, since npos + 1 is 0.
  // The struct was zeroed and each copy stops one byte short, so both strings stay terminated.
  std::string name = chip.path.substr(chip.path.rfind('/') + 1);
  std::strncpy(info->name, name.c_str(), sizeof info->name - 1);
  std::strncpy(info->label, chip.config.label.c_str(), sizeof info->label - 1);
  info->lines = chip.config.lines;
  return 0;
}

template <class Array>
bool all_zero(const Array& padding) {
  for (auto value : padding) {
    if (value != 0) return false;
  }
  return true;
}

// The kernel's checks of a line's flags: one direction, edges on inputs only.
bool valid_flags(std::uint64_t flags) {
  // Falling edges without the input flag are refused, and so is open drain without output. Flags
  // of 0, with no direction at all, pass.
  bool input = flags & GPIO_V2_LINE_FLAG_INPUT;
  bool output = flags & GPIO_V2_LINE_FLAG_OUTPUT;
  bool edges = flags & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING);
  bool drive = flags & (GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE);
  return !(input && output) && (!edges || input) && (!drive || output) &&
         (flags & ~std::uint64_t{0x1ffe}) == 0;
}

// Each line's flags and the outputs' first values, from the request's
// configuration; false when the kernel would refuse it.
bool read_line_config(const gpio_v2_line_request& request, LineRequest& line) {
  // The caller has limited num_lines to GPIO_V2_LINES_MAX, which keeps the shifts by i within 64
  // bits.
  const gpio_v2_line_config& config = request.config;
  if (config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX || !all_zero(config.padding)) return false;
  line.flags.assign(request.num_lines, config.flags);
  for (std::uint32_t a = 0; a < config.num_attrs; ++a) {
    const gpio_v2_line_config_attribute& attribute = config.attrs[a];
    for (std::uint32_t i = 0; i < request.num_lines; ++i) {
      if (!(attribute.mask >> i & 1)) continue;
      // An attribute replaces the default flags of the lines in its mask and does not add to them;
      // if two name the same line, the later one wins. The check of the flags therefore comes
      // after the loop.
      if (attribute.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS) line.flags[i] = attribute.attr.flags;
      if (attribute.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES) {
        // Moves bit i alone: mask 0b10 with values 0b11 raises the second line and leaves the
        // first at 0.
        line.values |= (attribute.attr.values >> i & 1) << i;
      }
    }
  }
  for (std::uint64_t flags : line.flags) {
    if (!valid_flags(flags)) return false;
  }
  return true;
}

// The CE pins a line request drives, with the levels it drives them to.
using CeLevels = std::vector<std::pair<std::shared_ptr<SimulatedPart>, bool>>;

// Reads the levels from line.values, so new values must be stored first. Lines that are outside
// the mask, are inputs or have no CE wired to them are skipped. The result shares ownership of the
// parts, so it can be used after the lock is released.
CeLevels ce_levels(State& s, const LineRequest& line, std::uint64_t mask) {
  CeLevels levels;
  for (std::size_t i = 0; i < line.offsets.size(); ++i) {
    if (!(mask >> i & 1) || !(line.flags[i] & GPIO_V2_LINE_FLAG_OUTPUT)) continue;
    auto wire = s.wires.find(LineRef{line.chip, line.offsets[i]});
    if (wire != s.wires.end() && wire->second.is_ce) {
      levels.emplace_back(wire->second.part, (line.values >> i & 1) != 0);
    }
  }
  return levels;
}

// Remembers the levels for the report; under the state's lock.
void remember(State& s, const CeLevels& levels) {
  for (const auto& [part, high] : levels) s.ce_high[part->index()] = high;
}

// Called after the state mutex is released, as a part's reaction to its CE pin may include an edge
// on its interrupt line.
void drive(const CeLevels& levels) {
  for (const auto& [part, high] : levels) part->set_ce(high);
}

// The checks and the socketpair come before the first change to the state, so a refused request
// reserves no line and leaves levels empty.
int request_lines(State& s, Chip& chip, gpio_v2_line_request& request, CeLevels& levels) {
  if (request.num_lines == 0 || request.num_lines > GPIO_V2_LINES_MAX ||
      !all_zero(request.padding)) {
    return fail(EINVAL);
  }
  auto line = std::make_shared<LineRequest>();
  line->chip = chip.path;
  line->offsets.assign(request.offsets, request.offsets + request.num_lines);
  for (std::uint32_t offset : line->offsets) {
    if (offset >= chip.config.lines) return fail(EINVAL);
  }
  if (!read_line_config(request, *line)) return fail(EINVAL);
  for (std::uint32_t offset : line->offsets) {
    LineRef ref{chip.path, offset};
    // Lines in faults.held act as if another program had them.
    if (s.requested.count(ref) || s.config.faults.held.count(ref)) return fail(EBUSY);
  }
  int ends[2];
  // The caller gets ends[0], which it can poll and read for events as it would a real line
  // descriptor; send_edge writes to ends[1].
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0) return -1;
  line->peer = ends[1];
  for (std::uint32_t offset : line->offsets) {
    LineRef ref{chip.path, offset};
    s.requested.insert(ref);
    s.line_counts[ref].opens++;
    s.line_counts[ref].open_now++;
  }
  // The request sets its outputs at once, so the mask covers all of its lines. This must come
  // before line is moved into add_file.
  levels = ce_levels(s, *line, ~std::uint64_t{0});
  remember(s, levels);
  request.fd = ends[0];
  add_file(s, ends[0], OpenFile{nullptr, nullptr, std::move(line)});
  return 0;
}

int chip_ioctl(Chip& chip, unsigned long request, void* argument) {
  CeLevels levels;
  int result;
  {
    std::lock_guard lock(state->mutex);
    if (request == GPIO_GET_CHIPINFO_IOCTL) return chip_info(chip, argument);
    if (request != GPIO_V2_GET_LINE_IOCTL) {
      note(*state, chip.path + ": unserved ioctl " + std::to_string(request));
      return fail(ENOTTY);
    }
    result = request_lines(*state, chip, *static_cast<gpio_v2_line_request*>(argument), levels);
  }
  // After a failed request levels is empty and this does nothing.
  drive(levels);
  return result;
}

// ---------------------------------------------------------------------------
// A line request: values in and out.

int set_values(LineRequest& line, const gpio_v2_line_values& values) {
  CeLevels levels;
  {
    std::lock_guard lock(state->mutex);
    // Two lines give (1 << 2) - 1 = 0b11. A full 64 is handled apart because shifting a 64-bit
    // value by 64 is undefined.
    std::uint64_t all = line.offsets.size() == 64 ? ~std::uint64_t{0}
                                                  : (std::uint64_t{1} << line.offsets.size()) - 1;
    if ((values.mask & all) == 0) return fail(EINVAL);
    for (std::size_t i = 0; i < line.offsets.size(); ++i) {
      // One input in the mask refuses the whole call, before any value is changed.
      if ((values.mask >> i & 1) && !(line.flags[i] & GPIO_V2_LINE_FLAG_OUTPUT)) return fail(EPERM);
    }
    // Lines outside the mask keep their level: values 0b01 with mask 0b10 and bits 0b10 become
    // 0b11.
    line.values = (line.values & ~values.mask) | (values.bits & values.mask & all);
    levels = ce_levels(*state, line, values.mask);
    remember(*state, levels);
  }
  drive(levels);
  return 0;
}

// Outputs read back the level last driven. An input with no interrupt pin wired to it reads 0. The
// parts are asked after the lock is released, so they are collected first with their bit
// positions.
int get_values(LineRequest& line, gpio_v2_line_values& values) {
  std::vector<std::pair<std::size_t, std::shared_ptr<SimulatedPart>>> irq_pins;
  std::uint64_t bits = 0;
  {
    std::lock_guard lock(state->mutex);
    for (std::size_t i = 0; i < line.offsets.size(); ++i) {
      if (!(values.mask >> i & 1)) continue;
      if (line.flags[i] & GPIO_V2_LINE_FLAG_OUTPUT) {
        bits |= line.values & (std::uint64_t{1} << i);
        continue;
      }
      auto wire = state->wires.find(LineRef{line.chip, line.offsets[i]});
      if (wire != state->wires.end() && !wire->second.is_ce) {
        irq_pins.emplace_back(i, wire->second.part);
      }
    }
  }
  for (const auto& [i, part] : irq_pins) {
    // An idle interrupt pin reads 1 and an asserted one reads 0.
    if (!part->irq_asserted()) bits |= std::uint64_t{1} << i;  // active low
  }
  values.bits = bits;
  return 0;
}

void count_line_ioctl(const LineRequest& line) {
  std::lock_guard lock(state->mutex);
  // One call on a request of three lines adds one to each of the three.
  for (std::uint32_t offset : line.offsets) state->line_counts[LineRef{line.chip, offset}].ioctls++;
}

int line_ioctl(LineRequest& line, unsigned long request, void* argument) {
  count_line_ioctl(line);
  auto* values = static_cast<gpio_v2_line_values*>(argument);
  if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) return set_values(line, *values);
  if (request == GPIO_V2_LINE_GET_VALUES_IOCTL) return get_values(line, *values);
  std::lock_guard lock(state->mutex);
  note(*state, line.chip + ": unserved line ioctl " + std::to_string(request));
  return fail(ENOTTY);
}

// ---------------------------------------------------------------------------
// Open and close.

int open_device(State& s, const std::string& path, int flags) {
  // A memfd gives the program a real descriptor number that the kernel will not hand out twice
  // while it is open. Of the open flags only O_CLOEXEC has an effect.
  unsigned int memfd_flags = (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0;
  std::string name = "tevra-preload:" + path;
  if (auto found = s.spi.find(path); found != s.spi.end()) {
    int fd = memfd_create(name.c_str(), memfd_flags);
    if (fd < 0) return -1;
    found->second->counts.opens++;
    found->second->counts.open_now++;
    add_file(s, fd, OpenFile{found->second.get(), nullptr, nullptr});
    return fd;
  }
  if (auto found = s.chips.find(path); found != s.chips.end()) {
    int fd = memfd_create(name.c_str(), memfd_flags);
    if (fd < 0) return -1;
    found->second.counts.opens++;
    found->second.counts.open_now++;
    add_file(s, fd, OpenFile{nullptr, &found->second, nullptr});
    return fd;
  }
  return fail(ENOENT);
}

// Without this a later request for the same lines would get EBUSY. The caller holds the state
// mutex.
void release_line(State& s, const LineRequest& line) {
  for (std::uint32_t offset : line.offsets) {
    LineRef ref{line.chip, offset};
    s.requested.erase(ref);
    s.line_counts[ref].open_now--;
  }
  libc_close(line.peer);
}

}  // namespace

// Must run before the other entry points. Until it does, serves_path finds loaded null and claims
// no path.
void serve(Config config) { loaded = new Config(std::move(config)); }

bool serves_path(const char* path) {
  if (!loaded || !path) return false;
  // An exact comparison of strings: a relative path or a symlink to a served device does not
  // match.
  for (const std::string& served : loaded->paths) {
    if (served == path) return true;
  }
  return false;
}

// A quick first answer that may be a false yes: above kFdBits one served descriptor makes this
// true for them all, and a raw close leaves its bit set. The lookup under the state mutex then
// settles it and passes other descriptors on.
bool serves_fd(int fd) {
  if (fd < 0) return false;
  if (fd >= kFdBits) return high_fds.load() > 0;
  auto word = served_fds[static_cast<std::size_t>(fd / 64)].load(std::memory_order_relaxed);
  return (word >> (fd % 64) & 1) != 0;
}

// spidev's bufsiz parameter: a memfd holding the number, as sysfs reads it.
// Not a served descriptor: reading and closing it are the C library's.
int open_parameter(int flags) {
  if (loaded->spidev.hidden) return fail(ENOENT);
  int fd = memfd_create("tevra-preload:bufsiz", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
  if (fd < 0) return -1;
  std::string text = std::to_string(loaded->spidev.bufsiz) + "\n";
  // pwrite leaves the file offset at 0, so the caller's first read starts at the number. A bufsiz
  // of 4096 is written as five bytes, "4096" and a newline.
  if (pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    // Closed first, so that errno is set by fail() and not by the close.
    libc_close(fd);
    return fail(EIO);
  }
  return fd;
}

int open_served(const char* path, int flags) {
  // The refusal comes first, so it also covers the bufsiz parameter. Neither that parameter nor
  // the report builds the state when opened.
  if (loaded->faults.eacces.count(path)) return fail(EACCES);
  if (std::strcmp(path, kBufsizParameter) == 0) return open_parameter(flags);
  // Opening the report refreshes it when there are figures to write; the open itself is then left
  // to the C library through kPassOn.
  if (path == loaded->report) {
    if (running.load(std::memory_order_acquire)) write_report();
    return kPassOn;
  }
  // started() finishes before the lock is taken, so the state is built without its mutex held.
  std::lock_guard lock(started().mutex);
  return open_device(*state, path, flags);
}

int ioctl_served(int fd, unsigned long request, void* argument) {
  // A copy, so the mutex is free during the transfer and other descriptors can be used meanwhile.
  OpenFile file;
  {
    std::lock_guard lock(state->mutex);
    auto found = served_file(*state, fd);
    if (found == state->files.end()) return libc_ioctl(fd, request, argument);
    file = found->second;
    if (file.spi) file.spi->counts.ioctls++;
    if (file.chip) file.chip->counts.ioctls++;
  }
  if (file.spi) return spi_ioctl(*file.spi, request, argument);
  if (file.chip) return chip_ioctl(*file.chip, request, argument);
  return line_ioctl(*file.line, request, argument);
}

int close_served(int fd) {
  bool spi = false;
  int result;
  {
    std::lock_guard lock(state->mutex);
    auto found = served_file(*state, fd);
    if (found == state->files.end()) return libc_close(fd);
    // Read before forget(), which erases the entry.
    spi = found->second.spi != nullptr;
    forget(*state, found);
    // Closed under the lock: the number cannot be handed out again before
    // the preload forgot it.
    result = libc_close(fd);
  }
  // Written once the lock is released, since report_data takes the state mutex. Each close of an
  // SPI descriptor brings the file up to date, so it does not depend on a normal exit alone.
  if (spi) write_report();
  return result;
}

// ---------------------------------------------------------------------------
// The report.

int fstat_served(int fd, struct stat* status) {
  std::lock_guard lock(state->mutex);
  if (libc_fstat(fd, status) < 0) return -1;
  auto found = served_file(*state, fd);
  if (found == state->files.end() || !found->second.chip) return 0;
  // The minor number is the chip's position in the map, which is sorted by path: the first path
  // gets 0. readlink_served accepts the same numbers.
  const auto index =
      std::distance(state->chips.begin(), state->chips.find(found->second.chip->path));
  // Swaps the file type for a character device and keeps the permission bits. SPI and line
  // descriptors are returned as the kernel describes them.
  status->st_mode = (status->st_mode & ~static_cast<mode_t>(S_IFMT)) | S_IFCHR;
  status->st_rdev = makedev(kChipMajor, static_cast<unsigned>(index));
  return 0;
}

ssize_t readlink_served(const char* path, char* buffer, size_t size) {
  const std::string prefix = "/sys/dev/char/" + std::to_string(kChipMajor) + ":";
  if (!path || std::strncmp(path, prefix.c_str(), prefix.size()) != 0) return kPassOn;
  if (!running.load(std::memory_order_acquire)) return kPassOn;
  char* end = nullptr;
  const unsigned long index = std::strtoul(path + prefix.size(), &end, 10);
  // Needs at least one digit and then exactly "/subsystem"; other paths under the prefix go to the
  // C library.
  if (end == path + prefix.size() || std::strcmp(end, "/subsystem") != 0) return kPassOn;
  {
    std::lock_guard lock(state->mutex);
    if (index >= state->chips.size()) return kPassOn;
  }
  constexpr std::string_view kLink = "../../../../bus/gpio";
  // As with readlink(2), the result is cut to the buffer and has no terminating zero; the return
  // value is the length copied.
  const std::size_t length = std::min(size, kLink.size());
  std::memcpy(buffer, kLink.data(), length);
  return static_cast<ssize_t>(length);
}

// Before the first served open this returns empty data, its path included.
ReportData report_data() {
  ReportData data;
  if (!running.load(std::memory_order_acquire)) return data;
  SimulatedAir* air = nullptr;
  {
    std::lock_guard lock(state->mutex);
    // Only the pointer is fetched under the lock. The air is asked for its violations without it,
    // so they may be slightly older than the counts read below.
    air = state->air.get();
  }
  data.violations = air->violations();
  std::lock_guard lock(state->mutex);
  data.path = state->config.report;
  for (std::size_t i = 0; i < state->config.parts.size(); ++i) {
    const PartConfig& part = state->config.parts[i];
    // Uses find so that a CE pin that was never driven is reported as low without adding an entry.
    auto level = state->ce_high.find(static_cast<int>(i));
    data.parts.push_back(ReportPart{part.spi, line_key(part.ce),
                                    part.irq ? line_key(*part.irq) : "", kind_name(part.kind),
                                    level != state->ce_high.end() && level->second});
  }
  for (const auto& [path, device] : state->spi) data.devices.emplace_back(path, device->counts);
  for (const auto& [path, chip] : state->chips) data.devices.emplace_back(path, chip.counts);
  // Lines are listed once they have been requested, used or seen an edge; others wired in the
  // configuration appear only under parts.
  for (const auto& [line, counts] : state->line_counts) {
    data.devices.emplace_back(line_key(line), counts);
  }
  data.notes = state->notes;
  return data;
}

}  // namespace tevra_node::transceiver::preload
