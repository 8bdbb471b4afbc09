#pragma once
// The cloud live service over the engine's REST binding.
#include <functional>
#include <string>

#include "izmtengine.h"
#include "izmtlive.h"
#include "zmtcommon/moduleinternal.h"
#include "zmtrecord/restfulclient.h"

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

class ZMTLiveImp : public IZMTLive, public RestFulClient, public ModuleInternal {
 public:
  // The class part of the service's log lines.
  static constexpr const char* kLogScope = "rtcimp::ZMTLiveImp";

  ZMTLiveImp();
  ~ZMTLiveImp() override;

  // Binds the REST client to the engine's REST address, the engine's client
  // as parent. 1008 for a null engine or an unusable address.
  int initLive(IZMTEngine* engine);
  // Cancels the requests, drops queued closures and unbinds the threads. 0.
  int uninitLive();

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
  // The checks every REST operation makes after its argument checks.
  int checkWorking(const char* name);
  // Logs and checks the arguments of an operation on one live (stop, get, delete).
  int checkIdRequest(const char* name, unsigned int callId, const std::string& liveId);

  void onCreateUserLive_Response(RtHttpRequest* request);
  void onStopLive_Response(RtHttpRequest* request);
  void onLiveInfo_Response(RtHttpRequest* request);
  void onLiveInfos_Response(RtHttpRequest* request);
  void onDeleteLive_Response(RtHttpRequest* request);
  using LivePoster = void (ZMTLiveImp::*)(unsigned int, int, const LiveInfo&);
  using LiveIdPoster = void (ZMTLiveImp::*)(unsigned int, int, const std::string&);
  // The common steps of an answer handler, under m_lock: false (the answer
  // dropped) when the engine is not working, there is no engine or no request;
  // else the call id and result, readData run on "data" of a successful answer
  // (a member of the wrong type makes the result 1014), and the request
  // unlisted.
  bool takeAnswer(const char* name, RtHttpRequest* request, const std::function<void(const JsonReader& data)>& readData,
                  unsigned int* callId, int* result);
  // An answer carrying one live, reported through post.
  void answerLive(const char* name, RtHttpRequest* request, LivePoster post);
  // An answer carrying a live id, reported through post.
  void answerLiveId(const char* name, RtHttpRequest* request, LiveIdPoster post);

  void CallBack_onCreateUserLive(unsigned int callId, int result, const LiveInfo& info);
  void CallBack_onStopLive(unsigned int callId, int result, const std::string& liveId);
  void CallBack_onLiveInfo(unsigned int callId, int result, const LiveInfo& info);
  void CallBack_onLiveInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                            const std::vector<LiveInfo>& infos);
  void CallBack_onDeleteLive(unsigned int callId, int result, const std::string& liveId);

  IListener* m_listener;
  ZMTEngineImp* m_zmtengine;
};

}  // namespace rtcimp
