/*
 * Feeds arbitrary bytes to the RTSP parsing units and checks what must hold for their output,
 * handing back the first violation as text. Refused or unfinished input counts as a correct
 * outcome; what matters is that an accepted answer is well formed. One check runs the header
 * parser and both assembler modes through shared helpers, and the other compares SETUP values
 * parsed directly with the same values parsed from a whole answer.
 */
#include "tests/raop/fuzz/RAOPFuzzTargets.h"

#include "raop/RTSPResponse.h"
#include "raop/RTSPText.h"
#include "raop/SetupTransport.h"

#include <algorithm>

namespace tandrel::fuzz {

namespace {

// Only the two ends matter, so blanks inside the text pass. The empty test must come first because
// front() and back() need a character.
bool isTrimmed(const std::string& text)
{
    return text.empty() || (text.front() != ' ' && text.front() != '\t' && text.back() != ' ' && text.back() != '\t');
}

std::string checkHeaderMap(const std::map<std::string, std::string>& headers)
{
    for (const auto& [name, value] : headers) {
        if (!isTrimmed(name) || !isTrimmed(value))
            return "untrimmed header \"" + name + "\"";
        if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
            return "header name not lower-cased: " + name;
        if (name.find(':') != std::string::npos)
            return "colon in a header name";
    }
    return {};
}

std::string assemble(std::span<const std::uint8_t> data, RTSPResponseAssembler::Mode mode, std::size_t chunk)
{
    RTSPResponseAssembler assembler(mode);
    std::size_t offset = 0;
    while (offset < data.size() && !assembler.isComplete()) {
        // The plain path reads the header byte by byte and then exactly the missing body bytes.
        std::size_t take = chunk;
        if (mode == RTSPResponseAssembler::Mode::plain)
            take = assembler.hasHeader() ? assembler.missingBodyBytes() : 1;
        // Clamps to what is left: a header that promises 500 body bytes with 20 remaining takes 20
        // and leaves the answer incomplete.
        take = std::min(take, data.size() - offset);
        if (!assembler.append(data.subspan(offset, take)))
            return {}; // refused: a clear error is a correct outcome
        offset += take;
        if (assembler.missingBodyBytes() > RTSPResponseAssembler::kMaxBodyBytes)
            return "more body awaited than the bound allows";
    }
    if (!assembler.isComplete())
        return {};
    // Counts header and framing bytes too, so it is an upper limit for a body built from this
    // input.
    const std::size_t consumed = offset;
    const RTSPResponse response = assembler.take();
    if (response.body.size() > consumed)
        return "body longer than the input";
    if (mode == RTSPResponseAssembler::Mode::encrypted && response.body.size() > RTSPResponseAssembler::kMaxBodyBytes)
        return "encrypted body over the bound";
    if (auto broken = checkHeaderMap(response.headers); !broken.empty())
        return broken;
    const auto length = parseRTSPContentLength(response.headers);
    if (!length || *length < 0)
        return "an answer with an unusable length was accepted";
    // The cast cannot wrap because a missing or negative length has already returned above.
    if (mode == RTSPResponseAssembler::Mode::encrypted && response.body.size() != static_cast<std::size_t>(*length))
        return "encrypted body not cut to its length";
    return {};
}

} // namespace

std::string checkRTSPResponseInput(std::span<const std::uint8_t> data)
{
    const auto headers = parseRTSPHeaderLines(data).second;
    if (auto broken = checkHeaderMap(headers); !broken.empty())
        return broken;
    // Gives 1 to 64 and never 0, which would stall the assemble loop: a first byte of 200 leaves 8
    // and so chunks of 9.
    const std::size_t chunk = data.empty() ? 1 : 1 + data[0] % 64;
    for (auto mode : { RTSPResponseAssembler::Mode::plain, RTSPResponseAssembler::Mode::encrypted }) {
        if (auto broken = assemble(data, mode, chunk); !broken.empty())
            return broken;
    }
    return {};
}

std::string checkSetupTransportInput(std::span<const std::uint8_t> data)
{
    const std::string text(data.begin(), data.end());
    const auto split = text.find('\n');
    const std::string session = text.substr(0, split);
    // Without a line feed the whole input is the session value. That case needs its own branch
    // because npos + 1 wraps to 0 and would make the transport the whole text too.
    const std::string transport = split == std::string::npos ? std::string() : text.substr(split + 1);
    const auto parsed = SetupTransport::parse(std::map<std::string, std::string> {
        { "session", session },
        { "transport", transport },
    });
    // The map holds a session entry even when the first line is empty, so an id is expected for
    // every input.
    if (!parsed.sessionID)
        return "a Session header gave no session id";
    if (parsed.sessionID->empty() || parsed.sessionID->find(';') != std::string::npos)
        return "session id \"" + *parsed.sessionID + "\" is empty or holds a separator";

    // The same values inside a whole answer, as the session reads them. Line breaks inside a
    // value would make other header lines, so they are only checked directly above.
    if (text.find('\r') != std::string::npos || transport.find('\n') != std::string::npos)
        return {};
    const std::string answer = "RTSP/1.0 200 OK\r\nSession: " + session + "\r\nTransport: " + transport + "\r\n\r\n";
    RTSPResponseAssembler assembler(RTSPResponseAssembler::Mode::plain);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
    if (!assembler.append(bytes))
        return {};
    // Neither value can hold a line break at this point and no length is announced, so the blank
    // line ends the answer and one append must complete it.
    if (!assembler.isComplete())
        return "a complete answer was not complete";
    const auto fromAnswer = SetupTransport::parse(assembler.take());
    // The answer's values arrive trimmed (blanks after the last "=" would otherwise make a third
    // part, as the fuzzer showed): the ports are those of the trimmed value.
    const auto trimmed = SetupTransport::parse(std::map<std::string, std::string> {
        { "transport", std::string(RTSPText::trimBlanks(transport)) },
    });
    if (fromAnswer.serverPort != trimmed.serverPort || fromAnswer.controlPort != trimmed.controlPort
        || fromAnswer.timingPort != trimmed.timingPort)
        return "ports differ between the trimmed header value and the whole answer";
    return {};
}

} // namespace tandrel::fuzz
