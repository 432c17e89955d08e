// The system loaders' child: decodes one file from standard input with libheif or gdk-pixbuf and
// writes the picture to standard output. The loaders are not ours to fix (one spun for minutes on
// a damaged file, another asked for gigabytes from a 26-byte one), so they run here, in a process
// that an address-space limit bounds and that the program kills at its deadline; nothing else of
// the program is within their reach.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "../common/image_decode_internal.h"

namespace {

namespace cd = corvane::platform::detail;

std::uint64_t g_address_space = 0;
alignas(16) char g_signal_stack[64 * 1024];

bool write_all(const void* data, std::size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

// A loader that cannot have its memory aborts or faults; the answer tells the two apart as far as
// a signal handler can: an address space without room for an eighth of the limit was used up.
void on_fault(int signal) {
    cd::SystemDecodeReply reply;
    void* room = ::mmap(nullptr, std::size_t(g_address_space / 8), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) {
        reply.status = cd::SystemDecodeStatus::OutOfMemory;
    } else {
        reply.status = cd::SystemDecodeStatus::Crashed;
        reply.width = std::uint32_t(signal);
    }
    (void)!::write(STDOUT_FILENO, &reply, sizeof reply);
    ::_exit(2);
}

void install_fault_handlers() {
    stack_t stack{};
    stack.ss_sp = g_signal_stack;
    stack.ss_size = sizeof g_signal_stack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = on_fault;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP}) ::sigaction(s, &action, nullptr);
}

std::vector<std::uint8_t> read_input() {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

int answer(const cd::RawResult& raw) {
    cd::SystemDecodeReply reply;
    if (!raw) {
        const std::string& message = raw.error().message;
        reply.message_bytes = std::uint32_t(std::min<std::size_t>(message.size(), cd::kMostReplyMessageBytes));
        return write_all(&reply, sizeof reply) && write_all(message.data(), reply.message_bytes) ? 0 : 1;
    }
    reply.status = cd::SystemDecodeStatus::Picture;
    reply.width = raw->frame.width;
    reply.height = raw->frame.height;
    reply.full_width = raw->full_width;
    reply.full_height = raw->full_height;
    return write_all(&reply, sizeof reply) && write_all(raw->frame.pixels.data(), raw->frame.pixels.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Gone with the program, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1 || argc != 2) return 1;
    g_address_space = std::strtoull(argv[1], nullptr, 10);
    if (g_address_space == 0) return 1;
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Each malloc arena reserves 64 MiB of address space: librsvg's threads would spend the limit
    // on reservations.
    ::mallopt(M_ARENA_MAX, 2);
    const rlimit space{rlim_t(g_address_space), rlim_t(g_address_space)};
    if (::setrlimit(RLIMIT_AS, &space) != 0) return 1;
    install_fault_handlers();

    const std::vector<std::uint8_t> bytes = read_input();
    const corvane::platform::ByteView view(bytes);
    const cd::RawResult raw = cd::is_heif_brand(view) ? cd::decode_heif(view) : cd::decode_gdk_pixbuf(view);
    return answer(raw);
}
