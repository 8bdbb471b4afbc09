#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <string>

// The client's configuration: "setting.ini" in the settings directory, read
// once, with a few values written back by the setters. Its first use creates
// the engine, hands it the log parameters and the stored video options.
// Nothing is compiled in: a missing key reads as empty text, 0 or off.
// GUI thread only.
class AppConfig {
 public:
  // The process-wide configuration over SettingsDir(), loaded on first use.
  static AppConfig* Instance();
  // $VINDORO_SETTINGS_DIR when set and not empty, else the program's directory.
  static QString SettingsDir();

  // A configuration over "<settingsDir>/setting.ini", not loaded yet.
  explicit AppConfig(QString settingsDir);

  // Reads the file, creates the engine and passes it the log parameters and
  // the video options. A missing or unreadable file reads as empty. True.
  bool Load();

  QString GetSettingsFile() const;
  // The log file of settings that name none: the program's directory, "/",
  // "Vindoro_Log_" and the process id.
  static QString DefaultLogFile();
  // Of "init_site", "accessKey" and "secretKey", those that are empty.
  QStringList MissingServiceSettings() const;

  QString GetInitSite() const { return initSite; }
  QString GetAccessKey() const { return accessKey; }
  QString GetSecretKey() const { return secretKey; }
  QString GetRootUrl() const { return rootUrl; }
  // The join address; an empty one becomes rooturl + "jroom" (in memory).
  QString GetJoinUrl();
  // The invite link of a room: the join address with "roomId=<room id>"
  // added to its query.
  QString GetInviteLink(const QString& roomId);
  // The same over a given join address. The room id is percent-encoded
  // (UTF-8, all but the unreserved characters), so that any id reads back
  // whole; a join address that has a query gets it after "&", one with a
  // fragment keeps the fragment last.
  static QString InviteLinkOf(const QString& joinUrl, const QString& roomId);
  QString GetRoomId() const { return roomId; }
  QString GetUserId() const { return userId; }
  QString GetDefaultMode() const { return defaultMode; }
  bool GetMediaUseDtls() const { return mediaUseDtls; }
  bool GetDataChannelTcp() const { return dataChannelTcp; }
  bool GetAutoOpenAudio() const { return autoOpenAudio; }
  bool GetAutoOpenVideo() const { return autoOpenVideo; }
  bool GetHasLivecast() const { return hasLivecast; }
  int GetVideoRation() const { return videoRation; }
  int GetVideoCodec() const { return videoCodec; }
  int GetPublishOption() const { return publishOption; }
  int GetRenderScalingType() const { return renderScalingType; }
  // UTF-8.
  std::string GetAudioCodec() const { return audioCodec; }
  int GetAudioDelayOffset() const { return audioDelayOffset; }
  bool GetAudioAecDAEcho() const { return audioAec; }
  bool GetAudioNoiseSuppression() const { return audioNoiseSuppression; }
  bool GetAudioAutoGainControl() const { return audioAutoGainControl; }
  bool GetAudioHighpassFilter() const { return audioHighpassFilter; }
  // {"idc_code":..,"ip_tag":..} on one line; never empty.
  QString GetMcuParams() const { return mcuParams; }
  bool IsGdiRender() const { return gdiRender; }
  QString GetOutgoingAddress() const { return outgoingAddress; }
  QString GetOutgoingUser() const { return outgoingUser; }
  // Held in memory only: the device password is never stored.
  QString GetOutgoingPass() const { return outgoingPass; }
  QString GetRtmpSite() const { return rtmpSite; }
  QString GetHlsSite() const { return hlsSite; }

  // "./logo.png" when present, else the built-in logo.
  QString GetLogoPath() const;
  // "./logoinside.png" when it loads, else the built-in one.
  QImage GetLogoInside() const;
  // "./app_icon.ico" when present, else the built-in icon.
  QIcon GetAppIcon() const;

  // Setters: an equal value changes nothing (false); a new one is stored,
  // pushed to the engine and written as their table says (true).
  void SetRoomId(const QString& value);
  bool SetVideoCodec(int value);
  bool SetVideoRation(int value);
  bool SetPublishOption(int value);
  bool SetMediaUseDtls(bool value);
  bool SetDataChannelTcp(bool value);
  bool SetRenderScalingType(int value);
  bool SetAutoOpenAudio(bool value);
  bool SetAutoOpenVideo(bool value);
  bool SetHasLivecast(bool value);
  void SetOutgoingAddress(const QString& value);
  void SetOutgoingUser(const QString& value);
  void SetOutgoingPass(const QString& value);

  // Writes one key ("setting/<name>") to the file at once.
  void WriteValue(const QString& key, const QVariant& value);

 private:
  QString settingsDir;
  QString initSite;
  QString accessKey;
  QString secretKey;
  QString rootUrl;
  QString joinUrl;
  QString roomId;
  QString userId;
  QString defaultMode;
  QString outgoingAddress;
  QString outgoingUser;
  QString outgoingPass;
  QString rtmpSite;
  QString hlsSite;
  QString mcuParams;
  std::string audioCodec;
  bool mediaUseDtls = false;
  bool dataChannelTcp = false;
  bool autoOpenAudio = false;
  bool autoOpenVideo = false;
  bool hasLivecast = false;
  bool gdiRender = false;
  bool audioAec = false;
  bool audioNoiseSuppression = false;
  bool audioAutoGainControl = false;
  bool audioHighpassFilter = false;
  int videoRation = 0;
  int videoCodec = 0;
  int publishOption = 0;
  int renderScalingType = 0;
  int audioDelayOffset = 0;
};
