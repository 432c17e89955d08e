#include "corvane/platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>

namespace corvane::platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::string>> names;
    std::uint64_t next = 1;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives threads that end during static destruction
    return *r;
}

}  // namespace

Result<std::thread> start_named_thread(std::string name, std::function<void()> body) {
    std::uint64_t key;
    {
        auto& r = registry();
        std::lock_guard lk(r.mutex);
        key = r.next++;
        r.names.emplace_back(key, name);
    }
    try {
        return std::thread([key, name, body = std::move(body)] {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            struct Unregister {
                std::uint64_t key;
                ~Unregister() {
                    auto& r = registry();
                    std::lock_guard lk(r.mutex);
                    std::erase_if(r.names, [this](const auto& e) { return e.first == key; });
                }
            } unregister{key};
            body();
        });
    } catch (const std::system_error& e) {
        auto& r = registry();
        std::lock_guard lk(r.mutex);
        std::erase_if(r.names, [key](const auto& e) { return e.first == key; });
        return fail(std::string("线程启动失败: ") + e.what());
    }
}

bool run_this_thread_at_idle_priority() {
    const sched_param none{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) != 0) return false;
    // Linux keeps a nice value per thread, which the idle class leaves as it was.
    (void)::setpriority(PRIO_PROCESS, id_t(::gettid()), 19);
    return true;
}

std::vector<std::string> running_thread_names() {
    auto& r = registry();
    std::lock_guard lk(r.mutex);
    std::vector<std::string> out;
    for (const auto& [k, n] : r.names) out.push_back(n);
    return out;
}

}  // namespace corvane::platform
