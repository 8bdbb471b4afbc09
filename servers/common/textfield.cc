/*
 * Writes text as one field of a one-line record and splits such a record back into fields.
 * quoteField and splitFields must know the same escapes, or a written field would not read back.
 */
#include "common/textfield.h"

namespace zmtserver {

namespace {

// Bytes from 0x80 up count as bare, so UTF-8 text needs no quotes for its own sake.
bool bare(unsigned char c) { return c > 0x20 && c != 0x7F && c != '"' && c != '\\'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string quoteField(const std::string& text) {
  // Empty text is quoted, since a bare empty field would vanish between the blanks.
  bool plain = !text.empty();
  for (unsigned char c : text) plain = plain && bare(c);
  if (plain) return text;
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes take two hex digits: 0x7F becomes \x7f. Blanks and UTF-8 bytes are
        // copied as they are.
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// On false, *fields keeps the fields read before the bad one.
bool splitFields(const std::string& line, std::vector<std::string>* fields) {
  fields->clear();
  size_t i = 0;
  while (i < line.size()) {
    // Runs of blanks separate fields and make no empty ones.
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string field;
    if (line[i] != '"') {
      while (i < line.size() && line[i] != ' ') field += line[i++];
      fields->push_back(field);
      continue;
    }
    ++i;
    bool closed = false;
    while (i < line.size()) {
      const char c = line[i++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c != '\\') {
        field += c;
        continue;
      }
      // A backslash at the end of the record has nothing to escape.
      if (i >= line.size()) return false;
      const char e = line[i++];
      switch (e) {
        case '\\': field += '\\'; break;
        case '"': field += '"'; break;
        case 'n': field += '\n'; break;
        case 'r': field += '\r'; break;
        case 't': field += '\t'; break;
        case 'x': {
          // Both digits must be there before they are read; \x7f gives 7 * 16 + 15 = 127.
          if (i + 2 > line.size()) return false;
          const int hi = hexValue(line[i]);
          const int lo = hexValue(line[i + 1]);
          if (hi < 0 || lo < 0) return false;
          field += static_cast<char>(hi * 16 + lo);
          i += 2;
          break;
        }
        default:
          return false;
      }
    }
    if (!closed) return false;
    fields->push_back(field);
  }
  return true;
}

}  // namespace zmtserver
