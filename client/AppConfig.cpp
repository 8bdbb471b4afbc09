/*
 * Reads setting.ini into members that the getters return, and hands the log parameters and stored
 * video options to the engine on the way. Instance() builds the one shared object and runs Load()
 * on it; an object constructed directly holds only defaults until Load() is called. Most setters
 * compare with the member first, so an unchanged value costs neither an engine call nor a file
 * write. What a setter does beyond changing its member differs: some write the file through
 * WriteValue(), some also call the engine, and some do neither.
 */
#include "AppConfig.h"

#include <json/json.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QUrl>
#include <QUuid>

#include "Utf8Text.h"
#include "izmtengine.h"

using qorin::zmt::CameraCapability;
using qorin::zmt::IZMTEngine;

namespace {

const char* const kLogoFile = "./logo.png";
const char* const kLogoInsideFile = "./logoinside.png";
const char* const kAppIconFile = "./app_icon.ico";

// A text value. QSettings reads an unquoted value with commas as a list.
QString ReadText(const QSettings& settings, const char* key) {
  const QVariant value = settings.value(QLatin1String(key));
  // An unquoted a,b arrives as the list "a" and "b"; joining it gives "a,b" again, where
  // toString() on a list would give empty text.
  if (value.type() == QVariant::StringList) {
    return value.toStringList().join(QLatin1Char(','));
  }
  return value.toString();
}

// toInt() yields 0 for a missing key and for text that is not a number, so callers cannot tell
// these from a stored 0.
int ReadInt(const QSettings& settings, const char* key) { return settings.value(QLatin1String(key)).toInt(); }

// Flags are numeric in the file: 1 is on, while the word true converts to 0 and so reads as off.
bool ReadFlag(const QSettings& settings, const char* key) { return ReadInt(settings, key) != 0; }


// One line of JSON with the two tags, properly escaped.
QString McuParamsText(const QString& ipTag, const QString& idcCode) {
  Json::Value params(Json::objectValue);
  params["ip_tag"] = Utf8(ipTag);
  params["idc_code"] = Utf8(idcCode);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return QString::fromStdString(Json::writeString(writer, params));
}

}  // namespace

// The lambda runs once, on the first call, and the object is never deleted, so it stays usable
// during static destruction. Load() must not call Instance(): that would re-enter the
// initialization of this same static.
AppConfig* AppConfig::Instance() {
  static AppConfig* instance = [] {
    auto* config = new AppConfig(SettingsDir());
    config->Load();
    return config;
  }();
  return instance;
}

// Without the environment variable this needs the application object to exist, because Qt cannot
// tell the program's directory before that. The first Instance() call therefore belongs after its
// construction.
QString AppConfig::SettingsDir() {
  const QString dir = qEnvironmentVariable("VINDORO_SETTINGS_DIR");
  return dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
}

AppConfig::AppConfig(QString dir) : settingsDir(std::move(dir)) {}

QString AppConfig::GetSettingsFile() const { return QString("%1/setting.ini").arg(settingsDir); }

// The process id gives clients running side by side separate logs. The slash is added only when
// missing, as a program in the root directory already has one: /opt/app with process 42 gives
// /opt/app/Vindoro_Log_42.
QString AppConfig::DefaultLogFile() {
  QString path = QCoreApplication::applicationDirPath();
  if (!path.endsWith(QLatin1Char('/'))) {
    path += QLatin1Char('/');
  }
  return path + QStringLiteral("Vindoro_Log_") + QString::number(QCoreApplication::applicationPid());
}

