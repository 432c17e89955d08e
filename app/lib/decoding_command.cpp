#include "lib/decoding_command.h"

#include <memory>
#include <semaphore>

#include "lib/dispatcher.h"
#include "photo/outside_open_queue.h"

namespace corvane::app {
namespace {

// Enough threads that a command with raw pixels, which never waits for a place, seldom queues
// behind commands that do.
OutsideOpenQueue& decoding_commands() {
    static auto* queue = new OutsideOpenQueue(16);  // never destroyed: its threads live as long as the program
    return *queue;
}

std::counting_semaphore<kDecoderPlaces> g_places{kDecoderPlaces};

}  // namespace

CommandSpec decoding_command(std::string_view name, CommandHandler handler) {
    DeferredHandler deferred = [handler](AppState& state, CommandArgs args, CommandReply reply) {
        auto kept = std::make_shared<CommandArgs>(std::move(args));
        decoding_commands().post([handler, &state, kept, reply] { reply(run_handler(handler, state, *kept)); });
    };
    return {name, CommandKind::Async, waiting_for(deferred), deferred};
}

DecoderPlace::DecoderPlace() { g_places.acquire(); }

DecoderPlace::~DecoderPlace() { g_places.release(); }

}  // namespace corvane::app
