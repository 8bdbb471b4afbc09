#pragma once
// A stream session's local recorders: each a MediaRecorder fed by one
// selected video stream (through the session's RecorderFeed) and one tap of
// the session's audio playout, named "recorder<n>".
//
// Threads: every operation may come from any thread. stop and stopAll return
// once the recorder's feeds are detached and its last packet was handed on,
// also when another thread's stop of the same recorder is under way (it is
// waited for); inside one of the recorder's own packet calls stop returns at
// once and nothing follows.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audio/playoutmixer.h"
#include "recorderfeed.h"
#include "zmtbase/recorder.h"
#include "zmtbase/mediaid.h"

namespace rtcbase {
class MediaRecorder;
class RecordPacketSink;
struct RecorderOptions;
}  // namespace rtcbase

namespace rtcimp {

class SessionRecorders {
 public:
  // feed may be null: every selection then answers 1011. A feed outlives
  // the recorders (the session stops them all before it goes).
  explicit SessionRecorders(RecorderFeed* feed);
  // Stops every recorder.
  ~SessionRecorders();
  SessionRecorders(const SessionRecorders&) = delete;
  SessionRecorders& operator=(const SessionRecorders&) = delete;

  // A recorder into an .mp4 or .flv file: 0, 1008 for another extension, or
  // 1001 for a file that cannot be created (no file is left).
  int createFile(const std::string& path, bool continueDecode, std::string* id);
  // A recorder handing its packets to sink: 0, or 1008 for a null sink.
  int createStream(rtcbase::RecordPacketSink* sink, bool continueDecode, std::string* id);

  // Records media's video from its next key frame on (one is asked for).
  // 1011: unknown recorder, no feed, or media neither an own published nor
  // a subscribed video stream.
  int selectVideo(const std::string& id, const MediaId& media);
  // Records one tap of the playout at 48 kHz: kTapStream (media), kTapMixed,
  // kTapRemote or kTapLocal. A new selection replaces the old. 1011: unknown
  // recorder, no feed, or kTapStream of a stream the playout lacks.
  int selectAudio(const std::string& id, rtcbase::PlayoutMixer::TapKind kind, const MediaId& media);

  // Detaches the recorder's feeds, then finishes it (see the comment on
  // top). 0; 1011 for an unknown recorder, and for one whose stop another
  // thread made (after it ended); 1001 when the file could not be finished.
  int stop(const std::string& id);
  // The recorder's counters (all zero for an unknown one).
  rtcbase::MediaRecorder::Stats stats(const std::string& id) const;
  // Stops every recorder. 0, or 1001 when a file could not be finished.
  int stopAll();

  size_t count() const;

 private:
  class Entry;

  std::shared_ptr<Entry> find(const std::string& id) const;
  using Maker = std::function<int(const std::string& id, const rtcbase::RecorderOptions& options,
                                  std::unique_ptr<rtcbase::MediaRecorder>* out)>;
  // A new recorder by make under the next id.
  int add(bool continueDecode, std::string* id, const char* what, const Maker& make);
  int finish(const std::shared_ptr<Entry>& entry);
  // The stop of id has ended: it is unknown from now on.
  void stopped(const std::string& id);

  RecorderFeed* const feed_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> recorders_;
  // Taken out of recorders_ by a stop that has not ended yet; a stop on
  // another thread finds them here and waits for that end.
  std::map<std::string, std::shared_ptr<Entry>> stopping_;
  uint64_t next_ = 0;
};

}  // namespace rtcimp