bool AppConfig::Load() {
  IZMTEngine* engine = IZMTEngine::Instance();
  QSettings settings(GetSettingsFile(), QSettings::IniFormat);

  accessKey = ReadText(settings, "setting/accessKey");
  secretKey = ReadText(settings, "setting/secretKey");
  const QString logLevel = ReadText(settings, "setting/loglevel");
  QString logFile = ReadText(settings, "setting/logfile");
  if (logFile.isEmpty()) {
    logFile = DefaultLogFile();
  }
  // The log parameters go in before the first setOption() call below.
  IZMTEngine::setLogParams(Utf8(logLevel), Utf8(logFile));

  initSite = ReadText(settings, "setting/init_site");
  rootUrl = ReadText(settings, "setting/rooturl");
  joinUrl = ReadText(settings, "setting/url");
  mediaUseDtls = ReadFlag(settings, "setting/mediausedtls");
  defaultMode = ReadText(settings, "setting/default_mode");
  roomId = ReadText(settings, "setting/roomid");
  userId = ReadText(settings, "setting/userid");
  outgoingAddress = ReadText(settings, "setting/outgoingAddress");
  outgoingUser = ReadText(settings, "setting/outgoingUser");
  // The generated id is not written back, so a file without userid gives a new user on each load.
  // QUuid wraps its text in braces, which are removed to leave the 36 characters of digits and
  // hyphens.
  if (userId.isEmpty()) {
    userId = QUuid::createUuid().toString().remove(QLatin1Char('{')).remove(QLatin1Char('}'));
  }

  const CameraCapability capability(ReadInt(settings, "setting/videoWidth"), ReadInt(settings, "setting/videoHeight"),
                                    ReadInt(settings, "setting/videoFrameRate"));
  // Both dimensions are needed: 1280 by 720 is passed on, 1280 by 0 is not, and the engine then
  // keeps its own default. The frame rate alone does not decide.
  if (capability.width != 0 && capability.height != 0) {
    engine->setOption(qorin::zmt::eo_camera_capability_default, &capability);
  }
  const int subscribeQuality = ReadInt(settings, "setting/subscribeQuality");
  if (subscribeQuality > 0) {
    engine->setOption(qorin::zmt::eo_video_quality_subscribe, &subscribeQuality);
  }
  const int publishedQuality = ReadInt(settings, "setting/publishedQuality");
  if (publishedQuality > 0) {
    engine->setOption(qorin::zmt::eo_video_quality_publish, &publishedQuality);
  }
  videoRation = ReadInt(settings, "setting/videoRation");
  // Unlike the two qualities above, the ratio and the codec priority are passed on even when they
  // are 0 or missing.
  engine->setOption(qorin::zmt::eo_video_ratio, &videoRation);
  videoCodec = ReadInt(settings, "setting/videoCodec");
  engine->setOption(qorin::zmt::eo_video_codec_priority, &videoCodec);

  audioCodec = Utf8(ReadText(settings, "setting/audioCodec"));

  publishOption = ReadInt(settings, "setting/publishOption");
  // Only 2 turns multistream on. For other values nothing is sent here, whereas SetPublishOption()
  // also sends false because it may have to undo an earlier 2.
  if (publishOption == 2) {
    const bool multiStream = true;
    engine->setOption(qorin::zmt::eo_video_publish_multistream, &multiStream);
  }

  renderScalingType = ReadInt(settings, "setting/renderScalingType");
  rtmpSite = ReadText(settings, "setting/rtmp_site");
  hlsSite = ReadText(settings, "setting/hls_site");
  gdiRender = ReadText(settings, "setting/videorender").toLower() == QLatin1String("gdi");

  audioDelayOffset = ReadInt(settings, "setting/audioDelayOffset");
  audioAec = ReadFlag(settings, "setting/audioAecDAEcho");
  audioNoiseSuppression = ReadFlag(settings, "setting/audioNoiseSuppression");
  audioAutoGainControl = ReadFlag(settings, "setting/audioAutoGainControl");
  audioHighpassFilter = ReadFlag(settings, "setting/audioHighpassFilter");

  mcuParams = McuParamsText(ReadText(settings, "setting/mcuParamsipTag"),
                            ReadText(settings, "setting/mcuParamsidcCode"));
  return true;
}

// The names come back without the "setting/" prefix, in the order of the checks.
QStringList AppConfig::MissingServiceSettings() const {
  QStringList missing;
  if (initSite.isEmpty()) missing << QStringLiteral("init_site");
  if (accessKey.isEmpty()) missing << QStringLiteral("accessKey");
  if (secretKey.isEmpty()) missing << QStringLiteral("secretKey");
  return missing;
}

// Not const, since the derived address is kept in joinUrl and reused by later calls. No slash is
// inserted: a root of "base/" gives "base/jroom", so rooturl has to bring its own.
QString AppConfig::GetJoinUrl() {
  if (joinUrl.isEmpty()) {
    joinUrl = rootUrl + QStringLiteral("jroom");
  }
  return joinUrl;
}

// The parameter hides the member of the same name; the link is for the room passed in, not the
// stored one.
QString AppConfig::GetInviteLink(const QString& roomId) { return InviteLinkOf(GetJoinUrl(), roomId); }

QString AppConfig::InviteLinkOf(const QString& joinUrl, const QString& roomId) {
  QString base = joinUrl;
  QString fragment;
  // The fragment is cut off first, because a query appended after "#" would become part of the
  // fragment.
  const int hash = base.indexOf(QLatin1Char('#'));
  if (hash >= 0) {
    fragment = base.mid(hash);
    base.truncate(hash);
  }
  QString separator = QStringLiteral("?");
  if (base.contains(QLatin1Char('?'))) {
    // For room 7, "join" becomes "join?roomId=7", "join?k=1" becomes "join?k=1&roomId=7", and
    // "join?" or "join?k=1&" needs no further separator. "join#top" ends up as
    // "join?roomId=7#top".
    separator = base.endsWith(QLatin1Char('?')) || base.endsWith(QLatin1Char('&')) ? QString() : QStringLiteral("&");
  }
  return base + separator + QStringLiteral("roomId=") + QString::fromLatin1(QUrl::toPercentEncoding(roomId)) +
         fragment;
}

