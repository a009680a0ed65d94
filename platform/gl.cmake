# zel_platform_gl: the GL context, the GPU object pools, shared-memory surfaces and the GLSL
# libraries that shader sources include.
zel_add_module(zel_platform_gl
	ZelGlContext.cc
	ZelGlLayer.cc
	ZelGlPool.cc
	ZelIoSurface.cc
	glsl/ZelGlslLibraries.cc
)
target_link_libraries(zel_platform_gl PRIVATE zel_platform PkgConfig::EGL PkgConfig::GL Threads::Threads rt)
