/*
 * Exercises DestroyNotify, which tells its registered listeners when it is destroyed, and the
 * behaviour that IVideoRender and IVideoFrame give their subclasses. The listener tests share one
 * pattern: Recorder objects append themselves to a common log, the subject is deleted, and the log
 * then shows who was told and in what order. The render and frame tests derive small fakes with
 * trivial overrides and call the inherited functions on them, checking return codes, untouched
 * output arguments and plane size arithmetic.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "imodule.h"
#include "ivideorender.h"
#include "schedule.h"

using namespace qorin::zmt;

namespace {

// Records the objects it was told about, in order, into a shared log.
struct Recorder : DestroyNotify::IListener {
  // The log is borrowed, not owned, so it has to exist for as long as a subject may still notify
  // this recorder.
  Recorder(std::vector<Recorder*>* log) : log(log) {}
  void onDestroy(DestroyNotify* object) override {
    // Recording happens before the action runs, so an action that edits the listener list cannot
    // change what has been noted here.
    log->push_back(this);
    told.push_back(object);
    if (action) action(object);
  }
  std::vector<Recorder*>* log;
  std::vector<DestroyNotify*> told;
  // Optional hook: an empty std::function tests false, so a recorder without one only logs.
  std::function<void(DestroyNotify*)> action;
};

TEST(DestroyNotify, DuplicateAddLeavesOneEntry) {
  std::vector<Recorder*> log;
  Recorder a(&log), b(&log);
  DestroyNotify* subject = new DestroyNotify();
  EXPECT_EQ(subject->AddDestroyNotify(&a), 0);
  EXPECT_EQ(subject->AddDestroyNotify(&b), 0);
  // The repeated add still answers 0, but it neither adds an entry nor moves a behind b, so the
  // log reads a, b.
  EXPECT_EQ(subject->AddDestroyNotify(&a), 0);
  delete subject;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], &a);
  EXPECT_EQ(log[1], &b);
  EXPECT_EQ(a.told, std::vector<DestroyNotify*>{subject});
}

TEST(DestroyNotify, RemoveUnknownAndRemoveKnown) {
  std::vector<Recorder*> log;
  Recorder a(&log), b(&log), c(&log);
  auto subject = std::make_unique<DestroyNotify>();
  subject->AddDestroyNotify(&a);
  subject->AddDestroyNotify(&b);
  // Removing a listener that was never added, or was already removed, answers 0 just like a real
  // removal. Only the log after destruction tells the cases apart.
  EXPECT_EQ(subject->RemoveDestroyNotify(&c), 0);
  EXPECT_EQ(subject->RemoveDestroyNotify(&a), 0);
  EXPECT_EQ(subject->RemoveDestroyNotify(&a), 0);
  subject.reset();
  EXPECT_EQ(log, std::vector<Recorder*>{&b});
}

TEST(DestroyNotify, ChangesDuringNotificationDoNotDisturbTheWalk) {
  std::vector<Recorder*> log;
  Recorder a(&log), b(&log), c(&log), late(&log);
  DestroyNotify* subject = new DestroyNotify();
  subject->AddDestroyNotify(&a);
  subject->AddDestroyNotify(&b);
  subject->AddDestroyNotify(&c);
  // a removes itself and c, and adds another listener; everyone registered at
  // the start is still told once, the newcomer not at all
  a.action = [&](DestroyNotify* o) {
    // This runs while the subject is being destroyed. c is removed before its turn and must still
    // be told, so the walk cannot depend on the live list.
    o->RemoveDestroyNotify(&a);
    o->RemoveDestroyNotify(&c);
    o->AddDestroyNotify(&late);
  };
  b.action = [&](DestroyNotify* o) { o->RemoveDestroyNotify(&b); };
  delete subject;
  EXPECT_EQ(log, (std::vector<Recorder*>{&a, &b, &c}));
  EXPECT_TRUE(late.told.empty());
}

TEST(DestroyNotify, CopyCopiesTheListeners) {
  std::vector<Recorder*> log;
  Recorder a(&log);
  DestroyNotify* original = new DestroyNotify();
  original->AddDestroyNotify(&a);
  // The copy is made while the original is alive, so the two have different addresses and the
  // entries in a.told can be told apart.
  DestroyNotify* copy = new DestroyNotify(*original);
  delete original;
  delete copy;
  ASSERT_EQ(a.told.size(), 2u);
  EXPECT_EQ(a.told[0], original);
  EXPECT_EQ(a.told[1], copy);
}

// An application thread installs its listeners on an object while another
// thread lets go of its own ones: each keeps exactly what it left there.
TEST(DestroyNotify, ListenersComeAndGoOnTwoThreadsAtOnce) {
  constexpr int kPerThread = 40;
  std::vector<Recorder*> log;
  std::vector<std::unique_ptr<Recorder>> listeners;
  // All 80 recorders exist before the second thread starts, so the vector is only read while both
  // threads run.
  for (int i = 0; i < 2 * kPerThread; ++i) listeners.push_back(std::make_unique<Recorder>(&log));
  DestroyNotify* subject = new DestroyNotify();
  // Each thread adds its listeners and takes every other one off again.
  auto side = [&](int first, uint64_t seed) {
    // Each thread has its own schedule with its own seed, so the pauses share no state between the
    // threads.
    zmttest::Schedule schedule(seed);
    for (int i = first; i < first + kPerThread; ++i) {
      schedule.pause(50);
      subject->AddDestroyNotify(listeners[i].get());
      if (i % 2 == 0) {
        schedule.pause(50);
        subject->RemoveDestroyNotify(listeners[i].get());
      }
    }
  };
  std::thread other(side, kPerThread, 7102);
  side(0, 7101);
  // Joining first ensures that no add or remove is still running when the subject is deleted. The
  // notifications then come from this thread alone, so the log needs no lock.
  other.join();
  delete subject;
  for (int i = 0; i < 2 * kPerThread; ++i)
    EXPECT_EQ(listeners[i]->told.size(), i % 2 == 0 ? 0u : 1u) << "listener " << i;
  // Of 80 listeners the 40 with even indices were removed, which leaves 40, the same number as
  // kPerThread.
  EXPECT_EQ(log.size(), static_cast<size_t>(kPerThread));
}

class MinimalRender : public IVideoRender {
 public:
  int SetSize(int, int) override { return 0; }
  void RenderFrame(const IVideoFrame*) override {}
  ~MinimalRender() override = default;
};

TEST(IVideoRender, OptionalOperationsAnswer1004AndTouchNothing) {
  std::vector<Recorder*> log;
  Recorder listener(&log);
  auto* render = new MinimalRender();
  render->AddDestroyNotify(&listener);
  WindowId wid(77);
  int w = 11, h = 22;
  // The address of w merely serves as a recognisable non-null pointer value; it is compared later
  // to show that GetAnnotation left it alone.
  IMAnnotation* annotation = reinterpret_cast<IMAnnotation*>(&w);
  IVideoRender* r = render;
  EXPECT_EQ(r->EnableCapture(true), 1004);
  EXPECT_EQ(r->CaptureImage("/tmp/x.png", 3), 1004);
  EXPECT_EQ(r->GetWindowId(wid), 1004);
  EXPECT_EQ(wid, WindowId(77));
  EXPECT_EQ(r->GetSize(w, h), 1004);
  EXPECT_EQ(w, 11);
  EXPECT_EQ(h, 22);
  EXPECT_EQ(r->SetAnnotation(nullptr), 1004);
  EXPECT_EQ(r->GetAnnotation(annotation), 1004);
  EXPECT_EQ(annotation, reinterpret_cast<IMAnnotation*>(&w));
  delete render;  // a render's listeners are told when it dies
  EXPECT_EQ(listener.told.size(), 1u);
}

class FakeFrame : public IVideoFrame {
 public:
  // The chroma pitch is passed separately from the width, so a test can give the chroma planes
  // padding.
  FakeFrame(uint32_t w, uint32_t h, uint32_t chromaPitch) : w_(w), h_(h), pitch_(chromaPitch) {}
  uint32_t GetWidth() const override { return w_; }
  uint32_t GetHeight() const override { return h_; }
  const uint8_t* GetYPlane() const override { return nullptr; }
  const uint8_t* GetUPlane() const override { return nullptr; }
  const uint8_t* GetVPlane() const override { return nullptr; }
  uint32_t GetYPitch() const override { return w_; }
  uint32_t GetUPitch() const override { return pitch_; }
  uint32_t GetVPitch() const override { return pitch_; }
  int64_t GetTimeStamp() const override { return 0; }
  int GetRotation() const override { return 0; }
  // The caller owns the returned frame and has to delete it.
  IVideoFrame* Copy() const override { return new FakeFrame(*this); }

 private:
  uint32_t w_, h_, pitch_;
};

TEST(IVideoFrame, SizeHelpers) {
  // The size is one full plane plus two chroma planes with both sides halved and rounded up: 3x3
  // gives 9 + 2 * (2 * 2) = 17, and 1x1 gives 1 + 2 = 3.
  const struct {
    uint32_t w, h, size;
  } sizes[] = {{640, 480, 460800}, {1, 1, 3}, {3, 3, 17}, {0, 0, 0}, {641, 481, 641 * 481 + 2 * 321 * 241}};
  for (const auto& s : sizes) EXPECT_EQ(IVideoFrame::SizeOf(s.w, s.h), s.size) << s.w << "x" << s.h;

  // Chroma size uses the pitch, not the chroma width: the first row has width 321 but counts 336 *
  // 240. In the last row, adding 1 to the width to round up wraps to 0, so the chroma width is 0
  // while the size is still 8 * 1.
  const struct {
    uint32_t w, h, pitch, chromaW, chromaH, chromaSize;
  } frames[] = {
      {641, 480, 336, 321, 240, 336 * 240},
      {640, 481, 320, 320, 241, 320 * 241},
      {1, 1, 16, 1, 1, 16},
      {0xFFFFFFFFu, 2, 8, 0, 1, 8},  // unsigned 32-bit arithmetic wraps
  };
  for (const auto& f : frames) {
    FakeFrame frame(f.w, f.h, f.pitch);
    EXPECT_EQ(frame.GetChromaWidth(), f.chromaW) << f.w;
    EXPECT_EQ(frame.GetChromaHeight(), f.chromaH) << f.h;
    EXPECT_EQ(frame.GetChromaSize(), f.chromaSize) << f.w << "x" << f.h;
  }
  // The source frame is a temporary that dies at the end of this statement, so the copy has to
  // stand on its own.
  std::unique_ptr<IVideoFrame> copy(FakeFrame(4, 4, 2).Copy());
  EXPECT_EQ(copy->GetChromaSize(), 4u);
}

}  // namespace
