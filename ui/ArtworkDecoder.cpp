/*
 * Turns PNG or JPEG bytes into a small ARGB image, picking the decoder by the file's leading
 * signature. Both decoders hand rows top to bottom to ArtworkScaler, which crops to the centre
 * square and box-averages down to the kept size, so memory stays near one row whenever the format
 * allows. PNG decoding goes through libspng with allocator callbacks that draw on a per-thread
 * byte budget set up by PngContext. JPEG decoding goes through libjpeg with a setjmp/longjmp error
 * path, a scan-count cap, a library memory cap and power-of-two downscaling during decode. Each
 * result pairs the image with an ArtworkError saying why it is null.
 */
#include "ui/ArtworkDecoder.h"

#include <spng.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace tovarine
{

namespace
{
//==============================================================================
// Crops the picture to its centre square (pictures within the kept size stay whole) and
// averages it down to the kept size as its rows arrive, top to bottom.
class ArtworkScaler
{
public:
    // Must be called before any addRow. For example, a 1000×600 picture crops to the 600×600
    // square that starts at x=200, y=0.
    void begin (int width, int height)
    {
        // Small pictures keep their shape; a 100×50 picture stays 100×50 rather than being
        // squared.
        if (width <= artworkKeptSide && height <= artworkKeptSide)
        {
            crop = { 0, 0, width, height };
            targetWidth = width;
            targetHeight = height;
        }
        else
        {
            const auto side = juce::jmin (width, height);
            crop = { (width - side) / 2, (height - side) / 2, side, side };
            targetWidth = targetHeight = juce::jmin (side, artworkKeptSide);
        }

        columnTarget.resize ((size_t) crop.getWidth());
        columnCount.assign ((size_t) targetWidth, 0);

        for (int x = 0; x < crop.getWidth(); ++x)
        {
            // Maps each crop column to a target column. For a crop width of 5 and a target width
            // of 2, x*2/5 gives columns 0,0,0,1,1, so columnCount becomes {3, 2}.
            const auto t = (int) ((long long) x * targetWidth / crop.getWidth());
            columnTarget[(size_t) x] = t;
            ++columnCount[(size_t) t];
        }

        // Four running sums per target column: alpha, then premultiplied red, green and blue.
        sums.assign ((size_t) targetWidth * 4, 0);
        // The image is cleared, so any target row never flushed stays transparent.
        image = juce::Image (juce::Image::ARGB, targetWidth, targetHeight, true);
        currentRow = 0;
        rowsInSum = 0;
        rowsDone = 0;
    }

    // One row of straight-alpha RGBA pixels, `y` counting from the picture's top.
    void addRow (int y, const juce::uint8* rgba)
    {
        if (y < crop.getY() || y >= crop.getBottom())
            return;

        // Rows must arrive in increasing y. Consecutive rows that map to the same target row
        // accumulate together, and a change of target writes out the previous one.
        const auto target = (int) ((long long) (y - crop.getY()) * targetHeight / crop.getHeight());

        if (target != currentRow)
            flush();

        currentRow = target;
        const auto* pixel = rgba + (size_t) crop.getX() * 4;

        for (int x = 0; x < crop.getWidth(); ++x, pixel += 4)
        {
            // Averaged premultiplied, as the image stores it, so clear pixels add no colour.
            const juce::uint32 alpha = pixel[3];
            auto* sum = sums.data() + (size_t) columnTarget[(size_t) x] * 4;
            sum[0] += alpha;
            // Premultiplies with rounding. For example, red 200 at alpha 128 gives (25600+127)/255
            // = 100.
            sum[1] += (pixel[0] * alpha + 127) / 255;
            sum[2] += (pixel[1] * alpha + 127) / 255;
            sum[3] += (pixel[2] * alpha + 127) / 255;
        }

        ++rowsInSum;
    }

    // The scaled picture; null unless every row of the crop arrived.
    juce::Image finish()
    {
        flush();
        // rowsDone counts the target rows written, so a picture that stopped early yields fewer
        // than targetHeight and a null image.
        return rowsDone == targetHeight ? image : juce::Image();
    }

private:
    void flush()
    {
        if (rowsInSum == 0)
            return;

        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (int t = 0; t < targetWidth; ++t)
        {
            // The divisor is the box size. For example, 3 columns over 2 rows average 6 pixels
            // into one.
            const auto count = (juce::uint32) columnCount[(size_t) t] * (juce::uint32) rowsInSum;
            const auto* sum = sums.data() + (size_t) t * 4;
            // Adding half the count before dividing rounds to the nearest value instead of down.
            const auto average = [count] (juce::uint32 v) { return (juce::uint8) ((v + count / 2) / count); };
            reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (t, currentRow))
                ->setARGB (average (sum[0]), average (sum[1]), average (sum[2]), average (sum[3]));
        }

        std::fill (sums.begin(), sums.end(), 0u);
        rowsInSum = 0;
        ++rowsDone;
    }

    juce::Rectangle<int> crop;
    int targetWidth = 0, targetHeight = 0;
    std::vector<int> columnTarget, columnCount;
    std::vector<juce::uint32> sums;
    juce::Image image;
    int currentRow = 0, rowsInSum = 0, rowsDone = 0;
};

// Rejects a zero side, a side over maxArtworkSide, or a total pixel count over maxArtworkPixels.
// The product is taken in long long so it cannot wrap.
bool sizeWithinLimits (juce::uint32 width, juce::uint32 height)
{
    return width >= 1 && height >= 1 && width <= (juce::uint32) maxArtworkSide && height <= (juce::uint32) maxArtworkSide
        && (long long) width * height <= maxArtworkPixels;
}

//==============================================================================
// PNG through libspng. Its allocations go through a per-thread budget, so a decode never
// takes more than artworkDecodeBudgetBytes however its chunks are made.
struct AllocationBudget
{
    size_t remaining = artworkDecodeBudgetBytes;
};

// The allocator callbacks receive only sizes, so the budget reaches them through this per-thread
// pointer. A thread can therefore run one PNG decode at a time.
thread_local AllocationBudget* currentBudget = nullptr;

// Each block carries its size in front, so that a free or a resize returns it to the budget.
constexpr size_t blockHeader = alignof (std::max_align_t);

// Serves malloc, realloc and, through budgetedFree, free for libspng. For example, with 100 bytes
// remaining, growing a 40-byte block to 60 passes because 60 ≤ 100+40, and remaining becomes 80.
// If realloc fails, the old block and the budget are left unchanged.
void* budgetedResize (void* block, size_t size)
{
    auto* budget = currentBudget;
    auto* start = block != nullptr ? static_cast<char*> (block) - blockHeader : nullptr;
    const size_t previous = start != nullptr ? *reinterpret_cast<size_t*> (start) : 0;

    // With no PngContext on this thread, every allocation is refused. The last test also keeps
    // size + blockHeader from wrapping.
    if (budget == nullptr || size > budget->remaining + previous || size > artworkDecodeBudgetBytes)
        return nullptr;

    auto* resized = static_cast<char*> (std::realloc (start, size + blockHeader));

    if (resized == nullptr)
        return nullptr;

    budget->remaining = budget->remaining + previous - size;
    *reinterpret_cast<size_t*> (resized) = size;
    return resized + blockHeader;
}

void* budgetedMalloc (size_t size)
{
    return budgetedResize (nullptr, size);
}

void* budgetedCalloc (size_t count, size_t size)
{
    // Refuses a count*size product that would exceed the budget, before the multiplication could
    // wrap.
    if (size != 0 && count > artworkDecodeBudgetBytes / size)
        return nullptr;

    auto* block = budgetedResize (nullptr, count * size);

    if (block != nullptr)
        std::memset (block, 0, count * size);

    return block;
}

void budgetedFree (void* block)
{
    if (block == nullptr)
        return;

    auto* start = static_cast<char*> (block) - blockHeader;

    // The size stored in the header is returned to this thread's budget, if one is set.
    if (auto* budget = currentBudget)
        budget->remaining += *reinterpret_cast<size_t*> (start);

    std::free (start);
}

class PngContext
{
public:
    PngContext()
    {
        // Set before the context is created, so the context's own allocations are charged too.
        currentBudget = &budget;
        spng_alloc allocator { budgetedMalloc, budgetedResize, budgetedCalloc, budgetedFree };
        context = spng_ctx_new2 (&allocator, 0);
    }

    ~PngContext()
    {
        // The context is freed before the pointer is cleared, so its frees are credited to the
        // budget.
        spng_ctx_free (context);
        currentBudget = nullptr;
    }

    spng_ctx* get() const { return context; }

    // Memory outside the library (the rows of an interlaced picture) counts too.
    bool take (size_t bytes)
    {
        if (bytes > budget.remaining)
            return false;

        budget.remaining -= bytes;
        return true;
    }

private:
    AllocationBudget budget;
    spng_ctx* context = nullptr;

    JUCE_DECLARE_NON_COPYABLE (PngContext)
};

// Limit and memory failures report tooLarge; every other libspng error counts as corrupt.
ArtworkError pngError (int code)
{
    switch (code)
    {
        case SPNG_EUSER_WIDTH:
        case SPNG_EUSER_HEIGHT:
        case SPNG_EMEM:
        case SPNG_ECHUNK_LIMITS:
        case SPNG_EOVERFLOW:
            return ArtworkError::tooLarge;
        default:
            return ArtworkError::corrupt;
    }
}

DecodedArtwork decodePng (const void* data, size_t size)
{
    PngContext png;
    auto* ctx = png.get();

    // A context that could not be created within the budget is reported as tooLarge.
    if (ctx == nullptr)
        return { {}, ArtworkError::tooLarge };

    // Artwork needs no text, profiles or other metadata: small chunk limits keep them cheap.
    spng_set_image_limits (ctx, (juce::uint32) maxArtworkSide, (juce::uint32) maxArtworkSide);
    // Allows at most 1 MiB per chunk and 4 MiB of stored chunk data.
    spng_set_chunk_limits (ctx, 1 << 20, 4 << 20);
    spng_set_option (ctx, SPNG_CHUNK_COUNT_LIMIT, 256);
    spng_set_png_buffer (ctx, data, size);

    spng_ihdr header {};

    if (const auto error = spng_get_ihdr (ctx, &header); error != 0)
        return { {}, pngError (error) };

    // Checked after the header is read, adding the total pixel-count limit to libspng's side
    // limits.
    if (! sizeWithinLimits (header.width, header.height))
        return { {}, ArtworkError::tooLarge };

    constexpr int format = SPNG_FMT_RGBA8;
    const auto rowBytes = (size_t) header.width * 4;
    ArtworkScaler scaler;
    scaler.begin ((int) header.width, (int) header.height);

    if (header.interlace_method == SPNG_INTERLACE_NONE)
    {
        // Row by row: memory for a row or two, however tall the picture.
        if (! png.take (rowBytes))
            return { {}, ArtworkError::tooLarge };

        std::vector<juce::uint8> row (rowBytes);

        // A null buffer together with the progressive flag starts row-by-row decoding, read one
        // row at a time below.
        if (const auto error = spng_decode_image (ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE); error != 0)
            return { {}, pngError (error) };

        for (;;)
        {
            spng_row_info info {};

            // Reaching the end here, rather than through spng_decode_row below, is treated as a
            // damaged file.
            if (const auto error = spng_get_row_info (ctx, &info); error != 0)
                return { {}, error == SPNG_EOI ? ArtworkError::corrupt : pngError (error) };

            const auto error = spng_decode_row (ctx, row.data(), row.size());

            if (error != 0 && error != SPNG_EOI)
                return { {}, pngError (error) };

            // The row is handed on even when spng_decode_row returns SPNG_EOI, because that call
            // still fills the last row.
            scaler.addRow ((int) info.row_num, row.data());

            if (error == SPNG_EOI)
                break;
        }
    }
    else
    {
        // Interlaced rows arrive a pass at a time: the whole picture, within the budget.
        size_t imageBytes = 0;

        // The whole decoded image is charged to the budget before it is allocated, and a failed
        // size query also counts as tooLarge.
        if (spng_decoded_image_size (ctx, format, &imageBytes) != 0 || ! png.take (imageBytes))
            return { {}, ArtworkError::tooLarge };

        std::vector<juce::uint8> pixels (imageBytes);

        if (const auto error = spng_decode_image (ctx, pixels.data(), pixels.size(), format, SPNG_DECODE_TRNS); error != 0)
            return { {}, pngError (error) };

        for (juce::uint32 y = 0; y < header.height; ++y)
            scaler.addRow ((int) y, pixels.data() + (size_t) y * rowBytes);
    }

    auto image = scaler.finish();
    // A scaler that missed rows gives a null image, which is reported as corrupt.
    return { image, image.isValid() ? ArtworkError::none : ArtworkError::corrupt };
}

//==============================================================================
// JPEG through libjpeg-turbo. The library reports errors by calling error_exit, which
// jumps back here; the decoder keeps no C++ object alive across that jump that it
// created after setjmp.
constexpr int maxJpegScans = 100; // a progressive picture of thousands of scans is a trap

// manager must stay the first member, because the callbacks cast info->err back to JpegErrors.
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    ArtworkError error = ArtworkError::corrupt;
    bool endedEarly = false;
};

