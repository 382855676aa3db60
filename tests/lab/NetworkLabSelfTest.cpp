// The lab itself, seen from a lab test program: the namespace it entered, its receivers' RTSP
// ports, and stopping and restarting a receiver as the discovery tests do.
#include "tests/lab/support/LabPairTest.h"
#include "tests/lab/support/NetworkLabTest.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace tandrel::lab {
namespace {

using namespace std::chrono_literals;

// A plain TCP client for one request: connects, sends `request`, reads until the blank line that
// ends the answer's header (or `timeout`). Empty when the connect is refused.
std::string rtspExchange(const LabReceiver& receiver, const std::string& request, std::chrono::milliseconds timeout)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(receiver.port);
    ::inet_pton(AF_INET, receiver.address.c_str(), &address.sin_addr);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (answer.find("\r\n\r\n") == std::string::npos) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable { fd, POLLIN, 0 };
            if (left <= 0ms || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[1024];
            const auto got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

const std::string kOptions = "OPTIONS * RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: TandrelLab/1.0\r\n\r\n";

using NetworkLabSelfTest = NetworkLabTest;

TEST_F(NetworkLabSelfTest, TheProgramRunsInsideTheLabNamespaceOnly)
{
    // Only the loopback and the lab's veth ends are visible: nothing this program sends, multicast
    // included, can reach the machine's real interfaces.
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    std::set<std::string> names;
    for (auto* entry = list; entry; entry = entry->ifa_next)
        names.insert(entry->ifa_name);
    ::freeifaddrs(list);

    std::set<std::string> expected { "lo" };
    for (const auto& receiver : lab().receivers())
        expected.insert(receiver.interfaceName);
    EXPECT_EQ(names, expected);
}

TEST_F(NetworkLabSelfTest, EveryReceiverAnswersOptionsOnItsOwnAddressAndPort)
{
    ASSERT_GE(lab().receivers().size(), 2u);
    std::set<std::string> endpoints;
    std::set<std::string> ids;
    for (const auto& receiver : lab().receivers()) {
        SCOPED_TRACE(receiver.name);
        endpoints.insert(receiver.address + ":" + std::to_string(receiver.port));
        ids.insert(receiver.id);
        EXPECT_TRUE(std::filesystem::exists(receiver.pcmPath));

        const auto answer = rtspExchange(receiver, kOptions, 5s);
        EXPECT_EQ(answer.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("CSeq: 7\r\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("ANNOUNCE"), std::string::npos) << answer;
    }
    // Distinct endpoints and ids: two receivers, not one seen twice.
    EXPECT_EQ(endpoints.size(), lab().receivers().size());
    EXPECT_EQ(ids.size(), lab().receivers().size());
}

TEST_F(NetworkLabSelfTest, AStoppedReceiverRefusesAndComesBackOnTheSamePort)
{
    const auto& receiver = lab().receiver(2);
    ASSERT_TRUE(lab().stopReceiver(2)) << "stop";
    // Started again whatever the checks below find, so later tests see the full lab.
    struct Restart {
        ~Restart() { EXPECT_TRUE(lab().startReceiver(2)) << "restart"; }
    } restart;

    EXPECT_EQ(rtspExchange(receiver, kOptions, 2s), "");
    EXPECT_EQ(rtspExchange(lab().receiver(1), kOptions, 5s).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);

    ASSERT_TRUE(lab().startReceiver(2));
    EXPECT_EQ(rtspExchange(receiver, kOptions, 5s).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
}

// avahi-browse's parsable form escapes with \DDD (decimal): "\064" is "@", "\032" a blank.
std::string unescapeAvahi(const std::string& text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            plain += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

struct Advertised {
    std::string address;
    std::string port;
    std::string txt;
};

// The resolved _raop._tcp services as the lab's avahi-daemon knows them, by service name.
std::map<std::string, Advertised> browseRAOP()
{
    std::map<std::string, Advertised> services;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen("avahi-browse -rtpk _raop._tcp 2>/dev/null", "r"), ::pclose);
    if (!pipe)
        return services;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ';');)
            fields.push_back(field);
        if (fields.size() >= 10 && fields[0] == "=")
            services[unescapeAvahi(fields[3])] = { fields[7], fields[8], fields[9] };
    }
    return services;
}

using LabPairSelfTest = LabPairTest;

TEST_F(LabPairSelfTest, SpeakerValuesMatchWhatTheReceiversAdvertise)
{
    const auto services = browseRAOP();
    for (const auto& speaker : { leftSpeaker(), rightSpeaker() }) {
        SCOPED_TRACE(speaker.displayName());
        EXPECT_EQ(speaker.raopServiceName(), speaker.id() + "@" + speaker.displayName());
        const auto found = services.find(speaker.raopServiceName());
        ASSERT_NE(found, services.end()) << "not advertised as " << speaker.raopServiceName();
        EXPECT_EQ(found->second.address, speaker.ipv4Address);
        EXPECT_EQ(found->second.port, std::to_string(speaker.port));
        EXPECT_NE(found->second.txt.find("\"et=" + speaker.encryptionTypes + "\""), std::string::npos)
            << found->second.txt;
        EXPECT_NE(found->second.txt.find("\"am=" + speaker.model + "\""), std::string::npos) << found->second.txt;
    }
    EXPECT_NE(leftSpeaker().id(), rightSpeaker().id());
    // Nothing played yet: each side's recording starts empty at SetUp.
    EXPECT_EQ(leftPCM().framesSinceMark(), 0u);
    EXPECT_EQ(rightPCM().framesSinceMark(), 0u);
}

} // namespace
} // namespace tandrel::lab
