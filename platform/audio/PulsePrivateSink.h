#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <map>
#include <optional>
#include <string>

namespace tandrel {

class PulseConnection;

// The private null sink that silences tapped applications: a muted-when-tapped capture moves
// their sink inputs here (nobody hears this sink) and records them from here. Holds are counted
// per sink input, so a capture that replaces another one (a hot swap) keeps the streams here
// without a blip; the last release moves a stream back to the sink it came from, or to the
// default sink when that one has gone.
//
// The sink is named "tandrel_private_<pid>"; one left over by a run that crashed is unloaded at
// start-up (its streams fall back to the default sink).
//
// Threads: unloadLeftovers, ensureLoaded and unload from any thread but the mainloop thread,
// holding the mainloop lock (they wait for the server); hold and release with the mainloop lock
// held, any thread (they only send requests).
class PulsePrivateSink {
public:
    static constexpr const char* kNamePrefix = "tandrel_private_";

    explicit PulsePrivateSink(const PulseConnection& connection);
    PulsePrivateSink(const PulsePrivateSink&) = delete;
    PulsePrivateSink& operator=(const PulsePrivateSink&) = delete;

    const std::string& name() const { return name_; }
    std::string monitorSourceName() const { return name_ + ".monitor"; }

    // Unloads private sinks whose owning process no longer runs; returns how many.
    int unloadLeftovers();
    bool ensureLoaded();
    // Moves every held stream back and unloads the sink.
    void unload();

    // `onRefused` runs on the mainloop thread when the server refuses the move (a stream made
    // with PA_STREAM_DONT_MOVE, such as another Tandrel's local output or tone child).
    void hold(std::uint32_t sinkInput, const std::string& homeSink, std::function<void()> onRefused);
    void release(std::uint32_t sinkInput);
    bool isHeld(std::uint32_t sinkInput) const { return holds_.contains(sinkInput); }
    // Forgets a sink input that has gone.
    void forget(std::uint32_t sinkInput)
    {
        holds_.erase(sinkInput);
        refusedMoves_->erase(sinkInput);
    }
    // Whether the server refused to move this sink input here: it can only be heard where it plays.
    bool refusedMove(std::uint32_t sinkInput) const { return refusedMoves_->contains(sinkInput); }

private:
    struct Hold {
        int count = 0;
        std::string homeSink;
    };

    void moveBack(std::uint32_t sinkInput, const std::string& homeSink);

    const PulseConnection& connection_;
    const std::string name_;
    std::optional<std::uint32_t> module_;
    std::map<std::uint32_t, Hold> holds_;
    // Shared with the move requests in flight, which may answer after a hold was released.
    std::shared_ptr<std::set<std::uint32_t>> refusedMoves_ = std::make_shared<std::set<std::uint32_t>>();
};

} // namespace tandrel
