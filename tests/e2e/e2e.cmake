# End to end: the built programs, driven over real sockets, one process per test.
if(TARGET glimra AND TARGET zelrunner)
	zel_add_test(zel_glimra_tests e2e
		${CMAKE_CURRENT_LIST_DIR}/Glimra_test.cc
		LIBS zelrunner
		TIMEOUT 120
	)
	target_compile_definitions(zel_glimra_tests PRIVATE ZEL_GLIMRA="$<TARGET_FILE:glimra>")
	add_dependencies(zel_glimra_tests glimra)
endif()
