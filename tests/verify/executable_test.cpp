// orvek_verify and the crash handler as child processes: what a person or a build tool sees.

#include <signal.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "terminal_screen.hpp"
#include "verify/command_line.hpp"
#include "verify/json.hpp"
#include "verify/registry.hpp"

namespace orvek_verify {
namespace {

using testing::ChildOptions;
using testing::ChildResult;
using testing::ErrorStream;
using testing::exitedWith;
using testing::killedBy;
using testing::runChild;

// Both paths come from preprocessor macros supplied by the build, and each test runs them as
// separate processes so it can check exit status and both output streams.
const std::string kVerify = ORVEK_VERIFY_EXE;
const std::string kCrashChild = ORVEK_CRASH_CHILD_EXE;

// Builds the report expected when standard error is not a terminal. It has one "k/N name...OK"
// line per registered case, in registry order and numbered from 1, then a summary line; with three
// cases the first line reads "1/3 <name>...OK".
std::string expectedPlainReport() {
  const auto cases = registry();
  std::string text;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    text += std::to_string(i + 1) + "/" + std::to_string(cases.size()) + " " + std::string(cases[i].name) + "...OK\n";
  }
  text += "All " + std::to_string(cases.size()) + " tests passed.\n";
  return text;
}

// With no arguments and standard error on a pipe, the whole report goes to standard error and
// standard output stays empty.
TEST(Executable, ReportOnAPipe) {
  const ChildResult r = runChild(kVerify, {kVerify});
  EXPECT_EQ(r.err, expectedPlainReport());
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(exitedWith(r, 0)) << r.status;
}

// Each row adds refused arguments, and the empty string counts as one argument. Standard input
// carries "list" so that a session that started anyway would write to standard output, which must
// stay empty.
TEST(Executable, RefusedArgumentsPanicBeforeAnyCase) {
  const std::vector<std::vector<std::string>> table = {
      {"--listen"}, {"--listen=-x"}, {"-h"}, {"--listen=-", "--help"}, {""},
  };
  for (const auto& extra : table) {
    std::vector<std::string> argv{kVerify};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const ChildResult r = runChild(kVerify, argv, {"list\n"});
    // The thread number varies from run to run, so a regex checks the panic line.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("thread [0-9]+ panic: unrecognized command line argument\n")))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(killedBy(r, SIGABRT)) << r.status;
  }
}

TEST(Executable, OversizedCommandLineIsRefused) {
  std::vector<std::string> argv{kVerify};
  // 300 arguments of 20 letters each need over 6000 bytes for their text alone, so parsing fails
  // before any argument is judged, which gives a different message from the refused-argument one.
  for (int i = 0; i < 300; ++i) argv.push_back(std::string(20, static_cast<char>('a' + i % 26)));
  const ChildResult r = runChild(kVerify, argv);
  EXPECT_TRUE(std::regex_match(r.err, std::regex("thread [0-9]+ panic: unable to parse command line args\n"))) << r.err;
  EXPECT_TRUE(killedBy(r, SIGABRT)) << r.status;
}

TEST(Executable, CommandLineThatFillsTheBufferExactlyIsAccepted) {
  // Ten "--listen=-" take 10 * 27 bytes; a program path of the rest fills the 4096 bytes exactly.
  const std::size_t listen_bytes = 10 * (10 + 1 + kArgBookkeepingBytes);
  // The program path also takes a NUL and its own bookkeeping; with the numbers above this gives
  // 4096 - 270 - 1 - 16 = 3809 characters.
  const std::size_t path_length = kArgBufferBytes - listen_bytes - 1 - kArgBookkeepingBytes;
  // An extra of 0 sits exactly at the limit and must run, while an extra of 1 is one byte over and
  // must be refused, so the boundary is pinned from both sides.
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    std::vector<std::string> argv{std::string(path_length + extra, 'p')};
    for (int i = 0; i < 10; ++i) argv.push_back("--listen=-");
    // "quit" ends the session at once, so an accepted run is expected to write nothing to either
    // stream.
    const ChildResult r = runChild(kVerify, argv, {"quit\n"});
    if (extra == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(exitedWith(r, 0)) << r.status;
    } else {
      EXPECT_TRUE(std::regex_match(r.err, std::regex("thread [0-9]+ panic: unable to parse command line args\n")))
          << r.err;
      EXPECT_TRUE(killedBy(r, SIGABRT)) << r.status;
    }
  }
}

