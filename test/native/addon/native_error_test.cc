// Status mapping, status names and the text form of error records.
#include "addon/native_error.h"

#include <gtest/gtest.h>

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

TEST(NativeError, NamesEveryStatus) {
  const char* names[] = {"Ok",
                         "InvalidArg",
                         "ObjectExpected",
                         "StringExpected",
                         "NameExpected",
                         "FunctionExpected",
                         "NumberExpected",
                         "BooleanExpected",
                         "ArrayExpected",
                         "GenericFailure",
                         "PendingException",
                         "Cancelled",
                         "EscapeCalledTwice",
                         "HandleScopeMismatch",
                         "CallbackScopeMismatch",
                         "QueueFull",
                         "Closing",
                         "BigintExpected",
                         "DateExpected",
                         "ArrayBufferExpected",
                         "DetachableArraybufferExpected",
                         "WouldDeadlock",
                         "NoExternalBuffersAllowed"};
  for (int value = 0; value <= 22; ++value) {
    EXPECT_EQ(status_name(static_cast<ErrorStatus>(value)), names[value]);
  }
  EXPECT_EQ(status_name(ErrorStatus::Unknown), "Unknown");
  EXPECT_EQ(status_name(static_cast<ErrorStatus>(23)), "Unknown");
  EXPECT_EQ(status_name(static_cast<ErrorStatus>(-5)), "Unknown");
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
