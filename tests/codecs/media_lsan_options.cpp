// LeakSanitizer's start-up options for this test program, read only when it runs under
// AddressSanitizer: the suppressions beside this file (leaks inside GStreamer and GLib), and
// whole allocation stacks, so that the suppressions can match frames inside those libraries.
// LSAN_OPTIONS given at run time take precedence.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options()
{
    return "suppressions=" MIXORA_SOURCE_DIR "/tests/codecs/media_lsan.supp:fast_unwind_on_malloc=0";
}
