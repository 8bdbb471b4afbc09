#pragma once
// Command-line flags of the deployment's programs. Each flag is declared once
// with a line of meaning, so --help lists every one, and each value is checked
// strictly before the program does anything: a number is digits in its range
// ("abc", "70000" and "-5" are refused for a port, never read as something
// else), an address must parse. A refused value ends the program with a
// message naming the flag and what it wants.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zmtserver {

// A whole decimal number within [min, max]: an optional '-' then digits, and
// nothing else (no blanks, no '+', no other base). False otherwise.
bool parseInteger(const std::string& text, int64_t min, int64_t max, int64_t* out);

// A count or length that a peer sends (a query's number, a Content-Length):
// at most 18 decimal digits, no sign, no blanks; -1 otherwise.
int64_t parseDigits(const std::string& text);

// "HOST:PORT" as zmtbase/hostport.h reads it: HOST a host name (letters,
// digits, '-' and '.'), an IPv4 address or an IPv6 address in brackets
// ("[::1]:9000", as the servers print their own), PORT 1 to 65535. False
// otherwise, with *why saying what is wrong when given.
bool parseHostPort(const std::string& text, std::string* host, int* port, std::string* why = nullptr);

// An address to listen on: an IPv4 or IPv6 address literal, an IPv6 one bare
// or in brackets ("::1" or "[::1]", as the servers print it). *address gets
// it without brackets; false for anything else.
bool parseAddress(const std::string& text, std::string* address);

// Whether text holds nothing but blanks: white space and NUL bytes, or
// nothing at all. Such a token, key or secret is refused as the empty one is.
bool isBlank(const std::string& text);

// Whether text begins or ends with a blank (as isBlank counts them). A key
// written with one would be kept with it, and the key the user meant would
// be unknown: such a key is refused.
bool hasBlankEnds(const std::string& text);

class CliFlags {
 public:
  // What a flag's value does; returns "" when the value is taken, otherwise
  // what is wrong with it ("wants ROOM=PASSWORD").
  using Apply = std::function<std::string(const std::string& value)>;
  enum Outcome { kRun, kExitOk, kExitUsage };

  // program: the name in messages; usage: the synopsis; about: what the
  // program does (first lines of --help).
  CliFlags(std::string program, std::string usage, std::string about);

  // A flag with a value: "--name VALUE" or "--name=VALUE". Repeatable when
  // apply accepts it more than once.
  void option(const std::string& name, const std::string& valueName, const std::string& help, Apply apply);
  // A flag with a whole number in [min, max].
  void integer(const std::string& name, const std::string& valueName, const std::string& help, int64_t min,
               int64_t max, std::function<void(int64_t)> set);
  // A flag without a value.
  void toggle(const std::string& name, const std::string& help, std::function<void()> set);
  // Text after the options in --help (environment, output).
  void epilogue(const std::string& text);

  // Reads argv. kExitOk after --help or -h (printed on stdout); kExitUsage
  // after a refused flag or value (the reason printed on stderr).
  Outcome parse(int argc, char** argv);
  std::string help() const;
  // Prints "<program>: <message>" and a pointer to --help on stderr; returns 2.
  int fail(const std::string& message) const;

 private:
  struct Flag {
    std::string name;
    std::string valueName;  // empty: a toggle
    std::string help;
    Apply apply;
    std::function<void()> set;
  };
  const Flag* find(const std::string& name) const;

  std::string program_;
  std::string usage_;
  std::string about_;
  std::string epilogue_;
  std::vector<Flag> flags_;
};

}  // namespace zmtserver
