// A value behind its own mutex that remembers a holder that failed.
//
// A holder "fails" when it leaves its section by an exception. The value is then poisoned:
// lock() reports "<name> lock poisoned" from then on, while lock_ignoring_poison() still hands the
// value to code that must use it anyway (persistence, exit paths). Any thread may call either.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvane/result.h"

namespace corvane {

template <class T>
class Guarded {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr)),
              m_lock(std::move(other.m_lock)),
              m_exceptions(other.m_exceptions) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_owner && std::uncaught_exceptions() > m_exceptions)
                m_owner->m_poisoned.store(true, std::memory_order_release);
        }

        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }
        const T& operator*() const { return m_owner->m_value; }
        const T* operator->() const { return &m_owner->m_value; }

    private:
        friend class Guarded;
        Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
            : m_owner(owner), m_lock(std::move(lock)), m_exceptions(std::uncaught_exceptions()) {}

        Guarded* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    explicit Guarded(std::string name, T value = T{}) : m_name(std::move(name)), m_value(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Fails with "<name> lock poisoned" (or "<poison_name> lock poisoned") after a failed holder.
    Result<Guard> lock(std::string_view poison_name = {}) {
        std::unique_lock lk(m_mutex);
        if (m_poisoned.load(std::memory_order_acquire))
            return fail(std::string(poison_name.empty() ? std::string_view(m_name) : poison_name) + " lock poisoned");
        return Guard(this, std::move(lk));
    }

    Guard lock_ignoring_poison() { return Guard(this, std::unique_lock(m_mutex)); }

    // Without waiting: none while another holder has the lock. The poison state is not consulted.
    std::optional<Guard> try_lock_ignoring_poison() {
        std::unique_lock lk(m_mutex, std::try_to_lock);
        if (!lk.owns_lock()) return std::nullopt;
        return Guard(this, std::move(lk));
    }

    bool is_poisoned() const { return m_poisoned.load(std::memory_order_acquire); }
    const std::string& name() const { return m_name; }

    // For tests and for code that must mark the value unusable after a failure it detected itself.
    void poison() { m_poisoned.store(true, std::memory_order_release); }

private:
    std::string m_name;
    std::mutex m_mutex;
    std::atomic<bool> m_poisoned{false};
    T m_value;
};

}  // namespace corvane
