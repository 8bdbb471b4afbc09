#pragma once
// The cloud live service: create, stop, look up, list and delete the cloud
// live broadcasts of the conference service.
#include <string>
#include <vector>

namespace qorin {
namespace zmt {

class IZMTEngine;

// One cloud live as the service describes it.
struct LiveInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string tags;
  std::string userId;
  int audioType = 1;  // 0 none, 1 user_single, 2 user_all
  int videoType = 1;  // 0 none, 1 main, 2 ass1, 3 ass2
  std::string createTime;
  int duration = 0;
  std::string roomId;
  int status = 0;  // 0 created, 1 living, 2 stopped, 3 removed, 4 exception
  std::string publishurl;
  std::string rtmpurl;
  std::string hlsurl;
};

class IZMTLive {
 public:
  // Listener calls (zmtcallbacks.h); a listener may call the service again,
  // release included.
  class IListener {
   public:
    // Never called.
    virtual void onWorkingRooms(unsigned int callId, int result, unsigned int total, unsigned int begin,
                                const std::vector<std::string>& roomIds) = 0;
    // Never called.
    virtual void onPublishedVideos(unsigned int callId, int result, const std::string& roomId,
                                   const std::vector<std::string>& videos) = 0;
    // Never called.
    virtual void onCreateLive(unsigned int callId, int result, const LiveInfo& info) = 0;
    // Never called.
    virtual void onSelectMedia4Live(unsigned int callId, int result, const std::string& liveId,
                                    const std::string& media) = 0;
    virtual void onCreateUserLive(unsigned int callId, int result, const LiveInfo& info) = 0;
    virtual void onStopLive(unsigned int callId, int result, const std::string& liveId) = 0;
    virtual void onLiveInfo(unsigned int callId, int result, const LiveInfo& info) = 0;
    virtual void onLiveInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                             const std::vector<LiveInfo>& infos) = 0;
    virtual void onDeleteLive(unsigned int callId, int result, const std::string& liveId) = 0;

   protected:
    virtual ~IListener() = default;
  };

  // The service of a working engine, created and bound on the first call;
  // null while the engine is missing or not working (also once its uninit or
  // release was decided, from inside a render call too). Thread-safe: a
  // getter and a release on two threads hand out either the old object
  // before the release or a new one after it, never an object the release
  // took.
  static IZMTLive* getLive(IZMTEngine* engine);
  // Ends the service when it exists. Decided at once, from any thread and
  // from inside any callback: the getter then answers a new object (or
  // null), and the old object's later calls answer 1015 until it is freed;
  // its listener ends as with setListener(nullptr). The old object is then
  // torn down before this returns, and freed once every callback under way
  // then has returned (from inside a listener call: once that call has
  // returned); from inside a render call the
  // teardown is queued behind the engine's calls (zmtcallbacks.h), and the
  // old object stays (answering 1015) until a release, uninit or engine
  // release made outside render calls: keep no pointer to it beyond that.
  // Its requests are cancelled, answers not yet delivered dropped, and one
  // being handled is waited for; nothing reaches the listener afterwards.
  // The engine's uninit and release end the service the same way, at their
  // decision.
  static void release();

  // Not offered: 1004.
  virtual int getWorkingRooms(unsigned int& callId, unsigned int begindex, unsigned int ncount) = 0;
  // Not offered: 1004.
  virtual int getPublishedVideos(unsigned int& callId, const std::string& roomId) = 0;
  // A non-null listener starts the service's threads; null stops them and
  // drops answers not yet delivered. 0. When it returns, and what may be
  // freed then: zmtcallbacks.h.
  virtual int setListener(IListener* listener) = 0;
  // Not offered: 1004.
  virtual int createLive(unsigned int& callId, const LiveInfo& info) = 0;
  // Not offered: 1004.
  virtual int selectMedia4Live(unsigned int& callId, const std::string& liveId, const std::string& media,
                               const std::string& options) = 0;
  // The REST operations answer the result of starting the request; the
  // answer reaches the listener with the call id.
  virtual int createUserLive(unsigned int& callId, const LiveInfo& info) = 0;
  virtual int stopLive(unsigned int& callId, const std::string& liveId) = 0;
  virtual int getLiveInfo(unsigned int& callId, const std::string& liveId) = 0;
  virtual int findLiveInfos(unsigned int& callId, unsigned int begin, unsigned int count,
                            const std::string& filter) = 0;
  virtual int deleteLive(unsigned int& callId, const std::string& liveId) = 0;

 protected:
  virtual ~IZMTLive() = default;
};

}  // namespace zmt
}  // namespace qorin
