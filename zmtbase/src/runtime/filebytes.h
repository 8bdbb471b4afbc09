#pragma once
// A whole file read at once, through a descriptor opened close-on-exec: a
// program that another thread starts meanwhile does not inherit it (as it
// would a std::ifstream's).
#include <string>

namespace rtcbase {

// The file's bytes into *out; false (and *out empty) when it cannot be
// opened or read.
bool ReadFileBytes(const std::string& path, std::string* out);

}  // namespace rtcbase
