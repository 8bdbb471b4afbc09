/*
 * Checks the conversions between the C++ device types and the fixed-width C structs, in both
 * directions and for single items and lists. Single-item tests convert into a C struct, look at
 * its raw fields and mostly convert back to see what survives. List tests pass a count that holds
 * the capacity on entry and the number of copied items on return. The layout test gets its values
 * from a function compiled as C, so both languages' views of the structs are compared.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "zmtcommon/capiconvert.h"

// C linkage leaves parameter types out of the symbol, so the linker does not notice a mismatch
// with the C definition. Both parameter lists have to be changed together.
extern "C" void zmt_cstructs_from_c(int* screenType, int* cameraType, int* deviceStatus, int* firstIdByte,
                                    size_t* cameraTypeOffset, size_t* screenTypeOffset);

using namespace qorin::zmt;
using namespace rtcimp;

namespace {

// Length of the text in a fixed array, or N when no terminator is found. Taking the array by
// reference lets N be deduced and bounds the search, where strlen would run past an unterminated
// field. A 256-byte id holding 255 characters gives 255; one filled to the last byte gives 256.
template <size_t N>
size_t terminatedLength(const char (&field)[N]) {
  const void* end = std::memchr(field, '\0', N);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - field) : N;
}

TEST(CStructs, InitialisersAndLayoutAsACCompilerSeesThem) {
  // Starting at -1 makes an output the C function did not write fail the checks below.
  int screenType = -1, cameraType = -1, status = -1, idByte = -1;
  size_t cameraTypeAt = 0, screenTypeAt = 0;
  zmt_cstructs_from_c(&screenType, &cameraType, &status, &idByte, &cameraTypeAt, &screenTypeAt);
  EXPECT_EQ(screenType, 1);
  EXPECT_EQ(cameraType, 0);
  // On the C side this is a sum of the device status, the video status and the capability width,
  // and idByte adds up three first characters in the same way.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(idByte, 0);
  EXPECT_EQ(cameraTypeAt, offsetof(ZMTCamera, type));
  EXPECT_EQ(screenTypeAt, offsetof(ZMTScreenWindow, type));
  // a video device starts with the device fields; camera and screen window
  // start with the video device fields and share one layout
  EXPECT_EQ(offsetof(ZMTVideoDevice, name), offsetof(ZMTDevice, name));
  EXPECT_EQ(offsetof(ZMTVideoDevice, status), offsetof(ZMTDevice, status));
  // level begins exactly where ZMTDevice ends, so the shared fields form a prefix with no gap. The
  // type field of ZMTCamera follows ZMTVideoDevice in the same way.
  EXPECT_EQ(offsetof(ZMTVideoDevice, level), sizeof(ZMTDevice));
  EXPECT_EQ(offsetof(ZMTCamera, publishOptions), offsetof(ZMTVideoDevice, publishOptions));
  EXPECT_EQ(offsetof(ZMTCamera, type), sizeof(ZMTVideoDevice));
  EXPECT_EQ(offsetof(ZMTScreenWindow, description), offsetof(ZMTCamera, description));
  EXPECT_EQ(sizeof(ZMTScreenWindow), sizeof(ZMTCamera));
}

// The id array has 256 bytes and the name array 64, one of them kept for the terminator. An id of
// 255 characters fits whole, while 256 or 300 are cut to 255.
TEST(DeviceCpp2C, TextsAreCutAtWidthMinusOneAndAlwaysTerminated) {
  const struct {
    size_t idLen, nameLen;
    size_t idOut, nameOut;
  } cases[] = {{0, 0, 0, 0}, {10, 5, 10, 5}, {255, 63, 255, 63}, {256, 64, 255, 63}, {300, 200, 255, 63}};
  for (const auto& c : cases) {
    ZMTDevice d;
    // Leaves no zero byte behind, so a terminator found later must have been written by the
    // conversion.
    std::memset(&d, 'x', sizeof(d));  // a struct the caller did not clear
    DeviceCpp2C(Device(std::string(c.idLen, 'i'), std::string(c.nameLen, 'n'), ds_muted), d);
    EXPECT_EQ(terminatedLength(d.id), c.idOut) << c.idLen;
    EXPECT_EQ(terminatedLength(d.name), c.nameOut) << c.nameLen;
    EXPECT_EQ(d.status, 3);
    Device back;
    DeviceC2Cpp(d, back);
    EXPECT_EQ(back.id, std::string(c.idOut, 'i'));
    EXPECT_EQ(back.name, std::string(c.nameOut, 'n'));
    EXPECT_EQ(back.status, ds_muted);
  }
}

// A conversion that skipped empty texts would leave the old name standing.
TEST(DeviceCpp2C, EmptyNameOverwritesAnOldOne) {
  ZMTDevice d = ZMT_DEVICE_INITIALIZER;
  std::strcpy(d.name, "old name");
  DeviceCpp2C(Device("u1_0", ""), d);
  EXPECT_STREQ(d.name, "");
  EXPECT_STREQ(d.id, "u1_0");
}

TEST(DeviceC2Cpp, ReadsNoFurtherThanTheArray) {
  ZMTDevice d;
  std::memset(&d, 'a', sizeof(d));  // no terminator anywhere in the texts
  // Set after the memset, which has filled the status with the same byte pattern.
  d.status = 1;
  Device out;
  DeviceC2Cpp(d, out);
  // The whole array is taken when it has no terminator. An unbounded read of the id would run on
  // beyond its 256 bytes.
  EXPECT_EQ(out.id, std::string(256, 'a'));
  EXPECT_EQ(out.name, std::string(64, 'a'));
  EXPECT_EQ(out.status, ds_ready);
}

TEST(CameraAndScreen, RoundTripEveryField) {
  Camera cam("u1_cam", "Front cam", ct_back);
  cam.status = ds_published;
  cam.level = -3;
  cam.description = std::string(200, 'd');
  cam.deviceOptions = VideoDeviceOptions(0x6005u);
  // The top bit is set, so this checks that the options travel as unsigned bits.
  cam.publishOptions = PublishVideoOptions(0x80000123u);
  ZMTCamera c = ZMT_CAMERA_INITIALIZER;
  CameraCpp2C(cam, c);
  EXPECT_EQ(c.type, 2);
  EXPECT_EQ(c.level, -3);
  EXPECT_EQ(c.deviceOptions, 0x6005u);
  EXPECT_EQ(c.publishOptions, 0x80000123u);
  EXPECT_EQ(terminatedLength(c.description), 127u);
  Camera back;
  CameraC2Cpp(c, back);
  EXPECT_EQ(back.id, cam.id);
  EXPECT_EQ(back.name, cam.name);
  EXPECT_EQ(back.status, ds_published);
  EXPECT_EQ(back.level, -3);
  // Compared with the cut text, since only 127 of the 200 characters fit beside the terminator.
  EXPECT_EQ(back.description, std::string(127, 'd'));
  EXPECT_EQ(back.deviceOptions.value(), 0x6005u);
  EXPECT_EQ(back.publishOptions.value(), 0x80000123u);
  EXPECT_EQ(back.type, ct_back);

  ScreenWindow w("u1_7", "Desktop", 1);
  ZMTScreenWindow sw = ZMT_SCREENWINDOW_INITIALIZER;
  EXPECT_EQ(sw.type, 1);
  // Differs from the initialiser's 1, so the 2 read back must come from the copy.
  w.type = 2;
  ScreenCpp2C(w, sw);
  EXPECT_EQ(sw.type, 2);
  ScreenWindow wb;
  ScreenC2Cpp(sw, wb);
  EXPECT_EQ(wb.id, "u1_7");
  EXPECT_EQ(wb.type, 2);

  VideoDevice vd("v", "n");
  vd.level = 4;
  ZMTVideoDevice zv = ZMT_VIDEODEVICE_INITIALIZER;
  VideoCpp2C(vd, zv);
  VideoDevice vb;
  VideoC2Cpp(zv, vb);
  EXPECT_EQ(vb.id, "v");
  EXPECT_EQ(vb.level, 4);
}

TEST(Capability, ThreeFieldsAndRotationKept) {
  CameraCapability cap(640, 480, 15);
  cap.rotation = 90;
  ZMTCameraCapability c = ZMT_CAMERACAPABILITY_INITIALIZER;
  CapabilityCpp2C(cap, c);
  EXPECT_EQ(c.width, 640);
  EXPECT_EQ(c.height, 480);
  EXPECT_EQ(c.maxFPS, 15);
  CameraCapability zeroed;
  CapabilityC2Cpp(c, zeroed);
  EXPECT_EQ(zeroed, CameraCapability(640, 480, 15));
  CameraCapability rotated;
  // The conversion back sets width, height and frame rate and leaves the target's rotation alone.
  // 180 differs from the 90 in cap, so a rotation carried over from there would show.
  rotated.rotation = 180;
  CapabilityC2Cpp(c, rotated);
  EXPECT_EQ(rotated.rotation, 180);
}

TEST(ListCopiers, CountIsTheSmallerOfListAndCapacity) {
  std::vector<ScreenWindow> screens = {ScreenWindow("a", "A", 1), ScreenWindow("b", "B", 2),
                                       ScreenWindow("c", "C", 1)};
  const struct {
    unsigned int capacity, expected;
  } cases[] = {{0, 0}, {2, 2}, {3, 3}, {10, 3}};
  for (const auto& c : cases) {
    // Ten slots whatever the capacity, so a write past the capacity lands in known memory. With
    // capacity 2 and three screens, out[2] must keep its empty id.
    std::vector<ZMTScreenWindow> out(10);
    for (auto& s : out) s = ZMT_SCREENWINDOW_INITIALIZER;
    ZMTScreenWindow* array = out.data();
    unsigned int count = c.capacity;
    EXPECT_EQ(ScreenListCpp2C(screens, &count, &array), 0);
    EXPECT_EQ(count, c.expected);
    for (unsigned int i = 0; i < 10; ++i) {
      if (i < c.expected) {
        EXPECT_EQ(std::string(out[i].id), screens[i].id);
        EXPECT_EQ(out[i].type, screens[i].type);
      } else {
        EXPECT_STREQ(out[i].id, "");  // untouched
      }
    }
  }
}

TEST(ListCopiers, MicrophonesAndSpeakers) {
  std::vector<Microphone> mics = {Microphone("m1", "Mic 1", ds_ready), Microphone("m2", "Mic 2", ds_muted)};
  std::vector<Speaker> speakers = {Speaker("s1", "Spk")};
  ZMTDevice out[4] = {ZMT_DEVICE_INITIALIZER, ZMT_DEVICE_INITIALIZER, ZMT_DEVICE_INITIALIZER,
                      ZMT_DEVICE_INITIALIZER};
  ZMTDevice* array = out;
  unsigned int count = 4;
  EXPECT_EQ(DeviceListCpp2C(mics, &count, &array), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(out[1].name, "Mic 2");
  EXPECT_EQ(out[1].status, 3);
  // The first call replaced the capacity 4 with the count 2, so it is set again before reuse.
  // Array is passed on unchanged, and the speaker must overwrite m1 in the first slot.
  count = 1;
  EXPECT_EQ(DeviceListCpp2C(speakers, &count, &array), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(out[0].id, "s1");
}

// Covers a null count, a null pointer to the array and a null array behind a valid pointer. Each
// is refused with 1008, and count keeps its value.
TEST(ListCopiers, NullPointersAreRefusedInsteadOfWrittenThrough) {
  std::vector<Microphone> mics = {Microphone("m1", "Mic")};
  ZMTDevice* nullArray = nullptr;
  unsigned int count = 3;
  EXPECT_EQ(DeviceListCpp2C(mics, nullptr, &nullArray), 1008);
  EXPECT_EQ(DeviceListCpp2C(mics, &count, nullptr), 1008);
  EXPECT_EQ(DeviceListCpp2C(mics, &count, &nullArray), 1008);
  EXPECT_EQ(count, 3u);
  count = 0;  // a null array is refused even with nothing to copy
  EXPECT_EQ(DeviceListCpp2C(mics, &count, &nullArray), 1008);
  EXPECT_EQ(count, 0u);
}

}  // namespace
