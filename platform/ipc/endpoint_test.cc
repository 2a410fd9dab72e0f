// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::ipc {
namespace {

TEST(EndpointPath, JoinsDirectoryAndName) {
  EXPECT_EQ(std::get<std::string>(endpointPath("/run", "com.orvane.Orvane.helper")),
            "/run/com.orvane.Orvane.helper");
  EXPECT_EQ(std::get<std::string>(endpointPath("/tmp/x/", "a")), "/tmp/x/a");
}

TEST(EndpointPath, RefusesNamesThatCouldLeaveTheDirectory) {
  const std::string tooLong(256, 'a');
  for (std::string_view name :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("../etc/passwd"), std::string_view("a/b"), std::string_view("/abs"),
        std::string_view("a b"), std::string_view("tab\there"), std::string_view("nul\0x", 5),
        std::string_view("caf\xc3\xa9"), std::string_view(tooLong)}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_FALSE(isValidServiceName(name));
    EXPECT_TRUE(std::holds_alternative<Failure>(endpointPath("/run", name)));
  }
}

TEST(EndpointPath, RefusesRelativeDirectoriesAndOverlongPaths) {
  EXPECT_TRUE(std::holds_alternative<Failure>(endpointPath("run", "a")));
  EXPECT_TRUE(std::holds_alternative<Failure>(endpointPath("", "a")));
  // sun_path holds 108 bytes including the terminating NUL.
  EXPECT_TRUE(std::holds_alternative<std::string>(endpointPath("/", std::string(106, 'a'))));
  EXPECT_TRUE(std::holds_alternative<Failure>(endpointPath("/", std::string(107, 'a'))));
}

}  // namespace
}  // namespace orvane::ipc
