// The room of an SRU searchRetrieve's answer for records: opened at its
// present, taken by each record, and the records left out once it is full.
#include "dbclient/qnz3950/sru_room.h"

#include <cstring>

#include "dbclient/qnz3950/association_connection.h"
#include "dbclient/qnz3950/diag.h"
#include "dbclient/qnz3950/session.h"

namespace qn {

namespace {

// The room before the server's settings are read (z39maxrecordsize's default).
constexpr int64_t kDefaultRoom = 1024 * 1024;
// What a surrogate diagnostic takes of an SRU answer beside its text: YAZ
// writes its element, its address and its message in a record of their own
// (some 390 bytes for "Unknown schema for retrieval").
constexpr int64_t kSurrogateBytes = 384;

bool IsSurrogate(const bend_fetch_rr* request) {
  return request->errcode != 0 && request->surrogate_flag != 0;
}

// What the fetch puts into the answer: its record, or YAZ's text of its
// surrogate diagnostic (a schema that is not served gives one at every position).
int64_t AnswerBytes(const bend_fetch_rr* request) {
  if (IsSurrogate(request))
    return kSurrogateBytes + (request->errstring ? std::strlen(request->errstring) : 0);
  return request->record && request->len > 0 ? request->len : 0;
}

bool Bounded(const CZ3950Session* session) {
  return session && session->sru_room.limit > 0 && RequestIsSru();
}

void LeaveOut(CZ3950Session* session, bend_fetch_rr* request) {
  SruRoom& room = session->sru_room;
  room.left = 0;
  request->record = nullptr;
  request->len = 0;
  request->last_in_set = 0;
  request->errcode = 0;
  request->errstring = nullptr;
  request->surrogate_flag = 0;
  if (room.cut) return;
  room.cut = true;
  BackendLog(3, L"SRU searchRetrieve: the records from position %lld on are left out: an answer "
                L"holds at most %lld bytes of records (z39maxrecordsize)\n",
             static_cast<long long>(request->number), static_cast<long long>(room.limit));
}

}  // namespace

void OpenSruRoom(CZ3950Session* session) {
  session->sru_room = SruRoom{};
  if (!RequestIsSru()) return;
  const int limit = RequestSizeLimit();
  session->sru_room.limit = limit > 0 ? limit : kDefaultRoom;
  session->sru_room.left = session->sru_room.limit;
}

bool SruRoomFull(CZ3950Session* session, bend_fetch_rr* request) {
  // The room is used up only by what the answer already holds.
  if (!Bounded(session) || session->sru_room.left > 0) return false;
  LeaveOut(session, request);
  return true;
}

void TakeSruRoom(CZ3950Session* session, bend_fetch_rr* request) {
  if (!Bounded(session)) return;
  const int64_t bytes = AnswerBytes(request);
  if (bytes == 0) return;
  SruRoom& room = session->sru_room;
  const bool holds_one = room.left < room.limit;
  if (holds_one && bytes > room.left) {
    LeaveOut(session, request);
    return;
  }
  room.left = bytes > room.left ? 0 : room.left - bytes;
}

}  // namespace qn
