#pragma once
// The member-count query: how the conference service learns how many members
// the room server has in a room. It comes to the room server's own port,
// which anyone may reach, so the server answers only a peer that proves it
// holds the ticket secret the two share (common/roomticket.h), and the secret
// never travels: each query connection gets a fresh challenge, and the proof
// is an HMAC of that challenge and the room under the secret
// (TicketKey::queryProof), good for that connection and room only.
//
//   peer:   "ZMTQ"                                (the magic, before anything else)
//   server: "challenge <64 hex digits>\n"         (32 random bytes)
//   peer:   "count <room> <proof>\n"              (the room as quoteField writes it)
//   server: "members <N>\n", or "refused\n"; then it closes.
//
// N counts every member the server keeps in the room: those connected and
// those whose connection dropped and whose grace is not over. A room the
// server does not have has none. Each side reads at most
// kCountQueryMaxLineBytes a line, and the whole exchange ends within
// kCountQueryDeadlineMs of the magic.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zmtserver {

// The first four bytes of a query connection. A signalling connection begins
// with a frame's length, which these would make far over any limit; a media
// connection with "ZMTM".
constexpr char kCountQueryMagic[] = "ZMTQ";
constexpr size_t kCountQueryMagicBytes = 4;
// The longest line either side reads, its '\n' included.
constexpr size_t kCountQueryMaxLineBytes = 8192;
// The longest room id a query carries (quoted, at most four times as long).
constexpr size_t kCountQueryMaxRoomBytes = 1024;
// The room server closes a query connection whose answer has not gone out
// this long after its magic; the conference service waits no longer for the
// whole exchange, its connection included.
constexpr int kCountQueryDeadlineMs = 2000;

// The lines, each without its '\n'; a read is false for anything else.
// "challenge <hex>" with a fresh challenge (*challenge); "" when the random
// generator fails.
std::string countChallengeLine(std::string* challenge);
bool readCountChallenge(const std::string& line, std::string* challenge);
// "count <room> <proof>"; "" for a room over kCountQueryMaxRoomBytes.
std::string countRequestLine(const std::string& room, const std::string& proof);
bool readCountRequest(const std::string& line, std::string* room, std::string* proof);
// "members <N>".
std::string countAnswerLine(uint64_t members);
constexpr const char* kCountRefusedLine = "refused";
// The members of an answer line; -1 for "refused" or anything else.
int64_t readCountAnswer(const std::string& line);

}  // namespace zmtserver
