/*
 * Stands in for the video module so a test can check which mixer calls were made, with what values
 * and in what order. A test sets failure codes with answer, runs the code under test, then
 * compares the lines from take with those it expects, building overlay lines with rect. Each
 * recorded operation first appends its line to calls_ and then looks up its result in codes_, so a
 * call told to fail still shows up in the record.
 */
#pragma once
// A video module that records its mixer calls as text and answers each with a
// code the test sets (0 unless set). Every other operation does nothing.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "imvideo.h"

namespace easyroomtest {

// Keeps no model of the mixer: updating or removing an id that was never added is recorded and
// answered like any other call.
class RecordingVideo : public qorin::zmt::IMVideo {
 public:
  using Camera = qorin::zmt::Camera;
  using CameraCapability = qorin::zmt::CameraCapability;
  using CameraType = qorin::zmt::CameraType;
  using StreamType = qorin::zmt::StreamType;
  using FakeVideoCapturer = rtcimp::FakeVideoCapturer;

  // Answer of the mixer operation (its name) from now on.
  void answer(const std::string& op, int code) { codes_[op] = code; }
  // Calls so far, then forgotten.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    // The swap leaves calls_ empty, so each take returns just the calls made since the previous
    // one, and a second take straight after returns an empty list.
    out.swap(calls_);
    return out;
  }

  // "add ID Z X Y W H" with the values rounded to 0.01.
  static std::string rect(const std::string& op, const std::string& id, int z, float x, float y, float w, float h) {
    // Holds 159 characters and the terminator; snprintf cuts a longer line at that length.
    char text[160];
    // Every float goes through r before printing. For example -0.004 scales to -0.4, rounds to -0
    // and becomes 0 when 0.0 is added, so it prints as 0.00 rather than -0.00 and compares equal
    // to a plain zero.
    std::snprintf(text, sizeof(text), "%s %s %d %.2f %.2f %.2f %.2f", op.c_str(), id.c_str(), z, r(x), r(y), r(w),
                  r(h));
    return text;
  }

  // The listener is not kept, so it is never called, and the call leaves no line; only its result
  // can be set, under "listener".
  int setMixerDataListener(qorin::zmt::IVideoRender*) override { return code("listener"); }
  int setMixerMainVideo(const std::string& id) override {
    calls_.push_back("main " + id);
    return code("main");
  }
  // With 640, 360 and "#000000" the line is "size 640x360 #000000"; an empty bg leaves the
  // trailing space.
  int setMixerVideoSize(int w, int h, const std::string& bg) override {
    calls_.push_back("size " + std::to_string(w) + "x" + std::to_string(h) + " " + bg);
    return code("size");
  }
  // Id "u1", z 1 and the rectangle 0, 0, 0.5, 1 give "add u1 1 0.00 0.00 0.50 1.00".
  int addMixerOverlayVideo(const std::string& id, int z, float x, float y, float w, float h) override {
    calls_.push_back(rect("add", id, z, x, y, w, h));
    return code("add");
  }
  // The pixel variants always answer 1004 and leave no line; codes set for "add" or "update" do
  // not reach them.
  int addMixerOverlayVideoPixel(const std::string&, int, int, int, int, int) override { return 1004; }
  int updateMixerOverlayVideo(const std::string& id, int z, float x, float y, float w, float h) override {
    calls_.push_back(rect("update", id, z, x, y, w, h));
    return code("update");
  }
  int updateMixerOverlayVideoPixel(const std::string&, int, int, int, int, int) override { return 1004; }
  int removeMixerOverlayVideo(const std::string& id) override {
    calls_.push_back("remove " + id);
    return code("remove");
  }
  int clearMixerVideos() override {
    calls_.push_back("clear");
    return code("clear");
  }

