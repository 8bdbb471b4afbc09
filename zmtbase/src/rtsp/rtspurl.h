#pragma once
// RTSP urls: credentials put in, and taken out for log lines.
#include <string>

namespace rtcimp {

// True for "rtsp://" followed by a host (any case of the scheme).
bool IsRtspUrl(const std::string& url);
// The url with user and password (percent-encoded) as its user part; an empty
// user leaves the url as it is.
std::string RtspUrlWithCredentials(const std::string& url, const std::string& user, const std::string& password);
// The url without its user part, for log lines.
std::string RtspUrlForLog(const std::string& url);

}  // namespace rtcimp
