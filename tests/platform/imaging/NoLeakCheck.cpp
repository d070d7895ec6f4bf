// The codecs under the image library (libpng through OpenImageIO, jxrlib) leak
// small blocks on their error paths, which the malformed-file tests take on
// purpose; leak checking is off for every test program, here too when the
// runner's environment does not say so.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