  // ---- the rest: inert ----
  qorin::zmt::IRoom* getRoom() override { return nullptr; }
  qorin::zmt::IMUserManager* getUserManager() override { return nullptr; }
  bool isSelfUser(const std::string&) override { return false; }
  bool isSelfDevice(const std::string&) override { return false; }
  std::string getOwnerId(const std::string&) override { return std::string(); }
  // Returns a reference, so it needs a member to refer to; a temporary string would be gone once
  // the call returned.
  const std::string& getOwnerName(const std::string&) override { return empty_; }
  int setListener(IListener*) override { return 0; }
  int setVideoBitrate(const std::string&, int, int) override { return 0; }
  bool isLocalCameraInPreview(const std::string&) override { return false; }
  int previewLocalCamera(CameraType, qorin::zmt::IVideoRender*) override { return 0; }
  int previewLocalCamera(const Camera&, qorin::zmt::IVideoRender*) override { return 0; }
  int previewLocalCamera(const std::string&, qorin::zmt::IVideoRender*) override { return 0; }
  int previewLocalCamera(Camera&, FakeVideoCapturer*, qorin::zmt::IVideoRender*) override { return 0; }
  int previewLocalCamera(qorin::zmt::IVideoRender*) override { return 0; }
  int unpreviewLocalCamera(const std::string&) override { return 0; }
  int unpreviewLocalCamera() override { return 0; }
  int updateCaptureCapability(const std::string&, const CameraCapability&) override { return 0; }
  int publishLocalCamera(CameraType) override { return 0; }
  int publishLocalCamera(Camera&, FakeVideoCapturer*) override { return 0; }
  int publishLocalCamera(const Camera&) override { return 0; }
  int publishLocalCamera() override { return 0; }
  int unpublishLocalCamera(const std::string&) override { return 0; }
  int unpublishLocalCamera() override { return 0; }
  int switchLocalCamera(const std::string&, const std::string&) override { return 0; }
  int switchToLocalCamera(CameraType) override { return 0; }
  CameraType getCurrentCameraType() override { return qorin::zmt::ct_unknown; }
  CameraCapability getRealCaptureCapability(const std::string&) override { return CameraCapability(); }
  int updateCameraData(const std::string&, int, const std::string&) override { return 0; }
  int muteLocalCamera(const std::string&) override { return 0; }
  int unmuteLocalCamera(const std::string&) override { return 0; }
  int subscribe(const std::string&, StreamType) override { return 0; }
  int subscribe(const std::string&) override { return 0; }
  int unsubscribe(const std::string&) override { return 0; }
  // Reports success without touching the vector, so whatever the caller passed in stays there.
  int getPublishedCameras(std::vector<Camera>&) override { return 0; }
  bool isCameraPublished(const std::string&) override { return false; }
  int getSubscribedCameras(std::vector<Camera>&) override { return 0; }
  bool isCameraSubscribed(const std::string&) override { return false; }
  int remotecmdPublishCamera(const Camera&) override { return 0; }
  int remotecmdUnpublishCamera(const Camera&) override { return 0; }
  int attachRender(const std::string&, qorin::zmt::IVideoRender*) override { return 0; }
  int detachRender(qorin::zmt::IVideoRender*) override { return 0; }
  int detachRender(const std::string&) override { return 0; }
  qorin::zmt::ICameraDevice* getCameraDevice() override { return nullptr; }

 private:
  // Rounded to 0.01, without a negative zero.
  static double r(float v) { return std::round(static_cast<double>(v) * 100.0) / 100.0 + 0.0; }
  // The keys are the short words passed here, such as "add" or "size", not the full method names.
  // Looking up with find keeps this const and adds no entry for an operation without a code.
  int code(const std::string& op) const {
    auto it = codes_.find(op);
    return it == codes_.end() ? 0 : it->second;
  }

  // A code stays in force for every later call of its operation until answer replaces it; take
  // does not reset it.
  std::map<std::string, int> codes_;
  std::vector<std::string> calls_;
  std::string empty_;
};

}  // namespace easyroomtest
