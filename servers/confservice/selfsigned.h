#pragma once
// A self-signed certificate for 127.0.0.1 with its key, made fresh: what the
// conference service serves HTTPS with, and what clients are given to trust
// (its PEM).
#include <openssl/ssl.h>

#include <string>

namespace zmtserver {

class SelfSignedCertificate {
 public:
  // A P-256 key and a certificate for IP 127.0.0.1 valid for a day. Throws
  // std::runtime_error when OpenSSL cannot make or sign them.
  SelfSignedCertificate();
  ~SelfSignedCertificate();
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  X509* certificate() const { return cert_; }
  EVP_PKEY* key() const { return key_; }
  // The certificate in PEM.
  std::string pem() const;
  // A server context (TLS 1.2 and later, no compression) holding the
  // certificate and its key; the caller frees it. Throws std::runtime_error.
  SSL_CTX* serverContext() const;

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
};

}  // namespace zmtserver
