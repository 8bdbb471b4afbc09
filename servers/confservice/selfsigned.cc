/*
 * Makes a P-256 key and an X.509 certificate signed with that same key through OpenSSL's C API,
 * and gives them out as PEM text or inside a TLS server context. The constructor does all the
 * making or throws, so a finished object holds both pointers until its destructor frees them. The
 * other methods only read them.
 */
#include "confservice/selfsigned.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace zmtserver {

SelfSignedCertificate::SelfSignedCertificate() {
  key_ = EVP_EC_gen("P-256");
  cert_ = X509_new();
  if (!key_ || !cert_) {
    // A destructor does not run for an object whose constructor throws, so both are freed by hand
    // here and below. OpenSSL's free functions accept null, so it does not matter which one
    // failed.
    X509_free(cert_);
    EVP_PKEY_free(key_);
    throw std::runtime_error("cannot make a key");
  }
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert_, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
  // Starts an hour back, so a peer whose clock runs slightly behind does not find the certificate
  // not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert_), 86400);
  X509_set_pubkey(cert_, key_);
  X509_NAME* name = X509_get_subject_name(cert_);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert_, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
  // Clients that connect by IP address match it against this extension, which needs the IP: form.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  if (san) {
    X509_add_ext(cert_, san, -1);
    X509_EXTENSION_free(san);
  }
  if (!X509_sign(cert_, key_, EVP_sha256())) {
    X509_free(cert_);
    EVP_PKEY_free(key_);
    throw std::runtime_error("cannot sign the certificate");
  }
}

SelfSignedCertificate::~SelfSignedCertificate() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

std::string SelfSignedCertificate::pem() const {
  std::string out;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio && PEM_write_bio_X509(bio, cert_)) {
    char* data = nullptr;
    // The bytes belong to the BIO, so they are copied out before it is freed.
    const long n = BIO_get_mem_data(bio, &data);
    if (n > 0) out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

SSL_CTX* SelfSignedCertificate::serverContext() const {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("cannot make a TLS context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
  // The context takes its own references to both, so it may outlive this object.
  if (SSL_CTX_use_certificate(ctx, cert_) != 1 || SSL_CTX_use_PrivateKey(ctx, key_) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot use the certificate");
  }
  return ctx;
}

}  // namespace zmtserver
