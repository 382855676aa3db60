// Per-pair settings profiles.
#include "coordinator/StereoCoordinator.h"

#include "capture/DSPProcessor.h"
#include "coordinator/DiscoveryControl.h"

namespace tandrel {
namespace {

std::string trimmed(const std::string& text)
{
    constexpr std::string_view kBlanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

} // namespace

std::optional<std::string> StereoCoordinator::pairSettingsKey(
    const std::optional<std::string>& leftID, const std::optional<std::string>& rightID)
{
    const auto left = leftID ? std::optional(trimmed(*leftID)) : std::nullopt;
    const auto right = rightID ? std::optional(trimmed(*rightID)) : std::nullopt;
    const bool hasLeft = left && !left->empty();
    const bool hasRight = right && !right->empty();
    if (!hasLeft && !hasRight)
        return std::nullopt;
    // A side that is present but blank stays empty; only a missing side is written "_".
    return left.value_or("_") + "||" + right.value_or("_");
}

std::optional<std::string> StereoCoordinator::currentPairSettingsKey() const
{
    return pairSettingsKey(discovery_->leftSpeakerID().get(), discovery_->rightSpeakerID().get());
}

SpeakerPairSettingsProfile StereoCoordinator::captureCurrentPairSettingsProfile() const
{
    return SpeakerPairSettingsProfile{dsp_->masterVolume.get(), dsp_->balance.get(), dsp_->interSpeakerDelayMs.get(),
        singleSpeakerMode_.get(), std::chrono::system_clock::now()};
}

void StereoCoordinator::loadPairSettingsProfiles()
{
    // Placeholder: the streaming road (stored pair profiles) fills this body.
}

void StereoCoordinator::applySavedPairSettingsProfileState(const SpeakerPairSettingsProfile&, bool)
{
    // Placeholder: the streaming road (applying a saved profile) fills this body.
}

void StereoCoordinator::scheduleMirrorAudioSettingsToDefaults()
{
    // Placeholder: the streaming road (0.18 s mirror to the flat keys) fills this body.
}

void StereoCoordinator::scheduleSaveActivePairProfile()
{
    // Placeholder: the streaming road (0.18 s delayed profile save) fills this body.
}

} // namespace tandrel