struct JpegProgress
{
    jpeg_progress_mgr manager;
    JpegErrors* errors = nullptr;
};

// error_exit must not return: the jump lands at setjmp in decodeJpeg. Memory refusals become
// tooLarge, and everything else keeps the default, corrupt.
[[noreturn]] void jpegErrorExit (j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*> (info->err);

    // The memory manager's refusals are the budget speaking.
    if (info->err->msg_code == JERR_OUT_OF_MEMORY || info->err->msg_code == JERR_NO_BACKING_STORE)
        errors->error = ArtworkError::tooLarge;

    std::longjmp (errors->jump, 1);
}

// Discards the library's text messages, which would otherwise be printed.
void jpegQuiet (j_common_ptr) {}

// The library pads a picture whose data ends early (in the file or in a scan) with grey
// and calls it a warning.
void jpegWarning (j_common_ptr info, int level)
{
    const auto code = info->err->msg_code;

    // Level -1 is a warning. Recording an early end lets decodeJpeg report corrupt instead of
    // returning the grey-padded picture.
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
        reinterpret_cast<JpegErrors*> (info->err)->endedEarly = true;
}

void jpegProgress (j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr> (info);

    // Stops through the same jump as an error once the input goes past maxJpegScans scans.
    if (decompress->input_scan_number > maxJpegScans)
    {
        auto* errors = reinterpret_cast<JpegErrors*> (info->err);
        errors->error = ArtworkError::tooLarge;
        std::longjmp (errors->jump, 1);
    }
}

