// A three-level FIFO, as the part keeps for each direction.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

#include "transceiver/registers.h"

namespace tevra_node::transceiver::simulator {

template <typename Entry>
class Fifo {
 public:
  bool empty() const { return entries_.empty(); }
  bool full() const { return entries_.size() >= static_cast<std::size_t>(kFifoDepth); }
  std::size_t size() const { return entries_.size(); }
  // False (and nothing stored) when full.
  bool push(Entry entry) {
    if (full()) return false;
    entries_.push_back(std::move(entry));
    return true;
  }
  const Entry& front() const { return entries_.front(); }
  void pop() { entries_.pop_front(); }
  void clear() { entries_.clear(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  template <typename It>
  void erase(It it) {
    entries_.erase(it);
  }

 private:
  std::deque<Entry> entries_;
};

}  // namespace tevra_node::transceiver::simulator
