// Status mapping, status names and the text form of error records.
#include "addon/native_error.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <utility>

namespace {

using tevra_node::addon::ErrorStatus;
using tevra_node::addon::map_status;
using tevra_node::addon::native_error_text;
using tevra_node::addon::NativeError;
using tevra_node::addon::status_name;

TEST(NativeError, MapsStatusesAtTheBoundaries) {
  const std::pair<int, ErrorStatus> cases[] = {
      {1, ErrorStatus::InvalidArg},        {9, ErrorStatus::GenericFailure},
      {10, ErrorStatus::PendingException}, {22, ErrorStatus::NoExternalBuffersAllowed},
      {23, ErrorStatus::Unknown},          {1024, ErrorStatus::Unknown},
      {-1, ErrorStatus::Unknown},          {0, ErrorStatus::Unknown},
  };
  for (auto [value, expected] : cases) EXPECT_EQ(map_status(value), expected) << value;
}

// The names come from the one status list; the script suites check every
// name that a thrown error carries. Here: the ends and a few fixed points of
// the table, values outside it, and one name per status.
TEST(NativeError, NamesEveryStatus) {
  const std::pair<int, std::string_view> cases[] = {
      {0, "Ok"},
      {1, "InvalidArg"},
      {9, "GenericFailure"},
      {10, "PendingException"},
      {20, "DetachableArraybufferExpected"},
      {22, "NoExternalBuffersAllowed"},
      {23, "Unknown"},
      {-5, "Unknown"},
      {1024, "Unknown"},
  };
  for (auto [value, name] : cases) {
    EXPECT_EQ(status_name(static_cast<ErrorStatus>(value)), name) << value;
  }
  std::set<std::string_view> names;
  for (int value = 0; value <= 22; ++value) {
    std::string_view name = status_name(static_cast<ErrorStatus>(value));
    EXPECT_NE(name, "Unknown") << value;
    EXPECT_TRUE(names.insert(name).second) << "two statuses named " << name;
  }
}

TEST(NativeError, TextFoldsTheMessageBehindTheName) {
  EXPECT_EQ(native_error_text(NativeError(ErrorStatus::NumberExpected, "bad value")),
            "NumberExpected, bad value");
  EXPECT_EQ(native_error_text(NativeError(ErrorStatus::InvalidArg, "")), "InvalidArg");
  EXPECT_EQ(native_error_text(NativeError(napi_status(40), "x")), "Unknown, x");
}

TEST(NativeError, MovesItsCause) {
  NativeError error(ErrorStatus::GenericFailure, "outer");
  error.set_cause(NativeError(ErrorStatus::InvalidArg, "inner"));
  NativeError moved = std::move(error);
  ASSERT_NE(moved.cause(), nullptr);
  EXPECT_EQ(moved.cause()->message(), "inner");
  EXPECT_FALSE(moved.has_caught_exception());
}

}  // namespace
