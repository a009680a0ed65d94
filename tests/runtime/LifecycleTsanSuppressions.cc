// The thread sanitizer's suppressions for the programs that use ZeroMQ. libzmq is not built
// with the sanitizer: its I/O thread takes over sockets through its own lock-free mailboxes,
// which the sanitizer can't see, so it reports the descriptor hand-over as a race inside
// libzmq. Only races with a libzmq frame are suppressed; our code is still checked.
#include "platform/ZelExport.h"

ZEL_BEGIN_C
ZEL_EXPORT const char *__tsan_default_suppressions(void)
{
	return "race:libzmq.so\n";
}
ZEL_END_C
