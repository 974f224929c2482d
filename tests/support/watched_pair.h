// A local stream connection whose first end is watched as the calling
// thread's association (as YAZ's create_association does), for tests of what
// the program does with its client's connection. The second end is the
// client's; the watch ends and both ends close with the object.
#pragma once

#include <sys/socket.h>
#include <unistd.h>
#include <yaz/comstack.h>
#include <yaz/tcpip.h>

#include "dbclient/qnz3950/association_connection.h"

namespace qn::test {

class WatchedPair {
 public:
  WatchedPair() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) return;
    link_ = cs_createbysocket(fds_[0], tcpip_type, 1, PROTO_Z3950);
    if (link_) WatchConnection(link_);
  }
  ~WatchedPair() {
    ForgetConnection();
    if (link_) cs_close(link_);  // closes the first end
    ClosePeer();
  }
  WatchedPair(const WatchedPair&) = delete;
  WatchedPair& operator=(const WatchedPair&) = delete;

  bool ok() const { return link_ != nullptr && AssociationSocket() >= 0; }
  int peer() const { return fds_[1]; }
  COMSTACK link() const { return link_; }
  void ClosePeer() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  COMSTACK link_ = nullptr;
};

}  // namespace qn::test
