// The sanitizer's defaults for the fuzz targets, chosen for inputs a second: no filling of
// each new block, a smaller quarantine of freed ones (a use after free is still caught
// within 16 MB of frees) and two frames of an allocation's stack instead of thirty. The
// session fuzzer runs about 1.6 times as many inputs a second with them. ASAN_OPTIONS
// still overrides each, e.g. malloc_context_size=30 when a crash's origin is wanted.
extern "C" const char* __asan_default_options() {
  return "max_malloc_fill_size=0:quarantine_size_mb=16:malloc_context_size=2";
}
