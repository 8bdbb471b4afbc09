#pragma once
// The cloud recording service over the engine's REST binding.
//
// Threads and lifetime: see RestService; answers are handled under the module
// lock, and only while the engine works.
#include <memory>
#include <string>
#include <vector>

#include "izmtengine.h"
#include "izmtrecord.h"
#include "zmtrecord/restservice.h"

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

// The process's service with a reference (see ServiceHolder::obtainShared):
// the C interface's road to it. Null while the engine is not working.
std::shared_ptr<IZMTRecord> SharedRecordService(IZMTEngine* engine);

class ZMTRecordImp : public IZMTRecord, public RestService {
 public:
  ZMTRecordImp();
  ~ZMTRecordImp() override;

  // Binds the service to the engine's REST address (see RestService). 1008
  // for a null engine or an unusable address.
  int initRecord(IZMTEngine* engine) { return initService(engine, "rtcimp::ZMTRecordImp::initRecord"); }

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
  using IdMethod = void (IListener::*)(unsigned int, int, const std::string&);

  void endListener(bool mayWait) override;
  // The file type of a recording of record.userId in record.roomId.
  int computeFileType(const RecordInfo& record);

  int createUserRecordNow(unsigned int& callId, const RecordInfo& record);
  void onCreateUserRecord_Response(RtHttpRequest* request);
  void onStopRecord_Response(RtHttpRequest* request);
  void onRecordInfo_Response(RtHttpRequest* request);
  void onRecordInfos_Response(RtHttpRequest* request);
  void onDeleteRecord_Response(RtHttpRequest* request);
  // An answer to stop or delete, reported through method.
  void answerRecordId(const char* name, RtHttpRequest* request, IdMethod method);

  ListenerSlot<IListener> m_listener;  // guarded by m_lock
};

}  // namespace rtcimp
