/*
 * Wraps a plain stream session so that each call can be answered by a script. Two private
 * templates carry the scripting: run returns the scripted code in place of the work, while
 * reported turns a scripted failure into a report from the inner session. Queries whose answer is
 * not a result code go straight through. The wrapper keeps no state beyond its two pointers, so
 * what a query returns is the inner session's real state, even after a scripted call that never
 * reached it.
 */
#pragma once
// The stream session of a manager made with test hooks
// (CreateStreamSessionManager(hooks)): every operation first asks the hooks
// for a scripted result, then goes to a plain session. Shipping code never
// makes one, so the plain session carries no script branches.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "streamsessionimp.h"
#include "zmtbase/streamsessionhooks.h"

namespace rtcimp {

class ScriptedStreamSession : public StreamSession {
 public:
  // Both pointers must be set: the methods below use them without a test.
  ScriptedStreamSession(rtcbase::scoped_refptr<StreamSessionImp> inner, std::shared_ptr<StreamSessionTestHooks> hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {}

  // A bare pointer with no reference added: it is good for as long as this session, or another
  // holder, keeps the inner one.
  StreamSessionImp* inner() const { return inner_.get(); }
  const StreamSessionTestHooks* hooks() const { return hooks_.get(); }

  // The name passed to run is the key the hooks see, so renaming it here detaches every script
  // written for it. The same holds for each operation below.
  int init(int nodeId, const std::string& roomToken, bool mcu, bool dtls, const std::string& setup,
           const std::string& iceUfrag, const std::string& icePwd, const std::string& fingerprint,
           const std::string& transport, const std::string& audioCodec) override {
    // The lambda captures the arguments by reference, which is sound because run calls it before
    // it returns and never stores it.
    return run("init", [&] {
      return inner_->init(nodeId, roomToken, mcu, dtls, setup, iceUfrag, icePwd, fingerprint, transport, audioCodec);
    });
  }
  int setSignalInfo(const std::string& info, bool flag) override {
    return run("setSignalInfo", [&] { return inner_->setSignalInfo(info, flag); });
  }
  int addIceServer(const IceServer& server) override {
    return run("addIceServer", [&] { return inner_->addIceServer(server); });
  }
  int setRemoteCandidate(const std::string& sdpMid, int sdpMLineIndex, const std::string& candidate) override {
    return run("setRemoteCandidate", [&] { return inner_->setRemoteCandidate(sdpMid, sdpMLineIndex, candidate); });
  }
  int setSignalChannel(SignalChannel* channel) override {
    return run("setSignalChannel", [&] { return inner_->setSignalChannel(channel); });
  }
  // A scripted code is returned and the inner session never sees the sink, so the script alone
  // brings no callback to it.
  int connect(ConnectionSink* sink, bool flag) override {
    return run("connect", [&] { return inner_->connect(sink, flag); });
  }
  int rejoin(ConnectionSink* sink, bool flag) override {
    return run("rejoin", [&] { return inner_->rejoin(sink, flag); });
  }
  int reconnect() override {
    return run("reconnect", [&] { return inner_->reconnect(); });
  }
  // With a scripted result the inner session is not stopped; close below is the call that a script
  // cannot hold back.
  int stop() override {
    return run("stop", [&] { return inner_->stop(); });
  }
  // Goes past the hooks, so the inner session is closed whatever the script says.
  int close() override { return inner_->close(); }
  // The inner session's own state: after a scripted connect it is what it was before the call.
  int state() const override { return inner_->state(); }
  int setAudioCodec(const std::string& name) override {
    return run("setAudioCodec", [&] { return inner_->setAudioCodec(name); });
  }
  void expectServerEnd() override { inner_->expectServerEnd(); }
  int sendMessage(int type, int priority, int src, int dst, const std::string& body) override {
    return run("sendMessage", [&] { return inner_->sendMessage(type, priority, src, dst, body); });
  }
  int enableStats(bool enable) override {
    return run("enableStats", [&] { return inner_->enableStats(enable); });
  }
  // Hands on a reference to the inner session's statistics. There is no result code here for a
  // script to replace.
  const qorin::zmt::RoomStats& getRoomStats() override { return inner_->getRoomStats(); }
  const qorin::zmt::MediaStats& getMediaStats(const std::string& deviceId) override {
    return inner_->getMediaStats(deviceId);
  }
  const qorin::zmt::MediaStats& getAudioStats() override { return inner_->getAudioStats(); }
  int setOption(int option, const void* value) override {
    return run("setOption", [&] { return inner_->setOption(option, value); });
  }
  // When the result is scripted, value is left unwritten, even for a scripted 0. A caller must set
  // it beforehand if it reads it afterwards.
  int getOption(int option, void* value) override {
    return run("getOption", [&] { return inner_->getOption(option, value); });
  }
  void setAudioSink(ConnectionAudioSink* sink) override { inner_->setAudioSink(sink); }
  void setVideoSink(ConnectionVideoSink* sink) override { inner_->setVideoSink(sink); }
  void setScreenSink(ConnectionScreenSink* sink) override { inner_->setScreenSink(sink); }
  using StreamSession::publishCamera;
  // The using line above keeps the base class's other overloads visible, which this override would
  // otherwise hide. The two flags passed to reported are own and start: here an own stream that is
  // being started.
  int publishCamera(const MediaId& media, const qorin::zmt::Camera& camera, bool muted) override {
    return reported("publishCamera", true, true, media, [&] { return inner_->publishCamera(media, camera, muted); });
  }
  // The capturer reaches the inner session only when the work runs; a scripted failure leaves it
  // untouched.
  int publishFakeCamera(const MediaId& media, const qorin::zmt::VideoDevice& device,
                        FakeVideoCapturer* capturer) override {
    return reported("publishFakeCamera", true, true, media,
                    [&] { return inner_->publishFakeCamera(media, device, capturer); });
  }
  using StreamSession::publishMicrophone;
  int publishMicrophone(const MediaId& media, bool muted) override {
    return reported("publishMicrophone", true, true, media, [&] { return inner_->publishMicrophone(media, muted); });
  }
  // own is true and start is false: a scripted failure is reported as the failed end of an own
  // stream, and the stream itself stays published.
  int unpublish(const MediaId& media) override {
    return reported("unpublish", true, false, media, [&] { return inner_->unpublish(media); });
  }
  // Goes through run, so a scripted failure is the return value itself and no report follows.
  int switchScreen(const MediaId& from, const MediaId& to) override {
    return run("switchScreen", [&] { return inner_->switchScreen(from, to); });
  }
  int setBitrateRange(const MediaId& media, int minBps, int maxBps) override {
    return run("setBitrateRange", [&] { return inner_->setBitrateRange(media, minBps, maxBps); });
  }
  int setCaptureCapability(const MediaId& media, int reserved, qorin::zmt::CameraCapability capability) override {
    return run("setCaptureCapability", [&] { return inner_->setCaptureCapability(media, reserved, capability); });
  }
  // capability is filled by the work alone; a scripted result leaves it as the caller passed it.
  int getRealCaptureCapability(const MediaId& media, qorin::zmt::CameraCapability& capability) override {
    return run("getRealCaptureCapability", [&] { return inner_->getRealCaptureCapability(media, capability); });
  }
  int muteVideo(const MediaId& media, bool mute) override {
    return run("muteVideo", [&] { return inner_->muteVideo(media, mute); });
  }
  int switchMedia(const MediaId& from, const MediaId& to) override {
    return run("switchMedia", [&] { return inner_->switchMedia(from, to); });
  }
  // own is false and start is true: the outcome of starting to receive another participant's
  // stream.
  int subscribeVideo(const MediaId& media, qorin::zmt::StreamType stream) override {
    return reported("subscribeVideo", false, true, media, [&] { return inner_->subscribeVideo(media, stream); });
  }
  int subscribeAudio(const MediaId& media) override {
    return reported("subscribeAudio", false, true, media, [&] { return inner_->subscribeAudio(media); });
  }
  // own and start are both false: the end of a subscription. A scripted failure leaves the
  // subscription in place, so isSubscribed still answers from the real state.
  int unsubscribe(const MediaId& media) override {
    return reported("unsubscribe", false, false, media, [&] { return inner_->unsubscribe(media); });
  }
  bool isSubscribed(const MediaId& media) override { return inner_->isSubscribed(media); }
  // A scripted result leaves out exactly as it was, so entries from an earlier call are still in
  // it.
  int getSubscribedStreams(std::vector<MediaId>& out, const std::string& kind) override {
    return run("getSubscribedStreams", [&] { return inner_->getSubscribedStreams(out, kind); });
  }
  int getSubscribedMedias(std::vector<MediaId>& out, const std::string& kind) override {
    return run("getSubscribedMedias", [&] { return inner_->getSubscribedMedias(out, kind); });
  }
  int previewCamera(const MediaId& media, PublishVideoOptions options, qorin::zmt::IVideoRender* render,
                    FakeVideoCapturer* capturer) override {
    return run("previewCamera", [&] { return inner_->previewCamera(media, options, render, capturer); });
  }
  int unpreviewCamera(const MediaId& media) override {
    return run("unpreviewCamera", [&] { return inner_->unpreviewCamera(media); });
  }
  bool isInPreview(const MediaId& media) override { return inner_->isInPreview(media); }
  bool isPreviewing(const MediaId& media) override { return inner_->isPreviewing(media); }
  bool isPublished(const MediaId& media) override { return inner_->isPublished(media); }
  // Cannot be scripted, but after is still called. The answer is taken first, so whatever the hook
  // does comes between the reading and the moment the caller acts on it, and does not alter rv or
  // muted.
  int ownStanding(const MediaId& media, bool* muted) override {
    const int rv = inner_->ownStanding(media, muted);
    hooks_->after("ownStanding");
    return rv;
  }
  // With a scripted result the render is not attached, and getRender below goes on showing what
  // the inner session really has.
  int attachRender(const MediaId& media, qorin::zmt::IVideoRender* render) override {
    return run("attachRender", [&] { return inner_->attachRender(media, render); });
  }
  int detachRender(qorin::zmt::IVideoRender* render) override {
    return run("detachRender", [&] { return inner_->detachRender(render); });
  }
  int detachMediaRender(const MediaId& media) override {
    return run("detachMediaRender", [&] { return inner_->detachMediaRender(media); });
  }
  qorin::zmt::IVideoRender* getRender(const MediaId& media) override { return inner_->getRender(media); }
  int switchRender(qorin::zmt::IVideoRender* from, qorin::zmt::IVideoRender* to) override {
    return run("switchRender", [&] { return inner_->switchRender(from, to); });
  }
  // The two camera queries answer with a bool, which a scripted int code could not stand for, so
  // they go straight through.
  bool isCameraWait(const MediaId& media, const std::string& param) override {
    return inner_->isCameraWait(media, param);
  }
  bool isCameraOngoing(const MediaId& media, const std::string& param) override {
    return inner_->isCameraOngoing(media, param);
  }
  int setExcludedWindows(const std::vector<qorin::zmt::WindowId>& windows) override {
    return run("setExcludedWindows", [&] { return inner_->setExcludedWindows(windows); });
  }
  int setStreamExcludedWindows(const MediaId& media, const std::vector<qorin::zmt::WindowId>& windows) override {
    return run("setStreamExcludedWindows", [&] { return inner_->setStreamExcludedWindows(media, windows); });
  }
  int setAnnotationCapture(const MediaId& media, AnnotationCapture* capture) override {
    return run("setAnnotationCapture", [&] { return inner_->setAnnotationCapture(media, capture); });
  }
  int muteAudio(const MediaId& media, bool mute) override {
    return run("muteAudio", [&] { return inner_->muteAudio(media, mute); });
  }
  int setSpeakerMute(bool mute) override {
    return run("setSpeakerMute", [&] { return inner_->setSpeakerMute(mute); });
  }
  int enableAudioLevel(bool enable) override {
    return run("enableAudioLevel", [&] { return inner_->enableAudioLevel(enable); });
  }
  // The return value is the answer itself, so a scripted number reaches the caller as that answer.
  int getAudioLevelNodeId(const std::string& entryId) override {
    return run("getAudioLevelNodeId", [&] { return inner_->getAudioLevelNodeId(entryId); });
  }
  // The listener is registered by the work alone: after a scripted result the inner session does
  // not know it.
  int subscribeRemoteAudioData(const MediaId& media, const std::string& userId, IAudioDataListener* listener,
                               const qorin::zmt::AudioCodecInst& codec) override {
    return run("subscribeRemoteAudioData",
               [&] { return inner_->subscribeRemoteAudioData(media, userId, listener, codec); });
  }
  int subscribeLocalAudioData(const MediaId& media, const std::string& userId, IAudioDataListener* listener,
                              const qorin::zmt::AudioCodecInst& codec) override {
    return run("subscribeLocalAudioData",
               [&] { return inner_->subscribeLocalAudioData(media, userId, listener, codec); });
  }
  int subscribeMixedAudioData(const std::string& userId, IAudioDataListener* listener,
                              const qorin::zmt::AudioCodecInst& codec) override {
    return run("subscribeMixedAudioData", [&] { return inner_->subscribeMixedAudioData(userId, listener, codec); });
  }
  int unsubscribeRemoteAudioData(const MediaId& media, const std::string& userId) override {
    return run("unsubscribeRemoteAudioData", [&] { return inner_->unsubscribeRemoteAudioData(media, userId); });
  }
  int unsubscribeLocalAudioData(const std::string& userId) override {
    return run("unsubscribeLocalAudioData", [&] { return inner_->unsubscribeLocalAudioData(userId); });
  }
  int unsubscribeMixedAudioData(const std::string& userId) override {
    return run("unsubscribeMixedAudioData", [&] { return inner_->unsubscribeMixedAudioData(userId); });
  }
  int setMixerDataListener(qorin::zmt::IVideoRender* render) override {
    return run("setMixerDataListener", [&] { return inner_->setMixerDataListener(render); });
  }
  int setMixerMainVideo(const MediaId& media) override {
    return run("setMixerMainVideo", [&] { return inner_->setMixerMainVideo(media); });
  }
  int setMixerVideoSize(int width, int height, const std::string& background) override {
    return run("setMixerVideoSize", [&] { return inner_->setMixerVideoSize(width, height, background); });
  }
  // The overlay variants, in fractions and in pixels, have keys of their own, so a script for one
  // does not touch the other.
  int addMixerOverlayVideo(const MediaId& media, int zorder, float x, float y, float w, float h) override {
    return run("addMixerOverlayVideo", [&] { return inner_->addMixerOverlayVideo(media, zorder, x, y, w, h); });
  }
  int addMixerOverlayVideoPixel(const MediaId& media, int zorder, int x, int y, int w, int h) override {
    return run("addMixerOverlayVideoPixel",
               [&] { return inner_->addMixerOverlayVideoPixel(media, zorder, x, y, w, h); });
  }
  int updateMixerOverlayVideo(const MediaId& media, int zorder, float x, float y, float w, float h) override {
    return run("updateMixerOverlayVideo", [&] { return inner_->updateMixerOverlayVideo(media, zorder, x, y, w, h); });
  }
  int updateMixerOverlayVideoPixel(const MediaId& media, int zorder, int x, int y, int w, int h) override {
    return run("updateMixerOverlayVideoPixel",
               [&] { return inner_->updateMixerOverlayVideoPixel(media, zorder, x, y, w, h); });
  }
  int removeMixerOverlayVideo(const MediaId& media) override {
    return run("removeMixerOverlayVideo", [&] { return inner_->removeMixerOverlayVideo(media); });
  }
  int clearMixerVideos() override {
    return run("clearMixerVideos", [&] { return inner_->clearMixerVideos(); });
  }
  // Both createRecorder overloads use the same key, so one script covers the stream and the file
  // form. A scripted result leaves recorderId unset by this call, even when the code is 0.
  int createRecorder(void* streamOut, std::string& recorderId, bool continueDecode) override {
    return run("createRecorder", [&] { return inner_->createRecorder(streamOut, recorderId, continueDecode); });
  }
  int createRecorder(const std::string& filePath, std::string& recorderId, bool continueDecode) override {
    return run("createRecorder", [&] { return inner_->createRecorder(filePath, recorderId, continueDecode); });
  }
  int selectVideo4Recorder(const std::string& recorderId, const MediaId& media) override {
    return run("selectVideo4Recorder", [&] { return inner_->selectVideo4Recorder(recorderId, media); });
  }
  int selectAudio4Recorder(const std::string& recorderId, const MediaId& media) override {
    return run("selectAudio4Recorder", [&] { return inner_->selectAudio4Recorder(recorderId, media); });
  }
  int selectAllAudio4Recorder(const std::string& recorderId) override {
    return run("selectAllAudio4Recorder", [&] { return inner_->selectAllAudio4Recorder(recorderId); });
  }
  int selectAllAudioWithoutMe4Recorder(const std::string& recorderId) override {
    return run("selectAllAudioWithoutMe4Recorder",
               [&] { return inner_->selectAllAudioWithoutMe4Recorder(recorderId); });
  }
  int stopRecorder(const std::string& recorderId) override {
    return run("stopRecorder", [&] { return inner_->stopRecorder(recorderId); });
  }
  int stopRecorderAll() override {
    return run("stopRecorderAll", [&] { return inner_->stopRecorderAll(); });
  }

 private:
  // An operation without a report: its scripted result instead of the work.
  template <class F>
  int run(const char* op, F&& work) {
    // Left without a value on purpose of the protocol: it is read only after scriptedResult has
    // returned true.
    int code;
    // Any scripted code ends the call here, 0 included. For example, a 0 scripted for "connect"
    // looks like success to the caller while the inner connect was never called. The after hook is
    // skipped as well.
    if (hooks_->scriptedResult(op, &code)) return code;
    const int rv = work();
    // Called once the work is done and with rv already fixed, so the hook can act on the session
    // without changing what this call returns.
    hooks_->after(op);
    return rv;
  }
  // An operation that reports: a scripted failure is reported (and 0
  // returned) instead of the work; a scripted 0 lets the work run.
  template <class F>
  int reported(const char* op, bool own, bool start, const MediaId& media, F&& work) {
    int code;
    // The order of the test matters, as code holds a value only when scriptedResult returned true.
    // With no script, or with a scripted 0, the inner session does the work and sends its own
    // report. There is no after call on this path or on the ones below.
    if (!hooks_->scriptedResult(op, &code) || code == kOk) return work();
    // A report needs a stream to name. This check covers the scripted failure only; when the work
    // runs, the inner session judges media itself.
    if (!media.isValid()) return kIllegalArgument;
    // A scripted 5, say, goes out as a report with code 5 through the inner session, and the call
    // itself returns 0. The caller therefore has to look for the failure in the report and not in
    // the return value.
    inner_->reportOutcome(own, start, code, media);
    return kOk;
  }

  // Shared ownership, fixed at construction: the inner session lives at least as long as this
  // wrapper.
  const rtcbase::scoped_refptr<StreamSessionImp> inner_;
  const std::shared_ptr<StreamSessionTestHooks> hooks_;
};

}  // namespace rtcimp
