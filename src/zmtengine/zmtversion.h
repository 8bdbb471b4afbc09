#pragma once
// Version texts of the library.
#include <string>

namespace rtcimp {

// The version base, "v2.4.5".
const std::string& GetVersionBase();
// "<platform>_<version base>.<platform number>", handed to the signalling session.
std::string GetClientVersion();
// Name and number of the platform the library describes itself as.
const char* PlatformName();
int PlatformNumber();
// Compile date and time joined by one space.
std::string BuildText();

}  // namespace rtcimp
