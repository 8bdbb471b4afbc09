#pragma once
// The cloud recording service over the engine's REST binding.
//
// Threads: the REST operations run on the work thread once a listener is set
// (sent there synchronously), else on the caller's; answers are handled on the
// HTTP layer's completion thread under the module lock and reach the listener
// on the signal thread. release (the static) stops completions, waits for one
// under way, cancels the requests and drops undelivered listener calls before
// the object goes.
#include <string>
#include <vector>

#include "izmtengine.h"
#include "izmtrecord.h"
#include "zmtcommon/moduleinternal.h"
#include "zmtrecord/restfulclient.h"

namespace rtcimp {

using qorin::zmt::Camera;
using qorin::zmt::IZMTEngine;
using qorin::zmt::IZMTRecord;
using qorin::zmt::RecordInfo;
using qorin::zmt::VideoCodec;

class ZMTEngineImp;

// Fills record from one recording of an answer; missing members read as empty
// texts and 0. A member of the wrong JSON type (a number where text is read,
// a negative or text status) fails the reader.
void RecordInfoFromJson(const JsonReader& json, RecordInfo* record);
// The body of createUserRecord: roomId, userId, name, tag, fileType, audioType
// and videoType in jsoncpp's styled form.
std::string RecordInfoToBody(const RecordInfo& record);
// "Record: [id, name, status, audio, video, file, createTime, from: roomId, userId]".
std::string RecordInfoToString(const RecordInfo& record);

// The codec a recording of userId's video gets: what the first of published
// owned by userId sends on the stream videoType names (main for a type below
// 2), else preferred.
VideoCodec RecordVideoCodec(int videoType, VideoCodec preferred, const std::string& userId,
                            const std::vector<Camera>& published);
// The file type of a recording in codec: 0 (mp4) for H.264, else 1 (webm).
int RecordFileTypeOf(VideoCodec codec);

class ZMTRecordImp : public IZMTRecord, public RestFulClient, public ModuleInternal {
 public:
  // The class part of the service's log lines.
  static constexpr const char* kLogScope = "rtcimp::ZMTRecordImp";

  ZMTRecordImp();
  ~ZMTRecordImp() override;

  // Binds the REST client to the engine's REST address, the engine's client
  // as parent. 1008 for a null engine or an unusable address.
  int initRecord(IZMTEngine* engine);
  // Stops completions (waiting for one under way), cancels the requests,
  // drops queued closures and unbinds the threads. 0.
  int uninitRecord();

  int getWorkingRooms(unsigned int& callId, unsigned int begindex, unsigned int ncount) override;
  int getPublishedVideos(unsigned int& callId, const std::string& roomId) override;
  int setListener(IListener* listener) override;
  int createRecord(unsigned int& callId, const RecordInfo& record) override;
  int selectMedia4Record(unsigned int& callId, const std::string& recordId, const std::string& media,
                         const std::string& options) override;
  int createUserRecord(unsigned int& callId, const RecordInfo& record) override;
  int stopRecord(unsigned int& callId, const std::string& recordId) override;
  int getRecordInfo(unsigned int& callId, const std::string& recordId) override;
  int findRecordInfos(unsigned int& callId, unsigned int begin, unsigned int count,
                      const std::string& filter) override;
  int deleteRecord(unsigned int& callId, const std::string& recordId) override;

 private:
  using IdPoster = void (ZMTRecordImp::*)(unsigned int, int, const std::string&);

  // The checks every REST operation makes after its argument checks: 1015
  // while the engine is not working or the service is unbound.
  int checkWorking(const char* name);
  // Logs and checks an operation on one recording (stop, get, delete).
  int checkIdRequest(const char* name, unsigned int callId, const std::string& recordId);
  // Starts a GET of path for an operation on recordId, the id kept with it.
  int startIdRequest(const std::string& path, unsigned int callId, const std::string& recordId,
                     void (ZMTRecordImp::*handler)(RtHttpRequest*));
  // The file type of a recording of record.userId in record.roomId.
  int computeFileType(const RecordInfo& record);

  void onCreateUserRecord_Response(RtHttpRequest* request);
  void onStopRecord_Response(RtHttpRequest* request);
  void onRecordInfo_Response(RtHttpRequest* request);
  void onRecordInfos_Response(RtHttpRequest* request);
  void onDeleteRecord_Response(RtHttpRequest* request);
  // The start of every answer handler, under the module lock: false (the
  // answer dropped) without a request or while the engine is not working;
  // else the call id, the result (1014 for an answer that cannot be read)
  // and, for a successful answer, "data" run through readData (a member of the
  // wrong type makes the result 1014); the request is unlisted.
  bool takeAnswer(const char* name, RtHttpRequest* request, const std::function<void(const JsonReader&)>& readData,
                  unsigned int* callId, int* result);
  // An answer to stop or delete, reported through post.
  void answerRecordId(const char* name, RtHttpRequest* request, IdPoster post);

  void CallBack_onCreateUserRecord(unsigned int callId, int result, const RecordInfo& record);
  void CallBack_onStopRecord(unsigned int callId, int result, const std::string& recordId);
  void CallBack_onRecordInfo(unsigned int callId, int result, const RecordInfo& record);
  void CallBack_onRecordInfos(unsigned int callId, int result, unsigned int total, unsigned int begin,
                              const std::vector<RecordInfo>& records);
  void CallBack_onDeleteRecord(unsigned int callId, int result, const std::string& recordId);

  IListener* m_listener;  // guarded by m_lock
  ZMTEngineImp* m_zmtengine;
};

}  // namespace rtcimp
