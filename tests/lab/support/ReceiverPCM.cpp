/*
 * Reads the part of a growing PCM file that lies past the size it had at construction. Each call
 * asks for the size anew, so a later call can return more.
 */
#include "tests/lab/support/ReceiverPCM.h"

#include <fstream>
#include <system_error>

namespace tandrel::lab {

namespace {

constexpr std::uintmax_t kFrameBytes = ReceiverPCM::kSlots * sizeof(std::int16_t);

std::uintmax_t fileBytes(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // A file that does not exist yet has size 0, so its mark is its start.
    return error ? 0 : size;
}

} // namespace

ReceiverPCM::ReceiverPCM(std::filesystem::path path)
    : path_(std::move(path))
    , markBytes_(fileBytes(path_))
{
}

std::size_t ReceiverPCM::framesSinceMark() const
{
    const auto size = fileBytes(path_);
    // The comparison keeps the unsigned subtraction from wrapping; the division drops a
    // half-written frame, so 10 new bytes are 2 frames.
    return size > markBytes_ ? static_cast<std::size_t>((size - markBytes_) / kFrameBytes) : 0;
}

std::vector<std::int16_t> ReceiverPCM::samplesSinceMark() const
{
    const auto frames = framesSinceMark();
    std::vector<std::int16_t> samples(frames * kSlots);
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(markBytes_));
    std::vector<unsigned char> bytes(frames * kFrameBytes);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    samples.resize(static_cast<std::size_t>(in.gcount()) / sizeof(std::int16_t));
    // Little-endian on disk whatever this machine is.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    // After a short read, drops a lone sample so the slots stay paired: 7 become 6.
    samples.resize(samples.size() / kSlots * kSlots);
    return samples;
}

} // namespace tandrel::lab
