/*
 * Makes blocking D-Bus calls to the RealtimeKit daemon over a connection that the caller supplies
 * and keeps. One helper reads a numeric property, the other sends a request about one thread of
 * this process and turns a failure into text. The public functions pair each property or method
 * name with its D-Bus type code.
 */
#include "platform/realtime/RealtimeKit.h"

#include "platform/dbus/BusThread.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

namespace tandrel {

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";

// `T` must have the width that `type` names ('i' 32 bits, 'x' 64 bits), because sd-bus writes
// through an untyped pointer.
template <class T> std::optional<T> property(sd_bus* bus, const char* name, char type)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    T value {};
    const int result = sd_bus_get_property_trivial(bus, kService, kPath, kInterface, name, &error, type, &value);
    sd_bus_error_free(&error);
    if (result < 0)
        return std::nullopt;
    return value;
}

std::string call(sd_bus* bus, const char* method, pid_t tid, char type, std::int64_t value)
{
    if (!bus)
        return "no system bus";
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const std::string signature = std::string("tt") + type;
    const std::uint64_t pid = std::uint64_t(::getpid());
    const std::uint64_t thread = std::uint64_t(tid);
    // The arguments are variadic, so sd-bus takes their widths from the signature: "ttu" means two
    // 64-bit ids and an unsigned 32-bit value. A mismatched cast would make it misread them.
    const int result = type == 'u'
        ? sd_bus_call_method(bus, kService, kPath, kInterface, method, &error, &reply, signature.c_str(), pid, thread,
            std::uint32_t(value))
        : sd_bus_call_method(bus, kService, kPath, kInterface, method, &error, &reply, signature.c_str(), pid, thread,
            std::int32_t(value));
    // The text is made before the error it is drawn from is freed.
    std::string why = result < 0 ? BusThread::describe(&error, result) : std::string();
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return why;
}

} // namespace

std::optional<RealtimeKit::Limits> RealtimeKit::limits(sd_bus* bus)
{
    if (!bus)
        return std::nullopt;
    const auto priority = property<std::int32_t>(bus, "MaxRealtimePriority", 'i');
    const auto nice = property<std::int32_t>(bus, "MinNiceLevel", 'i');
    const auto rtTime = property<std::int64_t>(bus, "RTTimeUSecMax", 'x');
    // One unreadable property discards all three.
    if (!priority || !nice || !rtTime)
        return std::nullopt;
    return Limits { *priority, *nice, *rtTime };
}

std::string RealtimeKit::makeThreadRealtime(sd_bus* bus, pid_t tid, std::uint32_t priority)
{
    return call(bus, "MakeThreadRealtimeWithPID", tid, 'u', priority);
}

std::string RealtimeKit::makeThreadHighPriority(sd_bus* bus, pid_t tid, std::int32_t nice)
{
    return call(bus, "MakeThreadHighPriorityWithPID", tid, 'i', nice);
}

} // namespace tandrel
