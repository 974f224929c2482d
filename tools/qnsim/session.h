// The simulated Quenrel server's session and requests: the feature list, the
// descriptor module in apWinModule chunks, login (apOk or a refusal), the
// keepalive, logout, server notices to the core object's address, searches by
// query text and by keys, hit sets with their numbers, index and hit-set
// information, key lists in chunks with their continuation, record reads and
// the library-record lookup; and faults a test can script per request code
// (silence, apWorkSt before the answer, an error answer, a malformed answer).
//
// A Session installs itself as its SimServer's packet and connection handler.
// Hit sets and the session state belong to one connection and end with it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qnsim/big_set.h"
#include "qnsim/catalogue.h"
#include "qnsim/sim_server.h"

namespace qnsim {

class Session {
 public:
  // What the feature list says about the descriptor module.
  enum class Vers {
    kNone,      // no VERS entry
    kPlain,     // a VERS entry without bit 0x10
    kExtended,  // a VERS entry with bit 0x10: the client asks for "dbdescx"
  };
  struct Options {
    Vers vers = Vers::kPlain;
    bool gzip_feature = false;    // list "GZIP" beside "FSET"
    size_t chunk_size = 8192;     // module bytes per apWinModule chunk
    bool refuse_all_logins = false;
    std::set<std::string> refused_users;  // login names (before ">") that are refused
    int work_st_before_search = 0;        // apWorkSt answers before every search result
    std::shared_ptr<const BigSet> big_set;  // answers queries that ask for it (benchmarks)
    bool keep_query_texts = true;  // Stats::queries_utf8 (tests); off, only `queries` counts
  };

  // One scripted fault, used by the next request(s) of a code.
  struct Fault {
    enum Kind {
      kSilence,    // no answer at all
      kWorkSt,     // `work_st` apWorkSt answers, then the answer
      kError,      // an saError with `error` and `text` instead of the answer
      kMalformed,  // the answer with `mutate` applied (a default per answer code)
    };
    Kind kind = kSilence;
    int work_st = 1;
    uint16_t error = 208;
    std::string text_utf8;
    // Changes answer number i (from 0) of the request; when unset, the
    // default malformation of the answer's code is applied.
    std::function<void(Bytes& payload, size_t i)> mutate;
  };

  struct Stats {
    int feature_queries = 0;
    std::vector<std::string> module_requests;  // module names asked for
    std::vector<std::string> logins;           // login names, as sent
    int keepalives = 0;
    int logouts = 0;
    int del_progs = 0;
    std::vector<std::string> queries_utf8;     // query texts run (when kept)
    int queries = 0;                           // queries run
    int expkeys_requests = 0;
    int record_reads = 0;
    int requests = 0;                          // every request packet, of any code
    uint16_t core_address = 0xFFFF;            // address of the last session request
    bool logged_in = false;
  };

  Session(SimServer& server, std::shared_ptr<const Catalogue> catalogue, Options options);
  Session(SimServer& server, std::shared_ptr<const Catalogue> catalogue)
      : Session(server, std::move(catalogue), Options{}) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void SetOptions(const Options& options);
  // The next `times` requests with this code get the fault.
  void ScriptFault(uint16_t request_code, Fault fault, int times = 1);
  void ClearFaults();
  // A server notice: an saError with the error code and text, sent unasked to
  // the core object's address (that of the last session request). False when
  // no session request came on this connection or the write fails.
  bool SendNotice(uint16_t error, const std::string& text_utf8);

  Stats stats();
  // Numbers of the hit sets the connection holds.
  std::vector<uint16_t> hit_sets();

  // The first hit-set number; hit sets never share a number with an index.
  static constexpr uint16_t kFirstHitSet = 2001;

 private:
  using Answers = std::vector<Bytes>;
  void OnPacket(const SimPacket& p);
  void OnConnection(bool up);
  Answers Dispatch(const SimPacket& p, bool* answered);

  Answers FeatureList();
  Answers ReadModule(const Bytes& req);
  Answers LogIn(const Bytes& req);
  Answers Query(const Bytes& req);
  Answers FindKeys(const Bytes& req);
  Answers IdxInfo(const Bytes& req);
  Answers ExpKeys(const Bytes& req);
  Answers ReadRecord(const Bytes& req);
  void KillHitSets(const Bytes& req);

  Answers HitSetAnswer(uint16_t req_code, const DrefList& hits);
  uint16_t NewHitSet(const DrefList& hits);
  static Bytes Error(uint16_t req_code, uint16_t error, const std::string& text_cwi,
                     const qn::Dref* dref = nullptr);
  static void DefaultMalformation(Bytes& payload);

  SimServer& server_;
  std::shared_ptr<const Catalogue> catalogue_;

  std::mutex mu_;
  Options options_;
  std::map<uint16_t, std::deque<Fault>> faults_;
  Stats stats_;
  std::map<uint16_t, DrefList> hit_sets_;
  uint16_t next_hit_set_ = kFirstHitSet;
  uint16_t session_number_ = 0xFFFF;
};

}  // namespace qnsim
