# Tests of the GPU foundation: swap-chain panel base, render textures, shader loading.

# Small shaders of the tests' own, beside the program's in the runtime folder.
set(foundation_test_shaders "")
foreach(entry IN ITEMS "FoundationTestFillComputeShader.cso:Fill.comp:comp"
                       "FoundationTestPixelShader.cso:Solid.frag:frag"
                       "FoundationTestGeometryShader.cso:PassThrough.geom:geom")
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 output)
  list(GET parts 1 source)
  list(GET parts 2 stage)
  set(out ${LUMIVEX_RUNTIME_DIR}/${output})
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/foundation_shaders/${source})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMIVEX_RUNTIME_DIR}
    COMMAND ${GLSLANG_VALIDATOR} --quiet -V --target-env vulkan1.3 -S ${stage} -o ${out} ${src}
    COMMAND ${SPIRV_VAL} --target-env vulkan1.3 ${out}
    DEPENDS ${src}
    COMMENT "Compiling test shader ${output}"
    VERBATIM)
  list(APPEND foundation_test_shaders ${out})
endforeach()
add_custom_target(foundation_test_shaders DEPENDS ${foundation_test_shaders})

lumivex_gtest(render_texture_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderTextureTest.cpp LIBS lumivex_gpu)
lumivex_gtest(shader_loading_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShaderLoadingTest.cpp LIBS lumivex_gpu)
lumivex_gtest(directx_panel_base_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DirectXPanelBaseTest.cpp
              LIBS lumivex_gpu lumivex_ui_test_application)
add_dependencies(render_texture_test foundation_test_shaders)
add_dependencies(shader_loading_test foundation_test_shaders)
