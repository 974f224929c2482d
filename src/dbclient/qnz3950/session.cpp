// The association session and its named result sets.
#include "dbclient/qnz3950/session.h"

#include <cerrno>
#include <cstdint>
#include <algorithm>

#include "client/log.h"
#include "client/server_session.h"
#include "dbclient/qnz3950/address_lease.h"
#include "dbclient/qnz3950/association_registry.h"
#include "dbclient/qnz3950/diag.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"

namespace qn {

ResultSet::ResultSet(const char* set_name, const char* database_name)
    : name(set_name ? set_name : ""),
      database(database_name ? database_name : ""),
      server_session(CurrentServerSession()) {}

bool ResultSet::HitSetIsCurrent() const {
  return HasHitSet() && server_session == CurrentServerSession();
}

void ResultSet::SetHitSet(const TThResult& result, uint32_t in_server_session) {
  keys.Clear();
  hit_set = result;
  server_session = in_server_session;
}

namespace {
// Sends the drop of a hit set that no set names any more. A drop that cannot
// be sent leaves the hit set on the server until its session there ends; the
// request that let the set go has done its work, and goes on.
void DropHitSet(TManager* manager, uint16_t number) {
  try {
    session_services::KillHitSet(manager, number);
  } catch (const std::exception& e) {
    BackendLog(2, L"Hit set %u could not be dropped: %s\n", static_cast<unsigned>(number),
               LogSafeText(Latin2ToWStr(e.what())).c_str());
  }
}
}  // namespace

void ResultSet::Close(TManager* manager) {
  name.clear();
  database.clear();
  hits = 0;
  keys.Clear();
  if (manager && HasHitSet()) {
    const bool current = HitSetIsCurrent();
    const uint16_t number = hit_set.GetThNum();
    hit_set = TThResult{};
    if (current) DropHitSet(manager, number);
  }
}

void ResultSet::Invalidate() {
  hit_set = TThResult{};
  keys.Clear();
}

CZ3950Session::CZ3950Session() : nmem(nmem_create()) {}

CZ3950Session::~CZ3950Session() {
  Reset();
  // The sets go first: closing them may still need the session.
  result_sets.clear();
  nmem_destroy(nmem);
}

void CZ3950Session::Reset() {
  query.clear();
  record.clear();
  use_values.clear();
}

std::string CZ3950Session::FromServerText(const std::string& text_internal) {
  return InternalToLatin2(text_internal);
}

std::string CZ3950Session::ToServerText(const std::string& text_latin2) {
  return Latin2ToInternal(text_latin2);
}

CZ3950Session* EnsureManager(CZ3950Session* session, ManagerUse use) {
  if (!session->manager || !session_services::IsManagerValid(session->manager)) {
    BackendLog(5, L"Creating manager object [old:%x]\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(session->manager)));
    AssociationRegistry::Get().PublishManager(session, session_services::CreateSessionManager());
    if (!session->manager) throw runtime_exception(22, "dbclient/qnz3950/ztest", 109, false);
    // The request's lease found no manager to lend an address to: this one
    // gets it now, on the same terms, and the lease takes it back at its end.
    if (use == ManagerUse::kRequest && !LendServerAddress(session))
      throw runtime_exception(EAGAIN, "dbclient/qnz3950/ztest", __LINE__, true);
  }
  // A request follows: whatever waits in the queue now is no answer to it.
  if (const int dropped = session_services::DropStaleEvents(session->manager))
    BackendLog(5, L"Dropped %d stale event(s) of the manager object\n", dropped);
  return session;
}

std::unique_ptr<ResultSet> NewResultSet(CZ3950Session* session, const char* name,
                                        const char* database) {
  auto set = std::make_unique<ResultSet>(name, database);
  set->sequence = ++session->sets_created;
  return set;
}

ResultSet* AddResultSet(CZ3950Session* session, std::unique_ptr<ResultSet> set) {
  ResultSet* raw = set.get();
  std::unique_ptr<ResultSet>& slot = session->result_sets[raw->name];
  const std::unique_ptr<ResultSet> replaced = std::move(slot);
  slot = std::move(set);
  // Closed once the new set stands in its place.
  if (replaced) replaced->Close(session->manager);
  return raw;
}

ResultSet* CreateResultSet(CZ3950Session* session, const char* name, const char* database) {
  return AddResultSet(session, NewResultSet(session, name, database));
}

ResultSet* FindResultSet(CZ3950Session* session, const std::string& name) {
  auto it = session->result_sets.find(name);
  return it == session->result_sets.end() ? nullptr : it->second.get();
}

bool DeleteResultSet(CZ3950Session* session, const std::string& name) {
  auto it = session->result_sets.find(name);
  if (it == session->result_sets.end()) return false;
  it->second->Close(session->manager);
  session->result_sets.erase(it);
  return true;
}

void DeleteAllResultSets(CZ3950Session* session) {
  // The sets leave the session first, so that every one is freed even when
  // telling the server about one of them throws.
  auto sets = std::move(session->result_sets);
  session->result_sets.clear();
  for (auto& [name, set] : sets) set->Close(session->manager);
}

void InvalidateResultSets(CZ3950Session* session) {
  for (auto& [name, set] : session->result_sets) set->Invalidate();
}

int ForgetEarlierHitSets(CZ3950Session* session) {
  int forgotten = 0;
  for (auto& [name, set] : session->result_sets) {
    if (!set->HasHitSet() || set->HitSetIsCurrent()) continue;
    BackendLog(3, L"Result set '%s' lost hit set %u: the server session it belonged to has ended\n",
               LogSafeText(Latin2ToWStr(name)).c_str(),
               static_cast<unsigned>(set->hit_set.GetThNum()));
    set->Invalidate();
    ++forgotten;
  }
  return forgotten;
}

void ForgetOldestResultSets(CZ3950Session* session, size_t bound, const ResultSet* keep) {
  while (session->result_sets.size() > bound) {
    auto oldest = session->result_sets.end();
    for (auto it = session->result_sets.begin(); it != session->result_sets.end(); ++it) {
      const ResultSet* set = it->second.get();
      if (set == keep || set->HasHitSet()) continue;
      if (oldest == session->result_sets.end() || set->sequence < oldest->second->sequence)
        oldest = it;
    }
    if (oldest == session->result_sets.end()) return;
    BackendLog(3, L"Result set '%s' forgotten: the association keeps at most %u sets\n",
               LogSafeText(Latin2ToWStr(oldest->first)).c_str(), static_cast<unsigned>(bound));
    session->result_sets.erase(oldest);
  }
}

void DropOldestHitSets(CZ3950Session* session, size_t bound, const ResultSet* keep) {
  for (;;) {
    size_t holding = 0;
    ResultSet* oldest = nullptr;
    for (auto& [name, set] : session->result_sets) {
      if (!set->HasHitSet()) continue;
      ++holding;
      if (set.get() != keep && (!oldest || set->sequence < oldest->sequence)) oldest = set.get();
    }
    if (holding <= bound || !oldest) return;
    BackendLog(3, L"Result set '%s' dropped hit set %u: the association holds at most %u\n",
               LogSafeText(Latin2ToWStr(oldest->name)).c_str(),
               static_cast<unsigned>(oldest->hit_set.GetThNum()), static_cast<unsigned>(bound));
    // Forgotten first: the set never names the number again, even when the
    // drop cannot be sent.
    const bool current = oldest->HitSetIsCurrent();
    const uint16_t number = oldest->hit_set.GetThNum();
    oldest->Invalidate();
    if (session->manager && current) DropHitSet(session->manager, number);
  }
}

void TrimKeyPositions(CZ3950Session* session, const ResultSet* set, size_t walk_items) {
  const size_t room = std::min(walk_items, KeyPositionCache::kMaxPerSet -
                                               std::min(set->keys.size(),
                                                        KeyPositionCache::kMaxPerSet));
  const size_t room_bytes =
      KeyPositionCache::kMaxKeyBytesPerSet -
      std::min(set->keys.key_bytes(), KeyPositionCache::kMaxKeyBytesPerSet);
  for (;;) {
    size_t held = 0, held_bytes = 0;
    ResultSet* oldest = nullptr;
    for (auto& [name, other] : session->result_sets) {
      const KeyPositionCache& keys = other->keys;
      held += keys.size();
      held_bytes += keys.key_bytes();
      if (other.get() == set || keys.size() == 0) continue;
      if (!oldest || other->keys_used < oldest->keys_used) oldest = other.get();
    }
    const size_t items_over =
        held + room > kMaxKeyPositionsPerAssociation ? held + room - kMaxKeyPositionsPerAssociation
                                                     : 0;
    const size_t bytes_over = held_bytes + room_bytes > kMaxKeyBytesPerAssociation
                                  ? held_bytes + room_bytes - kMaxKeyBytesPerAssociation
                                  : 0;
    if (!oldest || (items_over == 0 && bytes_over == 0)) return;
    oldest->keys.Release(items_over, bytes_over);
  }
}

}  // namespace qn
