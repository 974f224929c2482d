// zbench: a Z39.50 benchmark client over ZOOM C. It drives two or more
// servers with the same requests and prints, per server, min/median/max
// latency of Init, Search, Scan and Present of one record, the ratio of the
// first server's medians to the others'; optionally the key-list requests and
// time of Presents of 100 records from a large hit set of the simulated
// Quenrel server (counted through its SIGUSR1 report); and throughput with
// p50/p99 latency at several numbers of parallel clients, with the RSS per
// association of a server process whose pid is given and the host's steal
// time during each step. With a second qnsim of
// its own (--qnsim-probe), it also times bare round trips to the simulated
// server and prints the floor of each operation: the reference server's
// latency plus the server round trips the operation costs (its first one
// timed after a pause, the others back to back), and the first server's
// ratio to it. Figures are printed, never judged: scripts/bench runs
// it outside the tests.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#include <yaz/zoom.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_probe.h"

namespace {

using Clock = std::chrono::steady_clock;

double MicrosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Server {
  std::string name;
  std::string address;                 // host:port, as ZOOM takes it
  std::string query = "@attr 1=4 a";   // a search that finds records
  std::string scan = "@attr 1=4 a";
  std::string big_query;               // a search for the large hit set (optional)
  pid_t pid = 0;                       // for the RSS per association (optional)
  long rss_start = -1;                 // its RSS before the first association, KiB
};

struct Settings {
  std::vector<Server> servers;
  std::string database = "Default";
  int repeat = 30;
  double seconds = 3.0;
  std::vector<int> clients = {1, 10, 50, 100};
  pid_t qnsim_pid = 0;
  std::string qnsim_log;
  std::string qnsim_probe;   // host:port of a qnsim for the round-trip probe alone
  int probe_pause_us = 500;  // the wait before each round trip of the paused probe
  double walk_limit = 60.0;  // seconds for the Presents that read the whole big set
};

// min, median, max of a sample; 0 for an empty one.
struct Spread {
  double min = 0, median = 0, max = 0;
  size_t n = 0;
};
Spread SpreadOf(std::vector<double> v) {
  Spread s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.max = v.back();
  s.median = v[v.size() / 2];
  return s;
}
double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

// One ZOOM connection, destroyed with its options.
class Connection {
 public:
  Connection(const Server& server, const std::string& database) {
    options_ = ZOOM_options_create();
    ZOOM_options_set(options_, "databaseName", database.c_str());
    ZOOM_options_set(options_, "preferredRecordSyntax", "usmarc");
    ZOOM_options_set(options_, "number", "10");  // scan terms
    conn_ = ZOOM_connection_create(options_);
    ZOOM_connection_connect(conn_, server.address.c_str(), 0);
  }
  ~Connection() {
    ZOOM_connection_destroy(conn_);
    ZOOM_options_destroy(options_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ZOOM_connection get() const { return conn_; }
  // The connection's last error as text, empty when none.
  std::string Error() const {
    const char* msg = nullptr;
    const char* add = nullptr;
    int code = ZOOM_connection_error(conn_, &msg, &add);
    if (!code) return {};
    std::string s = std::to_string(code) + " " + (msg ? msg : "");
    if (add && *add) s += std::string(" (") + add + ")";
    return s;
  }

 private:
  ZOOM_options options_ = nullptr;
  ZOOM_connection conn_ = nullptr;
};

struct ResultSet {
  ZOOM_resultset rs = nullptr;
  explicit ResultSet(ZOOM_resultset r) : rs(r) {}
  ~ResultSet() {
    if (rs) ZOOM_resultset_destroy(rs);
  }
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;
};

// The first problem of a run, printed once beside its figures.
struct Notes {
  std::map<std::string, std::string> first;
  void Add(const std::string& what, const std::string& text) {
    if (!text.empty() && !first.count(what)) first[what] = text;
  }
};

// The record's error, or the connection's, as text; empty for a record.
std::string RecordProblem(ZOOM_record rec, const Connection& c) {
  if (!rec) {
    std::string e = c.Error();
    return e.empty() ? "no record" : e;
  }
  const char* msg = nullptr;
  const char* add = nullptr;
  const char* set = nullptr;
  if (int code = ZOOM_record_error(rec, &msg, &add, &set)) {
    std::string s = "diagnostic " + std::to_string(code) + " " + (msg ? msg : "");
    if (add && *add) s += std::string(" (") + add + ")";
    return s;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Latency of single requests

struct Latencies {
  std::vector<double> init, search, scan, present;
  size_t hits = 0;  // of the last search
  Notes notes;
};

// One new association on the server: Init, Search, Scan and a Present of one
// record, each timed and added to the server's figures.
void MeasureOneAssociation(const Server& s, const Settings& settings, Latencies& out) {
  auto t = Clock::now();
  Connection c(s, settings.database);
  const double init = MicrosSince(t);
  if (!c.Error().empty()) {
    out.notes.Add("Init", c.Error());
    return;
  }
  out.init.push_back(init);

  t = Clock::now();
  ResultSet rs(ZOOM_connection_search_pqf(c.get(), s.query.c_str()));
  const double search = MicrosSince(t);
  if (std::string e = c.Error(); !e.empty()) {
    out.notes.Add("Search", e);
  } else {
    out.search.push_back(search);
    out.hits = ZOOM_resultset_size(rs.rs);
    if (ZOOM_resultset_size(rs.rs) == 0) out.notes.Add("Search", "0 hits: Present not measured");
  }

  t = Clock::now();
  ZOOM_scanset scan = ZOOM_connection_scan(c.get(), s.scan.c_str());
  const double scan_us = MicrosSince(t);
  if (std::string e = c.Error(); !e.empty() || !scan) {
    out.notes.Add("Scan", e.empty() ? "no scan set" : e);
  } else {
    out.scan.push_back(scan_us);
  }
  if (scan) ZOOM_scanset_destroy(scan);

  if (rs.rs && ZOOM_resultset_size(rs.rs) > 0) {
    ZOOM_resultset_cache_reset(rs.rs);
    t = Clock::now();
    ZOOM_record rec = ZOOM_resultset_record(rs.rs, 0);
    const double present = MicrosSince(t);
    // A diagnostic record is an answer all the same: its time is counted.
    out.notes.Add("Present", RecordProblem(rec, c));
    if (rec || c.Error().empty()) out.present.push_back(present);
  }
}

void PrintLatencies(const Settings& settings, const std::vector<Latencies>& all) {
  std::printf("\n== Latency of single requests, microseconds (%d repeats, a new association each) ==\n",
              settings.repeat);
  std::printf("%-10s %-12s %10s %10s %10s %6s %14s\n", "request", "server", "min", "median", "max",
              "n", "median ratio");
  const char* names[] = {"Init", "Search", "Scan", "Present 1"};
  for (int op = 0; op < 4; ++op) {
    Spread first;
    for (size_t i = 0; i < all.size(); ++i) {
      const Latencies& l = all[i];
      const std::vector<double>* v[] = {&l.init, &l.search, &l.scan, &l.present};
      Spread sp = SpreadOf(*v[op]);
      if (i == 0) first = sp;
      char ratio[32] = "";
      if (i > 0 && sp.median > 0 && first.median > 0)
        std::snprintf(ratio, sizeof ratio, "%.2fx", first.median / sp.median);
      std::printf("%-10s %-12s %10.0f %10.0f %10.0f %6zu %14s\n", names[op],
                  settings.servers[i].name.c_str(), sp.min, sp.median, sp.max, sp.n, ratio);
    }
  }
  for (size_t i = 0; i < all.size(); ++i)
    for (const auto& [what, text] : all[i].notes.first)
      std::printf("  note: %s %s: %s\n", settings.servers[i].name.c_str(), what.c_str(), text.c_str());
  if (all.size() > 1)
    std::printf("  (ratio: %s's median over the server of the line)\n",
                settings.servers[0].name.c_str());
}

// ---------------------------------------------------------------------------
// The simulated server's key-list counter

// The simulated server's request counters; -1 when unknown.
struct SimCounters {
  long key_lists = -1, record_reads = -1, queries = -1, requests = -1;
  SimCounters operator-(const SimCounters& o) const {
    auto d = [](long a, long b) { return a >= 0 && b >= 0 ? a - b : -1L; };
    return {d(key_lists, o.key_lists), d(record_reads, o.record_reads), d(queries, o.queries),
            d(requests, o.requests)};
  }
};

long NumberAfter(const std::string& line, const char* tag) {
  auto at = line.find(tag);
  return at == std::string::npos ? -1 : std::atol(line.c_str() + at + std::strlen(tag));
}

// Asks qnsim for its counters (SIGUSR1) and reads the line it writes on its
// log; all -1 when no answer comes within a second.
SimCounters ReadSimCounters(const Settings& settings) {
  SimCounters c;
  if (settings.qnsim_pid <= 0 || settings.qnsim_log.empty()) return c;
  auto size_of = [&] {
    std::ifstream f(settings.qnsim_log, std::ios::ate | std::ios::binary);
    return f ? static_cast<long>(f.tellg()) : 0L;
  };
  const long before = size_of();
  if (::kill(settings.qnsim_pid, SIGUSR1) != 0) return c;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream f(settings.qnsim_log, std::ios::binary);
    f.seekg(before);
    std::string line;
    while (std::getline(f, line)) {
      if (line.find("qnsim: key-list requests ") == std::string::npos) continue;
      c.key_lists = NumberAfter(line, "key-list requests ");
      c.record_reads = NumberAfter(line, "record reads ");
      c.queries = NumberAfter(line, "queries ");
      c.requests = NumberAfter(line, ", requests ");
      return c;
    }
  }
  return c;
}

long KeyListRequests(const Settings& settings) { return ReadSimCounters(settings).key_lists; }

// The simulated server's requests behind one Search, Scan and Present of one
// record, in that order; all -1 when unknown.
struct RequestCounts {
  SimCounters op[3];
};

// The simulated server's requests behind one Init, Search, Scan and Present of
// one record of the first server (the one in front of qnsim).
RequestCounts CountServerRequests(const Server& s, const Settings& settings) {
  RequestCounts counts;
  if (settings.qnsim_pid <= 0) return counts;
  std::printf("\n== Quenrel server requests per Z39.50 request (%s) ==\n", s.name.c_str());
  std::printf("%-10s %9s %9s %9s %9s\n", "request", "requests", "queries", "key lists",
              "records");
  auto line = [](const char* what, const SimCounters& d) {
    std::printf("%-10s %9ld %9ld %9ld %9ld\n", what, d.requests, d.queries, d.key_lists,
                d.record_reads);
  };
  SimCounters c0 = ReadSimCounters(settings);
  auto conn = std::make_unique<Connection>(s, settings.database);
  SimCounters c1 = ReadSimCounters(settings);
  line("Init", c1 - c0);
  ResultSet rs(ZOOM_connection_search_pqf(conn->get(), s.query.c_str()));
  SimCounters c2 = ReadSimCounters(settings);
  counts.op[0] = c2 - c1;
  line("Search", counts.op[0]);
  ZOOM_scanset scan = ZOOM_connection_scan(conn->get(), s.scan.c_str());
  if (scan) ZOOM_scanset_destroy(scan);
  SimCounters c3 = ReadSimCounters(settings);
  counts.op[1] = c3 - c2;
  line("Scan", counts.op[1]);
  if (rs.rs && ZOOM_resultset_size(rs.rs) > 0) ZOOM_resultset_record(rs.rs, 0);
  SimCounters c4 = ReadSimCounters(settings);
  counts.op[2] = c4 - c3;
  line("Present 1", counts.op[2]);
  return counts;
}

// ---------------------------------------------------------------------------
// Round trips to the simulated server and the floor of each operation

// The probe's round trips twice: back to back, as the further requests of an
// operation follow each other, and each after a pause, as the first request of
// an operation reaches a server that has gone idle since the last one.
struct ProbeRuns {
  zbench::ProbeResult back_to_back;
  zbench::ProbeResult after_pause;
};

// Adds a slice of the probe's round trips to those timed so far: `rounds`
// back to back and `paused_rounds` each after the pause, on a new connection
// each. A slice after a stop adds nothing.
void AddRoundTrips(const Settings& settings, int rounds, int paused_rounds, ProbeRuns& runs) {
  auto add = [](zbench::ProbeResult& into, zbench::ProbeResult&& slice) {
    if (!into.error.empty()) return;
    if (into.query_text.empty()) {
      into.query_text = slice.query_text;
      into.query_hits = slice.query_hits;
    }
    for (int k = 0; k < zbench::kRoundTripKinds; ++k)
      into.micros[k].insert(into.micros[k].end(), slice.micros[k].begin(), slice.micros[k].end());
    into.error = std::move(slice.error);
  };
  add(runs.back_to_back, zbench::ProbeRoundTrips(settings.qnsim_probe, rounds));
  add(runs.after_pause,
      zbench::ProbeRoundTrips(settings.qnsim_probe, paused_rounds,
                              std::chrono::microseconds(settings.probe_pause_us)));
}

void PrintRoundTrips(const Settings& settings, const ProbeRuns& runs) {
  std::printf("\n== Round trips to the simulated server, microseconds (%s, no gateway) ==\n",
              settings.qnsim_probe.c_str());
  std::printf("%-20s %10s %10s %10s %6s   %s\n", "request", "min", "median", "max", "n",
              "median after a pause");
  for (int k = 0; k < zbench::kRoundTripKinds; ++k) {
    const Spread sp = SpreadOf(runs.back_to_back.micros[k]);
    const Spread paused = SpreadOf(runs.after_pause.micros[k]);
    std::printf("%-20s %10.1f %10.1f %10.1f %6zu   %10.1f (n %zu)\n",
                zbench::RoundTripName(static_cast<zbench::RoundTrip>(k)), sp.min, sp.median, sp.max,
                sp.n, paused.median, paused.n);
  }
  std::printf("  query: %s (%u hits); the pause before each round trip of the last column: %d us\n",
              runs.back_to_back.query_text.c_str(), runs.back_to_back.query_hits,
              settings.probe_pause_us);
  for (const zbench::ProbeResult* probe : {&runs.back_to_back, &runs.after_pause})
    if (!probe->error.empty()) std::printf("  note: the probe stopped: %s\n", probe->error.c_str());
}

// The latency of single requests on every server, and with a probe its round
// trips, taken in turns, block by block: each block makes kBlock associations
// one after another on each server in turn (the first server first in even
// blocks, last in odd ones), and then the probe times a slice of its round
// trips. Within a block a server meets its requests as in a run of its own; a
// change in the machine's load during the run falls on every figure alike.
std::vector<Latencies> MeasureLatencies(const Settings& settings, ProbeRuns* probe) {
  constexpr int kBlock = 10;  // associations on one server before the next one's turn
  const int blocks = (settings.repeat + kBlock - 1) / kBlock;
  const int rounds = std::max(100, settings.repeat * 20);
  const int rounds_per_slice = (rounds + blocks - 1) / blocks;
  const int paused_per_slice = (std::max(100, rounds / 3) + blocks - 1) / blocks;
  std::vector<Latencies> all(settings.servers.size());
  for (int b = 0; b < blocks; ++b) {
    const int n = std::min(kBlock, settings.repeat - b * kBlock);
    for (size_t k = 0; k < settings.servers.size(); ++k) {
      const size_t at = b % 2 == 0 ? k : settings.servers.size() - 1 - k;
      for (int i = 0; i < n; ++i) MeasureOneAssociation(settings.servers[at], settings, all[at]);
    }
    if (probe) AddRoundTrips(settings, rounds_per_slice, paused_per_slice, *probe);
  }
  return all;
}

// The floor of Search, Scan and Present of one record: the reference server's
// median (the second server) plus, for every simulated-server request the
// operation costs, the median round trip of its kind (the keepalive's for the
// requests the counters do not name), the first one after a pause; and the
// first server's ratio to it, beside the floor with every request back to back.
void PrintFloor(const Settings& settings, const std::vector<Latencies>& all,
                const RequestCounts& counts, const ProbeRuns& probe) {
  if (all.size() < 2) return;
  auto median = [](const zbench::ProbeResult& run, zbench::RoundTrip k) {
    return SpreadOf(run.micros[static_cast<int>(k)]).median;
  };
  auto measured = [&](const zbench::ProbeResult& run) {
    return run.error.empty() && median(run, zbench::RoundTrip::kQuery) > 0 &&
           median(run, zbench::RoundTrip::kKeepalive) > 0;
  };
  const bool have_floor = measured(probe.back_to_back) && measured(probe.after_pause);

  const std::string& name = settings.servers[0].name;
  const std::string& ref = settings.servers[1].name;
  std::printf("\n== Floor: %s's latency + the server round trips of the operation, microseconds ==\n",
              ref.c_str());
  std::printf("%-10s %12s %12s %-24s %10s %12s %6s   %s\n", "request", (name + " med").c_str(),
              (ref + " med").c_str(), "server requests", "floor", (name + "/floor").c_str(),
              "aim", "all back to back: floor, ratio");
  const char* names[] = {"Search", "Scan", "Present 1"};
  const char* aims[] = {"1.5x", "1.5x", "2x"};
  for (int op = 0; op < 3; ++op) {
    const std::vector<double>* ours[] = {&all[0].search, &all[0].scan, &all[0].present};
    const std::vector<double>* theirs[] = {&all[1].search, &all[1].scan, &all[1].present};
    const double m0 = SpreadOf(*ours[op]).median;
    const double m1 = SpreadOf(*theirs[op]).median;
    const SimCounters& c = counts.op[op];
    char requests[128] = "-";
    char floor_text[32] = "-";
    char ratio[32] = "-";
    char plain[64] = "-";
    if (c.requests >= 0 && c.queries >= 0 && c.key_lists >= 0 && c.record_reads >= 0) {
      const long other = std::max(0L, c.requests - c.queries - c.key_lists - c.record_reads);
      std::snprintf(requests, sizeof requests, "%ld: %ldq %ldk %ldr %ldo", c.requests, c.queries,
                    c.key_lists, c.record_reads, other);
      // A Scan walks the index; the other operations' key lists are of hit sets.
      const zbench::RoundTrip keys =
          op == 1 ? zbench::RoundTrip::kIndexKeys : zbench::RoundTrip::kHitSetKeys;
      const long n[] = {c.queries, c.key_lists, c.record_reads, other};
      const zbench::RoundTrip kinds[] = {zbench::RoundTrip::kQuery, keys,
                                         zbench::RoundTrip::kRecordRead,
                                         zbench::RoundTrip::kKeepalive};
      // The operation's first request (its query, else its first key list,
      // else its first record read) follows the client's turn-around and costs
      // a round trip after a pause; the others follow it back to back.
      double floor = m1, plain_floor = m1;
      bool first = true;
      for (int k = 0; k < 4; ++k) {
        const double b2b = median(probe.back_to_back, kinds[k]);
        plain_floor += static_cast<double>(n[k]) * b2b;
        if (n[k] == 0) continue;
        floor += first ? median(probe.after_pause, kinds[k]) + static_cast<double>(n[k] - 1) * b2b
                       : static_cast<double>(n[k]) * b2b;
        first = false;
      }
      if (have_floor && m1 > 0) {
        std::snprintf(floor_text, sizeof floor_text, "%.0f", floor);
        if (m0 > 0) {
          std::snprintf(ratio, sizeof ratio, "%.2fx", m0 / floor);
          std::snprintf(plain, sizeof plain, "%.0f, %.2fx", plain_floor, m0 / plain_floor);
        }
      }
    }
    std::printf("%-10s %12.0f %12.0f %-24s %10s %12s %6s   %s\n", names[op], m0, m1, requests,
                floor_text, ratio, aims[op], plain);
  }
  std::printf("  (server requests: q queries, k key lists, r record reads, o others, timed as\n"
              "   the keepalive; a Scan's key lists as the index's, the others' as a hit set's;\n"
              "   the first request of an operation counts as a round trip after a pause, the\n"
              "   others as round trips back to back)\n");
  if (!have_floor) std::printf("  note: no round trips measured: no floor\n");
  if (counts.op[0].requests < 0) std::printf("  note: no server request counts: no floor\n");
  if (have_floor && all[0].hits > 0 && all[0].hits != probe.back_to_back.query_hits)
    std::printf("  note: %s's search found %zu hits, the probe's query %u\n", name.c_str(),
                all[0].hits, probe.back_to_back.query_hits);
}

void MeasureBigSet(const Server& s, const Settings& settings) {
  std::printf("\n== Presents of 100 records from a large hit set (%s) ==\n", s.name.c_str());
  Connection c(s, settings.database);
  if (std::string e = c.Error(); !e.empty()) {
    std::printf("  Init failed: %s\n", e.c_str());
    return;
  }
  ResultSet rs(ZOOM_connection_search_pqf(c.get(), s.big_query.c_str()));
  const size_t hits = rs.rs ? ZOOM_resultset_size(rs.rs) : 0;
  std::printf("  search %s: %zu hits%s\n", s.big_query.c_str(), hits,
              c.Error().empty() ? "" : (" error " + c.Error()).c_str());
  if (hits < 200) return;
  ZOOM_resultset_option_set(rs.rs, "presentChunk", "100");

  std::printf("  %-28s %12s %12s %s\n", "present", "key lists", "ms", "outcome");
  auto present = [&](const char* label, size_t start) {
    ZOOM_resultset_cache_reset(rs.rs);
    const long k0 = KeyListRequests(settings);
    auto t = Clock::now();
    ZOOM_resultset_records(rs.rs, nullptr, start, 100);
    const double ms = MicrosSince(t) / 1000;
    const long k1 = KeyListRequests(settings);
    ZOOM_record rec = ZOOM_resultset_record_immediate(rs.rs, start);
    std::string outcome = RecordProblem(rec, c);
    std::printf("  %-28s %12ld %12.1f %s\n", label, k0 >= 0 && k1 >= 0 ? k1 - k0 : -1L, ms,
                outcome.empty() ? "records" : outcome.c_str());
  };
  char label[64];
  present("1-100, first", 0);
  const size_t far = hits >= 5000 ? 4899 : hits - 101;
  std::snprintf(label, sizeof label, "%zu-%zu, first", far + 1, far + 100);
  present(label, far);
  std::snprintf(label, sizeof label, "%zu-%zu, repeat", far + 1, far + 100);
  present(label, far);

  // Every record in order, on a new set, within a time bound.
  ResultSet all(ZOOM_connection_search_pqf(c.get(), s.big_query.c_str()));
  if (!all.rs || ZOOM_resultset_size(all.rs) != hits) return;
  ZOOM_resultset_option_set(all.rs, "presentChunk", "100");
  const long k0 = KeyListRequests(settings);
  auto t = Clock::now();
  size_t read = 0;
  while (read < hits && MicrosSince(t) < settings.walk_limit * 1e6) {
    const size_t n = std::min<size_t>(100, hits - read);
    ZOOM_resultset_records(all.rs, nullptr, read, n);
    read += n;
  }
  const double ms = MicrosSince(t) / 1000;
  const long k1 = KeyListRequests(settings);
  std::printf("  all %zu in order: %zu read, %ld key lists, %.1f ms%s\n", hits, read,
              k0 >= 0 && k1 >= 0 ? k1 - k0 : -1L, ms,
              read < hits ? " (stopped at the time bound)" : "");
}

// ---------------------------------------------------------------------------
// Parallel clients

long RssKiB(pid_t pid) {
  if (pid <= 0) return -1;
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The machine's processor time from /proc/stat, in clock ticks: all of it, and
// the part the host gave to other guests (steal) while this one wanted it.
struct CpuTimes {
  unsigned long long total = 0, steal = 0;
};

CpuTimes ReadCpuTimes() {
  CpuTimes t;
  std::ifstream f("/proc/stat");
  std::string cpu;
  f >> cpu;
  if (cpu != "cpu") return t;
  unsigned long long v[8] = {};
  for (auto& x : v) f >> x;
  for (auto x : v) t.total += x;
  t.steal = v[7];
  return t;
}

// The share of the machine's processor time taken by the host between two reads, in percent.
double StealPercent(const CpuTimes& from, const CpuTimes& to) {
  const unsigned long long total = to.total - from.total;
  return total > 0 ? 100.0 * static_cast<double>(to.steal - from.steal) / static_cast<double>(total)
                   : 0.0;
}

struct LoadResult {
  int clients = 0;
  int init_failed = 0;
  long errors = 0;
  double seconds = 0;
  std::vector<double> latencies;
  // Searches done by the client that did the fewest and by the one that did
  // the most: how evenly the server shared itself out.
  size_t fewest_per_client = 0, most_per_client = 0;
  long rss_idle = -1, rss_loaded = -1;
  double steal_percent = 0;
  std::string first_error;
};

LoadResult RunLoad(const Server& s, const Settings& settings, int clients) {
  LoadResult out;
  out.clients = clients;
  out.rss_idle = s.rss_start >= 0 ? s.rss_start : RssKiB(s.pid);
  std::vector<std::vector<double>> per_thread(clients);
  std::vector<std::string> errors(clients);
  std::vector<long> error_counts(clients, 0);
  std::atomic<int> init_failed{0};
  std::barrier connected(clients + 1);
  std::barrier finished(clients + 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  constexpr long kMaxOpsPerClient = 200000;  // a bound beside the time
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      Connection c(s, settings.database);
      const bool ok = c.Error().empty();
      if (!ok) {
        ++init_failed;
        errors[i] = "Init: " + c.Error();
      }
      connected.arrive_and_wait();
      for (long n = 0; ok && !stop.load() && n < kMaxOpsPerClient; ++n) {
        auto t = Clock::now();
        ResultSet rs(ZOOM_connection_search_pqf(c.get(), s.query.c_str()));
        const double us = MicrosSince(t);
        if (std::string e = c.Error(); !e.empty()) {
          ++error_counts[i];
          if (errors[i].empty()) errors[i] = e;
        } else {
          per_thread[i].push_back(us);
        }
      }
      // Stay connected until every client is done, so that the RSS is read
      // with all associations open.
      finished.arrive_and_wait();
    });
  }
  connected.arrive_and_wait();
  auto start = Clock::now();
  const CpuTimes cpu_start = ReadCpuTimes();
  std::this_thread::sleep_for(std::chrono::duration<double>(settings.seconds));
  out.steal_percent = StealPercent(cpu_start, ReadCpuTimes());
  out.rss_loaded = RssKiB(s.pid);
  stop = true;
  finished.arrive_and_wait();
  out.seconds = MicrosSince(start) / 1e6;
  for (auto& t : threads) t.join();
  out.init_failed = init_failed.load();
  out.fewest_per_client = per_thread.empty() ? 0 : per_thread[0].size();
  for (int i = 0; i < clients; ++i) {
    out.fewest_per_client = std::min(out.fewest_per_client, per_thread[i].size());
    out.most_per_client = std::max(out.most_per_client, per_thread[i].size());
    out.latencies.insert(out.latencies.end(), per_thread[i].begin(), per_thread[i].end());
    out.errors += error_counts[i];
    if (out.first_error.empty()) out.first_error = errors[i];
  }
  std::sort(out.latencies.begin(), out.latencies.end());
  return out;
}

void MeasureLoad(const Settings& settings) {
  std::printf("\n== Parallel clients: Search, %.1f s per step ==\n", settings.seconds);
  std::printf("%-12s %7s %10s %10s %10s %10s %10s %13s %8s %8s %12s %7s\n", "server", "clients",
              "searches/s", "p50 us", "p99 us", "mean us", "p50/p50@1", "per client", "initfail",
              "errors", "RSS/assoc KiB", "steal%");
  std::vector<std::map<int, double>> p50(settings.servers.size());
  std::vector<std::map<int, double>> mean(settings.servers.size());
  std::vector<std::map<int, double>> rate(settings.servers.size());
  std::vector<std::string> notes;
  for (int clients : settings.clients) {
    for (size_t i = 0; i < settings.servers.size(); ++i) {
      const Server& s = settings.servers[i];
      LoadResult r = RunLoad(s, settings, clients);
      const double throughput = r.seconds > 0 ? static_cast<double>(r.latencies.size()) / r.seconds : 0;
      const double median = Percentile(r.latencies, 0.5);
      const double p99 = Percentile(r.latencies, 0.99);
      double sum = 0;
      for (double v : r.latencies) sum += v;
      const double average = r.latencies.empty() ? 0 : sum / static_cast<double>(r.latencies.size());
      p50[i][clients] = median;
      mean[i][clients] = average;
      rate[i][clients] = throughput;
      const double base = p50[i].count(settings.clients.front()) ? p50[i][settings.clients.front()] : 0;
      char rss[32] = "-";
      if (r.rss_idle > 0 && r.rss_loaded > 0)
        std::snprintf(rss, sizeof rss, "%.1f",
                      static_cast<double>(r.rss_loaded - r.rss_idle) / clients);
      char spread[32];
      std::snprintf(spread, sizeof spread, "%zu-%zu", r.fewest_per_client, r.most_per_client);
      std::printf("%-12s %7d %10.0f %10.0f %10.0f %10.0f %10.2f %13s %8d %8ld %12s %7.1f\n",
                  s.name.c_str(), clients, throughput, median, p99, average,
                  base > 0 ? median / base : 0.0, spread, r.init_failed, r.errors, rss,
                  r.steal_percent);
      std::fflush(stdout);
      if (!r.first_error.empty())
        notes.push_back(s.name + " at " + std::to_string(clients) + ": " + r.first_error);
      if (s.pid > 0)
        notes.push_back(s.name + " at " + std::to_string(clients) + ": RSS " +
                        std::to_string(r.rss_idle) + " KiB before the first association, " +
                        std::to_string(r.rss_loaded) + " KiB with the clients connected");
    }
  }
  for (const auto& n : notes) std::printf("  note: %s\n", n.c_str());
  if (settings.servers.size() > 1 && settings.clients.size() > 1) {
    const int lo = settings.clients.front(), hi = settings.clients.back();
    std::printf("  p50 ratio %d/%d clients:", hi, lo);
    for (size_t i = 0; i < settings.servers.size(); ++i)
      std::printf(" %s %.2fx", settings.servers[i].name.c_str(),
                  p50[i][lo] > 0 ? p50[i][hi] / p50[i][lo] : 0.0);
    std::printf("\n  mean ratio %d/%d clients:", hi, lo);
    for (size_t i = 0; i < settings.servers.size(); ++i)
      std::printf(" %s %.2fx", settings.servers[i].name.c_str(),
                  mean[i][lo] > 0 ? mean[i][hi] / mean[i][lo] : 0.0);
    std::printf("\n  throughput ratio %d/%d clients:", hi, lo);
    for (size_t i = 0; i < settings.servers.size(); ++i)
      std::printf(" %s %.2fx", settings.servers[i].name.c_str(),
                  rate[i][lo] > 0 ? rate[i][hi] / rate[i][lo] : 0.0);
    std::printf("\n");
  }
}

// ---------------------------------------------------------------------------
// Command line

int Usage() {
  std::fprintf(stderr,
               "usage: zbench --server NAME=HOST:PORT [--server ...]\n"
               "              [--query NAME=PQF] [--scan NAME=PQF] [--big-query NAME=PQF]\n"
               "              [--pid NAME=PID] [--qnsim-pid PID --qnsim-log FILE]\n"
               "              [--qnsim-probe HOST:PORT] [--probe-pause US]\n"
               "              [--database NAME] [--repeat N] [--seconds S] [--clients 1,10,50,100]\n"
               "              [--walk-limit S] [--skip latency,bigset,load]\n"
               "The first server is the one measured; its medians are divided by the others'.\n"
               "--qnsim-probe names a qnsim of its own for the round trips of the floor, whose\n"
               "base is the second server's latency; --probe-pause is the wait (microseconds,\n"
               "default 500) before each round trip that stands for an operation's first request.\n");
  return 2;
}

// NAME=VALUE with a known server NAME.
Server* Named(Settings& settings, const std::string& arg, std::string* value) {
  auto eq = arg.find('=');
  if (eq == std::string::npos) return nullptr;
  *value = arg.substr(eq + 1);
  for (auto& s : settings.servers)
    if (s.name == arg.substr(0, eq)) return &s;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::string skip;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string arg = argv[++i];
    std::string value;
    if (opt == "--server") {
      auto eq = arg.find('=');
      if (eq == std::string::npos) return Usage();
      Server s;
      s.name = arg.substr(0, eq);
      s.address = arg.substr(eq + 1);
      settings.servers.push_back(s);
    } else if (opt == "--query" || opt == "--scan" || opt == "--big-query" || opt == "--pid") {
      Server* s = Named(settings, arg, &value);
      if (!s) return Usage();
      if (opt == "--query") s->query = value;
      else if (opt == "--scan") s->scan = value;
      else if (opt == "--big-query") s->big_query = value;
      else s->pid = static_cast<pid_t>(std::atol(value.c_str()));
    } else if (opt == "--qnsim-pid") {
      settings.qnsim_pid = static_cast<pid_t>(std::atol(arg.c_str()));
    } else if (opt == "--qnsim-log") {
      settings.qnsim_log = arg;
    } else if (opt == "--qnsim-probe") {
      settings.qnsim_probe = arg;
    } else if (opt == "--probe-pause") {
      settings.probe_pause_us = std::clamp(std::atoi(arg.c_str()), 0, 100000);
    } else if (opt == "--database") {
      settings.database = arg;
    } else if (opt == "--repeat") {
      settings.repeat = std::max(1, std::atoi(arg.c_str()));
    } else if (opt == "--seconds") {
      settings.seconds = std::max(0.1, std::atof(arg.c_str()));
    } else if (opt == "--walk-limit") {
      settings.walk_limit = std::max(1.0, std::atof(arg.c_str()));
    } else if (opt == "--clients") {
      settings.clients.clear();
      std::stringstream list(arg);
      for (std::string n; std::getline(list, n, ',');)
        if (int c = std::atoi(n.c_str()); c > 0 && c <= 1000) settings.clients.push_back(c);
      if (settings.clients.empty()) return Usage();
    } else if (opt == "--skip") {
      skip = arg;
    } else {
      return Usage();
    }
  }
  if (settings.servers.empty()) return Usage();
  std::signal(SIGPIPE, SIG_IGN);
  for (auto& s : settings.servers) s.rss_start = RssKiB(s.pid);

  if (skip.find("latency") == std::string::npos) {
    const bool with_probe = !settings.qnsim_probe.empty();
    ProbeRuns probe;
    const std::vector<Latencies> all = MeasureLatencies(settings, with_probe ? &probe : nullptr);
    PrintLatencies(settings, all);
    const RequestCounts counts = CountServerRequests(settings.servers[0], settings);
    if (with_probe) {
      PrintRoundTrips(settings, probe);
      PrintFloor(settings, all, counts, probe);
    }
  }
  if (skip.find("bigset") == std::string::npos)
    for (const auto& s : settings.servers)
      if (!s.big_query.empty()) MeasureBigSet(s, settings);
  if (skip.find("load") == std::string::npos) MeasureLoad(settings);
  return 0;
}
