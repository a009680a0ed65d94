// Linked into the runner's test programs and their composition process. libzmq is not built
// with the thread sanitizer, so the sanitizer cannot see the ordering between libzmq's own
// threads and the thread that made or closed a socket, and reports what they hand each
// other (a file descriptor, a socket's memory) as races.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions()
{
	return "race:libzmq.so\n";
}
#endif
