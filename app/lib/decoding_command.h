// Commands whose answer waits for a decoder child. A picture's loader may run to the decoder's
// deadline; were such a command to wait on a runtime worker, a handful of slow pictures would hold
// every worker, and every window's commands behind them would wait too. These commands run on
// threads of their own and answer through the deferred form. Their decodes take one of a few
// places first, so that only that many children work at once and the rest wait their turn.
#pragma once

#include <string_view>

#include "lib/command.h"

namespace corvane::app {

// The table row of an asynchronous command whose handler may wait for a decoder child.
CommandSpec decoding_command(std::string_view name, CommandHandler handler);

// One of the places for a decoder child at work, held from construction to destruction; the
// constructor waits for a free one. Blocking: never on a runtime worker.
class DecoderPlace {
public:
    DecoderPlace();
    ~DecoderPlace();
    DecoderPlace(const DecoderPlace&) = delete;
    DecoderPlace& operator=(const DecoderPlace&) = delete;
};

// How many decoder children the commands' decodes and the outside opens may have at work at once.
inline constexpr int kDecoderPlaces = 3;

}  // namespace corvane::app
