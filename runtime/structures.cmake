# zel_runtime_structures: node and port contexts, thread manager, node registry, composition diff,
# and the list of the composition's symbols with their resolver.
zel_add_module(zel_runtime_structures
	${CMAKE_CURRENT_LIST_DIR}/ZelCompositionDiff.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelCompositionSymbols.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelNodeRegistry.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelRuntimeContext.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelThreadManager.cc
)
target_link_libraries(zel_runtime_structures PRIVATE zel_platform PkgConfig::JSONC ${CMAKE_DL_LIBS})
