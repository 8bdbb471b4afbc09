// Both cloud services over HTTPS: the conference service's self-signed
// certificate is trusted through the HTTP layer's certificate file, never by
// turning verification off.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "cloudtest.h"

namespace {

using cloudtest::CloudTest;
using cloudtest::ConfService;
using cloudtest::IZMTOutgoing;
using cloudtest::IZMTRecord;
using cloudtest::RecordInfo;

// Adds a second conference service, reached over HTTPS, to the cloud fixture and writes its
// certificate to a temporary PEM file. The test decides when that file becomes trusted. The trust
// setting is static, so it would outlast the test object if TearDown did not reset it.
class HttpsTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    tls.addKey(enginetest::kAccessKey, enginetest::kSecretKey);
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
    // is copied to pemFile after the call.
    char name[] = "/tmp/zmt-cloud-ca-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    pemFile = name;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test hands its path on.
    std::ofstream(pemFile) << tls.certificatePem();
  }
  void TearDown() override {
    CloudTest::TearDown();
    // Reset before the file is removed, so the setting does not go on naming a deleted file.
    rtcbase::RtHttpRequest::setTrustedCertificates("");
    std::remove(pemFile.c_str());
  }
  // The engine's init on the HTTPS service: its onInitResult.
  int initOverHttps() {
    // The count so far is the index of the next result: with one earlier onInitResult, before is 1
    // and calls(...)[1] is the new one.
    const size_t before = listener.count("onInitResult");
    EXPECT_EQ(0, engine->init(&listener, tls.url(), enginetest::kAccessKey, enginetest::kSecretKey));
    if (!zmttest::waitUntil([&] { return listener.count("onInitResult") > before; }, zmttest::kOutlastRequestMs)) {
      ADD_FAILURE() << "no onInitResult";
      return -1;
    }
    return listener.calls("onInitResult")[before].result;
  }

  ConfService tls{ConfService::Options{true}};
  std::string pemFile;
};

TEST_F(HttpsTest, BothServicesWorkOverHttpsWithTheServicesCertificateTrusted) {
  ASSERT_FALSE(tls.certificatePem().empty());
  // Not trusted: the request fails (1014), and the key is never sent.
  EXPECT_EQ(1014, initOverHttps());
  EXPECT_EQ(0u, tls.count("/rtc/auth/valid"));
  // Ends the failed attempt, so the second init starts afresh with the certificate in place.
  engine->uninit();

  rtcbase::RtHttpRequest::setTrustedCertificates(pemFile);
  ASSERT_EQ(0, initOverHttps());
  noteSecret(token());

  record = IZMTRecord::getRecord(engine);
  ASSERT_NE(nullptr, record);
  ASSERT_EQ(0, record->setListener(&recordListener));
  RecordInfo info;
  info.roomId = "room 1";
  info.userId = "u1";
  unsigned int callId = 0;
  ASSERT_EQ(0, record->createUserRecord(callId, info));
  const cloudtest::RecordCall created = recordAnswer();
  EXPECT_EQ(0, created.result);
  EXPECT_EQ("rec-1", created.record.id);
  EXPECT_EQ(token(), tls.requests("/zmt/api/record/createUserRecord").at(0).param("accessToken"));

  outgoing = IZMTOutgoing::getOutgoing(engine);
  ASSERT_NE(nullptr, outgoing);
  ASSERT_EQ(0, outgoing->setListener(&outgoingListener));
  ASSERT_EQ(0, outgoing->createOutgoingUser(callId, "room 1", qorin::zmt::User("dev", "Dev"), "sip:dev", "admin",
                                            cloudtest::kPassword, ""));
  EXPECT_EQ(0, outgoingAnswer().result);
  ASSERT_EQ(1u, tls.outgoingUsers("room 1").size());
  EXPECT_EQ(cloudtest::kPassword, tls.outgoingUsers("room 1")[0].loginPassword);
}

}  // namespace
