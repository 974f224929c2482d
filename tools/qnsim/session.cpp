// The simulated server's session and request handler (see session.h).
#include "qnsim/session.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "common/intcode.h"
#include "qncore/codeset.h"
#include "qnsim/protocol.h"
#include "qnsim/query.h"

namespace qnsim {
namespace {

std::string ToCwi(const std::wstring& text) {
  // Room for one byte per character and the NUL. The result is cut to at most one byte per
  // character, which also keeps the terminator out of the string.
  std::string out(text.size() + 1, '\0');
  size_t n = qn::WideToCwi(out.data(), out.size(), text.c_str());
  out.resize(std::min(n, text.size()));
  return out;
}
std::string Utf8ToCwi(const std::string& utf8) { return ToCwi(qn::Utf8ToWide(utf8)); }

// Reads six bytes without a length check, so the caller must have them.
bool IsNullDref(const uint8_t* b) {
  qn::Dref d;
  std::copy(b, b + 6, d.bytes);
  return qn::dref_is_null(&d);
}

// A reference that does not fit in the payload comes back all zero, which the handlers then treat
// like one that was not given.
qn::Dref DrefAt(const Bytes& b, size_t off) {
  qn::Dref d{};
  if (off + 6 <= b.size()) std::copy(b.begin() + off, b.begin() + off + 6, d.bytes);
  return d;
}

// Overwrites in place and does not grow the payload, which must already reach off + 6.
void PutDref(Bytes& b, size_t off, const qn::Dref& d) {
  std::copy(d.bytes, d.bytes + 6, b.begin() + off);
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Bytes WorkSt() { return NewPayload(kApWorkSt, 16); }

}  // namespace

Session::Session(SimServer& server, std::shared_ptr<const Catalogue> catalogue, Options options)
    : server_(server), catalogue_(std::move(catalogue)), options_(std::move(options)) {
  // Both handlers capture this, so they must not stay registered longer than the session lives.
  server_.SetConnectionHandler([this](SimServer&, bool up) { OnConnection(up); });
  server_.SetHandler([this](SimServer&, const SimPacket& p) { OnPacket(p); });
}

Session::~Session() {
  // The server is only referenced and may outlive the session; putting the echo handler back keeps
  // it from calling into a destroyed object.
  server_.SetHandler(&SimServer::Echo);
  server_.SetConnectionHandler(nullptr);
}

void Session::SetOptions(const Options& options) {
  // OnPacket holds the same lock for a whole request, so options cannot change halfway through
  // one.
  std::lock_guard lock(mu_);
  options_ = options;
}

void Session::ScriptFault(uint16_t request_code, Fault fault, int times) {
  std::lock_guard lock(mu_);
  // Faults queue up per request code and each matching request uses one: with times 2 the next two
  // such requests are affected and the third is answered normally. Zero or a negative count adds
  // nothing.
  for (int i = 0; i < times; ++i) faults_[request_code].push_back(fault);
}

void Session::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

Session::Stats Session::stats() {
  std::lock_guard lock(mu_);
  return stats_;
}

std::vector<uint16_t> Session::hit_sets() {
  std::lock_guard lock(mu_);
  std::vector<uint16_t> out;
  for (const auto& [n, refs] : hit_sets_) out.push_back(n);
  return out;
}

bool Session::SendNotice(uint16_t error, const std::string& text_utf8) {
  std::lock_guard lock(mu_);
  // 0xFFFF means that no feature, module or login request has come since the connection last
  // changed, so there is no address to send to.
  if (stats_.core_address == 0xFFFF) return false;
  SimPacket p;
  p.session = session_number_;
  p.address = stats_.core_address;
  // The packet id and the request code are both 0, because a notice answers no request.
  p.packet_id = 0;
  p.payload = Error(0, error, Utf8ToCwi(text_utf8));
  return server_.SendPacket(p);
}

void Session::OnConnection(bool /*up*/) {
  std::lock_guard lock(mu_);
  // Runs when a connection comes and when it goes, so hit sets never pass to the next one. The
  // counters and the next hit set number carry on.
  hit_sets_.clear();
  stats_.logged_in = false;
  stats_.core_address = 0xFFFF;
}

void Session::OnPacket(const SimPacket& p) {
  // Held until the answers are handed to the server. Dispatch and the request methods below touch
  // the shared state without locking and rely on this.
  std::lock_guard lock(mu_);
  session_number_ = p.session;
  bool answered = true;
  // The request is carried out before any fault is applied, so a silenced or refused one still
  // counts and still creates or deletes hit sets.
  Answers answers = Dispatch(p, &answered);
  auto it = faults_.find(p.code());
  if (it != faults_.end() && !it->second.empty()) {
    Fault f = it->second.front();
    it->second.pop_front();
    switch (f.kind) {
      case Fault::kSilence:
        answers.clear();
        break;
      case Fault::kWorkSt:
        // Goes in front of the real answers, which still follow. The max keeps a negative count
        // from turning into a huge size.
        answers.insert(answers.begin(), static_cast<size_t>(std::max(f.work_st, 0)), WorkSt());
        break;
      case Fault::kError:
        // Replaces all the answers, and gives one even to a request that normally has none, such
        // as a logout.
        answers = {Error(p.code(), f.error, Utf8ToCwi(f.text_utf8))};
        break;
      case Fault::kMalformed:
        for (size_t i = 0; i < answers.size(); ++i) {
          // The mutator is told the answer's index, so it can damage a single chunk of a module
          // sent in several packets.
          if (f.mutate) {
            f.mutate(answers[i], i);
          } else {
            DefaultMalformation(answers[i]);
          }
        }
        break;
    }
  }
  (void)answered;
  for (auto& a : answers) server_.Answer(p, std::move(a));
}

// Carries out one request and returns its answers in sending order; an empty list sends nothing.
// The feature, module and login requests also record the sender's address, which SendNotice needs
// later.
Session::Answers Session::Dispatch(const SimPacket& p, bool* answered) {
  const Bytes& req = p.payload;
  const uint16_t code = p.code();
  ++stats_.requests;
  switch (code) {
    case kSrFeatureOp:
      stats_.core_address = p.address;
      ++stats_.feature_queries;
      if (Read16(req, 6) != 2) return {Error(code, kErrInvSerReq, "")};
      return FeatureList();
    case kSrReadMod:
      stats_.core_address = p.address;
      return ReadModule(req);
    case kSrLogIn:
      stats_.core_address = p.address;
      return LogIn(req);
    case kSrProgExist:
      ++stats_.keepalives;
      return {NewPayload(kApOk, 16)};
    case kSrLogOut:
      ++stats_.logouts;
      // Only the login flag changes: the hit sets stay until they are killed or the connection
      // changes.
      stats_.logged_in = false;
      *answered = false;
      return {};
    case kSrDelProg:
      ++stats_.del_progs;
      *answered = false;
      return {};
    case kSrQCompile:
      return Query(req);
    // Both codes share one method, which reads the code again from the payload to choose between
    // intersection and union.
    case kSrFindKeyRec:
    case kSrOrFindKey:
      return FindKeys(req);
    case kSrIdxInfo:
      return IdxInfo(req);
    case kSrGetExpKeys:
      ++stats_.expkeys_requests;
      return ExpKeys(req);
    case kSrReadRec:
      ++stats_.record_reads;
      return ReadRecord(req);
    case kSrThKill:
      KillHitSets(req);
      *answered = false;
      return {};
    default:
      return {Error(code, kErrInvSerReq, "")};
  }
}

Bytes Session::Error(uint16_t req_code, uint16_t error, const std::string& text_cwi,
                     const qn::Dref* dref) {
  // The fixed part is 12 bytes: code, request code and error number, then the reference in bytes 6
  // to 11, left zero when none is given. The text follows.
  Bytes b = NewPayload(kSaError, 12);
  Put16At(b, 2, req_code);
  Put16At(b, 4, error);
  if (dref) PutDref(b, 6, *dref);
  PutText(b, text_cwi);
  return b;
}

// Damages a length, a count or a terminator chosen by the answer's code, and leaves the code
// itself intact so that the receiver still takes the matching reading path.
void Session::DefaultMalformation(Bytes& b) {
  if (b.size() < 16) b.resize(16, 0);  // as it travels
  switch (Read16(b, 0)) {
    case kApExpKeys:
      if (b.size() >= 60) Put16At(b, 58, 0x7FFF);  // an offset table far past the payload
      break;
    case kApFeatureOp:
      if (b.size() >= 16) {
        Put16At(b, 10, 200);     // more entries than the payload holds
        Put16At(b, 14, 0xFFF0);  // and an entry that runs past its end
      }
      break;
    case kApWinModule:
      // The data begins at byte 26, so claiming the whole payload's size overshoots by 26: with
      // 1000 bytes of data the field says 1026.
      if (b.size() >= 8) Put16At(b, 6, static_cast<uint16_t>(b.size()));  // data beyond the payload
      break;
    case kApRecord:
      if (b.size() >= 6) Put16At(b, 4, 0xFFF0);  // a body past the payload
      break;
    case kApRecStr:
    case kApIdxInfo:
    case kSaError: {
      // The start of the text in each layout: 22, 10 and 12 are the sizes of the fixed parts that
      // ReadRecord, IdxInfo and Error fill before appending it.
      size_t from = Read16(b, 0) == kApRecStr ? 22 : Read16(b, 0) == kApIdxInfo ? 10 : 12;
      for (size_t i = from; i < b.size(); ++i) b[i] = 'x';  // a text without its NUL
      break;
    }
    default:
      for (size_t i = 2; i < b.size(); ++i) b[i] = 0xFF;
      break;
  }
}

Session::Answers Session::FeatureList() {
  // A 14-byte head with the entry count at byte 10; the entries follow, each with 8 bytes of size,
  // zero word and tag before its value.
  Bytes b = NewPayload(kApFeatureOp, 14);
  struct Entry {
    uint32_t tag;
    Bytes value;
  };
  std::vector<Entry> entries;
  entries.push_back({Tag("FSET"), {1, 0, 0, 0}});
  if (options_.gzip_feature) entries.push_back({Tag("GZIP"), {1, 0, 0, 0}});
  if (options_.vers != Vers::kNone) {
    // The flags word lies at byte 15 of the entry, 7 bytes into the value.
    Bytes v(12, 0);
    v[0] = 210;  // the descriptor version
    uint32_t flags = options_.vers == Vers::kExtended ? 0x10 : 0;
    // Written byte by byte, lowest first, because the word is not aligned: 8 bytes of entry head
    // plus 7 make byte 15.
    for (int i = 0; i < 4; ++i) v[7 + i] = static_cast<uint8_t>(flags >> (8 * i));
    entries.push_back({Tag("VERS"), v});
  }
  Put16At(b, 10, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t size = 8 + entries[i].value.size();
    // The size includes the 8-byte head, so it is the step to the next entry: FSET with its 4-byte
    // value writes 12 when another entry follows.
    Put16(b, i + 1 == entries.size() ? 0 : static_cast<uint16_t>(size));  // 0 in the last entry
    Put16(b, 0);
    Put32(b, entries[i].tag);
    b.insert(b.end(), entries[i].value.begin(), entries[i].value.end());
  }
  return {b};
}

Session::Answers Session::ReadModule(const Bytes& req) {
  std::string name;
  // The name field is bytes 2 to 11; a name of ten characters fills it and has no NUL.
  for (size_t i = 2; i < 12 && i < req.size() && req[i]; ++i) name.push_back(char(req[i]));
  stats_.module_requests.push_back(name);
  // Compared without regard to case, while the answers repeat the name as it was asked.
  std::string lower = Lower(name);
  if (lower != "dbdescs" && lower != "dbdescx")
    return {Error(kSrReadMod, kErrBadModuleName, Utf8ToCwi(name))};
  const Bytes& module = catalogue_->module();
  // Leaves room for the 26-byte head in each payload; the lower bound keeps the division below
  // from dividing by zero.
  size_t chunk = std::clamp<size_t>(options_.chunk_size, 1, kMaxPayload - 26);
  // Rounds up: 2500 bytes in chunks of 1000 make three, the last with 500. An empty module still
  // gets one chunk without data, so the request is answered.
  size_t count = std::max<size_t>(1, (module.size() + chunk - 1) / chunk);
  Answers out;
  for (size_t n = 0; n < count; ++n) {
    size_t off = n * chunk;
    size_t size = std::min(chunk, module.size() - std::min(off, module.size()));
    Bytes b = NewPayload(kApWinModule, 26);
    Put16At(b, 2, static_cast<uint16_t>(n));
    Put16At(b, 4, static_cast<uint16_t>(count));
    Put16At(b, 6, static_cast<uint16_t>(size));
    Put32At(b, 8, static_cast<uint32_t>(module.size()));
    for (size_t i = 0; i < name.size() && i < 10; ++i) b[16 + i] = static_cast<uint8_t>(name[i]);
    b.insert(b.end(), module.begin() + off, module.begin() + off + size);
    out.push_back(std::move(b));
  }
  return out;
}

Session::Answers Session::LogIn(const Bytes& req) {
  // The name field ends at byte 37, so this check also keeps the loop below within the payload.
  if (req.size() < 38) return {Error(kSrLogIn, kErrBadPacket, "")};
  std::string name_internal;
  for (size_t i = 8; i < 38 && req[i]; ++i) name_internal.push_back(char(req[i]));
  std::string name = qn::int_to_utf8(name_internal);
  stats_.logins.push_back(name);
  // Refusal looks only at the part before ">", while the recorded login keeps the whole text.
  // Without a ">" the whole name is the user.
  std::string user = name.substr(0, name.find('>'));
  if (options_.refuse_all_logins || options_.refused_users.count(user)) {
    stats_.logged_in = false;
    return {Error(kSrLogIn, kErrNoUser, Utf8ToCwi("Ismeretlen felhasználó: " + user))};
  }
  stats_.logged_in = true;
  return {NewPayload(kApOk, 16)};
}

uint16_t Session::NewHitSet(const DrefList& hits) {
  uint16_t n = next_hit_set_;
  // Numbers run up to 0x7FFE and then start again at kFirstHitSet; a set still held under a reused
  // number is replaced.
  next_hit_set_ = next_hit_set_ >= 0x7FFE ? kFirstHitSet : static_cast<uint16_t>(next_hit_set_ + 1);
  hit_sets_[n] = hits;
  return n;
}

Session::Answers Session::HitSetAnswer(uint16_t req_code, const DrefList& hits) {
  Answers out(static_cast<size_t>(std::max(options_.work_st_before_search, 0)), WorkSt());
  // No hits is an error answer, not an empty set, so no number is used up and a stored set has at
  // least one record.
  if (hits.empty()) {
    out.push_back(Error(req_code, kErrKeyNotFound, Utf8ToCwi("Nincs találat")));
    return out;
  }
  Bytes b = NewPayload(kApThNew, 16);
  Put16At(b, 2, NewHitSet(hits));
  Put32At(b, 4, static_cast<uint32_t>(hits.size()));
  out.push_back(std::move(b));
  return out;
}

Session::Answers Session::Query(const Bytes& req) {
  if (req.size() < 6) return {Error(kSrQCompile, kErrBadPacket, "")};
  uint16_t flags = Read16(req, 2);
  // The declared length is limited to the bytes that arrived; a NUL ends the text earlier still.
  size_t size = std::min<size_t>(Read16(req, 4), req.size() - 6);
  std::string text;
  for (size_t i = 6; i < 6 + size && req[i]; ++i) text.push_back(char(req[i]));
  QueryResult r;
  std::string text_utf8 = qn::int_to_utf8(text);
  // Tested before the parser runs, so the big set's query is answered without being parsed.
  if (options_.big_set && BigSet::Asks(text_utf8)) {
    r.ok = true;
    r.hits = options_.big_set->hits();
  } else {
    // The pointer leads into hit_sets_ itself. The parser copies the list before it returns, so
    // the new set added later cannot disturb it.
    r = RunQuery(*catalogue_, text, [this](uint16_t number) -> const DrefList* {
      auto it = hit_sets_.find(number);
      return it == hit_sets_.end() ? nullptr : &it->second;
    });
  }
  ++stats_.queries;
  // The text is moved away here and must not be used below.
  if (options_.keep_query_texts) stats_.queries_utf8.push_back(std::move(text_utf8));
  if (!r.ok) {
    Bytes b = NewPayload(kApQCompileError, 10);
    // Line and column count from 1 but the position from 0, as RunQuery reports them.
    Put16At(b, 2, r.error);
    Put16At(b, 4, r.line);
    Put16At(b, 6, r.column);
    Put16At(b, 8, r.position);
    PutText(b, ToCwi(r.message));
    return {b};
  }
  // The query has already been evaluated by now, so a compile request reports the same errors as a
  // run; it merely creates no hit set.
  if ((flags & 0xFF) != 1) {  // compile or explain: the query back as its "code"
    Bytes b = NewPayload(kApQCode, 6);
    PutText(b, text);
    return {b};
  }
  return HitSetAnswer(kSrQCompile, r.hits);
}

// Reads a term count at byte 10, a hit set flag at 11, record types from 22 up to an 0xFF, and one
// word per term from 62. The keys follow end to end, so each term must move off past its own key
// before the next is read.
Session::Answers Session::FindKeys(const Bytes& req) {
  const uint16_t code = Read16(req, 0);
  if (req.size() < 62) return {Error(code, kErrBadPacket, "")};
  unsigned n = req[10];
  bool need_th = req[11] != 0;
  std::set<uint8_t> types;
  for (size_t i = 22; i < 60 && req[i] != 0xFF; ++i) types.insert(req[i]);
  // Ensures that all the term words are present; with two terms the keys begin at byte 66.
  if (62 + 2 * size_t(n) > req.size()) return {Error(code, kErrBadPacket, "")};
  size_t off = 62 + 2 * size_t(n);
  DrefList result;
  for (unsigned t = 0; t < n; ++t) {
    uint16_t word = Read16(req, 62 + 2 * t);
    // The top bit asks for right truncation and the rest is the index number: 0x8005 is index 5,
    // truncated.
    uint16_t index = word & 0x7FFF;
    const Catalogue::Index* idx = catalogue_->FindIndex(index);
    if (!idx) return {Error(code, kErrInvFileNo, "")};
    DrefList hits;
    // An index of this key type takes a six-byte reference as its key instead of a text.
    if (idx->key_type == 0x0A06) {
      if (off + 6 > req.size()) return {Error(code, kErrBadPacket, "")};
      qn::Dref d = DrefAt(req, off);
      off += 6;
      // A null or unknown reference counts as no hits, not as an error, and off has already moved
      // on for the next term.
      if (!IsNullDref(d.bytes) && catalogue_->Find(d)) hits = {d};
    } else {
      std::string text = ReadText(req, off);
      // The extra byte steps over the NUL, to where the next term's key starts.
      off += text.size() + 1;
      SearchTerm term;
      term.text_internal = text;
      term.right_truncation = (word & 0x8000) != 0;
      hits = catalogue_->Match(index, term);
    }
    // The first term's hits are taken as they are, because intersecting them with the empty
    // starting list would always give nothing.
    result = t == 0 ? hits : code == kSrFindKeyRec ? Intersect(result, hits) : Union(result, hits);
  }
  // An empty type list means no filter; otherwise only records of the listed types stay.
  if (!types.empty())
    result.erase(std::remove_if(result.begin(), result.end(),
                                [&](const qn::Dref& d) { return !types.count(d.type()); }),
                 result.end());
  // With the flag set the whole result is kept as a hit set; without it the first record is sent
  // at once and the rest are dropped.
  if (need_th) return HitSetAnswer(code, result);
  if (result.empty()) return {Error(code, kErrKeyNotFound, Utf8ToCwi("Nincs találat"))};
  const SimRecord* r = catalogue_->Find(result.front());
  // A copy, since the catalogue's record is shared and the first two words are overwritten for
  // this answer.
  Bytes b = r->buffer;
  Put16At(b, 0, kApRecord);
  Put16At(b, 2, code);
  return {b};
}

Session::Answers Session::IdxInfo(const Bytes& req) {
  uint16_t file = Read16(req, 2);
  Bytes b = NewPayload(kApIdxInfo, 10);
  Put16At(b, 2, file);
  // Hit sets and indexes are addressed by the same number field. A hit set is looked for first,
  // here and in ExpKeys, and answers with key type 0 and an empty name.
  auto hs = hit_sets_.find(file);
  if (hs != hit_sets_.end()) {
    Put32At(b, 6, static_cast<uint32_t>(hs->second.size()));
    PutText(b, "");
    return {b};
  }
  if (const Catalogue::Index* idx = catalogue_->FindIndex(file)) {
    Put16At(b, 4, idx->key_type);
    Put32At(b, 6, static_cast<uint32_t>(idx->keys.size()));
    PutText(b, Utf8ToCwi(idx->name));
    return {b};
  }
  return {Error(kSrIdxInfo, kErrInvFileNo, "")};
}

void Session::KillHitSets(const Bytes& req) {
  // The declared count is limited to the numbers that fit: a 16-byte payload holds six, whatever
  // it claims. Unknown numbers are passed over.
  size_t n = std::min<size_t>(Read16(req, 2), req.size() >= 4 ? (req.size() - 4) / 2 : 0);
  for (size_t i = 0; i < n; ++i) hit_sets_.erase(Read16(req, 4 + 2 * i));
}

// Lists the whole index or hit set as items, finds the starting item, takes a window of before and
// after items around it, trims that to one payload, and writes it with an offset table.
Session::Answers Session::ExpKeys(const Bytes& req) {
  if (req.size() < 23) return {Error(kSrGetExpKeys, kErrBadPacket, "")};
  const uint16_t file = Read16(req, 2);
  // The counts are signed 16-bit values; what is negative is clamped to 0 further down.
  int before = static_cast<int16_t>(Read16(req, 4));
  int after = static_cast<int16_t>(Read16(req, 6));
  const uint8_t dupl = req[8];
  const qn::Dref start = DrefAt(req, 11);
  const bool has_start = !IsNullDref(start.bytes);
  const std::string start_key = FoldInternal(ReadText(req, 23));

  struct Item {
    std::string key;
    qn::Dref dref;
    uint32_t count;
  };
  std::vector<Item> items;
  std::string name;
  auto hs = hit_sets_.find(file);
  const Catalogue::Index* idx = hs == hit_sets_.end() ? catalogue_->FindIndex(file) : nullptr;
  if (hs != hit_sets_.end()) {
    for (const auto& d : hs->second) items.push_back({"", d, 1});
  } else if (idx) {
    name = idx->name;
    for (const auto& [key, refs] : idx->keys) {
      // A key with three records gives one item with its first record when dupl is set, and three
      // items otherwise. The count is 3 in either case.
      if (dupl) {
        items.push_back({key, refs.front(), static_cast<uint32_t>(refs.size())});
      } else {
        for (const auto& d : refs) items.push_back({key, d, static_cast<uint32_t>(refs.size())});
      }
    }
  } else {
    return {Error(kSrGetExpKeys, kErrInvFileNo, "")};
  }

  // The item the request starts from: the first at or after its key and
  // reference; a list of a hit set is ordered by reference alone.
  size_t pos = 0;
  if (has_start || !start_key.empty()) {
    auto at_or_after = [&](const Item& it) {
      // Without a reference the lowest order value is wanted, so the search stops at the first
      // item of the key. The reference decides only between equal keys.
      uint64_t want = has_start ? DrefOrder(start) : 0;
      if (hs != hit_sets_.end()) return DrefOrder(it.dref) >= want;
      return std::make_tuple(std::string_view(it.key), DrefOrder(it.dref)) >=
             std::make_tuple(std::string_view(start_key), want);
    };
    // When nothing lies at or after the start, pos is the list's size and the window can hold only
    // items before the end.
    pos = static_cast<size_t>(std::find_if(items.begin(), items.end(), at_or_after) - items.begin());
  }
  if (before == 0 && after == 0) after = 32;
  before = std::clamp(before, 0, 1024);
  after = std::clamp(after, 0, 1024);
  // The inner min keeps the unsigned subtraction from wrapping: with pos 3 and before 10 the
  // window begins at 0.
  size_t begin = pos - std::min(pos, static_cast<size_t>(before));
  size_t end = std::min(items.size(), pos + static_cast<size_t>(after));
  if (begin > end) begin = end;
  // Keep the chunk within one payload.
  size_t total = 71;
  size_t cut = begin;
  // Each item costs 19 bytes besides its key: 2 in the offset table, then 4 for the count, 6 for
  // the reference, 6 zeros and the NUL. Items are dropped from the end of the window.
  while (cut < end && total + 2 + 17 + items[cut].key.size() <= kMaxPayload)
    total += 2 + 17 + items[cut].key.size(), ++cut;
  end = cut;

  Bytes b = NewPayload(kApExpKeys, 71);
  Put16At(b, 2, file);
  // At most 47 bytes, so the name field, bytes 4 to 51, keeps a closing NUL.
  std::string cwi = Utf8ToCwi(name).substr(0, 47);
  std::copy(cwi.begin(), cwi.end(), b.begin() + 4);
  const size_t size = items.size();
  Put32At(b, 52, static_cast<uint32_t>(size));
  // 2 tells that the window reaches the end of the list.
  Put16At(b, 56, end == size ? 2 : 0);
  Put16At(b, 58, static_cast<uint16_t>(end - begin));
  // Where the starting item stands within the window, counted from 0.
  Put16At(b, 60, static_cast<uint16_t>(pos - begin));
  // The window's two edges as percentages of the list: items 5 to 15 of 20 give 25 and 75. An
  // empty list gives 0 and 100 and avoids the division.
  Put16At(b, 62, static_cast<uint16_t>(size ? begin * 100 / size : 0));
  Put16At(b, 64, static_cast<uint16_t>(size ? end * 100 / size : 100));
  Put32At(b, 66, static_cast<uint32_t>(size));
  b[70] = dupl;
  size_t table = b.size();
  // The table is reserved at full size before any item is appended, because offsets count from the
  // payload's start: with three items the first lies at 71 + 6 = 77.
  b.resize(table + 2 * (end - begin), 0);
  for (size_t i = begin; i < end; ++i) {
    Put16At(b, table + 2 * (i - begin), static_cast<uint16_t>(b.size()));
    Put32(b, items[i].count);
    b.insert(b.end(), items[i].dref.bytes, items[i].dref.bytes + 6);
    b.insert(b.end(), 6, 0);
    PutText(b, items[i].key);
  }
  return {b};
}

Session::Answers Session::ReadRecord(const Bytes& req) {
  if (req.size() < 14) return {Error(kSrReadRec, kErrBadPacket, "")};
  qn::Dref d = DrefAt(req, 4);
  uint16_t lock = Read16(req, 10);
  uint16_t forma = Read16(req, 12);
  const SimRecord* r = catalogue_->Find(d);
  // Declared at this level because r may point into it until the answer is built.
  std::optional<SimRecord> generated;
  // The big set is asked only for a reference the catalogue lacks.
  if (!r && options_.big_set && (generated = options_.big_set->Find(d))) r = &*generated;
  // The error carries the reference that was asked for.
  if (!r) return {Error(kSrReadRec, kErrInvRecNum, "", &d)};
  // This bit selects the record as text; otherwise its binary buffer is sent.
  if (forma & 0x800) {
    Bytes b = NewPayload(kApRecStr, 22);
    Put16At(b, 2, kSrReadRec);
    PutDref(b, 6, d);
    PutText(b, r->text_internal);
    return {b};
  }
  Bytes b = r->buffer;
  Put16At(b, 0, kApRecord);
  Put16At(b, 2, kSrReadRec);
  Put16At(b, 12, 0);     // LockRes
  Put16At(b, 14, lock);  // LockReq as asked
  return {b};
}

}  // namespace qnsim
