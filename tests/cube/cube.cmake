# The runner's readers of cube-map face names and volume files: pure functions, no GL.
zel_add_test(zel_cube_files_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelCubeFiles_test.cc
	LIBS zelrunner
	TIMEOUT 60
)
