# Contexts, thread manager, node registry and composition diff, tested directly.
zel_add_test(zel_runtime_structures_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelRuntimeContext_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelThreadManager_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelCompositionDiff_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelNodeRegistry_test.cc
	MODULES zel_runtime_structures zel_platform
	LIBS PkgConfig::JSONC ${CMAKE_DL_LIBS}
	TIMEOUT 120
)
target_compile_definitions(zel_runtime_structures_tests PRIVATE
	ZEL_STRUCTURES_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/../fixtures/structures")

# The same structures reached the way compiled code reaches them: through the exported entry
# points of a real runtime state. This program exports its symbols, so the registry finds the
# fixture's zelTopLevelCompositionIdentifier by name.
zel_add_test(zel_runtime_structures_fixture_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelStructuresFixture_test.cc
	MODULES zel_runtime_structures zel_runtime_lifecycle zel_base zel_platform
	LIBS PkgConfig::JSONC PkgConfig::ZMQ ${CMAKE_DL_LIBS}
	TIMEOUT 120
)
set_target_properties(zel_runtime_structures_fixture_tests PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(zel_runtime_structures_fixture_tests PRIVATE
	ZEL_STRUCTURES_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/../fixtures/structures")
