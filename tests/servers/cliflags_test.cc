// Strict flags of the deployment's programs.
#include <gtest/gtest.h>

#include "common/cliflags.h"

namespace {

using zmtserver::CliFlags;

TEST(CliFlags, NumbersAreReadStrictlyWithTheirRange) {
  const struct {
    const char* text;
    bool ok;
    int64_t value;
  } rows[] = {
      {"0", true, 0},        {"65535", true, 65535}, {"007", true, 7},       {"abc", false, 0},
      {"70000", false, 0},   {"-5", false, 0},       {"", false, 0},         {"-", false, 0},
      {"+5", false, 0},      {" 5", false, 0},       {"5 ", false, 0},       {"5x", false, 0},
      {"0x10", false, 0},    {"1e3", false, 0},      {"65536", false, 0},    {"99999999999999999999", false, 0},
  };
  for (const auto& r : rows) {
    int64_t v = -1;
    EXPECT_EQ(r.ok, zmtserver::parseInteger(r.text, 0, 65535, &v)) << '"' << r.text << '"';
    if (r.ok) {
      EXPECT_EQ(r.value, v) << r.text;
    }
  }
  int64_t v = 0;
  EXPECT_TRUE(zmtserver::parseInteger("-9223372036854775808", INT64_MIN, 0, &v));
  EXPECT_EQ(INT64_MIN, v);
  EXPECT_FALSE(zmtserver::parseInteger("9223372036854775808", 0, INT64_MAX, &v));
}

TEST(CliFlags, HostAndPortAreChecked) {
  const struct {
    const char* text;
    bool ok;
  } rows[] = {
      {"127.0.0.1:7000", true}, {"localhost:1", true},     {"room-1.example:65535", true},
      {"127.0.0.1", false},     {":7000", false},          {"127.0.0.1:0", false},
      {"127.0.0.1:70000", false}, {"127.0.0.1:abc", false}, {"bad host:80", false},
      {"-x:80", false},         {"a;rm:80", false},        {"127.0.0.1:-5", false},
  };
  for (const auto& r : rows) {
    std::string host;
    int port = 0;
    EXPECT_EQ(r.ok, zmtserver::parseHostPort(r.text, &host, &port)) << r.text;
  }
}

TEST(CliFlags, ValuesAreAppliedOrRefusedAndHelpListsEveryFlag) {
  int64_t port = -1;
  std::string name;
  bool verbose = false;
  auto make = [&](CliFlags& f) {
    f.integer("--port", "N", "the port", 0, 65535, [&](int64_t v) { port = v; });
    f.option("--name", "NAME", "a name", [&](const std::string& v) {
      if (v.empty()) return std::string("wants a name");
      name = v;
      return std::string();
    });
    f.toggle("--verbose", "say more", [&] { verbose = true; });
  };
  auto run = [&](std::vector<std::string> args) {
    CliFlags f("prog", "[options]", "What it does.");
    make(f);
    std::vector<char*> argv{const_cast<char*>("prog")};
    for (auto& a : args) argv.push_back(&a[0]);
    return f.parse(static_cast<int>(argv.size()), argv.data());
  };
  EXPECT_EQ(CliFlags::kRun, run({"--port", "80", "--name=alice", "--verbose"}));
  EXPECT_EQ(80, port);
  EXPECT_EQ("alice", name);
  EXPECT_TRUE(verbose);
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"--port", "abc"}, {"--port"}, {"--port=70000"}, {"--name", ""}, {"--verbose=1"}, {"--what"}, {"x"}}) {
    EXPECT_EQ(CliFlags::kExitUsage, run(bad)) << bad[0];
  }
  EXPECT_EQ(CliFlags::kExitOk, run({"--help"}));
  CliFlags f("prog", "[options]", "What it does.");
  make(f);
  const std::string help = f.help();
  for (const char* part : {"usage: prog [options]", "What it does.", "--port N", "the port", "--name NAME",
                           "--verbose", "say more", "--help"})
    EXPECT_NE(std::string::npos, help.find(part)) << part;
}

}  // namespace
