/*
 * Checks what platform::run_command returns and prints for known and unknown texts, and which
 * Windows key events end the console pause. The command tests go through run(), which points
 * descriptors 0 and 1 elsewhere for the length of one call and then puts them back; as these
 * belong to the whole process, nothing else may use them meanwhile. Outside Windows a fixture also
 * plants executables at the front of PATH to show that no text starts a program. The key test
 * needs no console: it hands built records straight to key_ends_pause().
 */
#include "platform/command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "platform/pause_windows.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#endif

namespace {

#if defined(_WIN32)
constexpr char kNullDevice[] = "NUL";
// Both branches define the same names, so run() needs no conditional code of its own.
int dup_fd(int fd) { return _dup(fd); }
int dup2_fd(int from, int to) { return _dup2(from, to); }
int close_fd(int fd) { return _close(fd); }
int file_fd(std::FILE* f) { return _fileno(f); }
#else
constexpr char kNullDevice[] = "/dev/null";
int dup_fd(int fd) { return dup(fd); }
int dup2_fd(int from, int to) { return dup2(from, to); }
int close_fd(int fd) { return close(fd); }
int file_fd(std::FILE* f) { return fileno(f); }
#endif

// Status of run_command(text) with standard input on the null device and
// standard output on a temporary file, with what it wrote there.
int run(const char* text, std::string* printed) {
  std::FILE* null_in = std::fopen(kNullDevice, "r");
  // MinGW's tmpfile() names its file from a counter of the process's own and
  // fails where that name exists: tests running at once can collide, and the
  // next call takes the next name.
  std::FILE* out = nullptr;
  for (int tries = 0; tries < 100 && out == nullptr; ++tries) {
    out = std::tmpfile();
  }
  if (null_in == nullptr || out == nullptr) {
    // ADD_FAILURE() is used because the ASSERT_ macros return without a value, which a function
    // returning int cannot do.
    ADD_FAILURE() << "cannot open " << kNullDevice << " or a temporary file";
    return -1;
  }
  // Empties the stdio buffer while descriptor 1 is still the real output; text the test runner
  // left there would otherwise land in the temporary file and count as printed.
  std::fflush(stdout);
  const int saved_in = dup_fd(0);
  const int saved_out = dup_fd(1);
  dup2_fd(file_fd(null_in), 0);
  dup2_fd(file_fd(out), 1);
  const int status = platform::run_command(text);
  // Must come before descriptor 1 is restored: output still in the buffer would go to the real
  // output and be missing from `printed`.
  std::fflush(stdout);
  dup2_fd(saved_in, 0);
  dup2_fd(saved_out, 1);
  close_fd(saved_in);
  close_fd(saved_out);
  // Descriptor 1 shared its file position with `out`, so the position is at the end of what was
  // written and reading has to start over.
  std::rewind(out);
  printed->clear();
  // An int, so that a byte 0xFF stays distinct from EOF.
  int c;
  while ((c = std::fgetc(out)) != EOF) {
    printed->push_back(static_cast<char>(c));
  }
  std::fclose(out);
  std::fclose(null_in);
  return status;
}

// Texts the layer does not know; `touch MARKER` stands for any shell command.
std::vector<std::string> unknown_commands(const std::string& marker) {
  // Near misses of PAUSE: one letter short or long, a space on either side, a second command after
  // it. None may be trimmed or split into a match.
  return {"DIR", "", "PAUS", "PAUSEX", "PAUSE ", " PAUSE", "PAUSE & DIR", "touch " + marker};
}

TEST(RunCommand, PauseWithoutAConsoleReturnsAtOnceAndPrintsNothing) {
  for (const char* text : {"PAUSE", "pause", "Pause"}) {
    std::string printed;
    EXPECT_EQ(run(text, &printed), 0) << text;
    EXPECT_EQ(printed, "") << text;
  }
}

TEST(RunCommand, UnknownCommandIsNotFound) {
  for (const std::string& text : unknown_commands("marker")) {
    std::string printed;
    EXPECT_EQ(run(text.c_str(), &printed), platform::kCommandNotFound) << "'" << text << "'";
    EXPECT_EQ(printed, "") << text;
  }
  std::string printed;
  // A null text is tried apart from the loop, since a std::string cannot hold one.
  EXPECT_EQ(run(nullptr, &printed), platform::kCommandNotFound);
}

#if !defined(_WIN32)
// A PATH whose first folder holds executables named like the commands, each
// of which leaves a mark when run.
class PlantedPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp() replaces the X's in place.
    char pattern[] = "/tmp/command_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : {"PAUSE", "pause", "DIR", "touch"}) {
      const std::string path = dir_ + "/" + name;
      // The script makes its mark with the shell's own redirection, not with touch, which is
      // itself planted here. The temporary stream closes the file at the end of the statement.
      std::ofstream(path) << "#!/bin/sh\n: > '" << marker() << "'\n";
      // A new file has no execute permission, and a PATH search would not run it.
      ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    const char* old_path = std::getenv("PATH");
    old_path_ = old_path != nullptr ? old_path : "";
    setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
  }

  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    for (const char* name : {"PAUSE", "pause", "DIR", "touch", "ran"}) {
      // "ran" is normally absent and its failed removal is ignored; the folder must be empty for
      // rmdir().
      std::remove((dir_ + "/" + name).c_str());
    }
    rmdir(dir_.c_str());
  }

  std::string marker() const { return dir_ + "/ran"; }
  bool something_ran() const { return access(marker().c_str(), F_OK) == 0; }

 private:
  std::string dir_;
  std::string old_path_;
};

