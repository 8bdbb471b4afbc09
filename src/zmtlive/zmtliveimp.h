#pragma once
// The cloud live service over the engine's REST binding.
#include <functional>
#include <string>

#include "izmtengine.h"
#include "izmtlive.h"
#include "zmtrecord/restservice.h"

namespace rtcimp {

using qorin::zmt::IZMTEngine;
using qorin::zmt::IZMTLive;
using qorin::zmt::LiveInfo;

class ZMTEngineImp;

// Fills info from one live of an answer; members that are missing read as
// empty texts and 0, ids and texts may come as integers. A member of the wrong
// JSON type fails the reader.
void LiveInfoFromJson(const JsonReader& json, LiveInfo* info);
// Text form for log lines; the addresses show only their scheme and host.
std::string LiveInfoToString(const LiveInfo& info);

class ZMTLiveImp : public IZMTLive, public RestService {
 public:
  ZMTLiveImp();
  ~ZMTLiveImp() override;

  // Binds the service to the engine's REST address (see RestService). 1008
  // for a null engine or an unusable address.
  int initLive(IZMTEngine* engine) { return initService(engine, "rtcimp::ZMTLiveImp::initLive"); }

  int getWorkingRooms(unsigned int& callId, unsigned int begindex, unsigned int ncount) override;
  int getPublishedVideos(unsigned int& callId, const std::string& roomId) override;
  int setListener(IListener* listener) override;
  int createLive(unsigned int& callId, const LiveInfo& info) override;
  int selectMedia4Live(unsigned int& callId, const std::string& liveId, const std::string& media,
                       const std::string& options) override;
  int createUserLive(unsigned int& callId, const LiveInfo& info) override;
  int stopLive(unsigned int& callId, const std::string& liveId) override;
  int getLiveInfo(unsigned int& callId, const std::string& liveId) override;
  int findLiveInfos(unsigned int& callId, unsigned int begin, unsigned int count,
                    const std::string& filter) override;
  int deleteLive(unsigned int& callId, const std::string& liveId) override;

 private:
  using LiveMethod = void (IListener::*)(unsigned int, int, const LiveInfo&);
  using LiveIdMethod = void (IListener::*)(unsigned int, int, const std::string&);

  void endListener(bool mayWait) override;
  int createUserLiveNow(unsigned int& callId, const LiveInfo& info);

  void onCreateUserLive_Response(RtHttpRequest* request);
  void onStopLive_Response(RtHttpRequest* request);
  void onLiveInfo_Response(RtHttpRequest* request);
  void onLiveInfos_Response(RtHttpRequest* request);
  void onDeleteLive_Response(RtHttpRequest* request);
  // An answer carrying one live, reported through method (an empty live
  // when it failed).
  void answerLive(const char* name, RtHttpRequest* request, LiveMethod method);
  // An answer carrying a live id, reported through method (an empty id when
  // it failed).
  void answerLiveId(const char* name, RtHttpRequest* request, LiveIdMethod method);

  ListenerSlot<IListener> m_listener;  // guarded by m_lock
};

}  // namespace rtcimp
