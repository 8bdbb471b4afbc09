#pragma once
// A fixture's step that cannot make what the test needs (a server that does
// not start, an engine that does not initialise, a room not obtained, a join
// that fails) ends the test there. GoogleTest records the failure with its
// words; the exception, which GoogleTest catches in a fixture's constructor
// and in a test body alike, keeps the test from reading what the step did not
// make. (An ASSERT inside a helper returns from the helper only, and the test
// goes on.) Only for steps on the test's own thread.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zmttest {

struct SetUpFailed : std::runtime_error {
  explicit SetUpFailed(const std::string& what) : std::runtime_error(what) {}
};

// Records what failed and ends the test.
[[noreturn]] inline void FailSetUp(const std::string& what) {
  ADD_FAILURE() << what;
  throw SetUpFailed(what + " (the test ends here)");
}

// Ends the test when an ASSERT of the step that just ran failed.
inline void EndTestOnFatalFailure(const std::string& step) {
  if (::testing::Test::HasFatalFailure()) throw SetUpFailed(step + " failed (the test ends here)");
}

}  // namespace zmttest
