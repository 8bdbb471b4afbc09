#pragma once
// A held authentication answer at the test's conference service: an init can
// be seen between its request and its answer.
#include <string>

#include <json/json.h>

#include "confservice/confservice.h"

namespace zmttest {

// Queues the service's next answer on path held until releaseHeld: success
// with the nonce "R2"/"K2", whose token (under secretKey) the service accepts.
inline void HoldNextAuthentication(zmtserver::ConfService& service, const std::string& secretKey,
                                   const std::string& path = "/rtc/auth/valid") {
  Json::Value auth = zmtserver::ConfAnswer::retBody(0, "");
  auth["random"] = "R2";
  auth["key"] = "K2";
  zmtserver::ConfAnswer held = zmtserver::ConfAnswer::json(auth);
  held.hold = true;
  service.queueAnswer(path, held);
  service.addToken(zmtserver::ConfService::hmacSha1Base64(secretKey, "R2:K2"));
}

}  // namespace zmttest
