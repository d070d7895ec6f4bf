# The pupil's drawing shaders and the compute shaders of the glare filter.
set(dir glare)

lumivex_shader(PupilVertexShader.cso ${dir}/PupilVertex.vert vert)
lumivex_shader(PupilFiberGeometryShader.cso ${dir}/PupilFiber.geom geom)
lumivex_shader(PupilFiberPixelShader.cso ${dir}/PupilFiber.frag frag)
lumivex_shader(PupilParticleGeometryShader.cso ${dir}/PupilParticle.geom geom)
lumivex_shader(PupilParticlePixelShader.cso ${dir}/PupilParticle.frag frag)
lumivex_shader(EComputeShader.cso ${dir}/E.comp comp)
lumivex_shader(PsfComputeShader.cso ${dir}/Psf.comp comp)

foreach(output IN ITEMS PupilFiberGeometryShader PupilParticleGeometryShader)
  add_custom_command(OUTPUT ${LUMIVEX_RUNTIME_DIR}/${output}.cso APPEND DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/Pupil.glsl)
endforeach()
foreach(output IN ITEMS EComputeShader PsfComputeShader)
  add_custom_command(OUTPUT ${LUMIVEX_RUNTIME_DIR}/${output}.cso APPEND
                     DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/texture_operations/Compute.glsl)
endforeach()
