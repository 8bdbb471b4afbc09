#pragma once
// Reading the small text files the deployment's programs are given (the
// ticket secret, key pairs), so that a path that cannot be read is refused
// as unreadable, with its reason, whatever it names: a missing file, one
// without read permission, a directory, or anything else that is not a
// regular file (a device such as /dev/zero, which never ends; a FIFO, which
// would wait for a writer). Reads are bounded: a line longer than the limit
// is refused, never read to its end. A UTF-8 byte-order mark at the start
// of a file (some editors write one) is no part of its first line.
#include <cstddef>
#include <string>
#include <vector>

namespace zmtserver {

// The longest line read from such a file, in bytes (without its '\n').
constexpr size_t kMaxFileLineBytes = 4096;

// Every line of the regular file at path, each without its '\n'. False with
// *why set when the file cannot be opened or read ("it is a directory", "it
// is a FIFO, not a regular file", the system's reason), when a line is longer
// than kMaxFileLineBytes ("line 3 is longer than 4096 bytes") or when the
// file has more than maxLines lines.
bool readFileLines(const std::string& path, size_t maxLines, std::vector<std::string>* lines, std::string* why);

// The first line of the regular file at path, without its '\n' ("" for an
// empty file); what follows it is not read. False with *why set as above
// ("its first line is longer than 4096 bytes").
bool readFirstLine(const std::string& path, std::string* line, std::string* why);

}  // namespace zmtserver
