/*
 * Builds the texts that name the library, its platform and its build time; the chosen row of the
 * platform table feeds the name and the number.
 */
#include "zmtengine/zmtversion.h"

#include <cstdio>

namespace rtcimp {

namespace {

struct PlatformRow {
  const char* name;
  int number;
};

const PlatformRow kPlatforms[] = {{"win", 2}, {"linux", 0}, {"android", 2}, {"osx", 0}, {"ios", 2}};
// This build runs on Linux.
const int kPlatformIndex = 1;

}  // namespace

const std::string& GetVersionBase() {
  // Allocated once and never deleted, so the returned reference stays valid during static
  // destruction too.
  static const std::string* version = new std::string("v2.4.5");
  return *version;
}

const char* PlatformName() { return kPlatforms[kPlatformIndex].name; }
int PlatformNumber() { return kPlatforms[kPlatformIndex].number; }

std::string BuildText() {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%s %s", __DATE__, __TIME__);
  return buf;
}

std::string GetClientVersion() {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%s_%s.%d", PlatformName(), GetVersionBase().c_str(), PlatformNumber());
  return buf;
}

}  // namespace rtcimp
