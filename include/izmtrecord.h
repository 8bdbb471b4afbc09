#pragma once
// The cloud recording service: record a user of a room on the conference
// service, stop a recording, look one up, page through recordings and delete
// one.
//
// Every operation returns at once: 1008 for a bad argument, 1015 while the
// engine is not working (or the service could not bind to it), 1004 for an
// operation not offered, else the result of starting the request. The answer
// then reaches the listener on the service's signal thread (the library's
// main thread), carrying the call id: the server's "result", or 1014 when the
// request failed or its answer could not be read.
//
// Call ids: callId is in/out; 0 asks for a fresh id, written back before the
// call returns; any other value is kept.
//
// Threads: the REST operations may be called from any thread. Once a
// listener has been set they run synchronously on the engine's work thread;
// before that they run on the caller's thread and their answers are not
// reported.
#include <string>
#include <vector>

#include "zmttypes.h"

namespace qorin {
namespace zmt {

class IZMTEngine;

class IZMTRecord {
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
    virtual void onCreateRecord(unsigned int callId, int result, const RecordInfo& record) = 0;
    // Never called.
    virtual void onSelectMedia4Record(unsigned int callId, int result, const std::string& recordId,
                                      const std::string& media) = 0;
    // The server's record on success; otherwise the record as it was sent,
    // with the file type the service computed.
    virtual void onCreateUserRecord(unsigned int callId, int result, const RecordInfo& record) = 0;
    // The id of the stopped recording as the server gives it (empty when it
    // gives none); the asked id when result is not 0.
    virtual void onStopRecord(unsigned int callId, int result, const std::string& recordId) = 0;
    // The server's record; its id is the asked one when the server gives none.
    virtual void onRecordInfo(unsigned int callId, int result, const RecordInfo& record) = 0;
    // One page of recordings in the server's order; 0, 0 and an empty list
    // when result is not 0.
    virtual void onRecordInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                               const std::vector<RecordInfo>& records) = 0;
    // As onStopRecord, for a deleted recording.
    virtual void onDeleteRecord(unsigned int callId, int result, const std::string& recordId) = 0;

   protected:
    virtual ~IListener() = default;
  };

  // The service of a working engine, created and bound on the first call;
  // null while the engine is missing or not working (also once its uninit or
  // release was decided, from inside a render call too). Thread-safe: a
  // getter and a release on two threads hand out either the old object
  // before the release or a new one after it, never an object the release
  // took. A service whose binding failed is kept and answers every
  // REST operation with 1015.
  static IZMTRecord* getRecord(IZMTEngine* engine);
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
  // A non-null listener starts the service's threads; null stops reporting
  // and drops answers not yet delivered. 0. When it returns, and what may be
  // freed then: zmtcallbacks.h.
  virtual int setListener(IListener* listener) = 0;
  // Not offered: 1004.
  virtual int createRecord(unsigned int& callId, const RecordInfo& record) = 0;
  // Not offered: 1004.
  virtual int selectMedia4Record(unsigned int& callId, const std::string& recordId, const std::string& media,
                                 const std::string& options) = 0;
  // Records record.userId in record.roomId. 1008 for an empty user or room
  // id, or when both audioType and videoType are 0. The file type is
  // computed (0 mp4 for H.264, 1 webm otherwise) from the user's published
  // camera in a room this client holds, else from the engine's preferred
  // codec; the caller's fileType is ignored.
  virtual int createUserRecord(unsigned int& callId, const RecordInfo& record) = 0;
  // 1008 for an empty id.
  virtual int stopRecord(unsigned int& callId, const std::string& recordId) = 0;
  // 1008 for an empty id.
  virtual int getRecordInfo(unsigned int& callId, const std::string& recordId) = 0;
  // count recordings from begin whose room id, user id or name hold filter
  // (empty: all). 1008 for a count of 0.
  virtual int findRecordInfos(unsigned int& callId, unsigned int begin, unsigned int count,
                              const std::string& filter) = 0;
  // 1008 for an empty id.
  virtual int deleteRecord(unsigned int& callId, const std::string& recordId) = 0;

 protected:
  virtual ~IZMTRecord() = default;
};

}  // namespace zmt
}  // namespace qorin
