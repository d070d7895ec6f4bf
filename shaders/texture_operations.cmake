# Drawing shaders and compute shaders of the texture operations.
set(dir texture_operations)

lumivex_shader(TextureRenderVertexShader.cso ${dir}/TextureRender.vert vert)
lumivex_shader(TextureRenderPixelShader.cso ${dir}/TextureRender.frag frag)
lumivex_shader(ScalarTextureRenderPixelShader.cso ${dir}/TextureRender.frag frag DEFINES SCALAR)
lumivex_shader(GammaCorrectionPixelShader.cso ${dir}/GammaCorrection.frag frag)
lumivex_shader(ScalarGammaCorrectionPixelShader.cso ${dir}/GammaCorrection.frag frag DEFINES SCALAR)
lumivex_shader(GlareLensPixelShader.cso ${dir}/GlareLens.frag frag)

set(texture_operation_compute_shaders
    Luminance ComplexMultiplication Sum Min Max Copy ScalarDivision ConstantDivision ConstantAddition
    Subtraction Multiplication ConstantMultiplication ScalarMultiplication MultiplicationEqual
    ConstantMultiplicationEqual LinearCombination LinearCombinationEqual LowerBound Clamp Log Log10 Exp10
    Blur Laplace Absolute Shift ColorMap)
foreach(operation IN LISTS texture_operation_compute_shaders)
  lumivex_shader(${operation}ComputeShader.cso ${dir}/${operation}.comp comp)
endforeach()

# The programs include these files; the shader function only tracks the source.
file(GLOB texture_operation_includes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.glsl)
foreach(output IN ITEMS TextureRenderVertexShader TextureRenderPixelShader ScalarTextureRenderPixelShader
    GammaCorrectionPixelShader ScalarGammaCorrectionPixelShader GlareLensPixelShader)
  add_custom_command(OUTPUT ${LUMIVEX_RUNTIME_DIR}/${output}.cso APPEND DEPENDS ${texture_operation_includes})
endforeach()
foreach(operation IN LISTS texture_operation_compute_shaders)
  add_custom_command(OUTPUT ${LUMIVEX_RUNTIME_DIR}/${operation}ComputeShader.cso APPEND
                     DEPENDS ${texture_operation_includes})
endforeach()
