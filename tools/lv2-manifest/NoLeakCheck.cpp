// Linked into the framework's LV2 manifest helper in AddressSanitizer builds. The helper loads
// the plug-in only to write its Turtle files during the build; what system libraries leave
// allocated when it exits is not the product's, and must not fail the build.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
