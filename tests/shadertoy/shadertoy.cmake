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

# The program node with buffer passes, linked with the modules' objects so that the texture
# pool's counts can be read.
zel_add_test(zel_shadertoy_passes_node_tests gl
	${CMAKE_CURRENT_LIST_DIR}/ShadertoyPassesNode_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ShadertoySoundPassNode_test.cc
	MODULES zel_node zel_node_text zel_graphics zel_values zel_platform_gl zel_platform
	LIBS PkgConfig::GL PkgConfig::EGL PkgConfig::JSONC PkgConfig::ICU rt
	TIMEOUT 120
)

# The site's JSON export, read into passes and bindings (pure parsing).
zel_add_test(zel_shadertoy_json_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ShadertoyJson_test.cc
	LIBS zelrunnershadertoy
)

# A program kept as a folder of pass files, read into passes and bindings.
zel_add_test(zel_shadertoy_folder_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ShadertoyFolder_test.cc
	LIBS zelrunnershadertoy
)

# Programs as the site runs them (a WebGL2 page in headless Chromium, on the same Mesa)
# against zelrun's render of the same frame.
zel_add_browser_test(zelrun_shadertoy_oracle ${CMAKE_CURRENT_LIST_DIR}/oracle.test.js)
