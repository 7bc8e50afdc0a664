// The wrapped-record registry's set of addresses, against std::set.
#include "addon/record_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace tevra_node::addon {
namespace {

const void* address(std::uintptr_t value) { return reinterpret_cast<const void*>(value); }

TEST(RecordSet, EmptyKnowsNoAddressAndHoldsNoTable) {
  RecordSet set;
  EXPECT_FALSE(set.contains(address(16)));
  EXPECT_FALSE(set.contains(address(0x7f0012345670)));
  EXPECT_FALSE(set.erase(address(16)));
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(set.capacity(), 0u);
}

TEST(RecordSet, KnowsExactlyTheAddressesPutIn) {
  RecordSet set;
  set.insert(address(0x1000));
  EXPECT_TRUE(set.contains(address(0x1000)));
  // Neighbours of a record, inside it or just past it, are not records.
  for (std::uintptr_t near : {0x0ff0, 0x0ff8, 0x1001, 0x1008, 0x1010}) {
    EXPECT_FALSE(set.contains(address(near))) << near;
  }
  EXPECT_TRUE(set.erase(address(0x1000)));
  EXPECT_FALSE(set.contains(address(0x1000)));
  EXPECT_FALSE(set.erase(address(0x1000)));
  set.insert(address(0x1000));
  EXPECT_TRUE(set.contains(address(0x1000)));
  set.release();
  EXPECT_FALSE(set.contains(address(0x1000)));
  EXPECT_EQ(set.capacity(), 0u);
}

// Erased entries leave tombstones that a later lookup must probe past: keys
// that share a home slot, erased from the front of their run.
TEST(RecordSet, FindsEntriesPastErasedOnes) {
  RecordSet set;
  std::vector<std::uintptr_t> keys;
  for (std::uintptr_t key = 16; keys.size() < 20; key += 16) keys.push_back(key);
  for (std::uintptr_t key : keys) set.insert(address(key));
  for (std::size_t i = 0; i < keys.size(); i += 2) ASSERT_TRUE(set.erase(address(keys[i])));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(set.contains(address(keys[i])), i % 2 == 1) << keys[i];
  }
  // Many inserts and erases at a small size reuse the table rather than grow it.
  std::size_t capacity = set.capacity();
  for (std::uintptr_t round = 0; round < 10000; ++round) {
    set.insert(address(0x100000 + round * 16));
    ASSERT_TRUE(set.erase(address(0x100000 + round * 16)));
  }
  EXPECT_EQ(set.capacity(), capacity);
  EXPECT_EQ(set.size(), keys.size() / 2);
  set.release();
}

// Random inserts and erases of heap-like addresses (16-byte steps in a few
// dense runs, so that runs of probes form and deletions must shift them),
// checked against std::set after every step, through growth, shrinking
// and the rehashes that drop tombstones.
TEST(RecordSet, AgreesWithAnOrderedSetThroughGrowthShrinkingAndDeletion) {
  std::mt19937_64 random(20261221);
  RecordSet set;
  std::set<std::uintptr_t> model;
  std::vector<std::uintptr_t> live;
  auto pick = [&] {
    std::uintptr_t base = (random() % 4) << 32;
    return base + 0x10000 + (random() % 4096) * 16;
  };
  for (int step = 0; step < 200000; ++step) {
    // Phases of mostly inserting and of mostly erasing, 20000 steps each.
    bool filling = (step / 20000) % 2 == 0;
    bool grow = live.empty() || (filling ? random() % 4 != 0 : random() % 4 == 0);
    if (grow) {
      std::uintptr_t key = pick();
      if (model.insert(key).second) {
        set.insert(address(key));
        live.push_back(key);
      }
    } else {
      std::size_t i = random() % live.size();
      std::uintptr_t key = live[i];
      live[i] = live.back();
      live.pop_back();
      model.erase(key);
      ASSERT_TRUE(set.erase(address(key)));
    }
    ASSERT_EQ(set.size(), model.size());
    std::uintptr_t probe = pick();
    ASSERT_EQ(set.contains(address(probe)), model.count(probe) == 1) << step;
    ASSERT_LE(set.size() * 2, set.capacity() == 0 ? 0 : set.capacity());
  }
  for (std::uintptr_t key : live) ASSERT_TRUE(set.contains(address(key)));
  for (std::uintptr_t key : live) ASSERT_TRUE(set.erase(address(key)));
  EXPECT_EQ(set.size(), 0u);
  EXPECT_LE(set.capacity(), 1024u) << "a large table shrinks as it empties";
  set.release();
}

}  // namespace
}  // namespace tevra_node::addon
