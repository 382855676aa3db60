/*
 * Turns a snapshot into JSON text, or into an error when a number is not finite. encodeJSON has
 * snapshotJSON fill one ObjectWriter per section, and the writers share a single optional that
 * keeps the path of the first bad number. That optional is tested before the document is dumped;
 * the dumped text then passes through escapedJSONText. Beside this path stand two small helpers: a
 * finite floor for pan-law gains and a one-line endpoint address.
 */
#include "diagnostics/DiagnosticSnapshot.h"

#include "core/StrictUTF8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tandrel {

namespace {

using nlohmann::json;

// Writes the fields of one object, remembering the first number that is not finite.
class ObjectWriter {
public:
    // The optional is held by reference and shared by the writers of one document, so it has to
    // outlive them; encodeJSON keeps it on its stack.
    ObjectWriter(std::string path, std::optional<std::string>& firstNonFinite)
        : path_(std::move(path)), firstNonFinite_(firstNonFinite) {}

    template <class T>
    void set(const char* key, const T& value) { object_[key] = value; }

    template <class T>
    void setOptional(const char* key, const std::optional<T>& value)
    {
        if (value)
            object_[key] = *value;
    }

    void setDouble(const char* key, double value)
    {
        if (checkFinite(key, std::isfinite(value)))
            object_[key] = value;
    }

    // From the float's shortest text, so 0.8f reads 0.8 and not 0.800000011920929.
    void setFloat(const char* key, float value)
    {
        if (!checkFinite(key, std::isfinite(value)))
            return;
        char text[32];
        // Without a format or precision, to_chars writes the fewest digits that read back as the
        // same float; parsing those as a double gives a double that prints the same way.
        const auto written = std::to_chars(text, text + sizeof text, value);
        double shortest = value;
        std::from_chars(text, written.ptr, shortest); // not strtod: it follows LC_NUMERIC
        object_[key] = shortest;
    }

    void setObject(const char* key, json value) { object_[key] = std::move(value); }

    std::string childPath(const char* key) const { return path_ + "." + key; }
    json take() { return std::move(object_); }

private:
    // Gives back its argument so that a setter can test and record in one step. Just the first
    // failure is kept, so the order of the calls in snapshotJSON decides which field the error
    // names.
    bool checkFinite(const char* key, bool finite)
    {
        if (!finite && !firstNonFinite_)
            firstNonFinite_ = childPath(key);
        return finite;
    }

