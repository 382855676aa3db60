#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>

struct pa_time_event;

namespace tandrel {

class PulseConnection;

// The private null sink that silences tapped applications: a muted-when-tapped capture moves
// their sink inputs here (nobody hears this sink) and records them from here. Holds are counted
// per sink input, so a capture that replaces another one (a hot swap) keeps the streams here
// without a blip; the last release moves a stream back to the sink it came from, or to the
// default sink when that one has gone.
//
// A session manager (wireplumber behind PipeWire's pulse server) carries an agreed move out later
// and may lose it or move the stream on, so a held stream seen elsewhere is moved here again, a
// few times spaced in time; then it is left where it plays, like a stream that refuses to move.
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

    // `lookAgain` runs on the mainloop thread when the caller should look where the stream plays:
    // the server refused the move (a stream made with PA_STREAM_DONT_MOVE, such as another
    // Tandrel's local output or tone child), or a while after it agreed.
    void hold(std::uint32_t sinkInput, const std::string& homeSink, std::function<void()> lookAgain);
    // A held stream seen playing on `sink`: moved here again unless its last move is unanswered or
    // was agreed too recently (`lookAgain` follows); after kMaxMoves moves it counts as refused.
    void strayed(std::uint32_t sinkInput, const std::string& sink);
    void release(std::uint32_t sinkInput);
    bool isHeld(std::uint32_t sinkInput) const { return state_->holds.contains(sinkInput); }
    // Forgets a sink input that has gone.
    void forget(std::uint32_t sinkInput)
    {
        drop(sinkInput);
        state_->refused.erase(sinkInput);
    }
    // Whether the server refused to move this sink input here, or it kept going elsewhere: it can
    // only be heard where it plays.
    bool refusedMove(std::uint32_t sinkInput) const { return state_->refused.contains(sinkInput); }

    static constexpr int kMaxMoves = 5;

private:
    struct Hold {
        int count = 0;
        std::string homeSink;
        int moves = 0;
        bool answered = true;
        // Armed once a move is agreed; the next move waits for it.
        pa_time_event* look = nullptr;
        std::function<void()> lookAgain;
    };
    // Shared with the move requests in flight, which may answer after a hold was released.
    struct State {
        const PulseConnection* connection;
        std::string name;
        std::map<std::uint32_t, Hold> holds;
        std::set<std::uint32_t> refused;
    };

    static void move(const std::shared_ptr<State>& state, std::uint32_t sinkInput);
    void drop(std::uint32_t sinkInput);
    void moveBack(std::uint32_t sinkInput, const std::string& homeSink);

    const PulseConnection& connection_;
    const std::string name_;
    std::optional<std::uint32_t> module_;
    std::shared_ptr<State> state_;
};

} // namespace tandrel
