#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tandrel {

// Where a calibration or a latency measurement stands, as the coordinator publishes it. A plain
// value. Six in-progress cases and three at rest (idle, succeeded, failed); the texts shown for
// each belong to the flows and the popover, not to this type. Equal when the case is the same
// and every payload member is equal (floats by value).
class AcousticCalibrationPhase {
public:
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct RequestingPermission {
        bool operator==(const RequestingPermission&) const = default;
    };
    struct ConnectingSpeakers {
        bool operator==(const ConnectingSpeakers&) const = default;
    };
    struct PreparingStream {
        bool operator==(const PreparingStream&) const = default;
    };
    struct ListeningLeft {
        bool operator==(const ListeningLeft&) const = default;
    };
    struct ListeningRight {
        bool operator==(const ListeningRight&) const = default;
    };
    struct Analyzing {
        bool operator==(const Analyzing&) const = default;
    };
    struct Succeeded {
        float delayMs = 0;
        float snrDB = 0;
        std::string micName;
        bool operator==(const Succeeded&) const = default;
    };
    struct Failed {
        std::string message;
        bool needsMicPermission = false;
        bool operator==(const Failed&) const = default;
    };

    using Case = std::variant<Idle, RequestingPermission, ConnectingSpeakers, PreparingStream, ListeningLeft,
        ListeningRight, Analyzing, Succeeded, Failed>;

    AcousticCalibrationPhase() = default; // idle

    static AcousticCalibrationPhase idle() { return AcousticCalibrationPhase(); }
    static AcousticCalibrationPhase requestingPermission() { return AcousticCalibrationPhase(RequestingPermission {}); }
    static AcousticCalibrationPhase connectingSpeakers() { return AcousticCalibrationPhase(ConnectingSpeakers {}); }
    static AcousticCalibrationPhase preparingStream() { return AcousticCalibrationPhase(PreparingStream {}); }
    static AcousticCalibrationPhase listeningLeft() { return AcousticCalibrationPhase(ListeningLeft {}); }
    static AcousticCalibrationPhase listeningRight() { return AcousticCalibrationPhase(ListeningRight {}); }
    static AcousticCalibrationPhase analyzing() { return AcousticCalibrationPhase(Analyzing {}); }
    static AcousticCalibrationPhase succeeded(float delayMs, float snrDB, std::string micName)
    {
        return AcousticCalibrationPhase(Succeeded { delayMs, snrDB, std::move(micName) });
    }
    static AcousticCalibrationPhase failed(std::string message, bool needsMicPermission)
    {
        return AcousticCalibrationPhase(Failed { std::move(message), needsMicPermission });
    }

    // True for the six in-progress cases; a second measurement must not start while it holds.
    bool isRunning() const
    {
        return !std::holds_alternative<Idle>(case_) && !std::holds_alternative<Succeeded>(case_)
            && !std::holds_alternative<Failed>(case_);
    }

    // The payload when the phase is of case C, else null.
    template <class C>
    const C* as() const
    {
        return std::get_if<C>(&case_);
    }
    // For std::visit.
    const Case& value() const { return case_; }

    bool operator==(const AcousticCalibrationPhase&) const = default;

private:
    explicit AcousticCalibrationPhase(Case value) : case_(std::move(value)) {}

    Case case_ { Idle {} };
};

} // namespace tandrel
