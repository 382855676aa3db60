#include "platform/audio/PulsePrivateSink.h"

#include "core/DiagnosticLogger.h"
#include "platform/audio/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace tandrel {

namespace {

void logAudio(const std::string& message, bool isError = false)
{
    DiagnosticLogger::shared().log(LogCategory::capture, message, isError);
}

// The PID in "... sink_name=tandrel_private_<pid> ...", or none.
std::optional<long> ownerOf(const char* argument)
{
    if (!argument)
        return std::nullopt;
    const std::string text = argument;
    const std::string key = std::string("sink_name=") + PulsePrivateSink::kNamePrefix;
    const auto at = text.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const char* digits = text.c_str() + at + key.size();
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || pid <= 0)
        return std::nullopt;
    return pid;
}

bool processRuns(long pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

PulsePrivateSink::PulsePrivateSink(const PulseConnection& connection)
    : connection_(connection)
    , name_(kNamePrefix + std::to_string(::getpid()))
{
}

int PulsePrivateSink::unloadLeftovers()
{
    struct Listing {
        const PulseConnection* connection;
        std::vector<std::uint32_t> modules;
    } listing { &connection_, {} };
    auto each = [](pa_context*, const pa_module_info* info, int eol, void* userdata) {
        auto* l = static_cast<Listing*>(userdata);
        if (eol != 0) {
            l->connection->signal();
            return;
        }
        const auto owner = ownerOf(info->argument);
        if (owner && std::strcmp(info->name, "module-null-sink") == 0 && *owner != long(::getpid())
            && !processRuns(*owner))
            l->modules.push_back(info->index);
    };
    connection_.await(pa_context_get_module_info_list(connection_.context(), each, &listing));
    int unloaded = 0;
    for (std::uint32_t module : listing.modules) {
        const bool ok = connection_.awaitSuccess([&](auto done, void* userdata) {
            return pa_context_unload_module(connection_.context(), module, done, userdata);
        });
        if (ok) {
            ++unloaded;
            logAudio("Unloaded the private sink left by an earlier run (module " + std::to_string(module) + ")");
        }
    }
    return unloaded;
}

bool PulsePrivateSink::ensureLoaded()
{
    if (module_)
        return true;
    // Without rewinds the sink renders no further ahead than its streams ask, so the monitors of
    // the streams on it deliver at once instead of up to two seconds late.
    const std::string arguments = "sink_name=" + name_
        + " norewinds=1 sink_properties='device.description=\"Tandrel private sink\" device.class=abstract'";
    struct Answer {
        const PulseConnection* connection;
        std::uint32_t index = PA_INVALID_INDEX;
    } answer { &connection_ };
    auto loaded = [](pa_context*, std::uint32_t index, void* userdata) {
        auto* a = static_cast<Answer*>(userdata);
        a->index = index;
        a->connection->signal();
    };
    connection_.await(
        pa_context_load_module(connection_.context(), "module-null-sink", arguments.c_str(), loaded, &answer));
    if (answer.index == PA_INVALID_INDEX) {
        logAudio("Cannot load the private sink: " + connection_.lastError(), true);
        return false;
    }
    module_ = answer.index;
    return true;
}

void PulsePrivateSink::unload()
{
    for (const auto& [sinkInput, held] : holds_)
        moveBack(sinkInput, held.homeSink);
    holds_.clear();
    if (!module_)
        return;
    const std::uint32_t module = *module_;
    module_.reset();
    connection_.awaitSuccess([&](auto done, void* userdata) {
        return pa_context_unload_module(connection_.context(), module, done, userdata);
    });
}

void PulsePrivateSink::hold(std::uint32_t sinkInput, const std::string& homeSink, std::function<void()> onRefused)
{
    Hold& held = holds_[sinkInput];
    if (held.count++ > 0)
        return;
    held.homeSink = homeSink;
    if (homeSink == name_ || refusedMove(sinkInput))
        return;
    struct MoveRequest {
        std::weak_ptr<std::set<std::uint32_t>> refused;
        std::uint32_t sinkInput;
        std::function<void()> onRefused;
    };
    auto* request = new MoveRequest {refusedMoves_, sinkInput, std::move(onRefused)};
    auto answered = [](pa_context*, int success, void* userdata) {
        std::unique_ptr<MoveRequest> request(static_cast<MoveRequest*>(userdata));
        if (success)
            return;
        if (auto refused = request->refused.lock()) {
            refused->insert(request->sinkInput);
            if (request->onRefused)
                request->onRefused();
        }
    };
    if (auto* operation
        = pa_context_move_sink_input_by_name(connection_.context(), sinkInput, name_.c_str(), answered, request))
        pa_operation_unref(operation);
    else
        delete request;
}

void PulsePrivateSink::release(std::uint32_t sinkInput)
{
    auto it = holds_.find(sinkInput);
    if (it == holds_.end() || --it->second.count > 0)
        return;
    const std::string home = it->second.homeSink;
    holds_.erase(it);
    moveBack(sinkInput, home);
}

void PulsePrivateSink::moveBack(std::uint32_t sinkInput, const std::string& homeSink)
{
    // When the home sink has gone, the stream goes to whatever the default sink is now. The sink
    // input's index travels as the callback's user data, so nothing is left to free when the
    // connection ends before the answer.
    auto moved = [](pa_context* context, int success, void* userdata) {
        if (success)
            return;
        const auto index = std::uint32_t(reinterpret_cast<std::uintptr_t>(userdata));
        if (auto* operation = pa_context_move_sink_input_by_name(context, index, "@DEFAULT_SINK@", nullptr, nullptr))
            pa_operation_unref(operation);
    };
    const std::string target = homeSink.empty() || homeSink == name_ ? "@DEFAULT_SINK@" : homeSink;
    if (auto* operation = pa_context_move_sink_input_by_name(connection_.context(), sinkInput, target.c_str(), moved,
            reinterpret_cast<void*>(std::uintptr_t(sinkInput))))
        pa_operation_unref(operation);
}

} // namespace tandrel
