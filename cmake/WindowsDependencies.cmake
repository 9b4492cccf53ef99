# The Windows build's libraries: static, from the third-party prefix (scripts/windows-third-party.sh).
# pkg-config's imported targets drop the private dependencies of static libraries and order them
# wrongly, so each set becomes an interface target of its full static flags, named as on Linux.
if(NOT TOVARINE_WINDOWS_PREFIX)
    message(FATAL_ERROR "Configure the Windows build with scripts/build-windows.sh (it makes TOVARINE_WINDOWS_PREFIX)")
endif()

find_package(PkgConfig REQUIRED)
set(PKG_CONFIG_USE_CMAKE_PREFIX_PATH OFF)

# tovarine_static_package(NAME module...): PkgConfig::NAME with every flag a static link needs.
function(tovarine_static_package name)
    pkg_check_modules(${name} REQUIRED ${ARGN})
    add_library(PkgConfig::${name} INTERFACE IMPORTED GLOBAL)
    set_target_properties(PkgConfig::${name} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${${name}_STATIC_INCLUDE_DIRS}"
        INTERFACE_COMPILE_OPTIONS "${${name}_STATIC_CFLAGS_OTHER}"
        INTERFACE_LINK_LIBRARIES "${${name}_STATIC_LDFLAGS}")
endfunction()

# The framework's own image and audio code uses these (Debian's framework has no copies of its own).
tovarine_static_package(AUDIO_CODECS flac vorbis vorbisenc vorbisfile ogg)
tovarine_static_package(IMAGE_CODECS libpng libjpeg zlib)
tovarine_static_package(ARTWORK_DECODERS spng libjpeg)
tovarine_static_package(RUBBERBAND rubberband)
tovarine_static_package(MPG123 libmpg123)
tovarine_static_package(SNDFILE sndfile)
tovarine_static_package(CURL libcurl)
tovarine_static_package(LIBZIP libzip)

# The framework's CMake support and juceaide are this machine's; find_package would look for
# them inside the Windows sysroot only.
if(NOT JUCE_DIR)
    file(GLOB juceConfigDirs "/usr/lib/*/cmake/JUCE-7.0.5")
    list(GET juceConfigDirs 0 juceConfigDir)
    set(JUCE_DIR "${juceConfigDir}" CACHE PATH "The framework's CMake package")
endif()

# What the framework's Windows code expects of every unit that includes windows.h.
# Spelled as the framework spells them, so its own definitions repeat them without a warning.
add_compile_definitions(UNICODE=1 _UNICODE=1 STRICT=1 NOMINMAX= _WIN32_WINNT=0x0602)

# The framework's image code (Debian's framework links it only on Linux), and the platform pieces:
# Credential Manager, OLE drag and drop, the shell's folders and launching.
set(TOVARINE_PLATFORM_LIBRARIES PkgConfig::IMAGE_CODECS advapi32 ole32 oleaut32 uuid shell32 shlwapi)
