/* The public C header as a C11 compiler sees it (built with -std=c11
 * -pedantic -Wall -Wextra -Werror): its layout and initialisers. */
#include "zmtcapi.h"

#include "layoutfields.h"

/* The comma belongs to each entry because ZMT_CAPI_LAYOUT puts nothing between its S() and F()
   items. C allows the comma left after the last one in an initialiser list. */
#define ZMT_SIZE_OF(type) sizeof(type),
#define ZMT_OFFSET_OF(type, field) offsetof(type, field),

/* A flat list in the macro's order: the size of ZMTRoomInfo, the offsets of its listed fields,
   then the size of ZMTUser and so on. Entries carry no names, so another compiler's list matches
   it index by index only when expanded from the same macro. */
static const size_t kLayout[] = {ZMT_CAPI_LAYOUT(ZMT_SIZE_OF, ZMT_OFFSET_OF)};

/* The result counts entries, not bytes. The array is static, so the pointer stays valid and the
   caller must not free it. */
size_t zmt_capi_layout_from_c(const size_t** layout) {
  *layout = kLayout;
  return sizeof(kLayout) / sizeof(kLayout[0]);
}

/* The structs as the initialiser macros make them in C. */
void zmt_capi_initialisers_from_c(ZMTRoomInfo* room, ZMTRecordInfo* record, ZMTUser* user, ZMTMessage* message,
                                  ZMTRoomStats* roomStats, ZMTMediaStats* mediaStats) {
  const ZMTRoomInfo r = ZMT_ROOMINFO_INITIALIZER;
  const ZMTRecordInfo rec = ZMT_RECORDINFO_INITIALIZER;
  const ZMTUser u = ZMT_USER_INITIALIZER;
  const ZMTMessage m = ZMT_MESSAGE_INITIALIZER;
  const ZMTRoomStats rs = ZMT_ROOMSTATS_INITIALIZER;
  const ZMTMediaStats ms = ZMT_MEDIASTATS_INITIALIZER;
  /* From here on, all but the audio info are callback tables. None of these is handed out: they
     only have to compile, and the (void) casts below keep -Werror from rejecting them as unused. */
  const ZMTEngineCallbacks ec = ZMT_ENGINECALLBACKS_INITIALIZER;
  const ZMTRoomCallbacks rc = ZMT_ROOMCALLBACKS_INITIALIZER;
  const ZMTUserManagerCallbacks uc = ZMT_USERMANAGERCALLBACKS_INITIALIZER;
  const ZMTChatCallbacks cc = ZMT_CHATCALLBACKS_INITIALIZER;
  const ZMTStreamOutCallbacks so = ZMT_STREAMOUTCALLBACKS_INITIALIZER;
  const ZMTRtspVideoCallbacks rv = ZMT_RTSPVIDEOCALLBACKS_INITIALIZER;
  const ZMTRtspAudioCallbacks ra = ZMT_RTSPAUDIOCALLBACKS_INITIALIZER;
  const ZMTVideoCallbacks vc = ZMT_VIDEOCALLBACKS_INITIALIZER;
  const ZMTVideoDeviceCallbacks vd = ZMT_VIDEODEVICECALLBACKS_INITIALIZER;
  const ZMTScreenCallbacks sc = ZMT_SCREENCALLBACKS_INITIALIZER;
  const ZMTAudioInfo ai = ZMT_AUDIOINFO_INITIALIZER;
  const ZMTAudioCallbacks ac = ZMT_AUDIOCALLBACKS_INITIALIZER;
  const ZMTAudioDeviceCallbacks ad = ZMT_AUDIODEVICECALLBACKS_INITIALIZER;
  const ZMTImporterCallbacks ic = ZMT_IMPORTERCALLBACKS_INITIALIZER;
  *room = r;
  *record = rec;
  *user = u;
  *message = m;
  *roomStats = rs;
  *mediaStats = ms;
  (void)ec;
  (void)rc;
  (void)uc;
  (void)cc;
  (void)so;
  (void)rv;
  (void)ra;
  (void)vc;
  (void)vd;
  (void)sc;
  (void)ai;
  (void)ac;
  (void)ad;
  (void)ic;
}
