/*
 * Writes and reads the three lines of the exchange in pairs, so both peers share one format. The
 * readers set their outputs only once the whole line has passed. The proof is merely carried here,
 * not checked.
 */
#include "common/countquery.h"

#include <vector>

#include "common/cliflags.h"
#include "common/roomticket.h"
#include "common/textfield.h"

namespace zmtserver {

namespace {

constexpr size_t kChallengeBytes = 32;

bool isLowerHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string countChallengeLine(std::string* challenge) {
  *challenge = randomHex(kChallengeBytes);
  return challenge->empty() ? std::string() : "challenge " + *challenge;
}

bool readCountChallenge(const std::string& line, std::string* challenge) {
  static const std::string kWord = "challenge ";
  if (line.compare(0, kWord.size(), kWord) != 0) return false;
  const std::string hex = line.substr(kWord.size());
  // The exact length also rules out an empty text, which isLowerHex alone would accept.
  if (hex.size() != 2 * kChallengeBytes || !isLowerHex(hex)) return false;
  *challenge = hex;
  return true;
}

std::string countRequestLine(const std::string& room, const std::string& proof) {
  // The limit counts the room's bytes before quoting, so quoting cannot make a permitted room too
  // long here.
  if (room.size() > kCountQueryMaxRoomBytes) return std::string();
  return "count " + quoteField(room) + " " + quoteField(proof);
}

bool readCountRequest(const std::string& line, std::string* room, std::string* proof) {
  std::vector<std::string> fields;
  if (!splitFields(line, &fields) || fields.size() != 3 || fields[0] != "count") return false;
  if (fields[1].size() > kCountQueryMaxRoomBytes) return false;
  *room = fields[1];
  *proof = fields[2];
  return true;
}

std::string countAnswerLine(uint64_t members) { return "members " + std::to_string(members); }

int64_t readCountAnswer(const std::string& line) {
  static const std::string kWord = "members ";
  if (line.compare(0, kWord.size(), kWord) != 0) return -1;
  // Nothing after the word, or more than 18 digits, gives -1, so 0 always means an empty room.
  return parseDigits(line.substr(kWord.size()));
}

}  // namespace zmtserver
