# Small shaders for the tests and benchmarks of the Direct3D 11 layer.
lumivex_shader(PlatformTestCopyComputeShader.cso test/Copy.comp comp)
lumivex_shader(PlatformTestScaleOffsetComputeShader.cso test/ScaleOffset.comp comp)
lumivex_shader(PlatformTestShiftedReadComputeShader.cso test/ShiftedRead.comp comp)
lumivex_shader(PlatformTestQuadVertexShader.cso test/Quad.vert vert)
lumivex_shader(PlatformTestTexturedPixelShader.cso test/Textured.frag frag)
lumivex_shader(PlatformTestSolidPixelShader.cso test/Solid.frag frag)
lumivex_shader(PlatformTestPassGeometryShader.cso test/Pass.geom geom)
