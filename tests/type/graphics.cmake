# The GL context, pools and surfaces, images, shaders and the renderer, all drawn by Mesa
# through EGL. The peer program is the second process of the interprocess tests.
set(ZEL_GRAPHICS_TEST_MODULES zel_type_graphics zel_type_values2 zel_type_values zel_platform_gl zel_platform)
set(ZEL_GRAPHICS_TEST_LIBS PkgConfig::GL PkgConfig::EGL PkgConfig::JSONC PkgConfig::ICU rt)

add_executable(zel_surface_peer ${CMAKE_CURRENT_LIST_DIR}/ZelSurfacePeer.cc ${CMAKE_CURRENT_LIST_DIR}/MesaSanitizerSuppressions.cc)
target_link_libraries(zel_surface_peer PRIVATE ${ZEL_GRAPHICS_TEST_MODULES} ${ZEL_GRAPHICS_TEST_LIBS} Threads::Threads)
target_include_directories(zel_surface_peer PRIVATE ${PROJECT_SOURCE_DIR})

zel_add_test(zel_graphics_tests gl
	${CMAKE_CURRENT_LIST_DIR}/../platform/ZelGlPool_test.cc
	${CMAKE_CURRENT_LIST_DIR}/../platform/ZelIoSurface_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImage_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelImageRenderer_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelShader_test.cc
	${CMAKE_CURRENT_LIST_DIR}/GraphicsTestSupport.cc
	${CMAKE_CURRENT_LIST_DIR}/MesaSanitizerSuppressions.cc
	MODULES ${ZEL_GRAPHICS_TEST_MODULES}
	LIBS ${ZEL_GRAPHICS_TEST_LIBS}
	TIMEOUT 180
)
target_compile_definitions(zel_graphics_tests PRIVATE ZEL_SURFACE_PEER="$<TARGET_FILE:zel_surface_peer>")
add_dependencies(zel_graphics_tests zel_surface_peer)
