/*
 * Supplies the parts of the audio layer that every backend shares: text for codes and object
 * lists, ready-made stream formats and tap descriptions, and typed property reads. Each typed read
 * calls the backend's virtual getProperty and passes the result through one template, which hands
 * on the backend's error or checks the type of the value. No state is kept here, so threading
 * rules are those of the backend.
 */
#include "platform/audio/AudioHardware.h"

#include <numeric>

namespace tandrel {

std::string fourCCText(FourCC code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // Takes the bytes from the highest down: 0x676C6F62 gives g, l, o, b and so the text
        // 'glob'.
        const auto c = char((code >> (24 - 8 * i)) & 0xFF);
        // One byte outside printable ASCII makes the whole code print as a decimal number, so 0
        // gives "0" without quotes.
        if (c < 0x20 || c > 0x7E)
            return std::to_string(code);
        text[std::size_t(i)] = c;
    }
    return "'" + text + "'";
}

std::string objectListText(const AudioObjectList& objects)
{
    std::string text = "[";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(objects[i]);
    }
    return text + "]";
}

std::optional<StreamFormat> StreamFormat::standardFloat(double sampleRate, std::uint32_t channels)
{
    // Written as a negated comparison so that a NaN rate is refused as well.
    if (!(sampleRate > 0) || channels < 1 || channels > 64)
        return std::nullopt;
    // Each channel has its own buffer, so a frame takes 4 bytes there whatever the channel count.
    return StreamFormat { sampleRate, kIsFloat | kIsNonInterleaved, 4, channels, 32 };
}

StreamFormat StreamFormat::interleavedFloat(double sampleRate, std::uint32_t channels)
{
    // All channels share one buffer, so a stereo frame takes 8 bytes.
    return StreamFormat { sampleRate, kIsFloat, 4 * channels, channels, 32 };
}

StreamFormat StreamFormat::interleavedSignedInteger(double sampleRate, std::uint32_t channels, std::uint32_t bits)
{
    // Sample bits are rounded up to whole bytes before multiplying: 24-bit stereo gives 3 * 2 = 6
    // bytes a frame, and 12 bits would take 2 bytes a sample.
    return StreamFormat { sampleRate, kIsSignedInteger, (bits + 7) / 8 * channels, channels, bits };
}

std::uint32_t StreamConfiguration::totalChannels() const
{
    // The typed zero makes the sum run in 32 unsigned bits; with no buffers the result is 0.
    return std::accumulate(bufferChannels.begin(), bufferChannels.end(), std::uint32_t { 0 });
}

ProcessTapDescription ProcessTapDescription::stereoGlobalExcluding(std::vector<AudioObjectID> processes)
{
    ProcessTapDescription description;
    description.kind = Kind::globalExcluding;
    description.processes = std::move(processes);
    return description;
}

ProcessTapDescription ProcessTapDescription::stereoMixdownOf(std::vector<AudioObjectID> processes)
{
    ProcessTapDescription description;
    description.kind = Kind::mixdownOf;
    description.processes = std::move(processes);
    return description;
}

Error audioStatusError(AudioStatus status, std::string message)
{
    return Error { kAudioStatusErrorDomain, status, std::move(message) };
}

namespace {

// The result is taken by value, so the typed content can be moved out of it rather than copied.
template <class T> Result<T> typedValue(Result<PropertyValue> value, FourCC selector)
{
    if (!value.ok())
        return value.error();
    if (auto* typed = std::get_if<T>(&value.value()))
        return std::move(*typed);
    // No conversion is tried: a float property read as a double ends here, with an error naming
    // the selector.
    return audioStatusError(kAudioStatusBadPropertySize, "property " + fourCCText(selector) + " has another type");
}

} // namespace

Result<std::uint32_t> AudioHardware::getUInt32(
    AudioObjectID object, const PropertyAddress& address, std::optional<std::uint32_t> qualifier)
{
    // The one typed read that passes a qualifier on; the others send none.
    return typedValue<std::uint32_t>(getProperty(object, address, qualifier), address.selector);
}

Result<float> AudioHardware::getFloat32(AudioObjectID object, const PropertyAddress& address)
{
    return typedValue<float>(getProperty(object, address, std::nullopt), address.selector);
}

Result<double> AudioHardware::getFloat64(AudioObjectID object, const PropertyAddress& address)
{
    return typedValue<double>(getProperty(object, address, std::nullopt), address.selector);
}

Result<std::string> AudioHardware::getString(AudioObjectID object, const PropertyAddress& address)
{
    return typedValue<std::string>(getProperty(object, address, std::nullopt), address.selector);
}

Result<AudioObjectList> AudioHardware::getObjectList(AudioObjectID object, const PropertyAddress& address)
{
    return typedValue<AudioObjectList>(getProperty(object, address, std::nullopt), address.selector);
}

Result<StreamConfiguration> AudioHardware::getStreamConfiguration(AudioObjectID object, const PropertyAddress& address)
{
    return typedValue<StreamConfiguration>(getProperty(object, address, std::nullopt), address.selector);
}

Result<StreamFormat> AudioHardware::getStreamFormat(AudioObjectID object, const PropertyAddress& address)
{
    return typedValue<StreamFormat>(getProperty(object, address, std::nullopt), address.selector);
}

} // namespace tandrel
