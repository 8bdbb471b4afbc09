/*
 * Holds the table of result codes with their English texts and looks a text up by code. The
 * engine's getErrorMessage hands its code to errorText, which scans the rows of errorTable from
 * the top. The table is constant once built, so lookups share it without a lock.
 */
#include "zmtcommon/errortable.h"

#include "izmtengine.h"

namespace rtcimp {

// The rows are built on the first call, which C++ makes safe across threads, and the returned
// reference stays good until static destruction. The codes are not sorted, as the 1001 block
// precedes 401, so a binary search would miss rows. Keep each code unique: a second row with the
// same code would never be reached by errorText.
const std::vector<ErrorRow>& errorTable() {
  static const std::vector<ErrorRow> rows = {
    {1001, "function logic failed"},
    {1002, "instance is not initialized"},
    {1003, "instance is already initialized"},
    {1004, "function is not implemented"},
    {1005, "pointer is null"},
    {1006, "unexpected error occurs"},
    {1007, "memory allocation failed"},
    {1008, "illegal argument"},
    {1009, "operation can't complete due to an unavailable resource"},
    {1011, "cann't found"},
    {1014, "time out"},
    {1015, "instance is in wrong status"},
    {1016, "network failure"},
    {1017, "no token"},
    {1018, "video input: image convert failed"},
    {1019, "need more buff"},
    {1020, "device already occupied"},
    {1021, "operation has done"},
    {1026, "mcu_url is empty in Cluster version mcu"},
    {1027, "mcu connection failure"},
    {1028, "publish or priview or setOption(eo_camera_capability_default) not support resolution"},
    {1029, "room closed"},
    {1030, "stream connection timeout"},
    {1031, "get_mcu failed in cluster server"},
    {1032, "room signal channel connect failed"},
    {1033, "room data channel connect failed"},
    {1034, "no data, wait for data ok"},
    {401, "client is unauthorized"},
    {402, "client is rejoin error"},
    {404, "room not found"},
    {406, "mcu not register"},
    {407, "http request param invalid"},
    {408, "http request not supported"},
    {409, "http request timeout"},
    {410, "none available server"},
    {411, "server out of max user"},
    {412, "server is box version"},
    {413, "room is in used"},
    {414, "schedule service not available"},
    {415, "none mcu for roomId"},
    {416, "mcu not found room"},
    {417, "mcu is offline"},
    {418, "master rpc timeout"},
    {419, "cluster have no master"},
    {420, "cluster error"},
    {421, "server is not leader"},
    {422, "mcu server is not exist"},
    {434, "outgoing assistant stream connect failed"},
    {503, "service unavailable"},
    {504, "server time out"},
    {505, "version not support"},
    {506, "server out of user"},
    {507, "room out of max user"},
    {601, "app room id invalid "},
    {602, "authentication failed"},
    {612, "get mcu not found room"},
    {613, "mcu proxy connect up server failed"},
    {700, "database error"},
    {800, "room out of max video"},
    {801, "room out of max audio"},
    {802, "duplicate publish"},
    {803, "room token invalid"},
    {804, "duplicate userid join, kick off prejoin user"},
    {805, "server internal error"},
    {806, "server database connection timeout"},
    {807, "data connection connect failed, kick off user"},
  };
  return rows;
}

// Example: 404 gives "room not found", while 1010, which has no row, runs through the whole table
// and falls out of the loop.
std::string errorText(int code) {
  for (const ErrorRow& row : errorTable()) {
    if (row.code == code) return row.text;
  }
  // Empty means unknown without ambiguity, since no row has an empty text. Success, code 0, has no
  // row either and ends here.
  return std::string();
}

}  // namespace rtcimp

namespace qorin {
namespace zmt {

// Uses no engine state, so the answer depends on the code alone.
std::string IZMTEngine::getErrorMessage(int code) { return rtcimp::errorText(code); }

}  // namespace zmt
}  // namespace qorin
