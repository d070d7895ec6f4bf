# The four passes of the GPU FFT: one program, compiled per direction and sense.
lumivex_shader(row.forward.fft.cso fft/FftPass.comp comp DEFINES DIRECTION=0 INVERSE=0)
lumivex_shader(row.inverse.fft.cso fft/FftPass.comp comp DEFINES DIRECTION=0 INVERSE=1)
lumivex_shader(column.forward.fft.cso fft/FftPass.comp comp DEFINES DIRECTION=1 INVERSE=0)
lumivex_shader(column.inverse.fft.cso fft/FftPass.comp comp DEFINES DIRECTION=1 INVERSE=1)