TEST(Executable, SurvivesAClosedStandardError) {
  ChildOptions options;
  // The read end of this pipe is closed, so every write to standard error fails, and the program
  // must still finish normally.
  options.error_stream = ErrorStream::closed_pipe;
  const ChildResult r = runChild(kVerify, {kVerify}, options);
  EXPECT_TRUE(exitedWith(r, 0)) << "status " << r.status << " (a SIGPIPE death would show here)";
}

TEST(Executable, TerminalShowsOnlyTheSummaryInTheEnd) {
  ChildOptions options;
  options.error_stream = ErrorStream::terminal;
  // TerminalScreen replays the escape sequences written to the terminal, so the test compares only
  // what is left visible.
  options.terminal_columns = 60;  // narrower than most names: the progress line must not wrap
  const ChildResult r = runChild(kVerify, {kVerify}, options);
  EXPECT_TRUE(exitedWith(r, 0)) << r.status;
  testing::TerminalScreen screen(options.terminal_columns);
  screen.feed(r.err);
  // Any escape sequence the emulator cannot interpret is counted here, and there must be none.
  EXPECT_EQ(screen.unknownSequences(), 0u);
  EXPECT_EQ(screen.lines(), std::vector<std::string>{"All " + std::to_string(registry().size()) + " tests passed."})
      << r.err;
  EXPECT_EQ(r.err.find("...OK"), std::string::npos);
  // The progress text is erased by the end, so it is searched for in the raw bytes.
  EXPECT_NE(r.err.find("Test [0/" + std::to_string(registry().size()) + "]"), std::string::npos) << r.err;
}

TEST(Executable, ListenSession) {
  // Case indices start at 1, so "run 0" is answered like "bogus" with an unknown-request error.
  // Only "run 1" yields a result line.
  const ChildResult r = runChild(kVerify, {kVerify, "--listen=-"}, {"list\nrun 1\nrun 0\nbogus\nquit\n"});
  const auto cases = registry();
  // Needed because cases[0] is read below.
  ASSERT_FALSE(cases.empty());
  std::string expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    expected += "{\"index\":" + std::to_string(i + 1) + ",\"name\":" + jsonString(cases[i].name) + "}\n";
  }
  expected += "{\"count\":" + std::to_string(cases.size()) + "}\n";
  expected +=
      "{\"index\":1,\"name\":" + jsonString(cases[0].name) + ",\"status\":\"pass\",\"error\":null,\"leaked\":false}\n";
  expected += "{\"error\":\"unknown request\"}\n{\"error\":\"unknown request\"}\n";
  EXPECT_EQ(r.out, expected);
  // Running a case in listen mode also prints its plain progress line on standard error, numbered
  // against the full count.
  EXPECT_EQ(r.err, "1/" + std::to_string(cases.size()) + " " + std::string(cases[0].name) + "...OK\n");
  EXPECT_TRUE(exitedWith(r, 0)) << r.status;
}

TEST(Executable, ListenSessionEndsAtEndOfInput) {
  // The input has no final newline and no quit, yet the request is still answered and the session
  // exits 0 at end of input; a repeated --listen=- is accepted.
  const ChildResult r = runChild(kVerify, {kVerify, "--listen=-", "--listen=-"}, {"list"});
  EXPECT_TRUE(r.out.ends_with("{\"count\":" + std::to_string(registry().size()) + "}\n")) << r.out;
  EXPECT_TRUE(exitedWith(r, 0)) << r.status;
}

