#include "platform/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Runs commands with standard input on /dev/null and standard output on a
// file, and with a PATH whose first folder holds executables named like the
// commands, each of which leaves a mark when run.
class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/command_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : {"PAUSE", "pause", "DIR", "touch"}) {
      const std::string path = dir_ + "/" + name;
      std::ofstream(path) << "#!/bin/sh\n: > '" << marker() << "'\n";
      ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    const char* old_path = std::getenv("PATH");
    old_path_ = old_path != nullptr ? old_path : "";
    setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
  }

  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    for (const char* name : {"PAUSE", "pause", "DIR", "touch", "out", "ran"}) {
      std::remove((dir_ + "/" + name).c_str());
    }
    rmdir(dir_.c_str());
  }

  std::string marker() const { return dir_ + "/ran"; }

  // Status of run_command(text), with what it wrote on standard output.
  int run(const char* text, std::string* printed) {
    std::fflush(stdout);
    const int saved_in = dup(STDIN_FILENO);
    const int saved_out = dup(STDOUT_FILENO);
    const int null_in = open("/dev/null", O_RDONLY);
    const std::string out_path = dir_ + "/out";
    const int file_out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null_in, STDIN_FILENO);
    dup2(file_out, STDOUT_FILENO);
    const int status = platform::run_command(text);
    std::fflush(stdout);
    dup2(saved_in, STDIN_FILENO);
    dup2(saved_out, STDOUT_FILENO);
    for (int fd : {saved_in, saved_out, null_in, file_out}) {
      close(fd);
    }
    std::ifstream in(out_path);
    printed->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return status;
  }

  bool something_ran() const { return access(marker().c_str(), F_OK) == 0; }

 private:
  std::string dir_;
  std::string old_path_;
};

TEST_F(RunCommand, PauseWithoutATerminalReturnsAtOnceAndPrintsNothing) {
  for (const char* text : {"PAUSE", "pause", "Pause"}) {
    std::string printed;
    EXPECT_EQ(run(text, &printed), 0) << text;
    EXPECT_EQ(printed, "") << text;
  }
  EXPECT_FALSE(something_ran());
}

TEST_F(RunCommand, UnknownCommandIsNotFoundAndRunsNothing) {
  const std::string touch = "touch " + marker();
  for (const char* text :
       {"DIR", "", "PAUS", "PAUSEX", "PAUSE ", " PAUSE", "PAUSE & DIR", touch.c_str()}) {
    std::string printed;
    EXPECT_EQ(run(text, &printed), platform::kCommandNotFound) << "'" << text << "'";
    EXPECT_EQ(printed, "") << text;
  }
  std::string printed;
  EXPECT_EQ(run(nullptr, &printed), platform::kCommandNotFound);
  EXPECT_FALSE(something_ran());
}

}  // namespace
