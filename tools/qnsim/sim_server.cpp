// Socket handling of the simulated Quenrel server: one accept loop that serves
// one connection at a time, as the client keeps one connection.
#include "qnsim/sim_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qnsim {

SimServer::SimServer() : SimServer(Options{}) {}

// Echo is installed from the start, so a server on which SetHandler is never called sends each
// packet's payload back.
SimServer::SimServer(Options options) : options_(options), handler_(&SimServer::Echo) {}

SimServer::~SimServer() { Stop(); }

bool SimServer::Listen(const std::string& host, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return false;
  }
  // With port 0 the system picks the port at bind, so the number is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Set before the thread starts, because AcceptLoop reads listen_fd_ without taking mu_.
  listen_fd_ = fd;
  thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// Only the first call does the work; stopping_ is never cleared, so a stopped server cannot serve
// again. It must not be called from a handler, which runs on the very thread that is joined here.
void SimServer::Stop() {
  if (stopping_.exchange(true)) return;
  {
    // The shutdowns wake the serving thread from its poll. The lock ends with this block because
    // that thread needs mu_ to finish, and joining with it held would deadlock.
    std::lock_guard lock(mu_);
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  // Closed only after the join, so the loop never polls a descriptor number that has been closed
  // or reused.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

// The swap comes before the wait, so packets taken up meanwhile already go to the new handler.
// Calling this from inside a handler would wait forever, as that call itself keeps busy_ above 0.
void SimServer::SetHandler(PacketHandler handler) {
  std::unique_lock lock(mu_);
  handler_ = std::move(handler);
  WaitIdle(lock);
}

void SimServer::SetConnectionHandler(ConnectionHandler handler) {
  std::unique_lock lock(mu_);
  connection_handler_ = std::move(handler);
  WaitIdle(lock);
}

// The caller holds mu_ through the lock; the wait releases it, so a running handler can use the
// server and then lower busy_, which counts packet and connection handlers together.
void SimServer::WaitIdle(std::unique_lock<std::mutex>& lock) {
  idle_cv_.wait(lock, [this] { return busy_ == 0; });
}

void SimServer::CallConnectionHandler(bool up) {
  ConnectionHandler handler;
  {
    // Copying the handler and raising busy_ under one lock leaves a setter no gap in which the old
    // handler is about to run but not yet counted. The call itself is made unlocked, so the
    // handler may use methods that take mu_.
    std::lock_guard lock(mu_);
    handler = connection_handler_;
    if (!handler) return;
    ++busy_;
  }
  handler(*this, up);
  std::lock_guard lock(mu_);
  if (--busy_ == 0) idle_cv_.notify_all();
}

void SimServer::SetOptions(const Options& options) {
  std::lock_guard lock(mu_);
  options_ = options;
}

SimServer::Options SimServer::options() {
  std::lock_guard lock(mu_);
  return options_;
}

void SimServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop look at stopping_ even when no client comes.
    int r = ::poll(&p, 1, 50);
    if (r <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Options opt;
    {
      std::lock_guard lock(mu_);
      conn_fd_ = fd;
      ++connections_;
      // Cleared here and not at the end of a connection, so the reason for a drop stays readable
      // until the next client connects.
      protocol_error_.clear();
      opt = options_;
    }
    Notify();
    CallConnectionHandler(true);
    if (opt.send_offer) SendFrame({kCmdOffer, opt.session, opt.magic, 0});
    Serve(fd);
    {
      // write_mu_ is taken before mu_, the order SendRaw, CloseOrderly and Reset also use; the
      // reverse could deadlock. Holding it lets a running SendRaw finish before its descriptor is
      // closed.
      std::lock_guard write_lock(write_mu_);
      std::lock_guard lock(mu_);
      if (conn_fd_ >= 0) ::close(conn_fd_);
      conn_fd_ = -1;
    }
    CallConnectionHandler(false);
    Notify();
  }
}

void SimServer::Serve(int fd) {
  ClientStreamReader reader;
  uint8_t buf[8192];
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r == 0) continue;
    if (r < 0 && errno == EINTR) continue;
    ssize_t n = r > 0 ? ::recv(fd, buf, sizeof buf, 0) : -1;
    if (n <= 0) return;  // the client closed, reset, or our own Reset/CloseOrderly
    reader.Feed(buf, static_cast<size_t>(n));
    // One read can complete several frames or none, so the reader is drained before the next recv
    // and outlives each pass.
    while (auto item = reader.Next()) {
      {
        std::lock_guard lock(mu_);
        if (options_.record_traffic) frames_.push_back(item->frame);
      }
      if (item->frame.cmd == kCmdDisconnect) {
        Notify();
        return;
      }
      if (item->frame.cmd != kCmdPacketToServer) {
        Notify();
        continue;
      }
      auto packet = SimPacket::Decode(item->body.data(), item->body.size());
      if (!packet) {
        std::lock_guard lock(mu_);
        protocol_error_ = "packet header does not match its frame";
        // Leaves only the inner loop; the check of protocol_error_ below then ends the connection.
        break;
      }
      PacketHandler handler;
      {
        std::lock_guard lock(mu_);
        if (options_.record_traffic) packets_.push_back(*packet);
        // Reads the live options for each packet, unlike the offer, which uses the copy made at
        // accept.
        if (!options_.silent && handler_) {
          handler = handler_;
          ++busy_;
        }
      }
      Notify();
      if (handler) {
        handler(*this, *packet);
        std::lock_guard lock(mu_);
        if (--busy_ == 0) idle_cv_.notify_all();
      }
    }
    if (!reader.error().empty()) {
      std::lock_guard lock(mu_);
      protocol_error_ = reader.error();
    }
    bool failed;
    {
      std::lock_guard lock(mu_);
      failed = !protocol_error_.empty();
    }
    if (failed) {
      Notify();
      return;
    }
  }
}

