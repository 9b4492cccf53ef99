#pragma once

#include <juce_core/juce_core.h>

#include <zip.h>

#include <string>
#include <vector>

namespace tovarine::test
{

// Kinds of file in a Unix entry's mode, as archives write them on every system.
constexpr zip_uint32_t unixLinkMode = 0120000, unixFifoMode = 0010000, unixCharDeviceMode = 0020000;

// One member of an archive a test writes.
struct ZipMember
{
    std::string name;
    std::string data;
    bool deflate = true;
    zip_uint32_t unixMode = 0; // file type and permissions; 0 leaves libzip's own
};

// Writes the members into a zip file with libzip; true when it was written.
inline bool writeZip (const juce::File& file, const std::vector<ZipMember>& members)
{
    int error = 0;
    zip_t* archive = zip_open (file.getFullPathName().toRawUTF8(), ZIP_CREATE | ZIP_TRUNCATE, &error);

    if (archive == nullptr)
        return false;

    for (const auto& member : members)
    {
        auto* source = zip_source_buffer (archive, member.data.data(), member.data.size(), 0);
        const auto index = source != nullptr ? zip_file_add (archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;

        if (index < 0)
        {
            if (source != nullptr)
                zip_source_free (source);

            zip_discard (archive);
            return false;
        }

        zip_set_file_compression (archive, (zip_uint64_t) index, member.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);

        if (member.unixMode != 0)
            zip_file_set_external_attributes (archive, (zip_uint64_t) index, 0, ZIP_OPSYS_UNIX, member.unixMode << 16);
    }

    return zip_close (archive) == 0;
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Replaces every occurrence of `from` in the file's bytes by `to` (of the same length):
// an entry's name sits in its local header and in the directory.
inline bool replaceBytes (const juce::File& file, const std::string& from, const std::string& to)
{
    auto block = bytesOf (file);
    auto* data = static_cast<char*> (block.getData());
    bool found = false;

    for (size_t i = 0; from.size() == to.size() && i + from.size() <= block.getSize(); ++i)
    {
        if (std::equal (from.begin(), from.end(), data + i))
        {
            std::copy (to.begin(), to.end(), data + i);
            found = true;
        }
    }

    return found && file.replaceWithData (block.getData(), block.getSize());
}

// Sets a 16- or 32-bit field of the local header and the directory record of the entry
// called `name`, at the given offsets of each record (a size, a method).
inline bool patchEntryField (const juce::File& file, const std::string& name, int localOffset, int centralOffset,
                             juce::uint32 value, int bytes)
{
    auto block = bytesOf (file);
    auto* data = static_cast<juce::uint8*> (block.getData());
    const auto size = block.getSize();
    int patched = 0;

    const auto put = [&] (size_t at)
    {
        for (int b = 0; b < bytes; ++b)
            data[at + (size_t) b] = (juce::uint8) (value >> (8 * b));
    };

    for (size_t i = 0; i + 46 <= size; ++i)
    {
        const auto signature = juce::ByteOrder::littleEndianInt (data + i);

        if (signature == 0x04034b50 && i + 30 <= size)
        {
            const auto nameLength = juce::ByteOrder::littleEndianShort (data + i + 26);

            if (i + 30 + nameLength <= size && std::string ((const char*) data + i + 30, nameLength) == name)
                put (i + (size_t) localOffset), ++patched;
        }
        else if (signature == 0x02014b50)
        {
            const auto nameLength = juce::ByteOrder::littleEndianShort (data + i + 28);

            if (i + 46 + nameLength <= size && std::string ((const char*) data + i + 46, nameLength) == name)
                put (i + (size_t) centralOffset), ++patched;
        }
    }

    return patched == 2 && file.replaceWithData (block.getData(), block.getSize());
}

// Offsets of the fields patchEntryField sets.
constexpr int localMethodOffset = 8, centralMethodOffset = 10;
constexpr int localSizeOffset = 22, centralSizeOffset = 24;

} // namespace tovarine::test
