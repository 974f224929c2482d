// A simulated Quenrel server for tests and the demo: it listens on a loopback
// port, offers a session to each connection, reads the client's frames and
// hands every packet to a handler, and can be scripted to misbehave (no offer,
// another magic, silence, delays, resend requests, stray frames, an orderly
// close or a reset, malformed frames).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qnsim/wire.h"

namespace qnsim {

class SimServer {
 public:
  struct Options {
    uint16_t session = 1;        // session number of the offer
    uint16_t magic = kOfferMagic;
    bool send_offer = true;      // false: accept and stay silent
    bool silent = false;         // read packets but never hand them to the handler
    // Keep every frame header and packet the client sends, for packets() and
    // frames(); a long-running server turns it off, as the lists only grow.
    bool record_traffic = true;
  };
  // Called on the connection's thread for every packet the client sends.
  using PacketHandler = std::function<void(SimServer&, const SimPacket&)>;
  // Called on the serving thread when a connection begins (true, before the
  // offer) and when it has ended (false).
  using ConnectionHandler = std::function<void(SimServer&, bool up)>;

  SimServer();
  explicit SimServer(Options options);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Listens on host:port (port 0 picks a free one) and starts serving.
  bool Listen(const std::string& host = "127.0.0.1", uint16_t port = 0);
  uint16_t port() const { return port_; }
  void Stop();

  // Both setters return once no call of the handler they replace is running.
  void SetHandler(PacketHandler handler);
  void SetConnectionHandler(ConnectionHandler handler);
  // Takes effect for the next connection (session, magic, offer) or at once (silent).
  void SetOptions(const Options& options);
  Options options();

  // Scripting the current connection; each returns false when there is none
  // or the write fails.
  bool SendRaw(const Bytes& bytes);
  bool SendFrame(const Frame& frame) { return SendRaw(EncodeFrame(frame)); }
  bool SendPacket(const SimPacket& packet) { return SendRaw(EncodePacketFrame(packet)); }
  // Answers a request: a 141 with the request's packet id and address.
  bool Answer(const SimPacket& request, Bytes payload);
  void CloseOrderly();  // shuts the connection down after what was written
  void Reset();         // aborts the connection (RST)

  // Observations, safe from any thread.
  // Every packet and frame header the client sent while record_traffic was on.
  std::vector<SimPacket> packets();
  std::vector<Frame> frames();
  int connections();                 // connections accepted so far
  bool connected();
  std::string protocol_error();      // why the last connection was dropped, if it was
  // Waits until pred() holds (checked whenever something happens); false on time-out.
  bool WaitUntil(const std::function<bool()>& pred, int timeout_ms);

  // The default handler: echoes each packet's payload back as its answer.
  static void Echo(SimServer& server, const SimPacket& packet);

 private:
  void AcceptLoop();
  void Serve(int fd);
  void Notify();
  void CallConnectionHandler(bool up);
  void WaitIdle(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::condition_variable cv_;
  Options options_;
  PacketHandler handler_;
  ConnectionHandler connection_handler_;
  int busy_ = 0;  // handler calls in progress
  std::condition_variable idle_cv_;
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex write_mu_;

  std::vector<SimPacket> packets_;
  std::vector<Frame> frames_;
  int connections_ = 0;
  std::string protocol_error_;
};

}  // namespace qnsim
