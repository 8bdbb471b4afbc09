#include "AudioPage.h"

#include <QTimer>
#include <list>
#include <utility>
#include <vector>

#include "Window/RoomWindow.h"
#include "Window/UserPage.h"
#include "imusermanager.h"

namespace {
constexpr int kHearIntervalMs = 1000;
// subscribe's answers: not sending yet, and subscribed already.
constexpr int kNotPublished = 1011;
constexpr int kAlreadyDone = 1021;
}  // namespace

CAudioPage::CAudioPage(RoomWindow* owner) : roomWindow(owner) {
  hearTimer = new QTimer(this);
  hearTimer->setInterval(kHearIntervalMs);
  connect(hearTimer, &QTimer::timeout, this, &CAudioPage::Hear);
}

CAudioPage::~CAudioPage() { SetAudio(nullptr); }

void CAudioPage::SetAudio(qorin::zmt::IMAudio* module) {
  if (audio && audio != module) {
    audio->setListener(nullptr);
    if (audioDevice) audioDevice->setListener(nullptr);
    audio = nullptr;
    audioDevice = nullptr;
    monitoring = false;
    unheard.clear();
    heard.clear();
    hearTimer->stop();
  }
  if (!module || module == audio) return;
  audio = module;
  audio->setListener(this);
  audioDevice = audio->getAudioDevice();
  if (audioDevice) audioDevice->setListener(static_cast<qorin::zmt::IAudioDevice::IListener*>(this));
}

bool CAudioPage::OpenMicrophone() {
  if (!audio) return false;
  if (qorin::zmt::IMUserManager* users = audio->getUserManager()) localUserId = users->getSelfUserId();
  return audio->openMicrophone() == 0;
}

bool CAudioPage::CloseMicrophone() { return audio && audio->closeMicrophone() == 0; }

bool CAudioPage::OpenUserMicrophone(const std::string& userId) {
  if (!audio) return false;
  if (audio->isSelfUser(userId)) return OpenMicrophone();
  return audio->remotecmdOpenMicrophone(userId) == 0;
}

bool CAudioPage::CloseUserMicrophone(const std::string& userId) {
  if (!audio) return false;
  if (audio->isSelfUser(userId)) return CloseMicrophone();
  return audio->remotecmdCloseMicrophone(userId) == 0;
}

void CAudioPage::MonitorAudioLevel(bool on) {
  monitoring = on;
  if (!audio) return;
  if (on) {
    audio->monitorAudioLevel();
  } else {
    audio->unmonitorAudioLevel();
  }
}

void CAudioPage::onMicrophoneStatusNotify(qorin::zmt::DeviceStatus status, const std::string& fromId) {
  qDebug("VNX-- onMicrophoneStatusNotify,fromId=%s,status=%d", fromId.c_str(), static_cast<int>(status));
  if (!audio || fromId.empty() || audio->isSelfUser(fromId)) return;
  switch (status) {
    case qorin::zmt::ds_none:
      // Gone: forgotten, so that it is heard again when it comes back.
      unheard.erase(fromId);
      heard.erase(fromId);
      if (unheard.empty()) hearTimer->stop();
      ClearLevel(fromId);
      break;
    case qorin::zmt::ds_ready:
      // Announced, or no longer sending: a subscription ended with its
      // stream. Heard once it sends.
      heard.erase(fromId);
      ClearLevel(fromId);
      Ask(fromId);
      break;
    default:
      // Open or muted. A newcomer's first word of a microphone that was open
      // before it came is this one.
      if (heard.count(fromId) == 0) Ask(fromId);
      break;
  }
}

void CAudioPage::OnConnectionStatus(qorin::zmt::ConnectionStatus status) {
  if (!audio) return;
  if (status == qorin::zmt::cn_connecting || status == qorin::zmt::cn_connectFailed) {
    // The streams went with the connection.
    heard.clear();
    ClearLevel(std::string());
    return;
  }
  if (status != qorin::zmt::cn_connected) return;
  // Back (a rejoin, a room server that came back): the module may tell
  // nothing more of a microphone that was open all along.
  qorin::zmt::IMUserManager* users = audio->getUserManager();
  if (!users) return;
  uint32_t count = 10000;
  std::vector<qorin::zmt::User> participants;
  users->getParticipants(0, count, participants);
  for (const qorin::zmt::User& user : participants) {
    if (user.userId.empty() || audio->isSelfUser(user.userId) || heard.count(user.userId) != 0) continue;
    if (audio->getRemoteMicrophoneStatus(user.userId) != qorin::zmt::ds_none) Ask(user.userId);
  }
}