TEST_F(PlantedPath, NothingIsRunFromPath) {
  std::vector<std::string> texts = unknown_commands(marker());
  texts.insert(texts.end(), {"PAUSE", "pause"});
  for (const std::string& text : texts) {
    std::string printed;
    // The status is ignored, as only the marker counts. It stays until TearDown(), so the first
    // failure names the text that made it.
    run(text.c_str(), &printed);
    EXPECT_FALSE(something_ran()) << "'" << text << "' ran a program";
  }
}
#endif

#if defined(_WIN32)
// Key events as the console delivers them: which end the pause.
TEST(PauseKey, AKeyThatMakesACharacterOrActsEndsThePause) {
  struct Case {
    const char* what;
    BOOL down;
    WORD virtual_key;
    wchar_t character;
    bool ends;
  };
  // The rows follow the branches of key_ends_pause(). Alpha has key code 0 and ends the pause by
  // its character alone; 0x88 lies just past VK_F24 (0x87) and makes nothing, so it does not; the
  // released X carries a character, but only Alt's release may end the pause.
  const Case cases[] = {
      {"a letter", TRUE, 'X', L'x', true},
      {"alpha (0xE0 in code page 437)", TRUE, 0, L'\u03b1', true},
      {"Cyrillic er (0xE0 in code page 866)", TRUE, 'P', L'\u0440', true},
      {"Up arrow", TRUE, VK_UP, 0, true},
      {"F1", TRUE, VK_F1, 0, true},
      {"Enter", TRUE, VK_RETURN, L'\r', true},
      {"Ctrl-C", TRUE, 'C', L'\x03', true},
      {"Esc", TRUE, VK_ESCAPE, L'\x1b', true},
      {"Backspace", TRUE, VK_BACK, L'\b', true},
      {"Tab", TRUE, VK_TAB, L'\t', true},
      {"Delete", TRUE, VK_DELETE, 0, true},
      {"Page Down", TRUE, VK_NEXT, 0, true},
      {"Home", TRUE, VK_HOME, 0, true},
      {"Insert", TRUE, VK_INSERT, 0, true},
      {"F24", TRUE, VK_F24, 0, true},
      {"Pause", TRUE, VK_PAUSE, 0, true},
      {"Apps (the menu key)", TRUE, VK_APPS, 0, true},
      {"Ctrl-Break", TRUE, VK_CANCEL, 0, true},
      {"alpha composed with Alt and the number pad, on Alt's release", FALSE, VK_MENU, L'\u03b1',
       true},
      {"Shift alone", TRUE, VK_SHIFT, 0, false},
      {"Ctrl alone", TRUE, VK_CONTROL, 0, false},
      {"Alt alone", TRUE, VK_MENU, 0, false},
      {"Alt released with nothing composed", FALSE, VK_MENU, 0, false},
      {"Caps Lock", TRUE, VK_CAPITAL, 0, false},
      {"AltGr alone under wine's German layout (0xE4)", TRUE, 0xE4, 0, false},
      {"AltGr alone under wine's German layout on Xvfb (0xDF)", TRUE, 0xDF, 0, false},
      {"right Alt alone", TRUE, VK_RMENU, 0, false},
      {"a number-pad digit while Alt composes", TRUE, VK_NUMPAD9, 0, false},
      {"Volume Up", TRUE, VK_VOLUME_UP, 0, false},
      {"Launch Mail", TRUE, VK_LAUNCH_MAIL, 0, false},
      {"a key code outside both lists, making nothing", TRUE, 0x88, 0, false},
      {"a key released", FALSE, 'X', L'x', false},
  };
  for (const Case& c : cases) {
    KEY_EVENT_RECORD key = {};
    key.bKeyDown = c.down;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = c.virtual_key;
    key.uChar.UnicodeChar = c.character;
    EXPECT_EQ(platform::detail::key_ends_pause(key), c.ends) << c.what;
  }
}
#endif

}  // namespace
