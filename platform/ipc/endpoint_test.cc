// SPDX-License-Identifier: Apache-2.0
#include "platform/ipc/endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::ipc {
namespace {

TEST(EndpointPath, JoinsDirectoryAndName) {
  EXPECT_EQ(endpointPath("/run", "com.orvane.Orvane.helper").value(),
            "/run/com.orvane.Orvane.helper");
  EXPECT_EQ(endpointPath("/tmp/x/", "a").value(), "/tmp/x/a");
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
    EXPECT_FALSE(endpointPath("/run", name).ok());
  }
}

TEST(EndpointPath, RefusesRelativeDirectoriesAndOverlongPaths) {
  EXPECT_FALSE(endpointPath("run", "a").ok());
  EXPECT_FALSE(endpointPath("", "a").ok());
  // sun_path holds 108 bytes including the terminating NUL.
  EXPECT_TRUE(endpointPath("/", std::string(106, 'a')).ok());
  EXPECT_FALSE(endpointPath("/", std::string(107, 'a')).ok());
}

}  // namespace
}  // namespace orvane::ipc
