/*
 * Loads a null sink named after this process and parks other streams' sink inputs on it, one
 * counted hold per input, sending each home when its last hold is released. hold() starts a move;
 * the server's agreement sets a timed look, the look calls lookAgain, and strayed() may then move
 * the input again up to a limit. Callbacks reach the shared State through weak pointers, so an
 * answer that comes after this object has gone does nothing. Nothing here takes a lock, yet the
 * callbacks touch the same holds on the mainloop thread, so callers hold the mainloop lock.
 */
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
    // Parsing stops at the first character that is no digit: "sink_name=tandrel_private_4321
    // norewinds=1" gives 4321. Without digits, end stays at the start and there is no owner.
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || pid <= 0)
        return std::nullopt;
    return pid;
}

bool processRuns(long pid)
{
    // Signal 0 delivers nothing and only asks whether the process exists; EPERM means that it
    // does, under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

PulsePrivateSink::PulsePrivateSink(const PulseConnection& connection)
    : connection_(connection)
    , name_(kNamePrefix + std::to_string(::getpid()))
    , state_(std::make_shared<State>(State { &connection, name_, {}, {} }))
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
        // Set at the end of the list and also on an error, when info must not be read; either way
        // the waiting thread has to be woken.
        if (eol != 0) {
            l->connection->signal();
            return;
        }
        const auto owner = ownerOf(info->argument);
        if (owner && std::strcmp(info->name, "module-null-sink") == 0 && *owner != long(::getpid())
            && !processRuns(*owner))
            l->modules.push_back(info->index);
    };
    // The modules are collected first and unloaded afterwards: each unload waits for an answer
    // that arrives on the mainloop thread, where the listing callback itself runs.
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
        // Preset to the value that means failure, so that only a load the server confirmed passes
        // the check below.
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
    // Each round gives up one count, so an input held three times takes three rounds and moves on
    // the last. The requests to move home go out before the one that unloads the sink.
    while (!state_->holds.empty()) {
        const auto sinkInput = state_->holds.begin()->first;
        release(sinkInput);
    }
    if (!module_)
        return;
    const std::uint32_t module = *module_;
    // Cleared before the wait, so a call made during it does not unload the same module twice, and
    // a later ensureLoaded() loads a new one.
    module_.reset();
    connection_.awaitSuccess([&](auto done, void* userdata) {
        return pa_context_unload_module(connection_.context(), module, done, userdata);
    });
}

void PulsePrivateSink::hold(std::uint32_t sinkInput, const std::string& homeSink, std::function<void()> lookAgain)
{
    Hold& held = state_->holds[sinkInput];
    // Only the first hold records the home sink and the callback and starts a move; later ones
    // just add to the count that release() takes down.
    if (held.count++ > 0)
        return;
    held.homeSink = homeSink;
    held.lookAgain = std::move(lookAgain);
    if (homeSink == name_ || refusedMove(sinkInput))
        return;
    move(state_, sinkInput);
}

void PulsePrivateSink::strayed(std::uint32_t sinkInput, const std::string& sink)
{
    auto it = state_->holds.find(sinkInput);
    if (it == state_->holds.end() || refusedMove(sinkInput))
        return;
    Hold& held = it->second;
    // While a move awaits its answer or a look is pending, a report is ignored, so moves never
    // pile up.
    if (!held.answered || held.look)
        return;
    const std::string where = "Sink input " + std::to_string(sinkInput) + " plays on " + sink;
    // The count includes the first move, made by hold(). The refused mark is kept apart from the
    // hold, so drop() leaves it in place.
    if (held.moves >= kMaxMoves) {
        state_->refused.insert(sinkInput);
        logAudio(where + " after " + std::to_string(held.moves)
            + " moves to the private sink; recorded there, heard but not muted");
        return;
    }
    logAudio(where + " after its move to the private sink was agreed; moving it again (move "
        + std::to_string(held.moves + 1) + " of " + std::to_string(kMaxMoves) + ")");
    move(state_, sinkInput);
}

