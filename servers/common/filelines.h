#pragma once
// Reading the small text files the deployment's programs are given (the
// ticket secret, key pairs), so that a path that cannot be read is refused
// as unreadable, with its reason, whatever it names: a missing file, one
// without read permission, or a directory (which opens, but reads nothing).
#include <cstddef>
#include <string>
#include <vector>

namespace zmtserver {

// The first maxLines lines of the file at path, each without its '\n'.
// False with *why set ("it is a directory", or the system's reason) when the
// file cannot be opened or read.
bool readFileLines(const std::string& path, size_t maxLines, std::vector<std::string>* lines, std::string* why);

}  // namespace zmtserver
