# Faults and bad input end to end: the real glimra and zelrun, killed, interrupted, flooded
# and fed malformed requests.
zel_add_test(zel_hardening_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/Hardening_test.cc
	${CMAKE_CURRENT_LIST_DIR}/../runner/LibzmqTsanSuppressions.cc
	LIBS zelrunner
	TIMEOUT 300
)
target_compile_definitions(zel_hardening_tests PRIVATE ZEL_GLIMRA="$<TARGET_FILE:glimra>"
	ZELRUN="$<TARGET_FILE:zelrun>")
add_dependencies(zel_hardening_tests glimra zelrun)

# The real glimra and zelrun on a shared machine: names planted in /dev/shm, a small /dev/shm, a
# low open-file limit, runs killed outright and what they leave.
zel_add_test(zel_shared_machine_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/SharedMachine_test.cc
	TIMEOUT 180
)
target_compile_definitions(zel_shared_machine_tests PRIVATE ZEL_GLIMRA="$<TARGET_FILE:glimra>"
	ZELRUN="$<TARGET_FILE:zelrun>")
add_dependencies(zel_shared_machine_tests glimra zelrun)
