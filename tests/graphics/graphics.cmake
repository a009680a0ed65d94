# The GPU-facing types, drawn by Mesa through EGL. The peer program is the second process of
# the interprocess tests.
set(ZEL_GRAPHICS_TEST_MODULES zel_graphics zel_values zel_platform_gl zel_platform)
set(ZEL_GRAPHICS_TEST_LIBS PkgConfig::GL PkgConfig::EGL PkgConfig::JSONC PkgConfig::ICU rt)
set(ZEL_GRAPHICS_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/GraphicsTestSupport.cc
	${CMAKE_CURRENT_LIST_DIR}/MesaSanitizerSuppressions.cc)

add_executable(zel_surface_peer ${CMAKE_CURRENT_LIST_DIR}/ZelSurfacePeer.cc ${CMAKE_CURRENT_LIST_DIR}/MesaSanitizerSuppressions.cc)
target_link_libraries(zel_surface_peer PRIVATE ${ZEL_GRAPHICS_TEST_MODULES} ${ZEL_GRAPHICS_TEST_LIBS} Threads::Threads)
target_include_directories(zel_surface_peer PRIVATE ${PROJECT_SOURCE_DIR})

# The GL context, pools and surfaces, images, shaders and the renderer.
zel_add_test(zel_graphics_tests gl
	${CMAKE_CURRENT_LIST_DIR}/ZelGlPool_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelGlslScan_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelIoSurface_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImage_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImageRenderer_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelShader_test.cc
	${ZEL_GRAPHICS_TEST_SUPPORT}
	MODULES ${ZEL_GRAPHICS_TEST_MODULES}
	LIBS ${ZEL_GRAPHICS_TEST_LIBS}
	TIMEOUT 180
)
target_compile_definitions(zel_graphics_tests PRIVATE ZEL_SURFACE_PEER="$<TARGET_FILE:zel_surface_peer>")
add_dependencies(zel_graphics_tests zel_surface_peer)

# Image macros, blurs, colour mapping and the built-in shaders.
zel_add_test(zel_graphics_shaders_tests gl
	${CMAKE_CURRENT_LIST_DIR}/ZelShaderImageMacros_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImageBlur_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelShaderShaders_test.cc
	${ZEL_GRAPHICS_TEST_SUPPORT}
	MODULES ${ZEL_GRAPHICS_TEST_MODULES}
	LIBS ${ZEL_GRAPHICS_TEST_LIBS}
	TIMEOUT 300
)

# Meshes, built, measured, uploaded and drawn.
zel_add_test(zel_mesh_tests gl
	${CMAKE_CURRENT_LIST_DIR}/ZelMesh_test.cc
	${ZEL_GRAPHICS_TEST_SUPPORT}
	MODULES ${ZEL_GRAPHICS_TEST_MODULES}
	LIBS ${ZEL_GRAPHICS_TEST_LIBS}
	TIMEOUT 120
)

# Cube maps and volumes, made and sampled.
zel_add_test(zel_cube_map_tests gl
	${CMAKE_CURRENT_LIST_DIR}/ZelCubeMap_test.cc
	${ZEL_GRAPHICS_TEST_SUPPORT}
	MODULES ${ZEL_GRAPHICS_TEST_MODULES}
	LIBS ${ZEL_GRAPHICS_TEST_LIBS}
	TIMEOUT 120
)
