#include "publication.h"

#include "streamsessionimp.h"
#include "zmtbase/rtlog.h"

namespace rtcimp {

Publication::Publication(StreamSessionImp* session, const MediaId& media, uint32_t options,
                         FakeVideoCapturer* capturer)
    : session_(session), media_(media), options_(options), capturer_(FakeVideoCapturer::Hold(capturer)) {}

int Publication::startCapture(int (*start)(StreamSessionImp*, const MediaId&, uint32_t, FakeVideoCapturer*)) {
  const int rv = start(session_, media_, options_, capturer_.get());
  bool undo = false;
  bool unpublishOwed = false;
  MediaId media;
  {
    std::lock_guard<std::mutex> g(session_->mu_);
    media = media_;
    if (rv != kOk || state_ == kEnded) {
      // Failed, or the session stopped meanwhile: nothing stays.
      auto it = session_->publications_.find(media_);
      if (it != session_->publications_.end() && it->second.get() == this) session_->publications_.erase(it);
      undo = rv == kOk;
      state_ = kEnded;
      // An unpublish made meanwhile finds nothing to take out.
      unpublishOwed = takeUnpublishReportLocked();
    } else {
      captureHeld_ = true;
    }
  }
  if (unpublishOwed) {
    auto self = shared_from_this();
    const int result = undo ? kNetworkFailure : kNotFound;
    session_->post([self, result, media] { self->reportEnd(result, media); });
  }
  if (undo) {
    session_->stopOwnMedia(media, SessionMedia::use_publish);
    return kWrongState;
  }
  return rv;
}

void Publication::requestServer() {
  MediaId media;
  std::vector<std::pair<uint32_t, int>> streams;  // number, stream type
  {
    std::lock_guard<std::mutex> g(session_->mu_);
    if (state_ == kEnded) {
      // Stopped before the server was asked.
      media = media_;
    } else {
      media = media_;
      for (auto& st : session_->sendStreamsFor(media_, options_)) streams.push_back({session_->next_stream_++, st.first});
    }
  }
  if (streams.empty()) {
    session_->reportOwn(true, kNetworkFailure, media);
    reportStoppedEnd(media);
    return;
  }
  std::vector<StreamSessionImp::ServerRequest> requests;
  MediaTransport* transport = session_->transport_.get();
  for (auto& st : streams) {
    const uint32_t stream = st.first;
    const int type = st.second;
    requests.push_back([transport, stream, type, media](MediaTransport::ResultReport done) {
      transport->publish(stream, media.kind, type, media.id, done);
    });
  }
  auto self = shared_from_this();
  session_->askServer(requests, [self, streams](int result, const std::vector<uint32_t>&) {
    self->onServerAnswer(streams, result);
  });
}

void Publication::onServerAnswer(const std::vector<std::pair<uint32_t, int>>& streams, int result) {
  MediaTransport* transport = session_->transport_.get();
  auto withdraw = [&] {
    // Streams the server took are taken out again.
    for (auto& st : streams) transport->unpublish(st.first, [](int, uint32_t) {});
  };
  MediaId media;
  bool stopped = false;
  bool captureHeld = false;
  int endWanted = -1;
  std::vector<std::pair<int, qorin::zmt::CameraCapability>> caps;
  int kbps = 0;
  FakeVideoCapturer* capturer = nullptr;
  {
    std::lock_guard<std::mutex> g(session_->mu_);
    media = media_;
    endWanted = endWanted_;
    if (state_ == kEnded) {
      stopped = true;
    } else if (result != kOk) {
      state_ = kEnded;
      auto it = session_->publications_.find(media_);
      if (it != session_->publications_.end() && it->second.get() == this) session_->publications_.erase(it);
      captureHeld = captureHeld_;
      captureHeld_ = false;
    } else {
      state_ = kPublished;
      // Counted before the broadcast below leaves (StreamSessionImp::announceTo).
      broadcastAt_ = ++session_->broadcasts_;
      for (auto& st : streams) streams_.push_back(st.first);
      caps = session_->sendStreamsFor(media_, options_);
      auto b = session_->bitrates_.find(media_);
      if (b != session_->bitrates_.end()) kbps = b->second.second / 1000;
      // A capturer whose source ended meanwhile may be gone.
      if (endWanted_ != kSourceEnded) capturer = capturer_.get();
    }
  }
  if (stopped) {
    withdraw();
    session_->reportOwn(true, result != kOk ? result : kNetworkFailure, media);
    reportStoppedEnd(media);
    return;
  }
  if (result != kOk) {
    ZMT_LOG(3) << "StreamSession: the server refused " << media.toString() << ": " << result
               << " this=" << session_;
    withdraw();
    if (captureHeld) session_->stopOwnMedia(media, SessionMedia::use_publish);
    session_->reportOwn(true, result, media);
    // An unpublish asked meanwhile finds nothing to take out.
    if (takeUnpublishReport()) reportEnd(kNotFound, media);
    return;
  }
  for (size_t i = 0; i < streams.size() && i < caps.size(); ++i)
    session_->net_->startSending(media, streams[i].first, streams[i].second, caps[i].second, kbps, capturer,
                                 &capturerGone_);
  session_->announce(room_pdu::PUB_ROOM_RESOURCE_MSG, media, options_, 0);
  session_->reportOwn(true, kOk, media);
  if (endWanted >= 0) end(static_cast<EndReason>(endWanted));
}

bool Publication::takeUnpublishReport() {
  std::lock_guard<std::mutex> g(session_->mu_);
  return takeUnpublishReportLocked();
}

bool Publication::takeUnpublishReportLocked() {
  if (!endAsked_ || unpublishReported_) return false;
  unpublishReported_ = true;
  return true;
}

void Publication::reportStoppedEnd(const MediaId& media) {
  // The application's unpublish, made while the publish waited, waited for
  // the server as well: the stop answers it as every request it finds.
  if (takeUnpublishReport()) reportEnd(kNetworkFailure, media);
}

void Publication::reportEnd(int result, const MediaId& media) {
  const StreamSessionImp::Followers followers = session_->takeFollowers(this);
  session_->reportOwn(false, result, media);
  session_->runFollowers(followers, result);
}

void Publication::end(EndReason reason) {
  std::vector<uint32_t> streams;
  bool captureHeld = false;
  bool wasPublished = false;
  bool unpublishStopped = false;
  MediaId media;
  {
    std::lock_guard<std::mutex> g(session_->mu_);
    if (state_ == kEnded) return;
    if (state_ == kStarting && reason != kStopped) {
      // The publish is answered first; then this end runs (onServerAnswer).
      if (endWanted_ < 0) endWanted_ = reason;
      if (reason == kSourceEnded) endWanted_ = kSourceEnded;
      return;
    }
    wasPublished = state_ == kPublished;
    // The application's unpublish is answered once: by this end's report
    // (the server's answer, or a source's end as an unpublish with 0), or,
    // stopped while published, as the stop answers it; stopped while
    // starting, after the publish's answer (reportStoppedEnd).
    if (reason != kStopped) {
      takeUnpublishReportLocked();
    } else if (wasPublished) {
      unpublishStopped = takeUnpublishReportLocked();
    }
    state_ = kEnded;
    auto it = session_->publications_.find(media_);
    if (it != session_->publications_.end() && it->second.get() == this) session_->publications_.erase(it);
    streams.swap(streams_);
    captureHeld = captureHeld_;
    captureHeld_ = false;
    media = media_;
  }
  finish(reason, media, streams, captureHeld, wasPublished);
  if (unpublishStopped) {
    // On the session thread, as every report (end(kStopped) runs on the
    // caller of stop).
    auto self = shared_from_this();
    session_->post([self, media] { self->reportEnd(kNetworkFailure, media); });
  }
}

void Publication::finish(EndReason reason, const MediaId& media, const std::vector<uint32_t>& streams,
                         bool captureHeld, bool wasPublished) {
  // Nothing more is sent; the capture stops unless another use keeps it.
  for (uint32_t stream : streams) session_->net_->stopSending(stream);
  if (captureHeld) session_->stopOwnMedia(media, SessionMedia::use_publish);
  if (wasPublished) session_->announce(room_pdu::UNPUB_ROOM_RESOURCE_MSG, media, options_, 0);
  MediaTransport* transport = session_->transport_.get();
  switch (reason) {
    case kStopped:
      // The media connection is gone with the stop: the server forgets by itself.
      return;
    case kSourceEnded:
      ZMT_LOG(2) << "StreamSession: " << media.toString() << " lost its source, unpublished this=" << session_;
      for (uint32_t stream : streams) transport->unpublish(stream, [](int, uint32_t) {});
      reportEnd(kOk, media);
      return;
    case kUnpublished: {
      std::vector<StreamSessionImp::ServerRequest> requests;
      for (uint32_t stream : streams)
        requests.push_back([transport, stream](MediaTransport::ResultReport done) { transport->unpublish(stream, done); });
      auto self = shared_from_this();
      session_->askServer(requests, [self, media](int result, const std::vector<uint32_t>&) {
        self->reportEnd(result, media);
      });
      return;
    }
  }
}

}  // namespace rtcimp