void CAudioPage::ClearLevel(const std::string& userId) {
  if (CUserPage* users = roomWindow ? roomWindow->GetUserPage() : nullptr) users->ClearAudioLevel(userId);
}

void CAudioPage::Ask(const std::string& userId) {
  unheard.insert(userId);
  Hear();
  if (!unheard.empty() && !hearTimer->isActive()) hearTimer->start();
}

void CAudioPage::Hear() {
  if (!audio) return;
  for (auto it = unheard.begin(); it != unheard.end();) {
    const int rv = audio->subscribe(*it);
    if (rv == kNotPublished) {
      ++it;
      continue;
    }
    // Asked: the answer decides (onSubscribeResult). Any other refusal ends
    // the tries until the microphone's next status.
    if (rv == 0 || rv == kAlreadyDone) {
      heard.insert(*it);
    } else {
      qDebug("VNX-- Hear,userId=%s,result=%d", it->c_str(), rv);
    }
    it = unheard.erase(it);
  }
  if (unheard.empty()) hearTimer->stop();
}

void CAudioPage::onAudioLevelMonitorNotify(const qorin::zmt::AudioInfo& info) {
  CUserPage* users = roomWindow ? roomWindow->GetUserPage() : nullptr;
  if (!users) return;
  // Every report, silent ones too: a level falls to 0 at the next report
  // after its talker stops.
  std::list<std::pair<std::string, int>> levels;
  for (const auto& entry : info.levels) levels.emplace_back(entry.id, static_cast<int>(entry.value));
  // The own level only while the own microphone sends: a report measured
  // before a close (or a mute) may arrive after it, and a closed microphone
  // is silent.
  const bool sending = audio && audio->getMicrophoneStatus() == qorin::zmt::ds_published;
  levels.emplace_back(localUserId, sending ? info.localLevel : 0);
  users->UpdateAudioLevels(levels);
}

void CAudioPage::onOpenMicrophoneResult(int result) {
  if (roomWindow) roomWindow->SetAudioButtonState(result == 0);
}

void CAudioPage::onCloseMicrophoneResult(int result) {
  if (roomWindow) roomWindow->SetAudioButtonState(result != 0);
}

void CAudioPage::onSubscribeResult(int result, const std::string& fromId) {
  qDebug("VNX-- onSubscribeResult,fromId=%s,result=%d", fromId.c_str(), result);
  if (result == 0 || !audio || fromId.empty() || audio->isSelfUser(fromId)) return;
  // Asked again (from the timer, not at once) until it is received or goes.
  heard.erase(fromId);
  ClearLevel(fromId);
  unheard.insert(fromId);
  if (!hearTimer->isActive()) hearTimer->start();
}

void CAudioPage::onUnsubscribeResult(int result, const std::string& fromId) {
  qDebug("VNX-- onUnsubscribeResult,fromId=%s,result=%d", fromId.c_str(), result);
}

void CAudioPage::onMicrophonePlugin(const qorin::zmt::Microphone& microphone) {
  qDebug("VNX-- onMicrophonePlugin,id=%s,name=%s", microphone.id.c_str(), microphone.name.c_str());
}

void CAudioPage::onMicrophonePlugout(const qorin::zmt::Microphone& microphone) {
  qDebug("VNX-- onMicrophonePlugout,id=%s,name=%s", microphone.id.c_str(), microphone.name.c_str());
}

void CAudioPage::onSpeakerPlugin(const qorin::zmt::Speaker& speaker) {
  qDebug("VNX-- onSpeakerPlugin,id=%s,name=%s", speaker.id.c_str(), speaker.name.c_str());
}

void CAudioPage::onSpeakerPlugout(const qorin::zmt::Speaker& speaker) {
  qDebug("VNX-- onSpeakerPlugout,id=%s,name=%s", speaker.id.c_str(), speaker.name.c_str());
}

void CAudioPage::onMicrophoneVolumeChanged(unsigned int volume) {
  qDebug("VNX-- onMicrophoneVolumeChanged,volume=%d", static_cast<int>(volume));
}

void CAudioPage::onSpeakerVolumeChanged(unsigned int volume) {
  qDebug("VNX-- onSpeakerVolumeChanged,volume=%d", static_cast<int>(volume));
}

void CAudioPage::onAudioParam(int, int) {}

void CAudioPage::onAudioData(int64_t, const void*, unsigned int) {}
