# Settings of the Windows build that need the framework's targets and sources.

# The framework's sources as compiled in the calling directory (each directory that compiles
# them calls this): its JPEG reader needs libjpeg's `boolean` where windows.h hid it.
function(tovarine_windows_framework_sources)
    set_source_files_properties("${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp"
        PROPERTIES COMPILE_OPTIONS "-include;${CMAKE_SOURCE_DIR}/cmake/mingw/JpegBoolean.h")
endfunction()

tovarine_windows_framework_sources()