// The power-of-two reduction that keeps the picture's short side at or above the kept size.
unsigned int jpegScaleDenominator (unsigned int width, unsigned int height)
{
    // The library divides by this factor as it decodes. For example, with a short side of 5× the
    // kept side, halving gives 2.5× and quartering gives 1.25×, but an eighth falls below, so the
    // result is 4.
    const auto shortSide = juce::jmin (width, height);
    unsigned int denominator = 1;

    while (denominator < 8 && shortSide / (denominator * 2) >= (unsigned int) artworkKeptSide)
        denominator *= 2;

    return denominator;
}

// Alpha is always opaque. For CMYK, each channel becomes ink × black / 255, rounded, with plain
// (non-inverted) values inverted first. For example, stored non-inverted 0,0,0,0 becomes
// 255×255/255, which is white.
void rowToRgba (const JSAMPLE* in, juce::uint8* out, unsigned int width, J_COLOR_SPACE space, bool invertedCmyk)
{
    for (unsigned int x = 0; x < width; ++x, out += 4)
    {
        if (space == JCS_CMYK)
        {
            const auto* p = in + x * 4;
            const auto ink = [invertedCmyk] (JSAMPLE v) { return (unsigned int) (invertedCmyk ? v : 255 - v); };
            const auto k = ink (p[3]);
            out[0] = (juce::uint8) ((ink (p[0]) * k + 127) / 255);
            out[1] = (juce::uint8) ((ink (p[1]) * k + 127) / 255);
            out[2] = (juce::uint8) ((ink (p[2]) * k + 127) / 255);
        }
        else
        {
            const auto* p = in + x * 3;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
        }

        out[3] = 255;
    }
}

