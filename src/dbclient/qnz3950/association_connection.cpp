// The association thread's connection and its count of answers not yet
// written: the program's create_association and destroy_association, and the
// wrapper of the connection's put function.
#include "dbclient/qnz3950/association_connection.h"

#include <atomic>

#include "dbclient/qnz3950/yaz_next.h"

extern "C" {
void* create_association(void* channel, COMSTACK link, const char* apdufile);
void destroy_association(void* association);
}

namespace qn {

namespace {

using CreateAssociation = void* (*)(void*, COMSTACK, const char*);
using DestroyAssociation = void (*)(void*);
using Put = int (*)(COMSTACK, char*, int);

CreateAssociation YazCreateAssociation() {
  static const CreateAssociation next = YazNext<CreateAssociation>("create_association");
  return next;
}

DestroyAssociation YazDestroyAssociation() {
  static const DestroyAssociation next = YazNext<DestroyAssociation>("destroy_association");
  return next;
}

// The put function of the transport that connections are wrapped for (the
// first one seen; a connection of another transport is not wrapped).
std::atomic<Put> g_transport_put{nullptr};

thread_local int t_socket = -1;
thread_local int t_answers_not_written = 0;
thread_local unsigned t_writes = 0;
thread_local bool t_in_liveness_test = false;

int PutAnswer(COMSTACK link, char* buffer, int size) {
  const Put put = g_transport_put.load();
  const int result = put ? put(link, buffer, size) : -1;
  ++t_writes;
  if (result == 0 && t_answers_not_written > 0) --t_answers_not_written;
  return result;
}

}  // namespace

bool AssociationConnectionActive() {
  return ReachedByYaz("create_association", &create_association) &&
         YazCreateAssociation() != nullptr &&
         ReachedByYaz("destroy_association", &destroy_association) &&
         YazDestroyAssociation() != nullptr;
}

int AssociationSocket() { return t_socket; }

void NoteAnswerMade() {
  if (t_socket >= 0) ++t_answers_not_written;
}

int AnswersNotWritten() { return t_answers_not_written; }
unsigned AnswerWrites() { return t_writes; }
void ForgetAnswersNotWritten() { t_answers_not_written = 0; }

YazLivenessTest::YazLivenessTest() : outer_(t_in_liveness_test) { t_in_liveness_test = true; }
YazLivenessTest::~YazLivenessTest() { t_in_liveness_test = outer_; }
bool YazLivenessTest::Running() { return t_in_liveness_test; }

void WatchConnection(COMSTACK link) {
  ForgetConnection();
  if (!link || !link->f_put) return;
  Put expected = nullptr;
  g_transport_put.compare_exchange_strong(expected, link->f_put);
  // A connection of another transport is left alone.
  if (link->f_put != g_transport_put.load()) return;
  link->f_put = &PutAnswer;
  t_socket = cs_fileno(link);
}

void ForgetConnection() {
  t_socket = -1;
  t_answers_not_written = 0;
}

}  // namespace qn

extern "C" void* create_association(void* channel, COMSTACK link, const char* apdufile) {
  const qn::CreateAssociation next = qn::YazCreateAssociation();
  if (!next) return nullptr;
  void* association = next(channel, link, apdufile);
  if (association) qn::WatchConnection(link);
  return association;
}

extern "C" void destroy_association(void* association) {
  qn::ForgetConnection();
  if (const qn::DestroyAssociation next = qn::YazDestroyAssociation()) next(association);
}