    std::string path_;
    std::optional<std::string>& firstNonFinite_;
    json object_ = json::object();
};

json endpointJSON(const DiagnosticSnapshot::SpeakerEndpointSnapshot& e, ObjectWriter w)
{
    w.set("role", e.role);
    w.setOptional("configuredID", e.configuredID);
    w.setOptional("displayName", e.displayName);
    w.setOptional("transportKind", e.transportKind);
    w.setOptional("coreAudioDeviceUID", e.coreAudioDeviceUID);
    w.setOptional("ipv4Address", e.ipv4Address);
    w.setOptional("raopPort", e.raopPort);
    w.set("isConnected", e.isConnected);
    w.set("ntpExchanges", e.ntpExchanges);
    w.set("retransmits", e.retransmits);
    return w.take();
}

json logLinesJSON(const std::vector<DiagnosticSnapshot::LogLineSnapshot>& lines)
{
    // Starting from an array makes an empty log come out as [] and not null.
    json array = json::array();
    // A braced list of pairs that each start with a string becomes a JSON object, so each line is
    // an object with four keys.
    for (const auto& line : lines)
        array.push_back({{"time", line.time}, {"category", line.category}, {"isError", line.isError},
                         {"message", line.message}});
    return array;
}

// The order of the set calls does not show in the output, since nlohmann's json keeps object keys
// sorted; it does decide which bad number is found first. A new field needs a line here, and a
// float or double has to go through setFloat or setDouble, as set makes no check.
json snapshotJSON(const DiagnosticSnapshot& s, std::optional<std::string>& nonFinite)
{
    ObjectWriter env("environment", nonFinite);
    env.set("timestampISO8601", s.environment.timestampISO8601);
    env.set("macOSVersion", s.environment.macOSVersion);
    env.set("bundleIdentifier", s.environment.bundleIdentifier);
    env.set("bundlePath", s.environment.bundlePath);
    env.set("processID", s.environment.processID);
    env.set("launchAtLoginEnabled", s.environment.launchAtLoginEnabled);
    env.set("autoConnectOnLaunch", s.environment.autoConnectOnLaunch);
    env.set("autoResumeWithAssociatedApp", s.environment.autoResumeWithAssociatedApp);
    env.set("linkVolumeKeysEnabled", s.environment.linkVolumeKeysEnabled);
    env.set("notificationsEnabled", s.environment.notificationsEnabled);

    const auto& c = s.coreAudio;
    ObjectWriter audio("coreAudio", nonFinite);
    audio.set("isCapturing", c.isCapturing);
    audio.setDouble("nativeSampleRateHz", c.nativeSampleRateHz);
    audio.setDouble("targetSampleRateHz", c.targetSampleRateHz);
    audio.set("quantumFrames", c.quantumFrames);
    audio.set("muteLocalSpeakersWhenStreaming", c.muteLocalSpeakersWhenStreaming);
    audio.set("testSignalMode", c.testSignalMode);
    audio.set("routingMode", c.routingMode);
    audio.set("singleAudioSourceMode", c.singleAudioSourceMode);
    audio.set("rememberSourceSelection", c.rememberSourceSelection);
    audio.set("selectedBundleIDs", c.selectedBundleIDs);
    audio.set("activeVisibleApps", c.activeVisibleApps);
    audio.set("targetProcessObjectIDCount", c.targetProcessObjectIDCount);

    const auto& d = s.dsp;
    ObjectWriter dsp("dsp", nonFinite);
    dsp.set("outputMode", d.outputMode);
    dsp.set("singleSpeakerMode", d.singleSpeakerMode);
    dsp.set("masterVolumePercent", d.masterVolumePercent);
    dsp.setFloat("raopVolumeDB", d.raopVolumeDB);
    dsp.set("isMuted", d.isMuted);
    dsp.setFloat("balance", d.balance);
    dsp.setFloat("interSpeakerDelayMs", d.interSpeakerDelayMs);
    dsp.setDouble("totalLatencyMs", d.totalLatencyMs);
    dsp.set("streamQualitySummary", d.streamQualitySummary);
    dsp.setFloat("panLawLeftDB", d.panLawLeftDB);
    dsp.setFloat("panLawRightDB", d.panLawRightDB);
    dsp.setFloat("leftMeterLevel", d.leftMeterLevel);
    dsp.setFloat("rightMeterLevel", d.rightMeterLevel);

    const auto& a = s.airPlay;
    ObjectWriter air("airPlay", nonFinite);
    air.set("isStreaming", a.isStreaming);
    air.set("isConnecting", a.isConnecting);
    air.set("topologyDescription", a.topologyDescription);
    air.set("packetsSent", a.packetsSent);
    air.set("currentRTPTimestamp", a.currentRTPTimestamp);
    air.setDouble("bufferLatencyMs", a.bufferLatencyMs);
    air.setOptional("lastError", a.lastError);
    air.set("discoveredSpeakersCount", a.discoveredSpeakersCount);
    air.setObject("leftSpeaker", endpointJSON(a.leftSpeaker, ObjectWriter(air.childPath("leftSpeaker"), nonFinite)));
    air.setObject("rightSpeaker", endpointJSON(a.rightSpeaker, ObjectWriter(air.childPath("rightSpeaker"), nonFinite)));

    return {{"environment", env.take()}, {"coreAudio", audio.take()},          {"dsp", dsp.take()},
            {"airPlay", air.take()},     {"recentErrors", logLinesJSON(s.recentErrors)},
            {"recentLogs", logLinesJSON(s.recentLogs)}};
}

// "\u202E"; past the BMP as its UTF-16 pair, as JSON spells it ("\uDB40\uDC01").
std::string jsonEscape(char32_t c)
{
    // The dump escaped every control inside strings: one here is the layout's own white space.
    if (c < 0x20)
        return std::string(1, static_cast<char>(c));
    const auto unit = [](char32_t value) { return "\\u" + codePointName(value).substr(2); };
    if (c <= 0xFFFF)
        return unit(c);
    // For U+E0001 the offset is 0xD0001: its upper ten bits, 0x340, give 0xDB40 and its lower ten,
    // 1, give 0xDC01.
    const char32_t offset = c - 0x10000;
    return unit(0xD800 + (offset >> 10)) + unit(0xDC00 + (offset & 0x3FF));
}

// The dumped text with what a JSON writer may leave raw escaped: "/" (as the platform's encoder
// writes it), DEL, the C1 controls, the bidirectional controls ("\u202E") and the invisible
// characters ("\u200B"), which a reader of the file would otherwise see act or not see at all.
// Outside strings the text holds only ASCII syntax and white space, so none occurs there. The
// writer replaced what was not UTF-8; a stray byte still passes as it is.
std::string escapedJSONText(std::string_view text)
{
    std::string out;
    const std::string escaped = escapedText(text, {jsonEscape});
    out.reserve(escaped.size() + escaped.size() / 16);
    // The slashes come last, in a pass of their own, so the added backslashes are not examined by
    // escapedText.
    for (const char c : escaped) {
        if (c == '/')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// NaN and plus infinity take the floor too, not just minus infinity. A finite gain passes
// unchanged, even one below -144.
float DiagnosticSnapshot::storablePanLawDB(float db)
{
    return std::isfinite(db) ? db : silencedPanLawDB;
}

std::string DiagnosticSnapshot::SpeakerEndpointSnapshot::endpointSummary() const
{
    // An empty string counts as absent in both address fields, so an endpoint with an empty UID
    // still falls through to its network address.
    if (coreAudioDeviceUID && !coreAudioDeviceUID->empty())
        return transportKind.value_or("CoreAudio") + " — " + *coreAudioDeviceUID;
    if (ipv4Address && !ipv4Address->empty()) {
        // Port 0 is treated as no port, leaving the bare address without ":0".
        if (raopPort && *raopPort != 0)
            return *ipv4Address + ":" + std::to_string(*raopPort);
        return *ipv4Address;
    }
    return transportKind.value_or("-");
}

Result<std::string> encodeJSON(const DiagnosticSnapshot& snapshot)
{
    std::optional<std::string> nonFinite;
    json document = snapshotJSON(snapshot, nonFinite);
    // The setters leave a bad number out of the object, so without this test the text would simply
    // lack the field.
    if (nonFinite)
        return Error { "DiagnosticSnapshot", static_cast<int>(DiagnosticSnapshotError::nonFiniteNumber),
                       "Not a finite number: " + *nonFinite };
    // The false argument keeps non-ASCII characters as they are, leaving escapedJSONText to pick
    // those it escapes. The replace handler matters because the default one throws on bytes that
    // are not UTF-8.
    return escapedJSONText(document.dump(2, ' ', false, json::error_handler_t::replace));
}

} // namespace tandrel
