#pragma once
// A GET to the conference service on 127.0.0.1 (in process or its program)
// and its JSON answer, for the servers' tests.
#include <httplib.h>
#include <json/json.h>

#include <sstream>
#include <string>

namespace serverstest {

// The answer of GET target at the service on port; null when there was no
// answer or it is no JSON.
inline Json::Value getJson(int port, const std::string& target) {
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get(target.c_str());
  Json::Value v;
  if (!res) return v;
  Json::CharReaderBuilder builder;
  std::string errs;
  std::istringstream in(res->body);
  Json::parseFromStream(builder, in, &v, &errs);
  return v;
}

}  // namespace serverstest
