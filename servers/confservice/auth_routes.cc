// /rtc/auth/valid: checks the digest of a known key pair and hands out the
// "random" and "key" from which both sides derive the access token.
#include "common/roomticket.h"
#include "common/textfield.h"
#include "confservice/confservice.h"

namespace zmtserver {

// The constructor calls this before it serves, so the path is known when the first request
// arrives.
void ConfService::installAuthRoutes() {
  route("/rtc/auth/valid", [this](const ConfRequest& r) { return answerAuth(r); });
}

// Adding a known access key again replaces its secret and its role together, under one lock.
void ConfService::addKey(const std::string& accessKey, const std::string& secretKey, Role role) {
  std::lock_guard<std::mutex> g(mutex_);
  keys_[accessKey] = secretKey;
  keyRoles_[accessKey] = role;
}

// Fixes the values handed out by later authentications. An empty argument brings back the
// generated value for that one, as answerAuth tests each separately.
void ConfService::setAuthNonce(const std::string& random, const std::string& key) {
  std::lock_guard<std::mutex> g(mutex_);
  nonce_random_ = random;
  nonce_key_ = key;
}

std::string ConfService::lastToken() const {
  std::lock_guard<std::mutex> g(mutex_);
  return last_token_;
}

bool ConfService::isValidToken(const std::string& token) const {
  std::lock_guard<std::mutex> g(mutex_);
  // A token stops being valid once enough newer ones have pushed it out in answerAuth.
  return tokens_.count(token) > 0;
}

// The client proves it knows the secret by sending the HMAC of its access key. The answer then
// carries random and key, never the token itself, which the client can derive with the same
// secret.
ConfAnswer ConfService::answerAuth(const ConfRequest& request) {
  const std::string accessKey = request.param("access_key");
  const std::string digest = request.param("digest");
  std::string secret;
  std::string random;
  std::string key;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = keys_.find(accessKey);
    if (it == keys_.end()) {
      log("refused authentication key=" + quoteField(accessKey) + " reason=\"unknown access key\"");
      return ConfAnswer::json(ConfAnswer::retBody(401, "unknown access key"));
    }
    // The secret and nonce are copied out so that the HMACs below run without the lock.
    secret = it->second;
    random = nonce_random_.empty() ? randomHex(8) : nonce_random_;
    key = nonce_key_.empty() ? "key" + std::to_string(++nonce_counter_) : nonce_key_;
  }
  if (digest != hmacSha1Base64(secret, accessKey)) {
    log("refused authentication key=" + quoteField(accessKey) + " reason=\"digest mismatch\"");
    return ConfAnswer::json(ConfAnswer::retBody(401, "digest mismatch"));
  }
  const std::string token = hmacSha1Base64(secret, random + ":" + key);
  {
    std::lock_guard<std::mutex> g(mutex_);
    last_token_ = token;
    // With fixed nonces the same pair yields the same token again. Only a new one is queued, so
    // tokenOrder_ holds each token once and dropping its front never removes one still queued
    // further back.
    if (tokens_.emplace(token, accessKey).second) {
      tokenOrder_.push_back(token);
      // Keeps at most kMaxTokens tokens by dropping the oldest, however recently it was checked.
      if (tokenOrder_.size() > kMaxTokens) {
        tokens_.erase(tokenOrder_.front());
        tokenOrder_.pop_front();
      }
    }
  }
  log("authenticated key=" + quoteField(accessKey));
  Json::Value ok;
  ok["ret"] = 0;
  ok["random"] = random;
  ok["key"] = key;
  return ConfAnswer::json(ok);
}

}  // namespace zmtserver
