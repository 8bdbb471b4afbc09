// The configuration read from setting.ini, as the engine sees it through
// getOption, and what the setters write and push.
#include <json/json.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

#include "AppConfig.h"
#include "client_support.h"
#include "izmtengine.h"
#include "logcapture.h"

namespace {

using clienttest::ReadSetting;
using clienttest::WriteSettingsIn;
using qorin::zmt::CameraCapability;
using qorin::zmt::EngineOption;
using qorin::zmt::IZMTEngine;

// Reads an int option straight from the engine. A getOption that fills nothing leaves -100, which
// fails a check for 0 instead of passing it by accident.
int IntOption(EngineOption option) {
  int value = -100;
  IZMTEngine::Instance()->getOption(option, &value);
  return value;
}

// Starts from false, so an option that getOption does not fill also reads as false.
bool BoolOption(EngineOption option) {
  bool value = false;
  IZMTEngine::Instance()->getOption(option, &value);
  return value;
}

// Values the engine holds before a configuration loads, none of which a
// load would produce by chance: what still reads so afterwards was not pushed.
constexpr int kSentinelSubscribe = qorin::zmt::vq_low;
constexpr int kSentinelPublish = qorin::zmt::vq_low;
constexpr int kSentinelRatio = qorin::zmt::vr_cif;
// A load without a file must bring the ratio and the codec to 0, so these two sentinels only serve
// while they differ from 0.
constexpr int kSentinelCodec = qorin::zmt::vp9;

// The engine is one instance for the whole process, so options pushed by an earlier test or loop
// pass are still in it. Overwriting them gives each load a known start. A bool has no spare value
// to act as a sentinel, so the caller picks the multistream state that makes a push, or its
// absence, visible.
void SetSentinels(bool multiStream) {
  IZMTEngine* engine = IZMTEngine::Instance();
  const int subscribe = kSentinelSubscribe;
  const int publish = kSentinelPublish;
  const int ratio = kSentinelRatio;
  const int codec = kSentinelCodec;
  engine->setOption(qorin::zmt::eo_video_quality_subscribe, &subscribe);
  engine->setOption(qorin::zmt::eo_video_quality_publish, &publish);
  engine->setOption(qorin::zmt::eo_video_ratio, &ratio);
  engine->setOption(qorin::zmt::eo_video_codec_priority, &codec);
  engine->setOption(qorin::zmt::eo_video_publish_multistream, &multiStream);
}

// Each test gets its own directory, and the configurations loaded within one test share it. A
// second Load therefore sees the file that the first one left.
class Config : public ::testing::Test {
 protected:
  // A configuration over a fresh directory holding these values (none: no file).
  std::unique_ptr<AppConfig> Load(const QMap<QString, QString>* values, bool multiStream = false) {
    // With null nothing is written, but nothing is removed either: a file from an earlier Load in
    // the same test stays and is read again.
    if (values) WriteSettingsIn(dir.path(), *values);
    // This has to come before Load, which pushes options itself. Set afterwards, the sentinels
    // would cover what the test wants to see.
    SetSentinels(multiStream);
    auto config = std::make_unique<AppConfig>(dir.path());
    config->Load();
    return config;
  }

