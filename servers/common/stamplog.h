#pragma once
// The deployment's programs log on standard error, one line per event:
// "2024-05-01T12:00:00Z roomserver: <line>", the time in UTC. Lines written
// from several threads at once come out whole, one after another.
#include <string>

namespace zmtserver {

// Writes "<UTC stamp> <program>: <line>" and a line break on stderr, and
// flushes it. Any thread.
void logStamped(const char* program, const std::string& line);

}  // namespace zmtserver