// longjmp skips destructors, so any object created after setjmp would never be cleaned up.
DecodedArtwork decodeJpeg (const void* data, size_t size)
{
    // Everything with a destructor exists before setjmp.
    ArtworkScaler scaler;
    std::vector<juce::uint8> rgba;
    JpegErrors errors;
    JpegProgress progress;
    jpeg_decompress_struct info;
    // Zeroed so the error path can call jpeg_destroy_decompress even if the jump comes before
    // jpeg_create_decompress has set the struct up.
    std::memset (&info, 0, sizeof (info));

    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jpegErrorExit;
    errors.manager.output_message = jpegQuiet;
    errors.manager.emit_message = jpegWarning;
    progress.manager.progress_monitor = jpegProgress;
    progress.errors = &errors;

    // setjmp returns nonzero when jpegErrorExit or jpegProgress jumps back.
    if (setjmp (errors.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return { {}, errors.error };
    }

    jpeg_create_decompress (&info);
    info.progress = &progress.manager;
    // Whole-picture buffers (progressive pictures) beyond the budget are refused, not made.
    info.mem->max_memory_to_use = (long) artworkDecodeBudgetBytes;
    jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);

    if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK || ! sizeWithinLimits (info.image_width, info.image_height))
    {
        // A zero width means the header never became readable, which is corrupt; a readable header
        // that fails the size limits is tooLarge.
        const auto error = info.image_width == 0 ? ArtworkError::corrupt : ArtworkError::tooLarge;
        jpeg_destroy_decompress (&info);
        return { {}, error };
    }

    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // The library converts YCCK to CMYK and every other colour space to RGB.
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = jpegScaleDenominator (info.image_width, info.image_height);

    jpeg_start_decompress (&info);

    const auto width = info.output_width;
    const auto components = (unsigned int) info.output_components;

    // Guards against component counts that rowToRgba would misread.
    if (width < 1 || info.output_height < 1 || components != (cmyk ? 4u : 3u))
    {
        jpeg_destroy_decompress (&info);
        return { {}, ArtworkError::corrupt };
    }

    // The row lives in the library's own pool, which its error path frees.
    auto row = (*info.mem->alloc_sarray) (reinterpret_cast<j_common_ptr> (&info), JPOOL_IMAGE, width * components, 1);
    rgba.resize ((size_t) width * 4);
    scaler.begin ((int) width, (int) info.output_height);

    while (info.output_scanline < info.output_height)
    {
        const auto y = (int) info.output_scanline;

        // A short read ends the loop, and the completeness test below then rejects the picture.
        if (jpeg_read_scanlines (&info, row, 1) != 1)
            break;

        // An Adobe marker means the CMYK values are stored inverted.
        rowToRgba (row[0], rgba.data(), width, info.out_color_space, info.saw_Adobe_marker);
        scaler.addRow (y, rgba.data());
    }

    // The picture counts only if every scanline arrived and the library padded none of them.
    const bool complete = info.output_scanline == info.output_height && ! errors.endedEarly;
    jpeg_destroy_decompress (&info);

    auto image = complete ? scaler.finish() : juce::Image();
    return { image, image.isValid() ? ArtworkError::none : ArtworkError::corrupt };
}
} // namespace

DecodedArtwork decodeArtwork (const void* data, size_t size)
{
    // Null or empty input is reported as empty, before any signature is examined.
    if (data == nullptr || size == 0)
        return { {}, ArtworkError::empty };

    const auto* bytes = static_cast<const juce::uint8*> (data);
    static constexpr juce::uint8 pngSignature[] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

    try
    {
        if (size >= sizeof (pngSignature) && std::memcmp (bytes, pngSignature, sizeof (pngSignature)) == 0)
            return decodePng (data, size);

        if (size >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
            return decodeJpeg (data, size);
    }
    catch (const std::bad_alloc&)
    {
        return { {}, ArtworkError::tooLarge };
    }

    // Anything that carries neither signature is reported as unsupportedFormat.
    return { {}, ArtworkError::unsupportedFormat };
}

} // namespace tovarine
