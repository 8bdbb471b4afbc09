#pragma once
// Result codes and their English texts.
#include <string>
#include <vector>

namespace rtcimp {

struct ErrorRow {
  int code;
  const char* text;
};

// Every known code in table order.
const std::vector<ErrorRow>& errorTable();
// The text of code, or "" when the table does not know it.
std::string errorText(int code);

}  // namespace rtcimp