  // As a fixture member it outlives the configurations held by the test bodies, and its destructor
  // removes the directory with the setting.ini in it.
  QTemporaryDir dir;
};

TEST_F(Config, WithoutAFileNothingIsBuiltIn) {
  // The capture must exist before Load, because the line with "filename=" that is checked below is
  // logged while the configuration loads.
  zmttest::LogCapture log;
  std::unique_ptr<AppConfig> config = Load(nullptr);
  EXPECT_TRUE(config->GetInitSite().isEmpty());
  EXPECT_TRUE(config->GetAccessKey().isEmpty());
  EXPECT_TRUE(config->GetSecretKey().isEmpty());
  EXPECT_EQ(config->MissingServiceSettings(), QStringList({"init_site", "accessKey", "secretKey"}));
  // A UUID as text has 32 hex digits and 4 hyphens, 36 characters; with the braces Qt adds by
  // default it would be 38. An id is thus made up even when none is stored.
  EXPECT_EQ(config->GetUserId().size(), 36);
  EXPECT_FALSE(config->GetUserId().contains('{'));
  EXPECT_EQ(config->GetRenderScalingType(), 0);
  EXPECT_FALSE(config->GetAudioAecDAEcho() || config->GetAudioNoiseSuppression() ||
               config->GetAudioAutoGainControl() || config->GetAudioHighpassFilter());
  EXPECT_FALSE(config->IsGdiRender());
  // 3 and 6 are pushed always; 2, 4 and 5 only from values that ask for them.
  EXPECT_EQ(IntOption(qorin::zmt::eo_video_ratio), 0);
  // The sentinel was vp9, so reading 0 here shows that the absent key was pushed as 0 and not
  // skipped.
  EXPECT_EQ(IntOption(qorin::zmt::eo_video_codec_priority), 0);
  // Still the sentinel: without a stored quality or camera size, nothing reaches this option.
  EXPECT_EQ(IntOption(qorin::zmt::eo_video_quality_publish), kSentinelPublish);
  EXPECT_EQ(IntOption(qorin::zmt::eo_video_quality_subscribe), kSentinelSubscribe);
  EXPECT_FALSE(BoolOption(qorin::zmt::eo_video_publish_multistream));
  // The default log file: the program's directory, "/", "Vindoro_Log_" and the pid.
  const QString logFile = QCoreApplication::applicationDirPath() + "/Vindoro_Log_" +
                          QString::number(QCoreApplication::applicationPid());
  EXPECT_TRUE(log.contains("filename=" + logFile.toStdString())) << logFile.toStdString();
  EXPECT_EQ(IZMTEngine::Instance()->getTempDir(), (QCoreApplication::applicationDirPath() + "/").toStdString());
  // The default log file lies beside the program, outside the temporary directory, so the
  // fixture's cleanup does not reach it.
  QFile::remove(logFile);
}

TEST_F(Config, EngineOptionsFollowTheFile) {
  struct Case {
    const char* what;
    QMap<QString, QString> values;
    // Compared with multiStream below, this tells a push from no push. Publish option 1 starts at
    // true and must stay true, so it does not push false; option 2 starts at false and must end at
    // true.
    bool multiStreamBefore;
    int publishQuality;  // option 2 afterwards (option 1 sets it from its capability)
    int subscribeQuality;
    bool multiStream;
  };
  // A capability needs both sides: 1280 alone leaves the publish quality at its sentinel, while
  // 1280 by 720 brings it to vq_high. In the last row "wide" reads as 0, so the valid height 720
  // changes nothing, and "x" reads as a subscribe quality of 0, which is not pushed, just like -1.
  const Case cases[] = {
      {"width without height", {{"videoWidth", "1280"}}, false, kSentinelPublish, kSentinelSubscribe, false},
      {"width and height",
       {{"videoWidth", "1280"}, {"videoHeight", "720"}, {"videoFrameRate", "30"}},
       false,
       qorin::zmt::vq_high,
       kSentinelSubscribe,
       false},
      {"published quality", {{"publishedQuality", "2"}}, false, 2, kSentinelSubscribe, false},
      {"subscribe quality -1", {{"subscribeQuality", "-1"}}, false, kSentinelPublish, kSentinelSubscribe, false},
      {"subscribe quality 4", {{"subscribeQuality", "4"}}, false, kSentinelPublish, 4, false},
      {"publish option 1 pushes nothing", {{"publishOption", "1"}}, true, kSentinelPublish, kSentinelSubscribe, true},
      {"publish option 2 turns 5 on", {{"publishOption", "2"}}, false, kSentinelPublish, kSentinelSubscribe, true},
      {"malformed numbers read as 0", {{"videoWidth", "wide"}, {"videoHeight", "720"}, {"subscribeQuality", "x"}},
       false, kSentinelPublish, kSentinelSubscribe, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows write to the same directory and rely on no key surviving from the row before. A
    // leftover publishedQuality of 2, for example, would break the next row, which expects the
    // publish sentinel.
    std::unique_ptr<AppConfig> config = Load(&c.values, c.multiStreamBefore);
    EXPECT_EQ(IntOption(qorin::zmt::eo_video_quality_publish), c.publishQuality);
    EXPECT_EQ(IntOption(qorin::zmt::eo_video_quality_subscribe), c.subscribeQuality);
    EXPECT_EQ(BoolOption(qorin::zmt::eo_video_publish_multistream), c.multiStream);
  }
}

// The stored numbers are the engine's own enum values and pass through without a mapping: ratio 1
// arrives as vr_16_9 and codec 3 as h265. A renumbered enum would change the meaning of existing
// files.
TEST_F(Config, RatioAndCodecArePushedAsStored) {
  const QMap<QString, QString> values = {{"videoRation", "1"}, {"videoCodec", "3"}, {"videoWidth", "1280"},
                                         {"videoHeight", "720"}};
  std::unique_ptr<AppConfig> config = Load(&values);
  EXPECT_EQ(config->GetVideoRation(), 1);
  EXPECT_EQ(config->GetVideoCodec(), 3);
  EXPECT_EQ(IntOption(qorin::zmt::eo_video_ratio), qorin::zmt::vr_16_9);
  EXPECT_EQ(IntOption(qorin::zmt::eo_video_codec_priority), qorin::zmt::h265);
  // The option decides what the pointer must refer to: a whole CameraCapability here, an int or a
  // bool for the others.
  CameraCapability capability;
  IZMTEngine::Instance()->getOption(qorin::zmt::eo_camera_capability_default, &capability);
  EXPECT_EQ(capability.width, 1280);
  EXPECT_EQ(capability.height, 720);
}

TEST_F(Config, TextsFlagsAndRenderKind) {
  struct Case {
    QString videorender;
    bool gdi;
  };
  // The comparison ignores case but is otherwise exact: "GdI" counts, while a longer word, a
  // leading space or an empty text does not.
  for (const Case& c : {Case{"GDI", true}, Case{"gdi", true}, Case{"GdI", true}, Case{"gdi2", false},
                        Case{" gdi", false}, Case{"d3d", false}, Case{"", false}}) {
    SCOPED_TRACE(c.videorender.toStdString());
    const QMap<QString, QString> values = {{"videorender", c.videorender}};
    EXPECT_EQ(Load(&values)->IsGdiRender(), c.gdi);
  }

  const QMap<QString, QString> values = {
      {"init_site", "127.0.0.1:8080"}, {"accessKey", "AK"}, {"rooturl", "http://help.example/"},
      {"mediausedtls", "7"}, {"default_mode", "mcu"}, {"roomid", "r1"}, {"userid", "user-1"},
      {"audioCodec", "OPUS"}, {"renderScalingType", "3"}, {"audioDelayOffset", "-40"}, {"audioAecDAEcho", "1"},
      {"audioHighpassFilter", "2"}, {"logfile", dir.path() + "/my.log"}, {"loglevel", "verbose"}};
  zmttest::LogCapture log;
  std::unique_ptr<AppConfig> config = Load(&values);
  // The map above leaves out secretKey alone of the three required settings, so the list names
  // just that one.
  EXPECT_EQ(config->MissingServiceSettings(), QStringList({"secretKey"}));
  // The stored text is "7": a flag is on for a number other than 1 too, as the high-pass filter
  // stored as "2" shows again below.
  EXPECT_TRUE(config->GetMediaUseDtls());
  EXPECT_EQ(config->GetDefaultMode(), "mcu");
  EXPECT_EQ(config->GetRoomId(), "r1");
  EXPECT_EQ(config->GetUserId(), "user-1");
  EXPECT_EQ(config->GetAudioCodec(), "OPUS");
  EXPECT_EQ(config->GetRenderScalingType(), 3);
  EXPECT_EQ(config->GetAudioDelayOffset(), -40);
  EXPECT_TRUE(config->GetAudioAecDAEcho());
  EXPECT_FALSE(config->GetAudioNoiseSuppression());
  EXPECT_TRUE(config->GetAudioHighpassFilter());
  // An empty join address is rooturl + "jroom", in memory only.
  EXPECT_EQ(config->GetJoinUrl(), "http://help.example/jroom");
  // Starts as true so that ReadSetting has to clear it; a flag left alone would fail the check.
  // The join address is worked out at load, and the file must not gain a url key from that.
  bool stored = true;
  ReadSetting(dir.path(), "url", &stored);
  EXPECT_FALSE(stored);
  // A stored log file is passed verbatim, with the level text.
  EXPECT_TRUE(log.contains("params=verbose,filename=" + (dir.path() + "/my.log").toStdString()));
  // The temporary directory follows the log file: "my.log" in the test's directory gives that
  // directory with a closing slash, just as the default log file gave the program's directory.
  EXPECT_EQ(IZMTEngine::Instance()->getTempDir(), (dir.path() + "/").toStdString());
}

TEST_F(Config, McuParametersAreOneLineOfJson) {
  struct Case {
    QString ipTag;
    QString idcCode;
  };
  // The quote and the backslash must be escaped to survive parsing, and the Chinese tag must come
  // back as the same UTF-8 bytes. The first pair checks that empty values are accepted.
  for (const Case& c : {Case{"", ""}, Case{"tag1", "idc-9"}, Case{"a\"quote", "back\\slash"}, Case{"标签", "x"}}) {
    SCOPED_TRACE(c.ipTag.toStdString());
    const QMap<QString, QString> values = {{"mcuParamsipTag", c.ipTag}, {"mcuParamsidcCode", c.idcCode}};
    const QString text = Load(&values)->GetMcuParams();
    EXPECT_FALSE(text.contains('\n'));
    // Spaces are tolerated only when the tag itself has one. None of these tags does, so the text
    // must be without padding between its JSON tokens.
    EXPECT_FALSE(text.contains(' ') && !c.ipTag.contains(' '));
    Json::Value parsed;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::string utf8 = text.toUtf8().toStdString();
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Stops the test when parsing fails, since the members checked below would mean nothing then.
    ASSERT_TRUE(reader->parse(utf8.data(), utf8.data() + utf8.size(), &parsed, &errors)) << utf8;
    // Both members are present even when their values are empty; neither is dropped.
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed["ip_tag"].asString(), c.ipTag.toUtf8().toStdString());
    EXPECT_EQ(parsed["idc_code"].asString(), c.idcCode.toUtf8().toStdString());
  }
}

TEST_F(Config, UserIdAndDevicePasswordAreNeverWritten) {
  const QMap<QString, QString> values = {{"outgoingPass", "stored-secret"}, {"outgoingUser", "admin"}};
  std::unique_ptr<AppConfig> first = Load(&values);
  // The file from the first load is still there, so both configurations read the same settings,
  // without a userid. The ids can then differ only because each load makes its own.
  std::unique_ptr<AppConfig> second = Load(nullptr);
  // Two starts without a stored id join as two users.
  EXPECT_NE(first->GetUserId(), second->GetUserId());
  // The password in the file is ignored on loading, while the user name beside it is read. Only a
  // password set during the run is returned.
  EXPECT_TRUE(first->GetOutgoingPass().isEmpty());
  EXPECT_EQ(first->GetOutgoingUser(), "admin");
  first->SetOutgoingPass("typed-secret");
  // This setter does write. Finding its address in the file below shows that writing worked, so
  // the missing password is not just the result of a file nobody touched.
  first->SetOutgoingAddress("10.0.0.9");
  EXPECT_EQ(first->GetOutgoingPass(), "typed-secret");
  // Reads the raw bytes and not single keys, so the password or the generated id would be noticed
  // under whatever key it was stored.
  QFile file(dir.path() + "/setting.ini");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_FALSE(text.contains("typed-secret"));
  EXPECT_FALSE(text.contains("userid"));
  EXPECT_FALSE(text.contains(first->GetUserId().toUtf8()));
  EXPECT_TRUE(text.contains("10.0.0.9"));
}

TEST_F(Config, SettersWriteAndPushOnlyNewValues) {
  struct Case {
    const char* key;  // "" when the value is not written
    EngineOption option;  // -1 when nothing is pushed
    // Returns whether the value changed. With change false it passes the value already held after
    // a load without that key, 0 or false.
    std::function<bool(AppConfig&, bool change)> set;  // the stored value, or a new one
    QString written;  // the file's text after the change
    std::function<bool()> pushed;  // the engine holds the new value
  };
  // For settings the engine is not told about: the push check passes without looking at an option.
  const auto noPush = [] { return true; };
  const Case cases[] = {
      {"videoCodec", qorin::zmt::eo_video_codec_priority,
       [](AppConfig& c, bool change) { return c.SetVideoCodec(change ? 1 : 0); }, "1",
       [] { return IntOption(qorin::zmt::eo_video_codec_priority) == 1; }},
      {"videoRation", qorin::zmt::eo_video_ratio,
       [](AppConfig& c, bool change) { return c.SetVideoRation(change ? 1 : 0); }, "1",
       [] { return IntOption(qorin::zmt::eo_video_ratio) == 1; }},
      {"publishOption", qorin::zmt::eo_video_publish_multistream,
       [](AppConfig& c, bool change) { return c.SetPublishOption(change ? 2 : 0); }, "2",
       [] { return BoolOption(qorin::zmt::eo_video_publish_multistream); }},
      {"mediausedtls", static_cast<EngineOption>(-1),
       [](AppConfig& c, bool change) { return c.SetMediaUseDtls(change); }, "1", noPush},
      {"renderScalingType", static_cast<EngineOption>(-1),
       [](AppConfig& c, bool change) { return c.SetRenderScalingType(change ? 2 : 0); }, "2", noPush},
      {"", qorin::zmt::eo_data_channel_tcp,
       [](AppConfig& c, bool change) { return c.SetDataChannelTcp(change); }, "",
       [] { return BoolOption(qorin::zmt::eo_data_channel_tcp); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const QMap<QString, QString> values = {{"roomid", "r1"}};
    std::unique_ptr<AppConfig> config = Load(&values);
    const bool dataChannelOff = false;
    // SetSentinels does not cover this option, and the engine keeps it between tests. It must
    // start as false for the checks before and after the change to tell anything.
    IZMTEngine::Instance()->setOption(qorin::zmt::eo_data_channel_tcp, &dataChannelOff);
    // The file changed behind the configuration's back: an equal value must not touch it.
    if (*c.key) config->WriteValue(QString("setting/") + c.key, "untouched");
    const int codecBefore = IntOption(qorin::zmt::eo_video_codec_priority);
    const int ratioBefore = IntOption(qorin::zmt::eo_video_ratio);
    // An equal value is turned down: the setter returns false and the marker text in the file
    // survives.
    EXPECT_FALSE(c.set(*config, false));
    if (*c.key) {
      EXPECT_EQ(ReadSetting(dir.path(), c.key), "untouched");
    }
    EXPECT_EQ(IntOption(qorin::zmt::eo_video_codec_priority), codecBefore);
    EXPECT_EQ(IntOption(qorin::zmt::eo_video_ratio), ratioBefore);
    EXPECT_FALSE(BoolOption(qorin::zmt::eo_data_channel_tcp));

    EXPECT_TRUE(c.set(*config, true));
    if (*c.key) {
      EXPECT_EQ(ReadSetting(dir.path(), c.key), c.written);
    }
    EXPECT_TRUE(c.pushed());
    // A second configuration reads what was written.
    if (*c.key) {
      AppConfig reread(dir.path());
      reread.Load();
      // The new value was loaded from the file, so setting it once more is no change and returns
      // false. That shows the written text reads back as the same value.
      EXPECT_TRUE(!c.set(reread, true));
    }
  }
}

TEST_F(Config, RoomIdIsWrittenWhenItChanges) {
  const QMap<QString, QString> values = {{"roomid", "r1"}};
  std::unique_ptr<AppConfig> config = Load(&values);
  // This changes the file but not the id held in memory. Setting "r1" again is compared with
  // memory, so the marker stays; a comparison with the file would overwrite it.
  config->WriteValue("setting/roomid", "untouched");
  config->SetRoomId("r1");
  EXPECT_EQ(ReadSetting(dir.path(), "roomid"), "untouched");
  config->SetRoomId("r2");
  EXPECT_EQ(ReadSetting(dir.path(), "roomid"), "r2");
  EXPECT_EQ(config->GetRoomId(), "r2");
}

}  // namespace

namespace {

// The icon and the two logos: a file of the working directory when present,
// else the built-in picture.
TEST(Branding, FilesOfTheWorkingDirectoryComeFirst) {
  QTemporaryDir dir;
  AppConfig config(dir.path());
  // The working directory belongs to the whole process, so it is put back at the end, before the
  // temporary directory is removed.
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  EXPECT_EQ(config.GetLogoPath(), ":/vindoro/Resources/image/logo.png");
  EXPECT_EQ(config.GetLogoInside().size(), QSize(44, 22));
  EXPECT_TRUE(config.GetAppIcon().availableSizes().contains(QSize(64, 64)));

  // The sizes tell the sources apart: 10 by 5 and 16 by 16 come from the files, 44 by 22 and 64 by
  // 64 from the built-in pictures.
  QImage logo(10, 5, QImage::Format_ARGB32);
  logo.fill(Qt::red);
  ASSERT_TRUE(logo.save("logo.png"));
  ASSERT_TRUE(logo.save("logoinside.png"));
  QImage icon(16, 16, QImage::Format_ARGB32);
  icon.fill(Qt::blue);
  ASSERT_TRUE(icon.save("app_icon.ico", "ICO"));
  EXPECT_EQ(config.GetLogoPath(), "./logo.png");
  EXPECT_EQ(config.GetLogoInside().size(), QSize(10, 5));
  // Exactly one size: the file replaces the built-in icon and is not merged with its sizes.
  EXPECT_EQ(config.GetAppIcon().availableSizes(), QList<QSize>({QSize(16, 16)}));

  // A logo that does not load falls back to the built-in one.
  QFile broken("logoinside.png");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
  broken.write("not a picture");
  // Closing flushes the text to disk before the logo is read again.
  broken.close();
  // The same object returned 10 by 5 a moment ago, so the file is looked at on each call and the
  // earlier picture is not kept.
  EXPECT_EQ(config.GetLogoInside().size(), QSize(44, 22));
  QDir::setCurrent(previous);
}

}  // namespace