// The file is looked up in the working directory, not in the settings directory; the same holds
// for the two images below.
QString AppConfig::GetLogoPath() const {
  if (QFile::exists(QLatin1String(kLogoFile))) {
    return QLatin1String(kLogoFile);
  }
  return QStringLiteral(":/vindoro/Resources/image/logo.png");
}

QImage AppConfig::GetLogoInside() const {
  QImage image(QString::fromLatin1(kLogoInsideFile));
  // Tests the loaded image rather than the file's presence, so a file that exists but cannot be
  // decoded also falls back to the built-in one.
  if (image.isNull()) {
    image = QImage(QStringLiteral(":/vindoro/Resources/image/logoinside.png"));
  }
  return image;
}

QIcon AppConfig::GetAppIcon() const {
  if (QFile::exists(QLatin1String(kAppIconFile))) {
    return QIcon(QLatin1String(kAppIconFile));
  }
  return QIcon(QStringLiteral(":/vindoro/Resources/image/app_icon.ico"));
}

void AppConfig::SetRoomId(const QString& value) {
  if (value == roomId) return;
  WriteValue(QStringLiteral("setting/roomid"), value);
  roomId = value;
}

// The result tells the caller whether anything changed. The comparison is with the value Load()
// read, which the engine has already been given.
bool AppConfig::SetVideoCodec(int value) {
  if (value == videoCodec) return false;
  videoCodec = value;
  IZMTEngine::Instance()->setOption(qorin::zmt::eo_video_codec_priority, &value);
  WriteValue(QStringLiteral("setting/videoCodec"), value);
  return true;
}

bool AppConfig::SetVideoRation(int value) {
  if (value == videoRation) return false;
  videoRation = value;
  IZMTEngine::Instance()->setOption(qorin::zmt::eo_video_ratio, &value);
  WriteValue(QStringLiteral("setting/videoRation"), value);
  return true;
}

bool AppConfig::SetPublishOption(int value) {
  if (value == publishOption) return false;
  publishOption = value;
  // The engine knows only on or off: going from 2 to 1 switches multistream off, while the file
  // keeps the exact number.
  const bool multiStream = value == 2;
  IZMTEngine::Instance()->setOption(qorin::zmt::eo_video_publish_multistream, &multiStream);
  WriteValue(QStringLiteral("setting/publishOption"), value);
  return true;
}

bool AppConfig::SetMediaUseDtls(bool value) {
  if (value == mediaUseDtls) return false;
  mediaUseDtls = value;
  // Written as a number because QSettings stores a bool as the word true, which ReadFlag() would
  // read back as off.
  WriteValue(QStringLiteral("setting/mediausedtls"), value ? 1 : 0);
  return true;
}

// Goes to the engine but not to the file, and Load() does not read it, so the choice lasts only
// for this run.
bool AppConfig::SetDataChannelTcp(bool value) {
  if (value == dataChannelTcp) return false;
  dataChannelTcp = value;
  IZMTEngine::Instance()->setOption(qorin::zmt::eo_data_channel_tcp, &value);
  return true;
}

bool AppConfig::SetRenderScalingType(int value) {
  if (value == renderScalingType) return false;
  renderScalingType = value;
  WriteValue(QStringLiteral("setting/renderScalingType"), value);
  return true;
}

// This setter and the two after it change memory only, so these switches start off in every run.
bool AppConfig::SetAutoOpenAudio(bool value) {
  if (value == autoOpenAudio) return false;
  autoOpenAudio = value;
  return true;
}

bool AppConfig::SetAutoOpenVideo(bool value) {
  if (value == autoOpenVideo) return false;
  autoOpenVideo = value;
  return true;
}

bool AppConfig::SetHasLivecast(bool value) {
  if (value == hasLivecast) return false;
  hasLivecast = value;
  return true;
}

void AppConfig::SetOutgoingAddress(const QString& value) {
  if (value == outgoingAddress) return;
  WriteValue(QStringLiteral("setting/outgoingAddress"), value);
  outgoingAddress = value;
}

void AppConfig::SetOutgoingUser(const QString& value) {
  if (value == outgoingUser) return;
  WriteValue(QStringLiteral("setting/outgoingUser"), value);
  outgoingUser = value;
}

void AppConfig::SetOutgoingPass(const QString& value) { outgoingPass = value; }

// Changes the file only: a caller that writes a key directly leaves the loaded member as it was.
// The sync() call writes the change out now instead of leaving it to Qt's own timing.
void AppConfig::WriteValue(const QString& key, const QVariant& value) {
  QSettings settings(GetSettingsFile(), QSettings::IniFormat);
  settings.setValue(key, value);
  settings.sync();
}
