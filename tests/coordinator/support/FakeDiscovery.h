/*
 * Plays the discovery service from values that the test sets: a published speaker list, a separate
 * cache and the ids chosen for left and right. Lookups resolve an id against the list, and
 * cachedSpeaker() then tries the cache. Start, stop and refresh are only recorded, so the browsing
 * and refreshing flags move when a test sets them.
 */
#pragma once

#include "coordinator/DiscoveryControl.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tandrel::testing {

// Discovery with settable ids, listed speakers and a cache. Main thread only.
class FakeDiscovery final : public DiscoveryControl {
public:
    std::vector<std::string> calls;
    std::vector<AirPlaySpeaker> cache; // found by cachedSpeaker when not listed
    Published<bool> browsing {false};
    Published<bool> refreshing {false};

    // Sets the id without an entry in calls and without looking at the other side, unlike
    // assignSpeaker().
    void setLeftSpeakerID(std::optional<std::string> id) override { left_.set(std::move(id)); }
    void setRightSpeakerID(std::optional<std::string> id) override { right_.set(std::move(id)); }
    void setSpeakers(std::vector<AirPlaySpeaker> list) { speakers_.set(std::move(list)); }
    // Calls the handler directly and does not add the speaker to the list; setSpeakers() does the
    // reverse. Without a handler nothing happens.
    void reportDiscovered(const AirPlaySpeaker& speaker)
    {
        if (onDiscovered_)
            onDiscovered_(speaker);
    }
    SpeakerHandler speakerHandler() const { return onDiscovered_; }

    const Published<std::vector<AirPlaySpeaker>>& speakers() const override { return speakers_; }
    const Published<std::optional<std::string>>& leftSpeakerID() const override { return left_; }
    const Published<std::optional<std::string>>& rightSpeakerID() const override { return right_; }
    const Published<bool>& isBrowsing() const override { return browsing; }
    const Published<bool>& isRefreshing() const override { return refreshing; }
    Subscription observeChanges(std::function<void()> handler) const override
    {
        // Only a new speaker list notifies; changes of the chosen ids or of the two flags do not.
        return speakers_.subscribe([handler = std::move(handler)](const auto&) { handler(); });
    }
    void setOnSpeakerDiscovered(SpeakerHandler handler) override { onDiscovered_ = std::move(handler); }

    void startDiscovery() override { calls.push_back("startDiscovery"); }
    void stopDiscovery() override { calls.push_back("stopDiscovery"); }
    void forceRefreshDiscovery() override { calls.push_back("forceRefreshDiscovery"); }

    // A chosen id that is not in the list gives nothing here, even if the cache holds it.
    std::optional<AirPlaySpeaker> leftSpeaker() const override { return listed(left_.get()); }
    std::optional<AirPlaySpeaker> rightSpeaker() const override { return listed(right_.get()); }
    std::optional<AirPlaySpeaker> cachedSpeaker(const std::optional<std::string>& id) const override
    {
        // The list wins when both hold the id. A missing id finds nothing in either.
        if (auto found = listed(id))
            return found;
        if (!id)
            return std::nullopt;
        auto it = std::find_if(cache.begin(), cache.end(), [&](const auto& s) { return s.id() == *id; });
        return it == cache.end() ? std::nullopt : std::optional(*it);
    }
    void swapLeftRight() override
    {
        calls.push_back("swapLeftRight");
        // The copy is needed because the next line overwrites the left id. With A and B the sides
        // pass through B and B before they reach B and A.
        auto left = left_.get();
        left_.set(right_.get());
        right_.set(left);
    }
    // As the service does: a speaker that sits on the other side swaps over.
    void assignSpeaker(std::optional<std::string> id, StereoChannelSide side) override
    {
        calls.push_back("assignSpeaker:" + id.value_or("") + ":" + std::string(rawValue(side)));
        auto& own = side == StereoChannelSide::left ? left_ : right_;
        auto& other = side == StereoChannelSide::left ? right_ : left_;
        // With A left and B right, assigning B to the left first moves A to the right; this must
        // come before own is overwritten. The check on id matters when clearing: with A left and
        // nothing right, two empty ids would compare equal and A would move to the right.
        if (id && other.get() == id)
            other.set(own.get());
        own.set(std::move(id));
    }

private:
    // Returns a copy of the first match, so the result stays valid when the list is replaced.
    std::optional<AirPlaySpeaker> listed(const std::optional<std::string>& id) const
    {
        if (!id)
            return std::nullopt;
        const auto& list = speakers_.get();
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.id() == *id; });
        return it == list.end() ? std::nullopt : std::optional(*it);
    }

    Published<std::vector<AirPlaySpeaker>> speakers_;
    Published<std::optional<std::string>> left_;
    Published<std::optional<std::string>> right_;
    SpeakerHandler onDiscovered_;
};

} // namespace tandrel::testing
