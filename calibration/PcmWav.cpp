/*
 * Converts between the bytes of a RIFF/WAVE file and interleaved float samples. Reading loads the
 * whole file into memory and passes it to the decoder, which walks the chunks in file order,
 * remembers the format fields and returns as soon as it has converted the first data chunk. The
 * format chunk must therefore come before the data. Writing goes straight from floats to a fixed
 * header followed by 16-bit samples. Both directions handle multi-byte numbers one byte at a time,
 * lowest first, so the host's byte order plays no part.
 */
#include "calibration/PcmWav.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace tandrel {

namespace {

constexpr std::uint16_t kFormatPCM = 1;
constexpr std::uint16_t kFormatFloat = 3;

Error wavError(int code, std::string message)
{
    return Error {PcmWav::kErrorDomain, code, std::move(message)};
}

// Builds the number from its lowest byte up: the bytes 34 12 (hex) give 0x1234. The size may be at
// most 4, and the caller has already checked that the bytes exist.
std::uint32_t le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= std::uint32_t(bytes[at + i]) << (8 * i);
    return value;
}

void put(std::vector<std::uint8_t>& out, std::uint32_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

void putTag(std::vector<std::uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(tag[i]));
}

// Reads four bytes without a bounds check, so callers first make sure that they lie within the
// data.
bool tagIs(std::span<const std::uint8_t> bytes, std::size_t at, const char* tag)
{
    return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

// One sample at `at` of `bits` bits, signed integer or float.
float sampleAt(std::span<const std::uint8_t> bytes, std::size_t at, std::uint16_t format, std::uint16_t bits)
{
    const std::uint32_t raw = le(bytes, at, bits / 8);
    if (format == kFormatFloat) {
        // A float file may hold NaN, infinities or values beyond full scale. The first two become
        // silence and the rest are clamped, which keeps the promised range of -1 to 1.
        const float value = std::bit_cast<float>(raw);
        return std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
    }
    // Sign extension for any width: flipping the sign bit and then subtracting it maps the raw
    // value to its signed one. With 16 bits, 0xFFFF becomes 0x7FFF, then 32767 - 32768 = -1, and
    // 0x8000 becomes -32768, which is exactly -1.0 after the division. The 64-bit type leaves room
    // for 32-bit samples.
    const std::uint32_t signBit = 1u << (bits - 1);
    const std::int64_t value = std::int64_t(raw ^ signBit) - std::int64_t(signBit);
    return float(double(value) / double(signBit));
}

} // namespace

Result<PcmWav> PcmWav::read(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return wavError(1, "cannot open " + path.string());
    const std::vector<std::uint8_t> bytes {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        return wavError(1, "cannot read " + path.string());
    return decode(bytes);
}

Result<PcmWav> PcmWav::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12 || !tagIs(bytes, 0, "RIFF") || !tagIs(bytes, 8, "WAVE"))
        return wavError(2, "not a RIFF/WAVE file");
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits = 0;
    std::uint32_t rate = 0;
    std::size_t at = 12;
    // A chunk header takes eight bytes, so a shorter tail after the last chunk is ignored.
    while (at + 8 <= bytes.size()) {
        const std::size_t size = le(bytes, at + 4, 4);
        const std::size_t body = at + 8;
        if (tagIs(bytes, at, "fmt ")) {
            // The fields used here end at byte 16. A longer format chunk is accepted and its extra
            // bytes are skipped.
            if (size < 16 || body + size > bytes.size())
                return wavError(3, "truncated format chunk");
            format = std::uint16_t(le(bytes, body, 2));
            channels = std::uint16_t(le(bytes, body + 2, 2));
            rate = le(bytes, body + 4, 4);
            bits = std::uint16_t(le(bytes, body + 14, 2));
        } else if (tagIs(bytes, at, "data")) {
            // If the data comes before any format chunk, format is still 0 and the file is refused
            // here with code 4.
            const bool integer = format == kFormatPCM && (bits == 16 || bits == 24 || bits == 32);
            const bool floating = format == kFormatFloat && bits == 32;
            if (!integer && !floating)
                return wavError(4, "unsupported sound format " + std::to_string(format) + " with "
                                       + std::to_string(bits) + " bits (PCM 16/24/32 or float 32 only)");
            if (channels == 0 || rate == 0)
                return wavError(4, "format without channels or rate");
            if (body + size > bytes.size())
                return wavError(5, "data chunk runs past the end of the file");
            const std::size_t frameBytes = std::size_t(channels) * (bits / 8);
            // Rounds down, so an incomplete last frame is dropped: 10 bytes of 16-bit stereo make
            // 2 frames and leave 2 bytes unread.
            const std::size_t frames = size / frameBytes;
            if (frames == 0)
                return wavError(6, "no sound in the file");
            PcmWav wav;
            wav.sampleRate = rate;
            wav.channels = channels;
            wav.samples.resize(frames * channels);
            for (std::size_t i = 0; i < wav.samples.size(); ++i)
                wav.samples[i] = sampleAt(bytes, body + i * (bits / 8), format, bits);
            return wav;
        }
        at = body + size + (size & 1); // chunks are padded to even sizes
    }
    return wavError(format == 0 ? 3 : 5, format == 0 ? "no format chunk" : "no data chunk");
}

std::vector<std::uint8_t> PcmWav::encode16(double sampleRate, std::uint32_t channels, std::span<const float> samples)
{
    const std::uint32_t dataSize = std::uint32_t(samples.size() * 2);
    const std::uint32_t rate = std::uint32_t(std::lround(sampleRate));
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataSize);
    putTag(out, "RIFF");
    // The RIFF size counts what follows its own field: 4 bytes for WAVE, 24 for the format chunk
    // and 8 for the data header, then the samples.
    put(out, 36 + dataSize, 4);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put(out, 16, 4);
    put(out, kFormatPCM, 2);
    put(out, channels, 2);
    put(out, rate, 4);
    put(out, rate * channels * 2, 4);
    put(out, channels * 2, 2);
    put(out, 16, 2);
    putTag(out, "data");
    put(out, dataSize, 4);
    for (const float sample : samples) {
        const float clipped = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
        // Scaling by 32767 keeps +1.0 within 16 bits, and -1.0 becomes -32767. Since decode
        // divides by 32768, full scale reads back as about 0.99997.
        put(out, std::uint32_t(std::uint16_t(std::int16_t(std::lround(clipped * 32767.0f)))), 2);
    }
    return out;
}

} // namespace tandrel
