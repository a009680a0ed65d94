# Long sequences split into shards: the arithmetic, zelrun sequence --shard and zelrun join
# through the real command, and the deploy/ job files under a real Slurm and kubectl.

zel_add_test(zel_shard_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelShard_test.cc
	LIBS zelshards zelrunner
)

zel_add_test(zelrun_shards_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrun_shards_test.cc
	LIBS zelrunner
	TIMEOUT 300
)
target_compile_definitions(zelrun_shards_tests PRIVATE ZELRUN="$<TARGET_FILE:zelrun>")
add_dependencies(zelrun_shards_tests zelrun shadertoy)

# A single-node Slurm brought up for the test alone (its own munge, ports and folders); it
# skips (77) only where Slurm cannot be installed or started.
add_test(NAME zel_slurm_deploy_test
	COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/slurm_test.sh $<TARGET_FILE:zelrun> ${PROJECT_SOURCE_DIR}/deploy)
set_tests_properties(zel_slurm_deploy_test PROPERTIES LABELS e2e TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

add_test(NAME zel_kubernetes_deploy_test
	COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/kubernetes_test.sh ${PROJECT_SOURCE_DIR}/deploy)
set_tests_properties(zel_kubernetes_deploy_test PROPERTIES LABELS unit TIMEOUT 120 SKIP_RETURN_CODE 77)

# deploy/Dockerfile built with podman on a Debian base made by mmdebstrap and run: its frames
# against the host's, byte for byte. Minutes long; skips (77) without podman, mmdebstrap and
# runc, and under CI unless ZEL_CONTAINER_TEST=1.
add_test(NAME zel_container_image_test
	COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/container_test.sh $<TARGET_FILE:zelrun> ${PROJECT_SOURCE_DIR}/deploy)
set_tests_properties(zel_container_image_test PROPERTIES LABELS e2e TIMEOUT 1500 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
