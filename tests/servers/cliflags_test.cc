// Strict flags of the deployment's programs.
#include <gtest/gtest.h>

#include "common/cliflags.h"

namespace {

using zmtserver::CliFlags;

// Checks how command-line text becomes typed values: integers within a range, host and port pairs,
// addresses to listen on, and whole argument lists. The first three tests run tables of accepted
// and refused strings through free functions that return a bool and write their result through
// pointers. The last one registers flags with callbacks on a CliFlags, parses argument lists and
// compares the code that parse returns, with the callbacks storing into the test's own locals.
TEST(CliFlags, NumbersAreReadStrictlyWithTheirRange) {
  const struct {
    const char* text;
    bool ok;
    // Compared only when ok is true; the 0 in a refused row is filler.
    int64_t value;
  } rows[] = {
      {"0", true, 0},        {"65535", true, 65535}, {"007", true, 7},       {"abc", false, 0},
      {"70000", false, 0},   {"-5", false, 0},       {"", false, 0},         {"-", false, 0},
      {"+5", false, 0},      {" 5", false, 0},       {"5 ", false, 0},       {"5x", false, 0},
      {"0x10", false, 0},    {"1e3", false, 0},      {"65536", false, 0},    {"99999999999999999999", false, 0},
  };
  for (const auto& r : rows) {
    int64_t v = -1;
    // Both limits are inclusive: "65535" is taken and "65536" refused.
    EXPECT_EQ(r.ok, zmtserver::parseInteger(r.text, 0, 65535, &v)) << '"' << r.text << '"';
    if (r.ok) {
      EXPECT_EQ(r.value, v) << r.text;
    }
  }
  int64_t v = 0;
  // The magnitude of INT64_MIN is one more than INT64_MAX, so reading the digits as a positive
  // int64_t and negating afterwards would overflow here.
  EXPECT_TRUE(zmtserver::parseInteger("-9223372036854775808", INT64_MIN, 0, &v));
  EXPECT_EQ(INT64_MIN, v);
  // One past INT64_MAX must be refused, not wrapped or clamped to the upper limit.
  EXPECT_FALSE(zmtserver::parseInteger("9223372036854775808", 0, INT64_MAX, &v));
}

// The room-server address the service hands out: what the room server
// prints ("[::1]:PORT") is taken back; a refusal says what is wrong in words.
// An IPv6 address without brackets is refused: "::1:9000" is itself an
// address, so where its port begins would be a guess.
TEST(CliFlags, HostAndPortAreChecked) {
  const struct {
    const char* text;
    const char* host;  // nullptr: refused
    int port;
    const char* says;  // a part of the refusal's words
  } rows[] = {
      {"127.0.0.1:7000", "127.0.0.1", 7000, ""},
      {"localhost:1", "localhost", 1, ""},
      {"room-1.example:65535", "room-1.example", 65535, ""},
      {"[::1]:9000", "::1", 9000, ""},
      {"[fe80::1:2]:80", "fe80::1:2", 80, ""},
      {"[::ffff:127.0.0.1]:9000", "::ffff:127.0.0.1", 9000, ""},
      {"::1:9000", nullptr, 0, "an IPv6 address goes in brackets"},
      {"fe80::1:80", nullptr, 0, "an IPv6 address goes in brackets"},
      {"[::1", nullptr, 0, "no ']'"},
      {"[::1]", nullptr, 0, "no port"},
      {"[::1]:", nullptr, 0, "no port after ':'"},
      {"[::1]:99999", nullptr, 0, "the port is not a number from 1 to 65535"},
      {"[::1]:0", nullptr, 0, "the port is not a number from 1 to 65535"},
      {"[::1]9000", nullptr, 0, "':' and the port must follow ']'"},
      {"[]:9000", nullptr, 0, "no IPv6 address in the brackets"},
      {"[127.0.0.1]:9000", nullptr, 0, "no IPv6 address in the brackets"},
      {"[localhost]:9000", nullptr, 0, "no IPv6 address in the brackets"},
      {"127.0.0.1", nullptr, 0, "no port"},
      {":7000", nullptr, 0, "no host"},
      {"127.0.0.1:0", nullptr, 0, "the port is not"},
      {"127.0.0.1:70000", nullptr, 0, "the port is not"},
      {"127.0.0.1:abc", nullptr, 0, "the port is not"},
      {"127.0.0.1:-5", nullptr, 0, "the port is not"},
      {"127.0.0.1:+5", nullptr, 0, "the port is not"},
      {"127.0.0.1: 5", nullptr, 0, "the port is not"},
      {"127.0.0.1:99999999999999999999", nullptr, 0, "the port is not"},
      {"bad host:80", nullptr, 0, "no host name or address"},
      {"-x:80", nullptr, 0, "no host name or address"},
      {"a;rm:80", nullptr, 0, "no host name or address"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // The marker shows whether a refused call wrote to host; why starts empty for each row, so an
    // accepted row can check that it stayed so.
    std::string host = "unset", why;
    int port = -1;
    const bool ok = zmtserver::parseHostPort(r.text, &host, &port, &why);
    EXPECT_EQ(r.host != nullptr, ok) << why;
    if (r.host) {
      // The host comes back without its brackets: "[::1]:9000" gives "::1" and 9000.
      EXPECT_EQ(r.host, host);
      EXPECT_EQ(r.port, port);
      EXPECT_EQ("", why);
    } else {
      EXPECT_EQ("unset", host);
      // An empty says would match any text, so every refused row needs words of its own.
      EXPECT_NE(std::string::npos, why.find(r.says)) << why;
    }
  }
}

// What the servers listen on: an address literal, an IPv6 one bare or in
// brackets, as the room server prints it.
TEST(CliFlags, AddressesToListenOnAreLiteralsAnIpv6OneBareOrInBrackets) {
  const struct {
    const char* text;
    const char* address;  // nullptr: refused
  } rows[] = {
      {"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "0.0.0.0"}, {"::1", "::1"},       {"[::1]", "::1"},
      {"::", "::"},               {"[::]", "::"},         {"localhost", nullptr}, {"[127.0.0.1]", nullptr},
      {"[::1", nullptr},          {"::1]", nullptr},      {"[]", nullptr},        {"", nullptr},
      {"[::1]:9000", nullptr},    {"127.0.0.1:9000", nullptr},
  };
  for (const auto& r : rows) {
    std::string address = "unset";
    EXPECT_EQ(r.address != nullptr, zmtserver::parseAddress(r.text, &address)) << r.text;
    // One check serves both outcomes: "[::1]" must give "::1", while "localhost" must leave the
    // marker untouched.
    EXPECT_EQ(r.address ? r.address : "unset", address) << r.text;
  }
}

TEST(CliFlags, ValuesAreAppliedOrRefusedAndHelpListsEveryFlag) {
  // Outside the flag's range of 0 to 65535, so a callback that never ran can't pass for a parsed
  // port.
  int64_t port = -1;
  std::string name;
  bool verbose = false;
  auto make = [&](CliFlags& f) {
    f.integer("--port", "N", "the port", 0, 65535, [&](int64_t v) { port = v; });
    // The returned text is the refusal and an empty one accepts the value. The check comes before
    // the assignment, so a refused value never reaches name.
    f.option("--name", "NAME", "a name", [&](const std::string& v) {
      if (v.empty()) return std::string("wants a name");
      name = v;
      return std::string();
    });
    f.toggle("--verbose", "say more", [&] { verbose = true; });
  };
  // Each run builds a fresh CliFlags. The arguments are taken by value because argv needs writable
  // characters that last until parse returns.
  auto run = [&](std::vector<std::string> args) {
    CliFlags f("prog", "[options]", "What it does.");
    make(f);
    std::vector<char*> argv{const_cast<char*>("prog")};
    // The loop must bind by reference: pointers into per-iteration copies would dangle. An empty
    // argument still yields a valid pointer, to its terminating null.
    for (auto& a : args) argv.push_back(&a[0]);
    return f.parse(static_cast<int>(argv.size()), argv.data());
  };
  // Covers a value as the next argument, a value after '=', and a flag without a value.
  EXPECT_EQ(CliFlags::kRun, run({"--port", "80", "--name=alice", "--verbose"}));
  EXPECT_EQ(80, port);
  EXPECT_EQ("alice", name);
  EXPECT_TRUE(verbose);
  // In order: not a number, value missing, out of range, refused by the callback, a value given to
  // a toggle, an unknown flag, and a stray argument.
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"--port", "abc"}, {"--port"}, {"--port=70000"}, {"--name", ""}, {"--verbose=1"}, {"--what"}, {"x"}}) {
    EXPECT_EQ(CliFlags::kExitUsage, run(bad)) << bad[0];
  }
  // make never registers --help, so CliFlags supplies it; its code differs from kRun, which tells
  // the caller not to go on.
  EXPECT_EQ(CliFlags::kExitOk, run({"--help"}));
  CliFlags f("prog", "[options]", "What it does.");
  make(f);
  const std::string help = f.help();
  for (const char* part : {"usage: prog [options]", "What it does.", "--port N", "the port", "--name NAME",
                           "--verbose", "say more", "--help"})
    EXPECT_NE(std::string::npos, help.find(part)) << part;
}

}  // namespace