void PulsePrivateSink::move(const std::shared_ptr<State>& state, std::uint32_t sinkInput)
{
    struct Target {
        std::weak_ptr<State> state;
        std::uint32_t sinkInput;
    };
    // The hold must exist already: at() throws otherwise.
    Hold& held = state->holds.at(sinkInput);
    ++held.moves;
    held.answered = false;

    // One look after each agreed move, later after each further one, so a session manager that
    // keeps moving the stream away meets a few spaced moves rather than a fight.
    static constexpr auto looked = [](pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
        // Copied before the event is freed, because freeing it leads to the destroy callback that
        // deletes the Target.
        const Target target = *static_cast<Target*>(userdata);
        api->time_free(event);
        auto state = target.state.lock();
        if (!state)
            return;
        auto it = state->holds.find(target.sinkInput);
        if (it == state->holds.end() || it->second.look != event)
            return;
        // Cleared before the call, since strayed() ignores reports while a look is set. The
        // callback is copied too, so it outlives a hold that is released from within it.
        it->second.look = nullptr;
        if (auto lookAgain = it->second.lookAgain)
            lookAgain();
    };
    auto answered = [](pa_context* context, int success, void* userdata) {
        // Takes ownership back from the user data, so every early return frees the Target.
        std::unique_ptr<Target> target(static_cast<Target*>(userdata));
        auto state = target->state.lock();
        if (!state)
            return;
        if (!success)
            state->refused.insert(target->sinkInput);
        auto it = state->holds.find(target->sinkInput);
        if (it == state->holds.end())
            return;
        Hold& held = it->second;
        held.answered = true;
        if (success) {
            // The delay doubles with each move: 250 ms after the first, 500 ms after the second,
            // 1000 ms after the third.
            const pa_usec_t after = (250 * PA_USEC_PER_MSEC) << (held.moves - 1);
            held.look = pa_context_rttime_new(context, pa_rtclock_now() + after, looked, target.get());
            if (!held.look)
                return;
            // From here the timer owns the Target and deletes it when destroyed, which is why the
            // unique_ptr lets go of it next.
            state->connection->api()->time_set_destroy(
                held.look, [](pa_mainloop_api*, pa_time_event*, void* userdata) { delete static_cast<Target*>(userdata); });
            target.release();
            return;
        }
        // After a refusal no look is scheduled, so the holder is told at once.
        if (auto lookAgain = held.lookAgain)
            lookAgain();
    };
    auto* target = new Target { state, sinkInput };
    if (auto* operation = pa_context_move_sink_input_by_name(
            state->connection->context(), sinkInput, state->name.c_str(), answered, target))
        pa_operation_unref(operation);
    else
        delete target;
}

void PulsePrivateSink::drop(std::uint32_t sinkInput)
{
    auto it = state_->holds.find(sinkInput);
    if (it == state_->holds.end())
        return;
    // The timer goes before its hold, and its destroy callback frees the Target. The input itself
    // is not moved.
    if (it->second.look)
        connection_.api()->time_free(it->second.look);
    state_->holds.erase(it);
}

void PulsePrivateSink::release(std::uint32_t sinkInput)
{
    auto it = state_->holds.find(sinkInput);
    if (it == state_->holds.end() || --it->second.count > 0)
        return;
    // Copied because drop() erases the hold that contains it.
    const std::string home = it->second.homeSink;
    drop(sinkInput);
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
    // An input already on the private sink when first held has no other home to return to, so it
    // goes to the default sink.
    const std::string target = homeSink.empty() || homeSink == name_ ? "@DEFAULT_SINK@" : homeSink;
    if (auto* operation = pa_context_move_sink_input_by_name(connection_.context(), sinkInput, target.c_str(), moved,
            reinterpret_cast<void*>(std::uintptr_t(sinkInput))))
        pa_operation_unref(operation);
}

} // namespace tandrel
