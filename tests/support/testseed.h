#pragma once
// The seed of a test's random schedule: ZMT_TEST_SEED when set (to repeat a
// run), else one drawn for this run. Printed either way, so that a failing
// schedule can be run again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace zmttest {

inline uint32_t TestSeed(const char* test) {
  uint32_t seed = 0;
  if (const char* given = std::getenv("ZMT_TEST_SEED")) {
    seed = static_cast<uint32_t>(std::strtoul(given, nullptr, 0));
  } else {
    seed = std::random_device()();
  }
  std::printf("%s: seed %u (ZMT_TEST_SEED=%u repeats it)\n", test, seed, seed);
  std::fflush(stdout);
  return seed;
}

}  // namespace zmttest
