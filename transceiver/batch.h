// A batch of SPI commands that go to the part in one SpiBus::transfer
// (one system call on Linux), chip select released between them. Each
// command's reply is read back by the index add() returned.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "transceiver/bus.h"
#include "transceiver/registers.h"

namespace tevra_node::transceiver {

class Batch {
 public:
  // A command byte and its data bytes (for a read: as many bytes to clock out).
  std::size_t add(std::uint8_t command, std::span<const std::uint8_t> data) {
    commands_.push_back({tx_.size(), data.size() + 1});
    tx_.push_back(command);
    tx_.insert(tx_.end(), data.begin(), data.end());
    return commands_.size() - 1;
  }
  std::size_t add(std::uint8_t command, std::initializer_list<std::uint8_t> data = {}) {
    return add(command, std::span<const std::uint8_t>(data.begin(), data.size()));
  }
  // A command with `count` dummy bytes to clock a reply out.
  std::size_t add_read(std::uint8_t command, std::size_t count) {
    commands_.push_back({tx_.size(), count + 1});
    tx_.push_back(command);
    tx_.insert(tx_.end(), count, cmd::kNop);
    return commands_.size() - 1;
  }
  std::size_t write_register(std::uint8_t address, std::span<const std::uint8_t> bytes) {
    return add(static_cast<std::uint8_t>(cmd::kWriteRegister | address), bytes);
  }
  std::size_t write_register(std::uint8_t address, std::uint8_t value) {
    return add(static_cast<std::uint8_t>(cmd::kWriteRegister | address), {value});
  }
  std::size_t read_register(std::uint8_t address, std::size_t width = 1) {
    return add_read(static_cast<std::uint8_t>(cmd::kReadRegister | address), width);
  }

  bool empty() const { return commands_.empty(); }
  // Whether the batch holds `command` (a command byte, register address included).
  bool contains(std::uint8_t command) const {
    return std::ranges::any_of(commands_,
                               [&](const Command& c) { return tx_[c.offset] == command; });
  }
  std::size_t size() const { return commands_.size(); }

  // Sends every command, in order, in one transfer.
  IoResult run(SpiBus& bus) {
    rx_.assign(tx_.size(), 0);
    std::vector<SpiTransfer> transfers;
    transfers.reserve(commands_.size());
    for (const Command& command : commands_) {
      transfers.push_back({std::span<const std::uint8_t>(tx_).subspan(command.offset, command.size),
                           std::span<std::uint8_t>(rx_).subspan(command.offset, command.size)});
    }
    return bus.transfer(transfers);
  }

  // The status byte that came back with command `index`.
  std::uint8_t status(std::size_t index) const { return rx_[commands_[index].offset]; }
  // The data bytes that came back with command `index`.
  std::span<const std::uint8_t> reply(std::size_t index) const {
    const Command& command = commands_[index];
    return std::span<const std::uint8_t>(rx_).subspan(command.offset + 1, command.size - 1);
  }
  std::uint8_t byte(std::size_t index) const { return reply(index)[0]; }
  // Every byte that came back.
  std::span<const std::uint8_t> all_replies() const { return rx_; }

 private:
  struct Command {
    std::size_t offset;
    std::size_t size;
  };
  std::vector<std::uint8_t> tx_;
  std::vector<std::uint8_t> rx_;
  std::vector<Command> commands_;
};

}  // namespace tevra_node::transceiver
