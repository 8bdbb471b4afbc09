#include "AudioPage.h"

#include "imaudio.h"

CAudioPage::CAudioPage(RoomWindow* owner) : roomWindow(owner) {}

CAudioPage::~CAudioPage() = default;

void CAudioPage::SetAudio(qorin::zmt::IMAudio* module) { audio = module; }

bool CAudioPage::OpenMicrophone() { return false; }

bool CAudioPage::CloseMicrophone() { return false; }

bool CAudioPage::OpenUserMicrophone(const std::string&) { return false; }

bool CAudioPage::CloseUserMicrophone(const std::string&) { return false; }

void CAudioPage::MonitorAudioLevel(bool on) { monitoring = on; }

qorin::zmt::IAudioDevice* CAudioPage::GetAudioDevice() { return audio ? audio->getAudioDevice() : nullptr; }
