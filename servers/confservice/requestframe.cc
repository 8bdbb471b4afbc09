/*
 * Frames one HTTP request from the bytes gathered so far, keeping no state between calls: the
 * caller passes the whole buffer again after each read. The head is measured first, then its
 * header lines are scanned for the body's size, and the two lengths are summed. A refusal ends the
 * scan at once.
 */
#include "confservice/requestframe.h"

#include <strings.h>

#include <cstdint>

#include "common/cliflags.h"

namespace zmtserver {

namespace {

// Keeps the pointer, not a copy, so reason must outlive the frame; callers here pass literals.
RequestFrame refused(int status, const char* reason) {
  RequestFrame f;
  f.kind = RequestFrame::kRefused;
  f.status = status;
  f.reason = reason;
  return f;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  // All blanks or empty: substr would throw on npos.
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

RequestFrame frameRequest(const std::string& bytes, size_t maxHeadBytes, size_t maxBodyBytes) {
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) {
    // A head of maxHeadBytes would have ended by now.
    if (bytes.size() >= maxHeadBytes) return refused(431, "a request head over the limit");
    return RequestFrame();
  }
  const size_t headLength = end + 4;
  if (headLength > maxHeadBytes) return refused(431, "a request head over the limit");
  int64_t contentLength = -1;
  bool expectContinue = false;
  // The header lines, after the request line.
  size_t at = bytes.find("\r\n");
  // The last header line's CRLF is at end, which stops the loop; "GET / HTTP/1.1" without headers
  // gives at == end == 14 and skips it.
  while (at < end) {
    const size_t start = at + 2;
    const size_t stop = bytes.find("\r\n", start);
    const std::string line = bytes.substr(start, stop - start);
    at = stop;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = trimmed(line.substr(0, colon));
    const std::string value = trimmed(line.substr(colon + 1));
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
      const int64_t n = parseDigits(value);
      // A repeated length passes only if equal: 5 and 5, not 5 and 6.
      if (n < 0 || (contentLength >= 0 && n != contentLength)) return refused(400, "a bad Content-Length");
      contentLength = n;
    } else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
      return refused(411, "a body without Content-Length");
    } else if (strcasecmp(name.c_str(), "Expect") == 0) {
      expectContinue = strcasecmp(value.c_str(), "100-continue") == 0;
    }
  }
  const size_t body = contentLength > 0 ? static_cast<size_t>(contentLength) : 0;
  // Checked before the sum, so a huge length is refused before its body arrives.
  if (body > maxBodyBytes) return refused(413, "a request body over the limit");
  RequestFrame f;
  f.length = headLength + body;
  // A 100-byte head with Content-Length 50 gives 150: 120 bytes received are incomplete, 170
  // complete with 20 left over.
  if (bytes.size() < f.length) {
    f.wantsContinue = expectContinue;
    return f;
  }
  f.kind = RequestFrame::kComplete;
  return f;
}

}  // namespace zmtserver
