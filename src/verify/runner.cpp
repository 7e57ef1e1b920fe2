/*
 * Runs a list of test cases one after another, writes each case's result through a Console, and
 * ends with a summary and an exit status. runCases drives the loop. For each case, runCase resets
 * the case allocator and the log threshold, runs the case and writes OK, SKIP or FAIL with a
 * trace. It then tears down the allocator to detect leaks. RunCounters tallies these outcomes, and
 * the count of logged errors read after the loop feeds both the summary and the exit status.
 */
#include "verify/runner.hpp"

#include "orvek_kernel/checked.hpp"
#include "verify/case_allocator.hpp"
#include "verify/console.hpp"
#include "verify/log.hpp"

namespace orvek_verify {
namespace {

// Builds the heading that the result word is appended to: position 3 of 10 for a case named "io"
// gives "3/10 io...".
std::string caseHeading(std::size_t position, std::size_t total, std::string_view name) {
  std::string text = std::to_string(position);
  text += '/';
  text += std::to_string(total);
  text += ' ';
  text += name;
  text += "...";
  return text;
}

}  // namespace

// Each of the three kinds bumps exactly one counter.
void RunCounters::countOutcome(CaseResult::Kind kind) noexcept {
  switch (kind) {
    case CaseResult::Kind::pass: orvek_kernel::checkedIncrement(passed); return;
    case CaseResult::Kind::skip: orvek_kernel::checkedIncrement(skipped); return;
    case CaseResult::Kind::fail: orvek_kernel::checkedIncrement(failed); return;
  }
}

void RunCounters::countLeak() noexcept { orvek_kernel::checkedIncrement(leaked); }

// A case of any kind can also leak, so the leak is tallied apart from its kind.
void RunCounters::count(const CaseOutcome& outcome) noexcept {
  countOutcome(outcome.kind);
  if (outcome.leaked) countLeak();
}

std::string formatTrace(const CaseResult& result) {
  std::string text = "error: ";
  text += errorName(result.error());
  text += '\n';
  for (const SourceLocation& where : result.trace()) {
    text += "    at ";
    text += where.file;
    text += ':';
    text += std::to_string(where.line);
    text += " in ";
    text += where.function;
    text += '\n';
  }
  return text;
}

std::string formatSummary(const RunCounters& counters, std::uint64_t total, std::uint64_t errors_logged) {
  std::string text;
  // Compared with the total, so a single skip leads to the detailed line. With no cases, 0 == 0
  // prints "All 0 tests passed.".
  if (counters.passed == total) {
    text += "All " + std::to_string(counters.passed) + " tests passed.\n";
  } else {
    text += std::to_string(counters.passed) + " passed; " + std::to_string(counters.skipped) + " skipped; " +
            std::to_string(counters.failed) + " failed.\n";
  }
  if (errors_logged > 0) text += std::to_string(errors_logged) + " errors were logged.\n";
  if (counters.leaked > 0) text += std::to_string(counters.leaked) + " tests leaked memory.\n";
  return text;
}

// Skipped cases alone keep the status at 0.
int exitStatus(const RunCounters& counters, std::uint64_t errors_logged) noexcept {
  return counters.failed > 0 || counters.leaked > 0 || errors_logged > 0 ? 1 : 0;
}

CaseOutcome runCase(const Case& c, std::size_t position, std::size_t total, Console& console) noexcept {
  // Each case starts with a fresh allocator and a warning threshold, whatever the previous case
  // left behind.
  resetCaseAllocator();
  setLogThreshold(LogLevel::warning);
  console.beginCase(c.name);
  // On a terminal the heading is written only together with SKIP or FAIL, and a pass writes
  // nothing of its own. Elsewhere the heading goes out before the case runs, ahead of anything the
  // case writes.
  const bool terminal = console.terminal();
  if (!terminal) console.write(caseHeading(position, total, c.name));

  const CaseResult result = c.run();
  CaseOutcome outcome;
  outcome.kind = result.kind();
  switch (result.kind()) {
    case CaseResult::Kind::pass:
      console.endCase();
      if (!terminal) console.write("OK\n");
      break;
    case CaseResult::Kind::skip:
      console.write(terminal ? caseHeading(position, total, c.name) + "SKIP\n" : std::string("SKIP\n"));
      console.endCase();
      break;
    case CaseResult::Kind::fail: {
      outcome.error = result.error();
      std::string text = terminal ? caseHeading(position, total, c.name) : std::string();
      text += "FAIL (";
      text += errorName(result.error());
      text += ")\n";
      text += formatTrace(result);
      console.write(text);
      console.endCase();
      break;
    }
  }
  // The allocator reports each leaked block itself, so its messages follow the OK or FAIL text.
  outcome.leaked = tearDownCaseAllocator() > 0;
  return outcome;
}

// ScopedConsole keeps the console active for the whole run.
RunSummary runCases(std::span<const Case> cases, Sink& sink, bool terminal) noexcept {
  Console console(sink, terminal, cases.size());
  const ScopedConsole active(console);
  RunSummary summary;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CaseOutcome outcome = runCase(cases[i], i + 1, cases.size(), console);
    summary.counters.count(outcome);
  }
  console.finish();
  // Read once after every case has run, so errors logged by any case are counted.
  summary.errors_logged = loggedErrorCount();
  console.write(formatSummary(summary.counters, cases.size(), summary.errors_logged));
  summary.exit_status = exitStatus(summary.counters, summary.errors_logged);
  return summary;
}

}  // namespace orvek_verify
