/*
 * Turns argv into calls of the functions a program registered, and holds the strict text readers
 * for numbers, addresses and blanks. Registering fills flags_, which parse searches for each
 * argument and help prints in the same order, so flags must be declared before parse runs. Values
 * are applied as they are met: those ahead of a refused one have already taken effect.
 */
#include "common/cliflags.h"

#include <cstdio>
#include <limits>

#include "zmtbase/hostport.h"

namespace zmtserver {

int64_t parseDigits(const std::string& text) {
  // Eighteen digits stay below 10^18, well under the int64 maximum, so the loop needs no overflow
  // check.
  if (text.empty() || text.size() > 18) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool parseInteger(const std::string& text, int64_t min, int64_t max, int64_t* out) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  if (i >= text.size()) return false;
  // Accumulated as a negative number: its range holds the smallest int64.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // Refuses a digit that would take value below the smallest int64. The division rounds toward
    // zero: with value at -922337203685477580, digit 8 passes and lands exactly on the minimum,
    // while digit 9 gives a bound of -922337203685477579 and is refused.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return false;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The smallest int64 has no positive counterpart, so "9223372036854775808" without a sign must
    // stop before the negation overflows.
    if (value == std::numeric_limits<int64_t>::min()) return false;
    value = -value;
  }
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

bool parseAddress(const std::string& text, std::string* address) {
  const bool bracketed = text.size() > 2 && text.front() == '[' && text.back() == ']';
  const std::string bare = bracketed ? text.substr(1, text.size() - 2) : text;
  if (!rtcbase::IsIpv6Address(bare) && (bracketed || !rtcbase::IsIpv4Address(bare))) return false;
  *address = bare;
  return true;
}

namespace {
// The length is given because a constructor reading up to the terminator would stop at the NUL and
// leave it out of the set.
const std::string kBlanks(" \t\n\v\f\r\0", 7);
}  // namespace

bool isBlank(const std::string& text) { return text.find_first_not_of(kBlanks) == std::string::npos; }

bool hasBlankEnds(const std::string& text) {
  return !text.empty() && (kBlanks.find(text.front()) != std::string::npos ||
                           kBlanks.find(text.back()) != std::string::npos);
}

// On failure *host and *port keep what they held.
bool parseHostPort(const std::string& text, std::string* host, int* port, std::string* why) {
  rtcbase::HostPort parsed;
  const std::string wrong = rtcbase::ParseHostPort(text, 0, &parsed);
  if (!wrong.empty()) {
    if (why) *why = wrong;
    return false;
  }
  *host = parsed.host;
  *port = parsed.port;
  return true;
}

CliFlags::CliFlags(std::string program, std::string usage, std::string about)
    : program_(std::move(program)), usage_(std::move(usage)), about_(std::move(about)) {
  toggle("--help", "print this help and exit", nullptr);
}

void CliFlags::option(const std::string& name, const std::string& valueName, const std::string& help, Apply apply) {
  flags_.push_back(Flag{name, valueName, help, std::move(apply), nullptr});
}

void CliFlags::integer(const std::string& name, const std::string& valueName, const std::string& help, int64_t min,
                       int64_t max, std::function<void(int64_t)> set) {
  // The limits and set are captured by copy, since the lambda runs later, inside parse.
  option(name, valueName, help, [min, max, set](const std::string& value) {
    int64_t n = 0;
    if (!parseInteger(value, min, max, &n))
      return "wants a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    set(n);
    return std::string();
  });
}

void CliFlags::toggle(const std::string& name, const std::string& help, std::function<void()> set) {
  flags_.push_back(Flag{name, std::string(), help, nullptr, std::move(set)});
}

void CliFlags::epilogue(const std::string& text) { epilogue_ = text; }

// The first match wins. The pointer leads into flags_, so registering another flag may invalidate
// it.
const CliFlags::Flag* CliFlags::find(const std::string& name) const {
  for (const Flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

CliFlags::Outcome CliFlags::parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // Only the first '=' splits, so "--name=a=b" gives the value "a=b".
    const size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    if (arg == "-h") arg = "--help";  // as most command-line tools take it
    const Flag* flag = find(arg);
    if (!flag) {
      fail("unknown argument \"" + arg + "\"");
      return kExitUsage;
    }
    if (flag->valueName.empty() && inlineValue) {
      fail(flag->name + " takes no value");
      return kExitUsage;
    }
    // Handled by name, which is why the constructor can register it without a function. Arguments
    // after it are not read.
    if (flag->name == "--help") {
      std::fputs(help().c_str(), stdout);
      return kExitOk;
    }
    if (flag->valueName.empty()) {
      if (flag->set) flag->set();
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        fail(flag->name + " wants " + flag->valueName);
        return kExitUsage;
      }
      // The next argument is the value whatever it looks like, even one starting with "--";
      // advancing i keeps it from being read as a flag.
      value = argv[++i];
    }
    const std::string wrong = flag->apply(value);
    if (!wrong.empty()) {
      fail(flag->name + " \"" + value + "\": " + wrong);
      return kExitUsage;
    }
  }
  return kRun;
}

std::string CliFlags::help() const {
  std::string out = "usage: " + program_ + " " + usage_ + "\n\n" + about_ + "\n\nOptions:\n";
  for (const Flag& f : flags_) {
    std::string head = "  " + std::string(f.name == "--help" ? "-h, " : "") + f.name +
                       (f.valueName.empty() ? "" : " " + f.valueName);
    // The meaning starts at column 30. A head of 29 characters gets one blank; one of 30 or more
    // keeps its own line and the meaning goes below.
    if (head.size() < 30) {
      head.append(30 - head.size(), ' ');
    } else {
      head += "\n" + std::string(30, ' ');
    }
    // Continuation lines of the meaning line up under its first line.
    std::string text;
    for (char c : f.help) {
      text.push_back(c);
      if (c == '\n') text.append(30, ' ');
    }
    out += head + text + "\n";
  }
  if (!epilogue_.empty()) out += "\n" + epilogue_ + (epilogue_.back() == '\n' ? "" : "\n");
  return out;
}

int CliFlags::fail(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", program_.c_str(), message.c_str(),
               program_.c_str());
  // The same number as kExitUsage.
  return 2;
}

}  // namespace zmtserver