TEST(CrashHandler, NullDereferenceIsReportedAndKillsBySigsegv) {
  const ChildResult r = runChild(kCrashChild, {kCrashChild, "segv", "0"});
  EXPECT_TRUE(killedBy(r, SIGSEGV)) << r.status << "\n" << r.err;
  // The handler prints the signal name and the faulting address before the trace, and the process
  // still dies by the original signal.
  EXPECT_NE(r.err.find("*** SIGSEGV (segmentation fault) at address 0x0 ***\nstack trace:\n"), std::string::npos)
      << r.err;
  // backtrace_symbols_fd lines: "module(symbol+0xoff)[0xaddress]"; the faulting function is named.
  EXPECT_TRUE(
      std::regex_search(r.err, std::regex(R"(orvek_crash_child\(orvekCrashOnPurpose\+0x[0-9a-f]+\)\[0x[0-9a-f]+\]\n)")))
      << r.err;
}

TEST(CrashHandler, ReportsTheFaultingAddress) {
  // A nonzero address checks that the address reported is the one touched, printed in hex.
  const ChildResult r = runChild(kCrashChild, {kCrashChild, "segv", "0x1008"});
  EXPECT_TRUE(killedBy(r, SIGSEGV)) << r.status;
  EXPECT_NE(r.err.find("*** SIGSEGV (segmentation fault) at address 0x1008 ***"), std::string::npos) << r.err;
}

TEST(CrashHandler, IllegalInstructionKillsBySigill) {
  const ChildResult r = runChild(kCrashChild, {kCrashChild, "ill"});
  EXPECT_TRUE(killedBy(r, SIGILL)) << r.status << "\n" << r.err;
  // Only the "0x" prefix is checked here, since this address is not passed in by the test.
  EXPECT_NE(r.err.find("*** SIGILL (illegal instruction) at address 0x"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("orvekCrashOnPurpose"), std::string::npos) << r.err;
}

#if defined(ORVEK_CRASH_CHILD_STATIC_EXE)
TEST(CrashHandler, AStaticExecutableGivesItsFramesAsOffsetsIntoItself) {
  const std::string child = ORVEK_CRASH_CHILD_STATIC_EXE;
  const ChildResult r = runChild(child, {child, "segv", "0"});
  EXPECT_TRUE(killedBy(r, SIGSEGV)) << r.status << "\n" << r.err;
  std::smatch where;
  // The child prints the offset of orvekCrashOnPurpose on standard output, and the trace lines
  // have no symbol names to match against.
  ASSERT_TRUE(std::regex_search(r.out, where, std::regex(R"(orvekCrashOnPurpose at \+0x([0-9a-f]+))"))) << r.out;
  const std::uintptr_t function = std::stoull(where[1], nullptr, 16);

  // "program(+0xoffset)[0xaddress]", every frame at the same load address; one of them is in
  // the faulting function.
  const std::regex frame(R"((\S+)\(\+0x([0-9a-f]+)\)\[0x([0-9a-f]+)\]\n)");
  std::size_t frames = 0;
  bool in_function = false;
  std::uintptr_t base = 0;
  for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), frame); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    EXPECT_EQ(m[1], child);
    const std::uintptr_t offset = std::stoull(m[2], nullptr, 16);
    const std::uintptr_t address = std::stoull(m[3], nullptr, 16);
    // The first frame fixes base = address - offset, and every later frame must give the same
    // base.
    if (frames++ == 0) base = address - offset;
    EXPECT_EQ(address - offset, base) << m[0];
    // A frame counts as inside the function when its offset lies strictly within 0x100 bytes after
    // the function start; with the function at 0x1200, offsets 0x1201 to 0x12ff match.
    in_function = in_function || (offset > function && offset < function + 0x100);
  }
  // A trace needs at least three such frames to pass.
  EXPECT_GE(frames, 3u) << r.err;
  EXPECT_TRUE(in_function) << "no frame in orvekCrashOnPurpose at +0x" << std::hex << function << "\n" << r.err;
}
#endif

}  // namespace
}  // namespace orvek_verify
