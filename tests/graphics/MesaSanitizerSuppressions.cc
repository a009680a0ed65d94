// tests/graphics/MesaSanitizerSuppressions.cc: Mesa's software rasteriser is not built with the
// thread sanitizer, and its worker threads hand scenes over through fences whose ordering
// the sanitizer can't see, so it reports races inside the driver between the driver's own
// threads. Those are the driver's; a race in our own code, away from GL calls, is still
// reported. (Exported so that the sanitizer's runtime finds it.)
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions()
{
	return "race:swrast_dri.so\n";
}
