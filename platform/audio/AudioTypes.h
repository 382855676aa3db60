#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tandrel {

// The vocabulary of the audio hardware layer: objects named by ids, properties addressed by
// selector, scope and element, statuses, stream formats and buffer lists. Values only; the
// interface that uses them is AudioHardware.

using AudioObjectID = std::uint32_t;
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
// The one system object: device list, default devices, process list.
inline constexpr AudioObjectID kAudioSystemObject = 1;

// Four ASCII characters packed big-endian into 32 bits: fourCC("dev#").
using FourCC = std::uint32_t;
constexpr FourCC fourCC(const char (&code)[5])
{
    return (FourCC(std::uint8_t(code[0])) << 24) | (FourCC(std::uint8_t(code[1])) << 16)
        | (FourCC(std::uint8_t(code[2])) << 8) | FourCC(std::uint8_t(code[3]));
}
// "'dev#'" when all four bytes print, else the decimal number.
std::string fourCCText(FourCC code);

enum class AudioScope : FourCC {
    global = fourCC("glob"),
    input = fourCC("inpt"),
    output = fourCC("outp"),
};

using AudioElement = std::uint32_t;
inline constexpr AudioElement kAudioElementMain = 0;

struct PropertyAddress {
    FourCC selector = 0;
    AudioScope scope = AudioScope::global;
    AudioElement element = kAudioElementMain;

    bool operator==(const PropertyAddress&) const = default;
    auto operator<=>(const PropertyAddress&) const = default;
};

// Statuses are 32-bit codes, 0 for success; failures are four-character codes so that a log line
// that prints the number still names the cause.
using AudioStatus = std::int32_t;
inline constexpr AudioStatus kAudioStatusOK = 0;
inline constexpr AudioStatus kAudioStatusUnknownProperty = AudioStatus(fourCC("who?"));
inline constexpr AudioStatus kAudioStatusBadObject = AudioStatus(fourCC("!obj"));
inline constexpr AudioStatus kAudioStatusBadDevice = AudioStatus(fourCC("!dev"));
inline constexpr AudioStatus kAudioStatusBadPropertySize = AudioStatus(fourCC("!siz"));
inline constexpr AudioStatus kAudioStatusIllegalOperation = AudioStatus(fourCC("nope"));
inline constexpr AudioStatus kAudioStatusUnsupportedFormat = AudioStatus(fourCC("!dat"));
inline constexpr AudioStatus kAudioStatusNotRunning = AudioStatus(fourCC("stop"));
inline constexpr AudioStatus kAudioStatusUnknownError = AudioStatus(fourCC("what"));

// Error domain of failures that carry a hardware status as their code.
inline constexpr const char* kAudioStatusErrorDomain = "AudioHardwareStatus";

// Object classes ('clas' of every object).
namespace audio_class {
inline constexpr FourCC kSystem = fourCC("asys");
inline constexpr FourCC kDevice = fourCC("adev");
inline constexpr FourCC kAggregateDevice = fourCC("aagg");
inline constexpr FourCC kProcess = fourCC("clnt");
inline constexpr FourCC kProcessTap = fourCC("tcls");
} // namespace audio_class

// Property selectors. The value type each one carries is given after it.
namespace audio_property {
// Every object.
inline constexpr FourCC kObjectClass = fourCC("clas"); // u32 class
inline constexpr FourCC kName = fourCC("lnam"); // string
// System object.
inline constexpr FourCC kDeviceList = fourCC("dev#"); // object list
inline constexpr FourCC kDefaultOutputDevice = fourCC("dOut"); // u32 device id, settable
inline constexpr FourCC kDefaultInputDevice = fourCC("dIn "); // u32 device id, settable
inline constexpr FourCC kProcessObjectList = fourCC("prs#"); // object list
// u32 process object of the PID given as qualifier; 0 when no process object has that PID.
inline constexpr FourCC kTranslatePIDToProcessObject = fourCC("id2p");
// Process objects.
inline constexpr FourCC kProcessPID = fourCC("ppid"); // u32 (the PID's bits)
inline constexpr FourCC kProcessBundleID = fourCC("pbid"); // string, may be empty
inline constexpr FourCC kProcessIsRunningOutput = fourCC("piro"); // u32 flag
// Devices.
inline constexpr FourCC kDeviceUID = fourCC("uid "); // string
inline constexpr FourCC kTransportType = fourCC("tran"); // u32 four-character code
inline constexpr FourCC kDeviceIsAlive = fourCC("nvil"); // u32 flag
inline constexpr FourCC kDeviceIsHidden = fourCC("hidn"); // u32 flag
inline constexpr FourCC kStreamConfiguration = fourCC("slay"); // stream configuration, input/output scope
inline constexpr FourCC kStreamFormat = fourCC("sfmt"); // stream format, input/output scope
inline constexpr FourCC kNominalSampleRate = fourCC("nsrt"); // f64 Hz
inline constexpr FourCC kDataSource = fourCC("ssrc"); // u32 four-character code, output scope
inline constexpr FourCC kJackIsConnected = fourCC("jack"); // u32 flag, output scope
inline constexpr FourCC kMute = fourCC("mute"); // u32 flag, output scope, elements 0..n
inline constexpr FourCC kVirtualMainVolume = fourCC("vmvc"); // f32 0...1, output scope
inline constexpr FourCC kLatency = fourCC("ltnc"); // u32 frames, input/output scope
inline constexpr FourCC kSafetyOffset = fourCC("saft"); // u32 frames, input/output scope
inline constexpr FourCC kBufferFrameSize = fourCC("fsiz"); // u32 frames
// Object list: the other devices of the same hardware (a headset's output and its microphone).
inline constexpr FourCC kRelatedDevices = fourCC("akin");
} // namespace audio_property

