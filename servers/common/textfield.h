#pragma once
// Free text (user ids, names, chat, data) inside one-line records: the bot's
// event lines and the servers' log lines. A field is written bare when it is
// not empty and holds no blank, control character, quote or backslash;
// otherwise it is written in double quotes with \\, \", \n, \r, \t and \xHH
// escapes. So one record is always one line, and its fields never shift,
// whatever a peer puts in its text.
#include <string>
#include <vector>

namespace zmtserver {

std::string quoteField(const std::string& text);

// Splits a record into its fields, undoing quoteField. False when a quoted
// field is not closed or holds an unknown escape.
bool splitFields(const std::string& line, std::vector<std::string>* fields);

}  // namespace zmtserver
