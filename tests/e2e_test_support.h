// SPDX-License-Identifier: Apache-2.0
// Support for the end-to-end tests: the real OrvaneHelper, the signed
// orvanectl and the tool stand-ins (or scripted ones) in the sandboxed
// network of scripts/sandbox. Each test runs one sandbox; inside it,
// `capture NAME CMD` records a command's standard output, standard error and
// status in files of the test's work directory, which the test then reads.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace orvane::test {

namespace fs = std::filesystem;
const fs::path kSourceDir = ORVANE_SOURCE_DIR;
const fs::path kBuildDir = ORVANE_BUILD_DIR;
const fs::path kWorkRoot = ORVANE_E2E_WORK_DIR;
const fs::path kPkiDir = ORVANE_DEV_PKI_DIR;
const std::string kApplicationIdentifier = ORVANE_APPLICATION_IDENTIFIER;
const std::string kRuntimeDir = ORVANE_RUNTIME_DIR;

// The sandbox network as the helper reports it.
const std::string kEn0 =
    R"({"id":"en0","name":"Wi-Fi","wifi":true,"hardwareMAC":"02:4f:52:56:01:00",)"
    R"("currentMAC":"02:4f:52:56:01:00","connected":true,"ipv4":"10.0.0.2","defaultRoute":true})";
const std::string kEn1 =
    R"({"id":"en1","name":"Ethernet","wifi":false,"hardwareMAC":"02:4f:52:56:01:01",)"
    R"("currentMAC":"02:4f:52:56:01:01","connected":true,"ipv4":"10.0.1.2","defaultRoute":false})";
const std::string kEn2 =
    R"({"id":"en2","name":"Ethernet","wifi":false,"hardwareMAC":"02:4f:52:56:01:02",)"
    R"("currentMAC":"02:4f:52:56:01:02","connected":false,"defaultRoute":false})";

struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void writeExecutable(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Runs argv with standard output and error going to files; returns the exit
// status, or 128 + the signal.
inline int spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SandboxEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = kWorkRoot / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(work_);
    fs::create_directories(work_ / "out");
    // Ordinary users run the build's client as the package installs it,
    // which a build that changed nothing on the machine cannot give them.
    struct stat client {};
    const group* clientGroup = ::getgrnam(ORVANE_CLIENT_GROUP);
    ASSERT_TRUE(clientGroup != nullptr &&
                ::stat((kBuildDir / "client/orvanectl").c_str(), &client) == 0 &&
                (client.st_mode & S_ISGID) != 0 && client.st_gid == clientGroup->gr_gid)
        << "the build's orvanectl is not set-group-ID " ORVANE_CLIENT_GROUP
           ": configure as root with -DORVANE_SET_GROUP_ID_CLIENT=ON";
    ASSERT_TRUE(ORVANE_TEST_SANDBOX_HOOKS)
        << "the build's port listing does not read the permanent addresses the sandbox "
           "records: configure with -DORVANE_SANDBOX_HOOKS=ON";
  }

  // Runs the bash `script` in a fresh sandbox, with scripted tools when
  // `tools` is given; fails the test unless the sandbox and the script
  // itself ended with status 0.
  void sandbox(const std::string& script, const std::optional<fs::path>& tools = std::nullopt) {
    std::vector<std::string> argv = {"/bin/bash", (kSourceDir / "scripts/sandbox").string(),
                                     "--build", kBuildDir.string()};
    if (tools) {
      argv.push_back("--tools");
      argv.push_back(tools->string());
    }
    argv.insert(argv.end(), sandboxOptions_.begin(), sandboxOptions_.end());
    const std::string prelude =
        "set -u\n"
        "out='" +
        (work_ / "out").string() +
        "'\n"
        "capture() { local name=$1; shift; \"$@\" >\"$out/$name.out\" 2>\"$out/$name.err\";"
        " echo $? >\"$out/$name.status\"; }\n";
    argv.insert(argv.end(), {"--", "/bin/bash", "-c", prelude + script});
    const int status = spawn(argv, work_ / "sandbox.out", work_ / "sandbox.err");
    ASSERT_EQ(status, 0) << "the sandbox run failed:\n" << readFile(work_ / "sandbox.err");
  }

  Captured captured(const std::string& name) const {
    const fs::path base = work_ / "out" / name;
    Captured c;
    const std::string status = readFile(base.string() + ".status");
    EXPECT_FALSE(status.empty()) << name << " did not run";
    if (!status.empty()) c.status = std::stoi(status);
    c.out = readFile(base.string() + ".out");
    c.err = readFile(base.string() + ".err");
    return c;
  }

  // A tool directory: the given scripts, and for every other tool a wrapper
  // that runs the build's stand-in.
  fs::path scriptedTools(const std::map<std::string, std::string>& scripts) const {
    const fs::path dir = work_ / "tools";
    fs::create_directories(dir);
    for (const char* tool : {"networksetup", "ifconfig", "route"}) {
      const auto found = scripts.find(tool);
      writeExecutable(dir / tool, found != scripts.end()
                                      ? found->second
                                      : std::string("#!/bin/sh\nexec /run/orvane-sandbox/tools/") +
                                            tool + " \"$@\"\n");
    }
    return dir;
  }

  // The admission probe signed as the client, so the helper admits it and it
  // can misbehave as only an admitted client may; empty when signing failed.
  fs::path signedAdmissionProbe() {
    const fs::path probe = work_ / "probe";
    const int status = spawn({(kBuildDir / "platform/codesign/orvane-codesign").string(), "sign",
                              ORVANE_TEST_ADMISSION_PROBE, "--identifier", kApplicationIdentifier,
                              "--key", (kPkiDir / "leaf.key").string(), "--chain",
                              (kPkiDir / "chain.pem").string(), "--force", "-o", probe.string()},
                             work_ / "codesign.out", work_ / "codesign.err");
    EXPECT_EQ(status, 0) << readFile(work_ / "codesign.err");
    return status == 0 ? probe : fs::path();
  }

  fs::path work_;
  std::vector<std::string> sandboxOptions_;  // more options of scripts/sandbox
};

}  // namespace orvane::test
