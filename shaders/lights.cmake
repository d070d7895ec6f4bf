# Blob detection and the bright pixels.
foreach(program IN ITEMS FindExtrema MakeMask Mask)
  lumivex_shader(${program}ComputeShader.cso lights/${program}.comp comp)
  add_custom_command(OUTPUT ${LUMIVEX_RUNTIME_DIR}/${program}ComputeShader.cso APPEND
                     DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/texture_operations/Compute.glsl)
endforeach()