// write_mu_ is held for the whole buffer, so frames sent by different threads never interleave.
// mu_ is held only to read the descriptor, so a blocked send does not hold up the observers.
bool SimServer::SendRaw(const Bytes& bytes) {
  std::lock_guard write_lock(write_mu_);
  int fd;
  {
    std::lock_guard lock(mu_);
    fd = conn_fd_;
  }
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part: if 6000 of 10000 bytes go out, the next pass sends 4000 from offset
    // 6000. MSG_NOSIGNAL makes a closed peer a failed call instead of a SIGPIPE that would end the
    // process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SimServer::Answer(const SimPacket& request, Bytes payload) {
  SimPacket answer;
  answer.session = request.session;
  answer.address = request.address;
  answer.packet_id = request.packet_id;
  answer.queue_id = request.queue_id;
  answer.payload = std::move(payload);
  // Short payloads are padded with zeros to 16 bytes: 5 bytes gain 11, while 16 or more stay as
  // they are.
  if (answer.payload.size() < 16) answer.payload.resize(16, 0);
  return SendPacket(answer);
}

void SimServer::Echo(SimServer& server, const SimPacket& packet) {
  server.Answer(packet, packet.payload);
}

void SimServer::CloseOrderly() {
  std::lock_guard write_lock(write_mu_);
  std::lock_guard lock(mu_);
  if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_WR);  // FIN; the reader goes on until the client closes
}

void SimServer::Reset() {
  std::lock_guard write_lock(write_mu_);
  std::lock_guard lock(mu_);
  if (conn_fd_ < 0) return;
  linger lg{1, 0};
  ::setsockopt(conn_fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  // Wakes the reader, whose thread then closes the socket: with a zero linger
  // time the close sends a reset.
  ::shutdown(conn_fd_, SHUT_RD);
}

std::vector<SimPacket> SimServer::packets() {
  std::lock_guard lock(mu_);
  return packets_;
}

std::vector<Frame> SimServer::frames() {
  std::lock_guard lock(mu_);
  return frames_;
}

int SimServer::connections() {
  std::lock_guard lock(mu_);
  return connections_;
}

bool SimServer::connected() {
  std::lock_guard lock(mu_);
  return conn_fd_ >= 0;
}

std::string SimServer::protocol_error() {
  std::lock_guard lock(mu_);
  return protocol_error_;
}

void SimServer::Notify() { cv_.notify_all(); }

// pred runs without mu_, so it may call packets() or connected(), and it runs at least once even
// with a time-out of 0.
bool SimServer::WaitUntil(const std::function<bool()>& pred, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock lock(mu_);
  while (true) {
    lock.unlock();
    bool ok = pred();
    lock.lock();
    if (ok) return true;
    // A notification can fall between the check and the wait, so each wait lasts at most 20 ms: a
    // 50 ms time-out gives waits of about 20, 20 and 10 ms, then a last check.
    if (cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                    std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();  // the predicate may read the server's state, which takes the lock
      return pred();
    }
  }
}

}  // namespace qnsim
