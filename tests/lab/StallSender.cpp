// The sending process of AirPlayTransmitterStallLabTest: streams one tone on both channels, its
// level rising (ToneSignal::risingLevel), to the lab's receivers 1 (left) and 2 (right) until its
// standard input ends, then ends the tone, stops the stream and prints its log, one line each. A
// process of its own, so that the test can freeze it whole.
// Usage: tandrel_lab_stall_sender TONE_SECONDS
#include "capture/DSPProcessor.h"
#include "core/HostIdentity.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "tests/lab/support/LabSpeaker.h"
#include "tests/lab/support/NetworkLab.h"
#include "tests/lab/support/SignalEmitter.h"
#include "tests/support/FakeHostIdentity.h"
#include "tests/support/LogLines.h"
#include "transmitter/AirPlayTransmitter.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>
#include <unistd.h>

using namespace tandrel;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: tandrel_lab_stall_sender TONE_SECONDS\n";
        return 2;
    }
    const auto lab = lab::NetworkLab::fromEnvironment();
    if (!lab) {
        std::cerr << "no lab: " << lab.error().message << "\n";
        return 2;
    }
    auto log = testing::LogLines::install();
    // The receivers' addresses are this machine's (the lab's namespace): the sender is another
    // machine, or its speakers would be taken for local outputs.
    HostIdentity::Override sender { std::make_shared<testing::FakeHostIdentity>(
        testing::FakeHostIdentity::Facts { .ipv4Addresses = { "10.213.9.1" }, .hostName = "tandrel-sender" }) };
    ManualMainLoop loop;
    DSPProcessor dsp;
    lab::ToneSignal signal { 1000.0, 1000.0, 0.5, std::atof(argv[1]), 0.5 };
    signal.risingLevel = true;

    auto transmitter = AirPlayTransmitter::create(SimulatedAudioHardware::create());
    auto completion = std::make_shared<std::promise<Result<StreamTopologyState>>>();
    auto completed = completion->get_future();
    transmitter->startSynchronizedStream(lab::speakerFor(lab->receiver(1)), lab::speakerFor(lab->receiver(2)), 0.0F,
        [completion](Result<StreamTopologyState> result) { completion->set_value(std::move(result)); });
    int code = 0;
    if (completed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::cout << "the start did not complete within 20 s\n";
        code = 1;
    } else if (auto started = completed.get(); !started) {
        std::cout << "the start failed: " << started.error().message << "\n";
        code = 1;
    } else {
        lab::SignalEmitter emitter(*transmitter, dsp, signal);
        for (char byte;;) {
            const ssize_t got = read(STDIN_FILENO, &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR))
                break;
        }
        // The tone ends before the stream does, by more than the receivers' 2 s latency, so that
        // both play its end: a TEARDOWN cuts each one off at a packet of its own.
        emitter.endToneAt(emitter.framesEmitted());
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    transmitter->stopStreamSynchronouslyForSleep(std::chrono::seconds(5));
    for (const auto& line : log->lines())
        std::cout << line << "\n";
    std::cout.flush();
    // The transmitter's queues may still hold work for receivers that are gone; nothing is left to do.
    std::_Exit(code);
}