// Values of kTransportType.
namespace audio_transport {
inline constexpr FourCC kUnknown = 0;
inline constexpr FourCC kBuiltIn = fourCC("bltn");
inline constexpr FourCC kUSB = fourCC("usb ");
inline constexpr FourCC kHDMI = fourCC("hdmi");
inline constexpr FourCC kThunderbolt = fourCC("thun");
inline constexpr FourCC kDisplayPort = fourCC("dprt");
inline constexpr FourCC kBluetooth = fourCC("blue");
inline constexpr FourCC kBluetoothLE = fourCC("blea");
inline constexpr FourCC kAirPlay = fourCC("airp");
inline constexpr FourCC kVirtual = fourCC("virt");
inline constexpr FourCC kAggregate = fourCC("grup");
inline constexpr FourCC kPCI = fourCC("pci ");
} // namespace audio_transport

// Values of kDataSource.
namespace audio_data_source {
inline constexpr FourCC kInternalSpeaker = fourCC("ispk");
inline constexpr FourCC kHeadphones = fourCC("hdpn");
inline constexpr FourCC kLineOut = fourCC("lout");
} // namespace audio_data_source

// Linear PCM only. Interleaved formats carry every channel in one buffer; non-interleaved
// ("planar") ones carry one channel per buffer, and bytesPerFrame then counts one channel.
struct StreamFormat {
    static constexpr std::uint32_t kIsFloat = 1u << 0;
    static constexpr std::uint32_t kIsSignedInteger = 1u << 1;
    static constexpr std::uint32_t kIsNonInterleaved = 1u << 2;

    double sampleRate = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;

    // The standard format of output streams: 32-bit float, one buffer per channel. None for a
    // rate that is not above 0 or a channel count outside 1...64.
    static std::optional<StreamFormat> standardFloat(double sampleRate, std::uint32_t channels);
    static StreamFormat interleavedFloat(double sampleRate, std::uint32_t channels);
    static StreamFormat interleavedSignedInteger(double sampleRate, std::uint32_t channels, std::uint32_t bits);

    bool isFloat() const { return (formatFlags & kIsFloat) != 0; }
    bool isSignedInteger() const { return (formatFlags & kIsSignedInteger) != 0; }
    bool isInterleaved() const { return (formatFlags & kIsNonInterleaved) == 0; }
    std::uint32_t bufferCount() const { return isInterleaved() ? 1 : channelsPerFrame; }
    std::uint32_t channelsPerBuffer() const { return isInterleaved() ? channelsPerFrame : 1; }

    bool operator==(const StreamFormat&) const = default;
};

// The buffers of a stream configuration, by their channel counts.
struct StreamConfiguration {
    std::vector<std::uint32_t> bufferChannels;

    std::uint32_t totalChannels() const;
    bool operator==(const StreamConfiguration&) const = default;
};

using AudioObjectList = std::vector<AudioObjectID>;
// "[12, 40]"
std::string objectListText(const AudioObjectList& objects);

// A property value. Which alternative a property carries is fixed per selector (audio_property);
// reading it as another type fails with kAudioStatusBadPropertySize.
using PropertyValue
    = std::variant<std::uint32_t, float, double, std::string, AudioObjectList, StreamConfiguration, StreamFormat>;

// One buffer of a buffer list: `numberChannels` interleaved channels in `dataByteSize` bytes.
// The memory belongs to whoever hands the list out and is valid only during that call.
struct AudioBuffer {
    std::uint32_t numberChannels = 0;
    std::uint32_t dataByteSize = 0;
    void* data = nullptr;
};

using AudioBufferList = std::span<AudioBuffer>;
using ConstAudioBufferList = std::span<const AudioBuffer>;

struct AudioTimeStamp {
    double sampleTime = 0; // frames of the device's clock since it was created
    std::uint64_t hostTimeNs = 0; // monotonic clock, nanoseconds
};

} // namespace tandrel
