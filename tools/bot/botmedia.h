#pragma once
// The bot's cameras and screens: its own cameras published (--cameras N),
// an own window or screen shared by name, and the cameras and screens of
// others it watches, whose newest picture it keeps and answers questions
// about (a pixel's colour, how many pixels are near a colour, the test
// pattern's frame number).
#include <initializer_list>
#include <map>
#include <set>
#include <memory>
#include <string>

namespace qorin {
namespace zmt {
class IMScreen;
class IMVideo;
class IRoom;
}  // namespace zmt
}  // namespace qorin

namespace zmtbot {

// Writes one event line (a name and its fields).
using Emit = void (*)(const char* event, std::initializer_list<std::string> fields);

class Picture;

// Events: camera-publish RESULT ID, camera-unpublish RESULT ID,
// camera-published ID, camera-unpublished ID, screen-publish RESULT ID,
// screen-unpublish RESULT ID, screen-published ID NAME,
// screen-unpublished ID, watch RESULT ID, first-picture ID MS, and the
// answers of the commands (pixel ID #RRGGBB WIDTH HEIGHT FRAME, count ID N).
// The listener calls come on the thread that pumps the engine's main thread.
class BotMedia {
 public:
  BotMedia(qorin::zmt::IRoom* room, Emit emit);
  ~BotMedia();
  BotMedia(const BotMedia&) = delete;
  BotMedia& operator=(const BotMedia&) = delete;

  // Publishes the first n local cameras (once joined).
  void publishCameras(int n);
  // A media command: true when the verb is one of them, with its result
  // code in *result (0 when it was taken).
  bool command(const std::string& verb, const std::string& line, int* result);
  // Reports the first picture of each watch that has one now (first-picture).
  void poll();
  // Detaches every watched picture and stops listening, before the room goes.
  void stop();

 private:
  class VideoListener;
  class ScreenListener;
  friend class VideoListener;
  friend class ScreenListener;

  void watchSubscribed(int result, const std::string& deviceId, bool screen);
  // A picture of the camera or screen in a render of the bot's own (once).
  void attachPicture(const std::string& deviceId, bool screen);
  int answerPixel(const std::string& id, int xPerMille, int yPerMille);
  int answerCount(const std::string& id, const std::string& color, int tolerance);

  qorin::zmt::IMVideo* video_;
  qorin::zmt::IMScreen* screen_;
  Emit emit_;
  std::unique_ptr<VideoListener> videoListener_;
  std::unique_ptr<ScreenListener> screenListener_;
  std::map<std::string, std::unique_ptr<Picture>> pictures_;
  // Cameras watched (until unwatch): one that ends and comes back (its
  // owner's or the room server's restart) is watched again.
  std::set<std::string> watched_;
};

}  // namespace zmtbot
