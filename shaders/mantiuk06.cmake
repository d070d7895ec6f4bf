# The passes of the contrast-domain tone mapper.
set(mantiuk06_passes Divergence DownSample UpSample Gradient ScaleFactor TransformToR TransformToG)
set(mantiuk06_includes ${CMAKE_CURRENT_SOURCE_DIR}/mantiuk06/Mantiuk06.glsl
                       ${CMAKE_CURRENT_SOURCE_DIR}/mantiuk06/Transducer.glsl
                       ${CMAKE_CURRENT_SOURCE_DIR}/texture_operations/Compute.glsl)
foreach(pass IN LISTS mantiuk06_passes)
  lumivex_shader(Mantiuk06_${pass}ComputeShader.cso mantiuk06/${pass}.comp comp)
  add_custom_command(OUTPUT ${LUMIVEX_RUNTIME_DIR}/Mantiuk06_${pass}ComputeShader.cso APPEND
                     DEPENDS ${mantiuk06_includes})
endforeach()
