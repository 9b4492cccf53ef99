#include "ui/ArtworkCache.h"

#include "service/BackgroundJobs.h"
#include "service/ServiceTransport.h"

namespace tovarine
{

namespace
{
constexpr int maxDecodedSide = 8192;
constexpr juce::int64 maxDecodedPixels = 16 * 1024 * 1024;

// Reads the pixel size from a PNG, GIF or JPEG header, so a small body that claims a
// huge picture is refused before decoding allocates it. {0, 0} when unknown.
juce::Point<int> declaredImageSize (const juce::uint8* bytes, size_t size)
{
    if (size >= 24 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G')
        return { (int) juce::jmin<juce::uint32> (juce::ByteOrder::bigEndianInt (bytes + 16), 0x7fffffff),
                 (int) juce::jmin<juce::uint32> (juce::ByteOrder::bigEndianInt (bytes + 20), 0x7fffffff) };

    if (size >= 10 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F')
        return { (int) juce::ByteOrder::littleEndianShort (bytes + 6), (int) juce::ByteOrder::littleEndianShort (bytes + 8) };

    if (size >= 4 && bytes[0] == 0xff && bytes[1] == 0xd8)
    {
        size_t i = 2;

        while (i + 9 < size)
        {
            if (bytes[i] != 0xff)
                return {};

            const auto marker = bytes[i + 1];
            const auto length = (size_t) ((bytes[i + 2] << 8) | bytes[i + 3]);
            const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;

            if (startOfFrame)
                return { (bytes[i + 7] << 8) | bytes[i + 8], (bytes[i + 5] << 8) | bytes[i + 6] };

            i += 2 + length;
        }
    }

    return {};
}
} // namespace

juce::Image ArtworkCache::find (const juce::String& key) const
{
    const juce::ScopedLock sl (cacheLock);
    const auto it = cache.find (key);
    return it != cache.end() ? it->second : juce::Image();
}

void ArtworkCache::insert (const juce::String& key, const juce::Image& image)
{
    const juce::ScopedLock sl (cacheLock);

    if (cache.count (key) != 0)
        return;

    if (cache.size() >= capacity)
        cache.erase (cache.begin());

    cache.emplace (key, image);
}

size_t ArtworkCache::size() const
{
    const juce::ScopedLock sl (cacheLock);
    return cache.size();
}

ArtworkCache& ArtworkCache::shared()
{
    static ProcessStatic<ArtworkCache> instance;
    return instance.get();
}

juce::Image decodeArtwork (const void* data, size_t size)
{
    const auto declared = declaredImageSize (static_cast<const juce::uint8*> (data), size);

    if (declared.x > maxDecodedSide || declared.y > maxDecodedSide
        || (juce::int64) declared.x * declared.y > maxDecodedPixels)
        return {};

    auto image = juce::ImageFileFormat::loadFrom (data, size);

    if (! image.isValid())
        return {};

    // The row shows the centre of the picture filling its square, so that is all we keep.
    constexpr int keptSide = 2 * artworkDrawSize;

    if (image.getWidth() <= keptSide && image.getHeight() <= keptSide)
        return image;

    const int side = juce::jmin (image.getWidth(), image.getHeight());
    const auto square = image.getClippedImage ({ (image.getWidth() - side) / 2, (image.getHeight() - side) / 2, side, side });
    const int target = juce::jmin (side, keptSide);

    juce::Image scaled (juce::Image::ARGB, target, target, true);
    juce::Graphics g (scaled);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (square, 0, 0, target, target, 0, 0, side, side);
    return scaled;
}

juce::Image downloadArtwork (const juce::URL& url)
{
    const auto key = url.toString (true);

    if (key.isEmpty())
        return {};

    // Only web addresses: a catalogue entry naming a local file or another scheme gets the placeholder.
    const auto scheme = key.upToFirstOccurrenceOf (":", false, false).toLowerCase();

    if (scheme != "http" && scheme != "https")
        return {};

    if (auto cached = ArtworkCache::shared().find (key); cached.isValid())
        return cached;

    // Through the service transport, which gives up as soon as the fetching job is asked to stop.
    HttpStream::Options options;
    options.extraHeaders = "Accept: image/*\r\n";
    options.connectionTimeoutMs = 10000;
    options.numRedirectsToFollow = 5;
    options.maxBodyBytes = maxArtworkBodyBytes;

    int statusCode = 0;
    auto stream = HttpStream::open (url, juce::URL::ParameterHandling::inAddress, options, &statusCode);

    if (stream == nullptr || statusCode < 200 || statusCode > 299)
        return {};

    if (stream->getTotalLength() > maxArtworkBodyBytes)
        return {};

    juce::MemoryBlock body;

    for (;;)
    {
        if (BackgroundJobs::shouldStop())
            return {};

        char chunk[32768];
        const auto read = stream->read (chunk, (int) sizeof (chunk));

        if (read <= 0)
            break;

        if ((juce::int64) body.getSize() + read > maxArtworkBodyBytes)
            return {};

        body.append (chunk, (size_t) read);
    }

    if (stream->transferFailed())
        return {};

    auto image = decodeArtwork (body.getData(), body.getSize());

    if (image.isValid())
        ArtworkCache::shared().insert (key, image);

    return image;
}

} // namespace tovarine
