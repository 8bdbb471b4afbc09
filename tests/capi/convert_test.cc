// The C interface's structs and converters: layout as C sees it, initialisers,
// the text rule of StringCpp2C and of every struct field, the list-out rule.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zmtcapi.h"
#include "zmtcommon/capiconvert.h"

#include "layoutfields.h"

// Checks the C structs from both languages' side, then pushes values through the converters at and
// around their size limits. Two helpers with C linkage supply a layout table and a set of
// initialised structs, which are compared with the C++ compiler's view and with the init
// functions. The text-field tests run tables of accessors through one shared checker, so each
// struct meets the same lengths. Targets are mostly filled with a non-zero byte before a
// conversion, so that a byte left unwritten, or written too far, shows. The tests share no state
// and can run in any order.
extern "C" size_t zmt_capi_layout_from_c(const size_t** layout);
// The test passes these structs uninitialised and reads them straight after the call, so the
// helper must set every field that is checked.
extern "C" void zmt_capi_initialisers_from_c(ZMTRoomInfo* room, ZMTRecordInfo* record, ZMTUser* user,
                                             ZMTMessage* message, ZMTRoomStats* roomStats,
                                             ZMTMediaStats* mediaStats);

using namespace qorin::zmt;
using namespace rtcimp;

namespace {

// The bytes of a field up to its first zero (all of it without one).
template <size_t N>
std::string fieldText(const char (&field)[N]) {
  // The search is bounded by N because a field may lack a terminator, where strlen would run on
  // into whatever follows it.
  const void* end = std::memchr(field, '\0', N);
  return std::string(field, end ? static_cast<const char*>(end) - field : N);
}

// The field holds text, then zeros to its end.
template <size_t N>
bool holdsExactly(const char (&field)[N], const std::string& text) {
  // The length test comes first: it keeps memcmp inside the field, and it demands at least one
  // zero after the text. In a 16-byte field a 15-byte text can pass, a 16-byte one cannot.
  if (text.size() >= N || std::memcmp(field, text.data(), text.size()) != 0) return false;
  // Starts at the terminator itself, so an empty text demands that the whole field is zero.
  for (size_t i = text.size(); i < N; ++i)
    if (field[i] != 0) return false;
  return true;
}

// Each macro yields one array element with its own trailing comma, so ZMT_CAPI_LAYOUT can string
// sizes and offsets into a single initialiser.
#define ZMT_SIZE_OF(type) sizeof(type),
#define ZMT_OFFSET_OF(type, field) offsetof(type, field),

// The two tables are compared by position, so both sides must expand the same list in the same
// order. The entry number in a failure counts sizes and offsets together.
TEST(CHeader, LayoutAsCSeesIt) {
  const size_t cpp[] = {ZMT_CAPI_LAYOUT(ZMT_SIZE_OF, ZMT_OFFSET_OF)};
  const size_t* c = nullptr;
  // This call also sets c. A differing count must stop the test here, since the loop below reads
  // as many entries from c as cpp has.
  ASSERT_EQ(zmt_capi_layout_from_c(&c), sizeof(cpp) / sizeof(cpp[0]));
  for (size_t i = 0; i < sizeof(cpp) / sizeof(cpp[0]); ++i) EXPECT_EQ(c[i], cpp[i]) << "entry " << i;
  // 64-bit fields on 8-byte boundaries, so arrays keep them aligned.
  EXPECT_EQ(offsetof(ZMTRecordInfo, size) % 8, 0u);
  EXPECT_EQ(offsetof(ZMTRecordInfo, duration) % 8, 0u);
  EXPECT_EQ(sizeof(ZMTRecordInfo) % 8, 0u);
}

// The structs from the C helper are held against literal defaults first; the init functions are
// then held against those structs or the same literals. A changed default has to change in both
// places and here.
TEST(CHeader, InitialiserMacrosAndFunctionsAgree) {
  ZMTRoomInfo room;
  ZMTRecordInfo record;
  ZMTUser user;
  ZMTMessage message;
  ZMTRoomStats roomStats;
  ZMTMediaStats mediaStats;
  zmt_capi_initialisers_from_c(&room, &record, &user, &message, &roomStats, &mediaStats);
  EXPECT_EQ(room.duration, 100);
  EXPECT_EQ(room.bandwidth, 1000);
  EXPECT_EQ(room.maxAttendee, 5);
  EXPECT_EQ(room.maxAudio, 3);
  EXPECT_EQ(room.maxVideo, 2);
  // Compared as a bit pattern: in a signed 32-bit field the set top bit would read as a negative
  // number.
  EXPECT_EQ(static_cast<uint32_t>(room.roomMode), 0x80000000u);  // MCU, hosted
  EXPECT_EQ(room.status, 0);
  EXPECT_EQ(record.audioType, 1);
  EXPECT_EQ(record.videoType, 1);
  EXPECT_EQ(record.size, 0);

  ZMTRoomInfo fnRoom;
  // Starts from non-zero garbage, so a field the init function forgets cannot pass as a zero
  // default.
  std::memset(&fnRoom, 0x5a, sizeof(fnRoom));
  ASSERT_EQ(zmt_roomInfo_init(&fnRoom), 0);
  EXPECT_EQ(fnRoom.roomMode, room.roomMode);
  EXPECT_EQ(fnRoom.duration, room.duration);
  // Stricter than looking at the first byte: a 0x5a left behind the terminator fails too.
  EXPECT_TRUE(holdsExactly(fnRoom.password, ""));
  EXPECT_TRUE(holdsExactly(fnRoom.roomName, ""));
  ZMTRecordInfo fnRecord;
  std::memset(&fnRecord, 0x5a, sizeof(fnRecord));
  ASSERT_EQ(zmt_recordInfo_init(&fnRecord), 0);
  EXPECT_EQ(fnRecord.audioType, 1);
  EXPECT_EQ(fnRecord.duration, 0);
  EXPECT_TRUE(holdsExactly(fnRecord.roomId, ""));
  ZMTScreenWindow window;
  ASSERT_EQ(zmt_screenWindow_init(&window), 0);
  EXPECT_EQ(window.type, 1);
  // A null struct is answered with 1008, the same code the converters below give for null
  // addresses.
  EXPECT_EQ(zmt_user_init(nullptr), 1008);

  // The mode flags: even sets, odd clears.
  ASSERT_EQ(zmt_roomInfo_setModeBits(&fnRoom, ZMT_ROOMMODE_FLAG_FREE), 0);
  // The word was 0x80000000, so setting this flag adds 0x40000000 and leaves the top bit alone.
  // The next call starts from this result and clears only the top bit, which leaves 0x40000000;
  // the order of the two calls matters.
  EXPECT_EQ(static_cast<uint32_t>(fnRoom.roomMode), 0xC0000000u);
  ASSERT_EQ(zmt_roomInfo_setModeBits(&fnRoom, ZMT_ROOMMODE_FLAG_P2P), 0);
  EXPECT_EQ(static_cast<uint32_t>(fnRoom.roomMode), 0x40000000u);
}

// ------------------------------------------------------------- StringCpp2C

TEST(StringCpp2C, SizesAroundASixByteText) {
  // The size goes in as the room in the buffer, terminator included, and comes back changed. With
  // 5, four characters and the zero fit: "abcd" is written, the answer is 1019 and size becomes 7,
  // the room needed. With 7 the text fits, the answer is 0 and size becomes 6, the length without
  // its terminator.
  const struct {
    unsigned int size;
    int rv;
    const char* text;  // what the buffer holds (null: untouched)
    unsigned int sizeOut;
  } cases[] = {
      {0, 1019, nullptr, 7}, {5, 1019, "abcd", 7}, {6, 1019, "abcde", 7}, {7, 0, "abcdef", 6}, {10, 0, "abcdef", 6},
  };
  for (const auto& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    // Passed by reference and rewritten by the call, so each case works on a copy.
    unsigned int size = c.size;
    EXPECT_EQ(StringCpp2C("abcdef", buffer, size), c.rv) << c.size;
    EXPECT_EQ(size, c.sizeOut) << c.size;
    if (c.text) {
      EXPECT_STREQ(buffer, c.text) << c.size;
      // The first byte after the terminator. For "abcdef" that is index 7, still inside the
      // 16-byte buffer.
      EXPECT_EQ(buffer[std::strlen(c.text) + 1], '#') << "nothing written past the terminator";
    } else {
      EXPECT_EQ(buffer[0], '#') << c.size;
    }
  }
}

// When the size would split a character, the cut moves back to where that character starts, so the
// result can be shorter than the room allows.
TEST(StringCpp2C, CutsNeverInsideACharacter) {
  const std::string two = "a\xC3\xA9";                // a, e acute (2 bytes)
  // The literal is split because a hex escape takes every hex digit that follows: written
  // together, the b would become part of the escape.
  const std::string three = "a\xE2\x82\xAC" "b";      // a, euro sign (3 bytes), b
  const std::string four = "ab\xF0\x9F\x98\x80";       // a, b, an emoji (4 bytes)
  // The euro text at size 4 has room for three bytes: a and two thirds of the euro sign, so only
  // "a" stays. At size 5 the sign fits whole and just the b is lost, still with 1019. The run of
  // 0x80 holds only continuation bytes, with no character start to go back to, so size 4 keeps
  // three of them.
  const struct {
    std::string text;
    unsigned int size;
    int rv;
    std::string out;
  } cases[] = {
      {two, 2, 1019, "a"},           {two, 3, 1019, "a"},          {two, 4, 0, two},
      {three, 2, 1019, "a"},         {three, 3, 1019, "a"},        {three, 4, 1019, "a"},
      {three, 5, 1019, "a\xE2\x82\xAC"}, {four, 5, 1019, "ab"},   {four, 6, 1019, "ab"},
      {four, 7, 0, four},
      // Bytes that are not UTF-8 are cut where the size says.
      {std::string("\x80\x80\x80\x80\x80\x80", 6), 4, 1019, std::string("\x80\x80\x80", 3)},
  };
  for (const auto& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    unsigned int size = c.size;
    EXPECT_EQ(StringCpp2C(c.text, buffer, size), c.rv) << c.size;
    EXPECT_EQ(std::string(buffer), c.out) << c.size;
    // After a cut, size tells the room for the full text and not what was kept: the five-byte euro
    // text answers 6 even where only "a" was written.
    EXPECT_EQ(size, c.rv == 0 ? c.text.size() : c.text.size() + 1);
  }
}

TEST(StringCpp2C, EmptyTextAndNullBuffer) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  unsigned int size = 0;
  // Even an empty text needs one byte for its terminator, so size 0 is too small and the buffer
  // stays as it was.
  EXPECT_EQ(StringCpp2C("", buffer, size), 1019);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(buffer[0], 'x');
  // Uses the size the failed call left, 1, as a caller would who asks for the size first and then
  // calls again.
  EXPECT_EQ(StringCpp2C("", buffer, size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer[0], '\0');
  size = 4;
  // The null buffer is refused before size is touched, although 4 would have been enough for
  // "abc".
  EXPECT_EQ(StringCpp2C("abc", nullptr, size), 1008);
  EXPECT_EQ(size, 4u);
}

// ---------------------------------------------------------- struct fields

// One text field of a struct: how to set it on the SDK value and where it
// lands in the C struct.
template <class Sdk, class C>
struct TextField {
  const char* name;
  // The whole array's size in bytes, terminator included, so at most width - 1 bytes of text fit.
  size_t width;
  std::function<void(Sdk&, const std::string&)> set;
  // Answers a pointer into the struct it is given, valid only as long as that struct.
  std::function<const char*(const C&)> field;
};

// For every field and every length around its width: a struct the caller
// used before (every byte 'z') receives the text cut at width - 1 (never
// inside a character), terminated and zero-filled, and every other text
// field of the struct cleared.
template <class Sdk, class C>
void checkTextFields(const std::vector<TextField<Sdk, C>>& fields, void (*convert)(const Sdk&, C&)) {
  for (const auto& f : fields) {
    // Must be at least 2, as w - 2 below is unsigned and would wrap.
    const size_t w = f.width;
    // For a 16-byte field the texts are 0, 15, 16, 21 and 16 bytes long, and 0, 15, 15, 15 and 14
    // bytes stay. The last is 14 letters and a two-byte character, of which only one byte would
    // fit before the terminator.
    const struct {
      std::string text;
      size_t kept;
    } lengths[] = {
        {"", 0},
        {std::string(w - 1, 'x'), w - 1},
        {std::string(w, 'x'), w - 1},
        {std::string(w + 5, 'x'), w - 1},
        // A two-byte character across the cut goes whole.
        {std::string(w - 2, 'x') + "\xC3\xA9", w - 2},
    };
    for (const auto& len : lengths) {
      // A fresh value each round: all text but the one field set here is empty, which is why the
      // other fields must come out as zeros.
      Sdk sdk;
      f.set(sdk, len.text);
      C c;
      std::memset(&c, 'z', sizeof(c));
      convert(sdk, c);
      const char* got = f.field(c);
      EXPECT_EQ(std::string(got, len.kept), len.text.substr(0, len.kept)) << f.name << " " << len.text.size();
      // From the terminator to the field's end. A failing ASSERT leaves only this function, so the
      // calling test still goes on to its next struct.
      for (size_t i = len.kept; i < w; ++i) ASSERT_EQ(got[i], 0) << f.name << " byte " << i;
      for (const auto& other : fields) {
        // Compares addresses, not characters. That is enough because both loops walk the same
        // vector, so an entry meets itself with the very same pointer.
        if (other.name == f.name) continue;
        const char* o = other.field(c);
        for (size_t i = 0; i < other.width; ++i) ASSERT_EQ(o[i], 0) << other.name << " after " << f.name;
      }
    }
  }
}

// Takes the field's name on each side separately, since they can differ, as topic and roomTopic
// do. The width comes from the C struct itself, so a resized field is tested at its new limits
// without an edit here.
#define ZMT_TEXT_FIELD(Sdk, C, sdkField, cField) \
  TextField<Sdk, C> {                            \
    #cField, sizeof(C::cField), [](Sdk& s, const std::string& t) { s.sdkField = t; }, \
        [](const C& c) { return static_cast<const char*>(c.cField); }                   \
  }

// A field is covered only if it is listed here; a text field added to a struct needs its own
// entry, which also makes it one of the fields checked for clearing.
TEST(Cpp2C, EveryTextFieldAtAndPastItsWidthIntoUsedStructs) {
  checkTextFields<RoomInfo, ZMTRoomInfo>(
      {ZMT_TEXT_FIELD(RoomInfo, ZMTRoomInfo, roomId, roomId),
       ZMT_TEXT_FIELD(RoomInfo, ZMTRoomInfo, roomName, roomName),
       ZMT_TEXT_FIELD(RoomInfo, ZMTRoomInfo, appRoomId, appRoomId),
       ZMT_TEXT_FIELD(RoomInfo, ZMTRoomInfo, topic, roomTopic),
       ZMT_TEXT_FIELD(RoomInfo, ZMTRoomInfo, ownerId, ownerId),
       ZMT_TEXT_FIELD(RoomInfo, ZMTRoomInfo, hostId, hostId),
       ZMT_TEXT_FIELD(RoomInfo, ZMTRoomInfo, hostPassword, hostPassword),
       ZMT_TEXT_FIELD(RoomInfo, ZMTRoomInfo, password, password)},
      RoomInfoCpp2C);
  checkTextFields<User, ZMTUser>({ZMT_TEXT_FIELD(User, ZMTUser, userId, userId),
                                  ZMT_TEXT_FIELD(User, ZMTUser, userName, userName),
                                  ZMT_TEXT_FIELD(User, ZMTUser, userData, userData)},
                                 UserCpp2C);
  checkTextFields<Message, ZMTMessage>({ZMT_TEXT_FIELD(Message, ZMTMessage, fromId, fromId),
                                        ZMT_TEXT_FIELD(Message, ZMTMessage, fromName, fromName),
                                        ZMT_TEXT_FIELD(Message, ZMTMessage, message, message)},
                                       MessageCpp2C);
  checkTextFields<RecordInfo, ZMTRecordInfo>(
      {ZMT_TEXT_FIELD(RecordInfo, ZMTRecordInfo, id, id), ZMT_TEXT_FIELD(RecordInfo, ZMTRecordInfo, name, name),
       ZMT_TEXT_FIELD(RecordInfo, ZMTRecordInfo, description, description),
       ZMT_TEXT_FIELD(RecordInfo, ZMTRecordInfo, tags, tags),
       ZMT_TEXT_FIELD(RecordInfo, ZMTRecordInfo, userId, userId), ZMT_TEXT_FIELD(RecordInfo, ZMTRecordInfo, url, url),
       ZMT_TEXT_FIELD(RecordInfo, ZMTRecordInfo, createTime, createTime),
       ZMT_TEXT_FIELD(RecordInfo, ZMTRecordInfo, roomId, roomId)},
      RecordCpp2C);
  checkTextFields<RoomStats, ZMTRoomStats>({ZMT_TEXT_FIELD(RoomStats, ZMTRoomStats, localAddress, localAddress),
                                            ZMT_TEXT_FIELD(RoomStats, ZMTRoomStats, remoteAddress, remoteAddress),
                                            ZMT_TEXT_FIELD(RoomStats, ZMTRoomStats, transport, transport)},
                                           RoomStatsCpp2C);
  checkTextFields<MediaStats, ZMTMediaStats>({ZMT_TEXT_FIELD(MediaStats, ZMTMediaStats, mediaId, mediaId),
                                              ZMT_TEXT_FIELD(MediaStats, ZMTMediaStats, codecName, codecName)},
                                             MediaStatsCpp2C);
  checkTextFields<Camera, ZMTCamera>({ZMT_TEXT_FIELD(Camera, ZMTCamera, id, id),
                                      ZMT_TEXT_FIELD(Camera, ZMTCamera, name, name),
                                      ZMT_TEXT_FIELD(Camera, ZMTCamera, description, description)},
                                     CameraCpp2C);
  checkTextFields<Device, ZMTDevice>(
      {ZMT_TEXT_FIELD(Device, ZMTDevice, id, id), ZMT_TEXT_FIELD(Device, ZMTDevice, name, name)}, DeviceCpp2C);
  checkTextFields<ScreenWindow, ZMTScreenWindow>({ZMT_TEXT_FIELD(ScreenWindow, ZMTScreenWindow, id, id),
                                                  ZMT_TEXT_FIELD(ScreenWindow, ZMTScreenWindow, name, name),
                                                  ZMT_TEXT_FIELD(ScreenWindow, ZMTScreenWindow, description,
                                                                 description)},
                                                 ScreenCpp2C);
}

// The values are picked so that a narrowed, sign-changed or swapped field gives a different
// number. Room, user and record go out and back; the two stats structs are checked on the way out
// only.
TEST(Cpp2C, NumbersAndFlagWordsCrossWhole) {
  RoomInfo info;
  info.startTime = -7;
  info.duration = 3600;
  info.bandwidth = 2048;
  info.maxAttendee = 9;
  info.maxAudio = 4;
  info.maxVideo = 3;
  info.roomMode = 0xC0000000u;
  info.status = rs_locked;
  ZMTRoomInfo c = ZMT_ROOMINFO_INITIALIZER;
  RoomInfoCpp2C(info, c);
  EXPECT_EQ(c.startTime, -7);
  EXPECT_EQ(c.duration, 3600);
  EXPECT_EQ(c.bandwidth, 2048);
  EXPECT_EQ(c.maxAttendee, 9);
  EXPECT_EQ(c.maxAudio, 4);
  EXPECT_EQ(c.maxVideo, 3);
  EXPECT_EQ(static_cast<uint32_t>(c.roomMode), 0xC0000000u);
  EXPECT_EQ(c.status, 2);
  RoomInfo back;
  RoomInfoC2Cpp(c, back);
  EXPECT_EQ(back.roomMode, 0xC0000000u);
  EXPECT_EQ(back.status, rs_locked);
  EXPECT_EQ(back.duration, 3600);

  User u("u1", "Ann");
  u.status = UserStatus(UserStatus::kHasMicrophone | UserStatus::kScreenOn);
  u.nodeId = 12;
  ZMTUser cu = ZMT_USER_INITIALIZER;
  UserCpp2C(u, cu);
  EXPECT_EQ(cu.status & ZMT_USERSTATUS_HAS_MICROPHONE, ZMT_USERSTATUS_HAS_MICROPHONE);
  EXPECT_EQ(cu.status & ZMT_USERSTATUS_SCREEN_ON, ZMT_USERSTATUS_SCREEN_ON);
  User ub;
  // Neither the source's 12 nor zero, so the converter would be caught both copying the field and
  // resetting it.
  ub.nodeId = 5;
  UserC2Cpp(cu, ub);
  EXPECT_EQ(ub.status, u.status);
  EXPECT_EQ(ub.nodeId, 5);  // not carried: the target's stays

  RecordInfo r;
  // Needs 37 bits: squeezed through 32 it would come out as 0x3456789A. The duration below has 32
  // zero low bits, so it would come out as 0.
  r.size = 0x123456789ALL;
  r.duration = -0x100000000LL;
  r.fileType = 1;
  r.audioType = 2;
  r.videoType = 3;
  r.status = 4;
  ZMTRecordInfo cr = ZMT_RECORDINFO_INITIALIZER;
  RecordCpp2C(r, cr);
  EXPECT_EQ(cr.size, 0x123456789ALL);
  EXPECT_EQ(cr.duration, -0x100000000LL);
  RecordInfo rb;
  RecordC2Cpp(cr, rb);
  EXPECT_EQ(rb.size, r.size);
  EXPECT_EQ(rb.duration, r.duration);
  EXPECT_EQ(rb.videoType, 3);
  EXPECT_EQ(rb.status, 4);

  MediaStats m;
  // The largest unsigned 32-bit value, which a signed step widened on the way would turn into a
  // different number.
  m.rtt = 0xFFFFFFFFu;
  m.bytesReceived = 1LL << 40;
  m.packetsLost = 17;
  m.width = 1280;
  m.audioLevel = -3;
  ZMTMediaStats cm = ZMT_MEDIASTATS_INITIALIZER;
  MediaStatsCpp2C(m, cm);
  EXPECT_EQ(cm.rtt, 0xFFFFFFFFu);
  EXPECT_EQ(cm.bytesReceived, 1LL << 40);
  EXPECT_EQ(cm.packetsLost, 17);
  EXPECT_EQ(cm.width, 1280);
  EXPECT_EQ(cm.audioLevel, -3);
  RoomStats s;
  s.jitter = 9;
  // The low 32 bits are all zero, so a count cut to 32 bits would read 0.
  s.packetsSent = 1LL << 33;
  s.subscribeCount = 4;
  ZMTRoomStats cs = ZMT_ROOMSTATS_INITIALIZER;
  RoomStatsCpp2C(s, cs);
  EXPECT_EQ(cs.jitter, 9u);
  EXPECT_EQ(cs.packetsSent, 1LL << 33);
  EXPECT_EQ(cs.subscribeCount, 4);
}

// Reading in is wider than writing out: a field without a terminator gives its full width, so a
// 16-byte password arrives whole here, while the other direction keeps at most 15 bytes of it.
TEST(C2Cpp, ReadsToTheFirstZeroNeverPastTheField) {
  ZMTRoomInfo c;
  std::memset(&c, 'p', sizeof(c));  // no terminator anywhere
  // Ends the text after three bytes; the p's behind the zero must not appear in the result.
  c.roomTopic[3] = '\0';
  RoomInfo info;
  RoomInfoC2Cpp(c, info);
  EXPECT_EQ(info.password, std::string(16, 'p'));  // a 16-byte password is read whole
  EXPECT_EQ(info.hostPassword, std::string(16, 'p'));
  EXPECT_EQ(info.roomName, std::string(256, 'p'));
  EXPECT_EQ(info.topic, "ppp");

  ZMTMessage m;
  std::memset(&m, 'm', sizeof(m));
  // Set after the fill, which would otherwise overwrite it.
  m.timestamp = 42;
  Message back;
  MessageC2Cpp(m, back);
  EXPECT_EQ(back.timestamp, 42);
  EXPECT_EQ(back.fromId, std::string(40, 'm'));
  EXPECT_EQ(back.message, std::string(256, 'm'));
}

// --------------------------------------------------------------- list out

TEST(ListCpp2C, CountZeroBelowAndAboveTheListSize) {
  const std::vector<User> users = {User("u1", "A"), User("u2", "B"), User("u3", "C")};
  // The count goes in as the room in the array and comes back as the entries written, the smaller
  // of room and list size: 2 gives 2, 10 gives 3. Unlike a text that is cut, a list that does not
  // fit still answers 0.
  const struct {
    unsigned int count;
    unsigned int written;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {10, 3}};
  for (const auto& c : cases) {
    // Ten entries whatever count says, so a write past the stated room lands in memory the test
    // owns and shows as a lost 'z'.
    std::vector<ZMTUser> out(10);
    for (ZMTUser& u : out) std::memset(&u, 'z', sizeof(u));
    ZMTUser* array = out.data();
    unsigned int count = c.count;
    EXPECT_EQ(ListCpp2C(users, &count, &array, UserCpp2C), 0);
    EXPECT_EQ(count, c.written);
    for (unsigned int i = 0; i < 10; ++i) {
      if (i < c.written) {
        EXPECT_EQ(fieldText(out[i].userId), users[i].userId);
      } else {
        EXPECT_EQ(out[i].userId[0], 'z') << "entry " << i << " untouched";
      }
    }
  }
}

TEST(ListCpp2C, NullAddressesAreRefused) {
  const std::vector<User> users = {User("u1", "A")};
  ZMTUser one = ZMT_USER_INITIALIZER;
  ZMTUser* array = &one;
  ZMTUser* none = nullptr;
  unsigned int count = 1;
  // Three different nulls are tried in turn: the address of the count, the address of the array
  // pointer, and the array pointer itself.
  EXPECT_EQ(ListCpp2C(users, nullptr, &array, UserCpp2C), 1008);
  // The cast gives the template a type to deduce, which a bare nullptr does not.
  EXPECT_EQ(ListCpp2C(users, &count, static_cast<ZMTUser**>(nullptr), UserCpp2C), 1008);
  EXPECT_EQ(ListCpp2C(users, &count, &none, UserCpp2C), 1008);
  // The refusals left the count as the caller set it.
  EXPECT_EQ(count, 1u);
  // A null array is a null pointer also with room for none, or nothing to copy.
  count = 0;
  EXPECT_EQ(ListCpp2C(users, &count, &none, UserCpp2C), 1008);
  EXPECT_EQ(ListCpp2C(std::vector<User>(), &count, &none, UserCpp2C), 1008);
}

}  // namespace
