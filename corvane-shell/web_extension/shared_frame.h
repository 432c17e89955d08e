// What the program and its web module agree on to hand a page a frame's pixels through shared
// memory: the message the program sends to the page's web process (parameters "(suu)": the frame
// id, its width and height; one file descriptor: a memory file of width × height RGBA pixels, rows
// packed, sealed against resizing), answered once the file has been read or dropped (then the
// program may write the next frame into it); the function the module gives the page to take
// them; and the event the page hears when a frame has come.
#pragma once

namespace corvane::shared_frame {

inline constexpr const char* kMessage = "corvane-frame";
inline constexpr const char* kDoneAnswer = "corvane-frame-done";
inline constexpr const char* kTakeFunction = "__corvaneTakeSharedFrame";
inline constexpr const char* kArrivedEvent = "corvane-frame";
// A side longer than this is refused: no screen is that large.
inline constexpr unsigned kMaxSide = 32768;

}  // namespace corvane::shared_frame
