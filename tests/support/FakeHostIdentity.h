/*
 * Serves host facts from one struct guarded by a mutex: setFacts replaces the whole struct, and
 * each getter copies a single field through read(). Two getters called in a row may therefore see
 * different sets of facts if setFacts runs between them.
 */
#pragma once

#include "core/HostIdentity.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tandrel::testing {

// An identity whose facts the test sets, at any time, from any thread (takes `lock_`).
class FakeHostIdentity final : public HostIdentity {
public:
    struct Facts {
        std::set<std::string> ipv4Addresses{};
        std::set<std::string> hardwareAddresses{};
        std::string hostName{};
        std::optional<std::string> computerName{};
    };

    FakeHostIdentity() = default;
    explicit FakeHostIdentity(Facts facts) : facts_(std::move(facts)) {}

    void setFacts(Facts facts)
    {
        std::lock_guard guard(lock_);
        facts_ = std::move(facts);
    }

    std::set<std::string> interfaceIPv4Addresses() const override { return read(&Facts::ipv4Addresses); }
    std::set<std::string> hardwareAddresses() const override { return read(&Facts::hardwareAddresses); }
    std::string networkHostName() const override { return read(&Facts::hostName); }
    std::optional<std::string> computerName() const override { return read(&Facts::computerName); }

private:
    template <class Field>
    Field read(Field Facts::*field) const
    {
        // The returned copy is made before the guard is released, so no reference into facts_
        // leaves the lock.
        std::lock_guard guard(lock_);
        return facts_.*field;
    }

    mutable std::mutex lock_;
    Facts facts_;
};

} // namespace tandrel::testing
