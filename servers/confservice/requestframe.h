#pragma once
// Where an HTTP/1.1 request ends, read from the bytes received so far, so
// that the service hands a connection to a worker only once its whole
// request is there. Only what framing needs is read: the end of the head,
// Content-Length, Transfer-Encoding and Expect; the rest is the HTTP
// library's to parse.
#include <cstddef>
#include <string>

namespace zmtserver {

struct RequestFrame {
  enum Kind {
    kIncomplete,  // more bytes are needed
    kComplete,    // the request is the first `length` bytes
    kRefused,     // it can never be served: answer `status` and close
  };
  Kind kind = kIncomplete;
  // kComplete: the request is the first `length` bytes. kIncomplete: once
  // the head is in, the length the whole request will have (0 before).
  size_t length = 0;
  // kIncomplete: the head is in and asks to hear "100 Continue" before it
  // sends its body.
  bool wantsContinue = false;
  int status = 0;           // kRefused: 400, 411, 413 or 431
  const char* reason = "";  // kRefused: what is wrong, in words for the log
};

// The frame of the request at the start of bytes. A head (request line and
// header lines, up to the empty line) longer than maxHeadBytes is refused
// with 431, even before its end arrives; a body longer than maxBodyBytes
// with 413; a body without Content-Length (chunked) with 411; a
// Content-Length that is not one whole number with 400.
RequestFrame frameRequest(const std::string& bytes, size_t maxHeadBytes, size_t maxBodyBytes);

}  // namespace zmtserver
