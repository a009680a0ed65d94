// base/ZelZmq.h: ZeroMQ opened when the program first needs it, not when the program starts.
//
// Linked the usual way, libzmq has the dynamic loader map it and the fourteen libraries it
// needs itself (GSSAPI and Kerberos, NORM, PGM, libsodium and more) before main runs, about
// 0.8 ms of every start, and a one-shot render starts two processes. The zmq_* functions this
// project calls are defined in ZelZmq.cc instead, as forwarders to the library, which is opened
// with dlopen: by the first of them called, or earlier on a thread of its own by
// ZelZmq_preload, while the program does other work (a composition while its GL driver loads,
// zelrun while the composition it spawned starts). Code includes <zmq.h> and calls ZeroMQ as
// always.
//
// A library that cannot be opened ends the process with the loader's message and status (127),
// as a missing libzmq.so would have before main.
#pragma once

// Starts opening libzmq on a thread of its own; the first zmq_* call waits for it. Calls after
// the first do nothing.
void ZelZmq_preload();
