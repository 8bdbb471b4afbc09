#pragma once
// The benchmarks' one way to read their arguments: a number is all digits and
// within its bounds ("abc", "12x" and 70000 for a port are refused), and a
// refusal names the argument before the usage is printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace benchargs {

inline bool ParseInt(const std::string& text, int min, int max, int* out) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const int v = std::atoi(text.c_str());
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

// "--help" or "-h".
inline bool IsHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

// Prints why the arguments were refused, then the usage; the exit code 2.
inline int Refuse(const std::string& why, const char* usage) {
  std::fprintf(stderr, "%s\n%s", why.c_str(), usage);
  return 2;
}

}  // namespace benchargs
