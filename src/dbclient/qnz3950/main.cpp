// The process entry of qnz3950, the Z39.50 server in front of a Quenrel
// library server.
#include "client/runframe.h"
#include "dbclient/qnz3950/ztest.h"

int main(int argc, char** argv) { return qn::ProcessMain(argc, argv, &qn::AppMain); }
