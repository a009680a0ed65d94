# The shadertoy composition, driven as a runner drives it, over the programs of the corpus.
zel_add_test(zel_shadertoy_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/Shadertoy_test.cc
	${CMAKE_CURRENT_LIST_DIR}/TestSurface.cc
	LIBS zelrunner rt
	TIMEOUT 180
)
target_compile_definitions(zel_shadertoy_tests PRIVATE ZEL_SHADERTOY="$<TARGET_FILE:shadertoy>"
	ZEL_SHADERTOY_CORPUS="${CMAKE_CURRENT_LIST_DIR}/corpus")
add_dependencies(zel_shadertoy_tests shadertoy)

# libshadertoy.so in the test's own process, linked with libzel.so as such a runner is.
zel_add_test(zel_shadertoy_in_process_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/ShadertoyInProcess_test.cc
	LIBS zel PkgConfig::ZMQ PkgConfig::JSONC ${CMAKE_DL_LIBS}
	TIMEOUT 120
)
target_compile_definitions(zel_shadertoy_in_process_tests PRIVATE ZEL_SHADERTOY_LIBRARY="$<TARGET_FILE:shadertoy_library>")
add_dependencies(zel_shadertoy_in_process_tests shadertoy_library)
