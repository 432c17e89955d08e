/*
 * Serves the clipboard history, the paste queue and the teleprompter text, all kept in AppState.
 * Entries and queue have separate locks, and the queue holds ids alone, so an id can outlast its
 * entry and readers skip it. Edits change the list under its lock, schedule the store file, and
 * tell the views after the lock is released. Copies take a snapshot under the lock, write it
 * through a ClipboardSink on the blocking pool with no lock held, and then update what changed.
 * Where both locks are held together, the queue's is taken first.
 */
#include "commands/clipboard.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "corvane/clipboard_store.h"
#include "corvane/content_hash.h"
#include "corvane/pinyin_initials.h"
#include "corvane/platform/clock.h"
#include "corvane/platform/runtime.h"
#include "corvane/platform/threads.h"
#include "corvane/shell/application.h"
#include "corvane/text_utils.h"
#include "lib/decoding_command.h"
#include "lib/events.h"
#include "state/app_state.h"
#include "state/history_ops.h"
#include "state/store_write_failures.h"
#include "windows/clipboard_windows.h"
#include "windows/recording_border.h"
#include "windows/toast.h"

namespace corvane::app {
namespace {

constexpr std::string_view kEntriesPoisoned = "clipboard_entries lock poisoned";
constexpr std::string_view kEntryMissing = "剪贴板记录不存在";
constexpr std::string_view kCopyEntryMissing = "剪贴板记录不存在或已被清理";
constexpr std::string_view kListTaskFailed = "读取剪贴板历史线程异常: ";
constexpr std::string_view kSnippetBlank = "片段内容不能为空";
// Used alone when nothing was recorded, and with a full-width colon and the store's cause behind
// it when the disk write failed, so it carries no colon of its own.
constexpr std::string_view kSnippetNotStored = "保存常用片段失败";
constexpr std::string_view kPinNotStored = "收藏置顶失败";
constexpr std::string_view kQueueEmptyTitle = "粘贴队列已空";
constexpr std::string_view kQueueEmptyText = "开启队列模式或将条目加入队列后按 Ctrl+Alt+V 依次出队";

// The messages of one kind of copy, so that the shared write functions can report in the words of
// their caller. The views point at string literals, which live as long as the program.
struct WriteTexts {
    std::string_view text_failed;   // followed by the platform error
    std::string_view image_gone;    // the whole text
    std::string_view image_failed;  // followed by the platform error
    std::string_view task_failed;   // followed by the cause
};

constexpr WriteTexts kPopTexts{"队列写入文本失败: ", "队列图片文件已不存在", "队列写入图片失败: ", "队列出队线程异常: "};
constexpr WriteTexts kCopyTexts{"复制文本到剪贴板失败: ", "剪贴板图片文件已不存在", "复制图片到剪贴板失败: ",
                                "复制剪贴板条目线程异常: "};
// The image messages are empty here and in kMergeTexts because those two callers pass a text each
// time, which keeps write_with_key off its picture branch.
constexpr WriteTexts kTransformTexts{"写入转换文本失败: ", "", "", "写入转换文本线程异常: "};
constexpr WriteTexts kMergeTexts{"合并复制失败: ", "", "", "合并复制线程异常: "};

// Makes a null application an error, so the window commands can leave through CORVANE_TRY before
// they dereference it.
Result<shell::Application*> current_app() {
    auto* app = shell::Application::current();
    if (!app) return fail("application shell unavailable");
    return app;
}

// What writing an entry to the clipboard came to.
enum class WriteOutcome { Written, Failed, ImageGone };
// A failed write travels as a value, not as a Result error, because callers treat the cases
// differently: the queue takes an entry back after Failed but not after ImageGone. The default
// state means success, so returning {} reports a finished write.
struct Written {
    WriteOutcome outcome = WriteOutcome::Written;
    std::string error;
};

// Keys the content as the watcher will read it back, then writes it; a failed write gives the
// key back, so the next real copy of the old content is still recorded. An image is keyed by the
// pixels of its stored file, which is what the clipboard offers (image/png keeps them as they are).
Written write_with_key(AppState& state, const ClipboardSink& sink, const std::string& entry_id,
                       const std::optional<std::string>& text, const WriteTexts& texts) {
    // The presence of a text picks the branch, not its length: an empty string still goes out as
    // text.
    if (text) {
        // The key has to be set before the write, since the watcher may read the clipboard as soon
        // as the content lands and would then take it for a new copy.
        const ClipboardKeyClaim claim = remember_clipboard_copy_key(state, {}, text);
        if (auto r = sink.text(*text); !r) {
            restore_clipboard_copy_key(state, claim);
            return {WriteOutcome::Failed, std::string(texts.text_failed) + r.error().text()};
        }
        return {};
    }
    // Loaded by id at the time of the write. If that fails, no key has been claimed yet, so there
    // is nothing to give back.
    auto picture = load_clipboard_entry_picture(state, entry_id);
    if (!picture) return {WriteOutcome::ImageGone, std::string(texts.image_gone)};
    // A reference into picture, which must stay alive until the sink returns. Moving whole_png out
    // below leaves the decoded part in place.
    const RgbaFrame& image = picture->decoded;
    // Size and pixels of the decoded picture make the key, also when the stored PNG is what is
    // sent.
    const ClipboardKeyClaim claim =
        remember_clipboard_copy_key(state, rgba_content_hash(image.width, image.height, image.pixels), std::nullopt);
    // A picture longer than its decoding goes out as its stored PNG, whole.
    auto r = picture->whole_png && sink.whole_png ? sink.whole_png(std::move(*picture->whole_png), image) : sink.image(image);
    if (!r) {
        restore_clipboard_copy_key(state, claim);
        return {WriteOutcome::Failed, std::string(texts.image_failed) + r.error().text()};
    }
    return {};
}

// The task owns its copies of the id and the text but borrows state, sink and texts, so these must
// last until the wait ends. A sink passed as a temporary does, because it lives to the end of the
// caller's full expression.
Result<Written> write_on_blocking_pool(AppState& state, const ClipboardSink& sink, const std::string& entry_id,
                                       std::optional<std::string> text, const WriteTexts& texts) {
    return platform::await_blocking(
        [&state, &sink, entry_id, text = std::move(text), &texts]() -> Result<Written> {
            return write_with_key(state, sink, entry_id, text, texts);
        },
        texts.task_failed);
}

// Nothing for an image, which write_with_key reads as the sign to load the picture. Templates are
// expanded at each copy, so the stored entry keeps its template form.
std::optional<std::string> text_to_write(const ClipboardEntry& entry) {
    if (entry.kind == ClipboardEntryKind::Image) return std::nullopt;
    return expand_snippet_template(entry.textContent);
}

// Hands out a copy made under the lock, so that the caller can go on to a slow write without
// holding the list. The text for an unknown id is chosen by the caller.
Result<ClipboardEntry> find_entry_copy(AppState& state, std::string_view id, std::string_view missing) {
    auto list = state.clipboard_entries->lock();
    if (!list) return fail(list.error());
    auto it = std::find_if((*list)->begin(), (*list)->end(), [&](const ClipboardEntry& e) { return e.id == id; });
    if (it == (*list)->end()) return fail(std::string(missing));
    return *it;
}

// Falls back to 300 seconds when the settings lock fails. Callers read a value of 0 as no
// automatic expiry.
std::uint32_t auto_burn_seconds(AppState& state) {
    auto settings = state.settings.lock();
    return settings ? (*settings)->clipboardSensitiveAutoBurnSecs : 300;
}

Json status_result(AppState& state) { return clipboard_status_json(build_clipboard_status(state)); }

// ---- listing ----

std::vector<std::string> query_tokens(std::string_view query) {
    // Splits on Unicode white space and lowers ASCII letters. For "Ab  c" the first space at byte
    // 2 flushes "ab", the second finds no open token, and the final flush at 5 adds "c". start is
    // npos while no token is open.
    std::vector<std::string> tokens;
    std::size_t start = std::string_view::npos;
    auto flush = [&](std::size_t end) {
        if (start == std::string_view::npos) return;
        std::string token = ascii_lower(trim_white_space(query.substr(start, end - start)));
        if (!token.empty()) tokens.push_back(std::move(token));
        start = std::string_view::npos;
    };
    for (std::size_t pos = 0; pos < query.size();) {
        // next_utf8_char moves pos past the character, so its first byte is noted before. A token
        // then ends ahead of a multi-byte space instead of taking in part of it.
        const std::size_t before = pos;
        if (is_unicode_white_space(next_utf8_char(query, pos))) flush(before);
        else if (start == std::string_view::npos) start = before;
    }
    // The last token has no white space behind it to close it.
    flush(query.size());
    return tokens;
}

// Folds only the haystack, so the needle must come in lower case already, as query_tokens delivers
// it. Bytes outside A to Z have to match exactly, which makes Chinese text a plain byte
// comparison.
bool contains_ascii_folded(std::string_view haystack, std::string_view lowered_needle) {
    if (lowered_needle.size() > haystack.size()) return false;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i + lowered_needle.size() <= haystack.size(); ++i) {
        std::size_t j = 0;
        while (j < lowered_needle.size() && fold(haystack[i + j]) == lowered_needle[j]) ++j;
        if (j == lowered_needle.size()) return true;
    }
    return false;
}

// Upper case is not tested because tokens are lowered before. An empty view would pass, but
// query_tokens drops empty tokens.
bool is_ascii_alnum_token(std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Each token must be found, but each may be found in a different field: "foo bar" passes an entry
// with "foo" in its note and "bar" in its source title. Without tokens, just the pinned, kind and
// source tests decide. source must be trimmed and lowered by the caller.
bool entry_passes(const ClipboardEntry& e, const ClipboardFilter& f, const std::vector<std::string>& tokens,
                  const std::string& source) {
    if (f.pinnedOnly && !e.pinned) return false;
    if (f.kind && e.kind != *f.kind) return false;
    if (!source.empty() && ascii_lower(e.sourceApp).find(source) == std::string::npos) return false;
    // Kept in a named string because the array below stores views; a view of the temporary from
    // value_or would dangle.
    const std::string color = e.colorHex.value_or("");
    const std::string_view texts[] = {e.textContent, e.previewText, e.note, e.ocrText, e.sourceApp, e.sourceTitle, color};
    std::optional<std::vector<std::string>> pinyin;  // computed once, when a token needs it
    for (const auto& token : tokens) {
        bool found = std::any_of(std::begin(texts), std::end(texts),
                                 [&](std::string_view t) { return contains_ascii_folded(t, token); });
        if (!found && is_ascii_alnum_token(token)) {
            // The optional records whether the forms were computed, which an empty vector could
            // not tell from an entry that has no text.
            if (!pinyin) {
                pinyin.emplace();
                for (std::string_view t : texts)
                    if (!t.empty()) {
                        pinyin->push_back(to_pinyin_initials(t));
                        pinyin->push_back(to_pinyin_initials_alternate(t));
                    }
            }
            // Either initials form of any field is enough. The search is case-sensitive, with the
            // lowered token against the forms as they were returned.
            found = std::any_of(pinyin->begin(), pinyin->end(),
                                [&](const std::string& p) { return p.find(token) != std::string::npos; });
        }
        // One token without a match rejects the entry, and the remaining tokens are not tried.
        if (!found) return false;
    }
    return true;
}

CommandResult list_clipboard_entries(AppState& state, const CommandArgs& args) {
    ClipboardFilter filter;
    filter.query = CORVANE_TRY(args.optional<std::string>("query"));
    filter.kind = CORVANE_TRY(args.optional<ClipboardEntryKind>("kind"));
    filter.pinnedOnly = CORVANE_TRY(args.optional<bool>("pinnedOnly")).value_or(false);
    filter.sourceApp = CORVANE_TRY(args.optional<std::string>("sourceApp"));
    // The filter is copied into the task while state is borrowed, so state must outlive the wait.
    auto entries = CORVANE_TRY(platform::await_blocking(
        [&state, filter] { return list_clipboard_entries_filtered(state, filter); }, kListTaskFailed));
    // The serializer returns text, which is parsed again so that the reply is a JSON array and not
    // a quoted string.
    return Json::parse(serialize_clipboard_entries(entries));
}

// ---- status and queue ----

CommandResult get_clipboard_status(AppState& state, const CommandArgs&) { return status_result(state); }

CommandResult set_clipboard_paused(AppState& state, const CommandArgs& args) {
    // Stored before the status is built, so that the reply already shows the new value.
    state.clipboard_paused.store(CORVANE_TRY(args.required<bool>("paused")));
    Json status = status_result(state);
    emit_event(kClipboardUpdated, true);
    return status;
}

CommandResult set_clipboard_queue_mode(AppState& state, const CommandArgs& args) {
    const bool on = CORVANE_TRY(args.required<bool>("enabled"));
    // Only the flag changes. Ids already in the queue stay there whichever way the mode is
    // switched.
    state.clipboard_queue_mode.store(on);
    Json status = status_result(state);
    emit_event(kClipboardUpdated, true);
    if (on) notify_corner_toast(state, "队列顺序粘贴已开启", "后续复制内容自动入队，按 Ctrl+Alt+V 依次出队粘贴", "info");
    else notify_corner_toast(state, "已关闭队列录制模式", "已恢复普通剪贴板记录模式", "info");
    return status;
}

CommandResult get_clipboard_queue(AppState& state, const CommandArgs&) {
    // The ids are copied out first, so the two locks are not held together. The result follows the
    // queue's order and leaves out ids without an entry but does not remove them, so it can be
    // shorter than the queueLength of the status.
    std::vector<std::string> ids;
    {
        auto queue = state.clipboard_queue.lock();
        if (!queue) return fail(queue.error());
        ids = **queue;
    }
    std::vector<ClipboardEntry> out;
    {
        auto list = state.clipboard_entries->lock();
        if (!list) return fail(list.error());
        for (const auto& id : ids) {
            auto it = std::find_if((*list)->begin(), (*list)->end(), [&](const ClipboardEntry& e) { return e.id == id; });
            if (it != (*list)->end()) out.push_back(*it);
        }
    }
    return Json::parse(serialize_clipboard_entries(out));
}

CommandResult enqueue_clipboard_entries(AppState& state, const CommandArgs& args) {
    auto ids = CORVANE_TRY(args.required<std::vector<std::string>>("entryIds"));
    {
        auto queue = state.clipboard_queue.lock();
        if (!queue) return fail(queue.error());
        // Empty ids, ids already queued and ids beyond the limit are passed over without an error.
        // The size is tested for each id, so with one place left and three new ids the first goes
        // in and the other two do not. Ids are not checked against the history here;
        // pop_next_queued_entry drops those that have no entry.
        for (const auto& id : ids) {
            if (id.empty() || (*queue)->size() >= kClipboardQueueMax) continue;
            if (std::find((*queue)->begin(), (*queue)->end(), id) == (*queue)->end()) (*queue)->push_back(id);
        }
    }
    Json status = status_result(state);
    emit_event(kClipboardUpdated, true);
    return status;
}

CommandResult remove_clipboard_queue_item(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("entryId"));
    {
        // A poisoned queue fails: reporting success would tell the page an id left that did not.
        auto queue = state.clipboard_queue.lock();
        if (!queue) return fail(queue.error());
        // Erasing an id that is not queued changes nothing and still counts as success.
        std::erase(**queue, id);
    }
    Json status = status_result(state);
    emit_event(kClipboardUpdated, true);
    return status;
}

CommandResult clear_clipboard_queue(AppState& state, const CommandArgs&) {
    {
        // Only the paste order is emptied; the entries stay in the history.
        auto queue = state.clipboard_queue.lock();
        if (!queue) return fail(queue.error());
        (*queue)->clear();
    }
    Json status = status_result(state);
    emit_event(kClipboardUpdated, true);
    return status;
}

// ---- editing ----

void refresh_derived_text_fields(ClipboardEntry& e, std::string text, std::uint32_t burn_seconds) {
    // Brings everything derived from the text in line with a new text. All steps read text, so it
    // is moved into the entry last, and a step added later belongs before that move.
    auto kind = classify_clipboard_text(text);
    switch (kind.kind) {
        case ClipboardTextKind::Link: e.kind = ClipboardEntryKind::Link; break;
        case ClipboardTextKind::Color: e.kind = ClipboardEntryKind::Color; break;
        case ClipboardTextKind::Code: e.kind = ClipboardEntryKind::Code; break;
        case ClipboardTextKind::Text: e.kind = ClipboardEntryKind::Text; break;
    }
    // Assigned for every kind, so the colour of the old text does not stay behind.
    e.colorHex = std::move(kind.colorHex);
    auto label = detect_sensitive_text(text);
    const bool was_sensitive = e.isSensitive;
    e.isSensitive = label.has_value();
    e.sensitiveLabel = label ? std::string(*label) : std::string();
    // The expiry is touched only when the sensitivity flips, so editing an entry that was and
    // remains sensitive keeps its running deadline. An entry that turns sensitive while pinned, or
    // with a burn time of 0, gets no expiry.
    if (e.isSensitive != was_sensitive) {
        if (e.isSensitive && !e.pinned && burn_seconds != 0)
            e.expiresAt = std::uint64_t(platform::now_ms()) + std::uint64_t(burn_seconds) * 1000;
        else e.expiresAt.reset();
    }
    // Hash and counts are taken from the real text; just the preview is masked for a sensitive
    // entry.
    e.contentHash = text_content_hash(text);
    e.previewText = e.isSensitive ? mask_sensitive_preview(text) : truncate_preview(text, kClipboardPreviewChars);
    e.byteSize = text.size();
    e.charCount = utf8_char_count(text);
    e.lineCount = clipboard_line_count(text);
    e.textContent = std::move(text);
}

// Changes one entry under the entries lock and schedules the file; the views are not told yet.
template <class Change>
Result<ClipboardEntry> change_entry(AppState& state, const std::string& id, Change change) {
    // The guard lives until the function returns, so the copy handed back is made under the same
    // lock as the change and no other thread can alter the entry in between.
    auto list = state.clipboard_entries->lock();
    if (!list) return fail(list.error());
    auto it = std::ranges::find(**list, id, &ClipboardEntry::id);
    if (it == (*list)->end()) return fail(std::string(kEntryMissing));
    // The callback runs with the entries lock held, so it should be short and must not ask for
    // that lock itself.
    change(*it);
    schedule_clipboard_store(state);
    return *it;
}

// Changes one entry, schedules the file and tells the views.
template <class Change>
CommandResult edit_entry(AppState& state, const std::string& id, Change change) {
    // change_entry has released the lock by the time the event goes out, so a view that reacts by
    // reading the list does not have to wait for this command.
    const ClipboardEntry changed = CORVANE_TRY(change_entry(state, id, std::move(change)));
    emit_event(kClipboardUpdated, true);
    return json_write(changed);
}

CommandResult toggle_clipboard_entry_pinned(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("entryId"));
    // Read before change_entry, which keeps the settings lock from being taken inside the entries
    // lock.
    const std::uint32_t burn = auto_burn_seconds(state);
    std::optional<std::uint64_t> expiry_before;
    const ClipboardEntry changed = CORVANE_TRY(change_entry(state, id, [&](ClipboardEntry& e) {
        const bool was_pinned = e.pinned;
        // Remembered for the undo below: pinning clears the expiry, and a failed store has to
        // bring the old deadline back, not start a new one.
        expiry_before = e.expiresAt;
        e.pinned = !was_pinned;
        // Pinning ends an expiry; unpinning a sensitive entry starts a whole new one.
        if (was_pinned && e.isSensitive && burn != 0) e.expiresAt = std::uint64_t(platform::now_ms()) + std::uint64_t(burn) * 1000;
        else e.expiresAt.reset();
    }));
    // A pin is the user keeping the entry: it is reported, and shown, once it is on disk. One the
    // store could not take is undone (the writer has told why and keeps trying with the rest).
    if (changed.pinned) {
        // Only pinning waits for the disk. After an unpin the write scheduled by change_entry is
        // enough.
        if (auto written = write_clipboard_store_now(state); !written) {
            {
                auto list = state.clipboard_entries->lock_ignoring_poison();
                // The lock was free during the write, so the entry is looked up again by id. If it
                // has been deleted or unpinned since, there is nothing to undo.
                if (auto it = std::ranges::find(*list, id, &ClipboardEntry::id); it != list->end() && it->pinned) {
                    it->pinned = false;
                    it->expiresAt = expiry_before;
                    schedule_clipboard_store(state);
                }
            }
            // Sent on failure too, because a view may have read the entry as pinned before the
            // undo.
            emit_event(kClipboardUpdated, true);
            return fail(std::string(kPinNotStored) + "：" + store_write_cause(written.error().os_error));
        }
    }
    emit_event(kClipboardUpdated, true);
    return json_write(changed);
}

CommandResult update_clipboard_entry_note(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("entryId"));
    auto note = CORVANE_TRY(args.required<std::string>("note"));
    auto text = CORVANE_TRY(args.optional<std::string>("textContent"));
    const std::uint32_t burn = auto_burn_seconds(state);
    return edit_entry(state, id, [&](ClipboardEntry& e) {
        // The note is replaced in any case, so a blank one clears it. White space is trimmed
        // before the cut, so leading blanks do not use up the allowed characters.
        e.note = std::string(utf8_prefix(trim_white_space(note), kClipboardNoteChars));
        // A text is ignored for an image and when it is blank, which leaves the old content in
        // place. Trimming serves only this test; the text is stored with its outer white space.
        if (e.kind != ClipboardEntryKind::Image && text && !trim_white_space(*text).empty())
            refresh_derived_text_fields(e, std::string(utf8_prefix(*text, kClipboardTextMaxChars)), burn);
        // The listing sorts by this time, so an edited entry moves up within its pinned or
        // unpinned group.
        e.updatedAt = std::uint64_t(platform::now_ms());
    });
}

CommandResult add_manual_clipboard_snippet(AppState& state, const CommandArgs& args) {
    auto text = CORVANE_TRY(args.required<std::string>("text"));
    auto note = CORVANE_TRY(args.optional<std::string>("note")).value_or("");
    // A snippet is pinned unless the caller says otherwise, and being pinned is what makes it wait
    // for the disk below.
    const bool pinned = CORVANE_TRY(args.optional<bool>("pinned")).value_or(true);
    if (trim_white_space(text).empty()) return fail(std::string(kSnippetBlank));
    auto stored = record_clipboard_text(state, text, note, pinned, "", "");
    if (!stored) return fail(std::string(kSnippetNotStored));
    // A pinned snippet is text the user means to keep: it is reported saved once it is on disk.
    // One the store could not take goes from the list again (the user still has the text) unless
    // it merged into an entry stored before.
    if (pinned) {
        if (auto written = write_clipboard_store_now(state); !written) {
            // A count of 1 marks an entry made by this call. A higher one means the text merged
            // into an older entry, which must not be deleted because of this failure.
            if (stored->copyCount == 1) {
                {
                    auto list = state.clipboard_entries->lock_ignoring_poison();
                    std::erase_if(*list, [&](const ClipboardEntry& e) { return e.id == stored->id; });
                    schedule_clipboard_store(state);
                }
                // The id may also have entered the queue. This runs after the entries lock is
                // released, because pop_next_queued_entry takes the queue first and then the
                // entries; nesting them the other way round could deadlock.
                if (auto queue = state.clipboard_queue.lock()) std::erase(**queue, stored->id);
            }
            return fail(std::string(kSnippetNotStored) + "：" + store_write_cause(written.error().os_error));
        }
    }
    emit_event(kClipboardUpdated, true);
    return json_write(*stored);
}

CommandResult delete_clipboard_entry(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("entryId"));
    // Moved out of the list so that its image path can still be used once the lock is released.
    std::optional<ClipboardEntry> removed;
    {
        auto list = state.clipboard_entries->lock();
        if (!list) return fail(list.error());
        auto it = std::find_if((*list)->begin(), (*list)->end(), [&](const ClipboardEntry& e) { return e.id == id; });
        // An unknown id is not an error: the clean-up below still runs and the reply is null.
        if (it != (*list)->end()) {
            removed = std::move(*it);
            (*list)->erase(it);
        }
        schedule_clipboard_store(state);
    }
    // A failing queue lock does not stop the deletion. An id left behind is skipped when its turn
    // comes.
    if (auto queue = state.clipboard_queue.lock()) std::erase(**queue, id);
    if (removed && removed->imagePath && !removed->imagePath->empty())
        delete_clipboard_entry_files(state, {*removed->imagePath});
    remove_id_thumbnail(state, id);
    // Has to follow the removal from the list, since it looks for pins whose entry is gone.
    close_pins_of_gone_clipboard_entries(state);
    emit_event(kClipboardUpdated, true);
    return nullptr;
}

CommandResult clear_clipboard_entries(AppState& state, const CommandArgs& args) {
    const bool keep_pinned = CORVANE_TRY(args.optional<bool>("keepPinned")).value_or(true);
    std::vector<std::string> paths, ids, remaining;
    std::uint32_t removed = 0;
    {
        auto list = state.clipboard_entries->lock();
        if (!list) return fail(list.error());
        std::vector<ClipboardEntry> kept;
        // Kept entries are moved into a new vector in their old order, and the ids and image paths
        // of the others are noted before the list is replaced.
        for (auto& e : **list) {
            if (keep_pinned && e.pinned) {
                kept.push_back(std::move(e));
                continue;
            }
            ids.push_back(e.id);
            if (e.imagePath && !e.imagePath->empty()) paths.push_back(*e.imagePath);
            // Stops at the largest 32-bit value instead of wrapping to 0.
            if (removed != UINT32_MAX) ++removed;
        }
        **list = std::move(kept);
        schedule_clipboard_store(state);
    }
    {
        // Read again from the list and not taken from kept, so an entry recorded since the first
        // lock was released counts as remaining and keeps its place in the queue.
        auto list = state.clipboard_entries->lock_ignoring_poison();
        for (const auto& e : *list) remaining.push_back(e.id);
    }
    if (auto queue = state.clipboard_queue.lock())
        std::erase_if(**queue, [&](const std::string& id) { return std::find(remaining.begin(), remaining.end(), id) == remaining.end(); });
    // Files and thumbnails are removed on a thread of their own, so the reply does not wait for
    // the disk. The thread has its own copies of paths and ids but borrows state, which must
    // outlive it since it is detached.
    auto cleaner = platform::start_named_thread("corvane-clipboard-clear", [&state, paths, ids] {
        delete_clipboard_entry_files(state, paths);
        for (const auto& id : ids) remove_id_thumbnail(state, id);
    });
    if (cleaner) cleaner->detach();
    close_pins_of_gone_clipboard_entries(state);
    emit_event(kClipboardUpdated, true);
    return Json(removed);
}

// ---- copying ----

CommandResult pop_paste_stack_next(AppState& state, const CommandArgs&) {
    // An empty optional means that nothing in the queue could be pasted; that is a normal answer
    // and becomes JSON null.
    auto popped = CORVANE_TRY(pop_next_queued_entry(state, system_clipboard_sink()));
    return popped ? json_write(*popped) : Json(nullptr);
}

CommandResult copy_clipboard_entry(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("entryId"));
    const bool plain = CORVANE_TRY(args.optional<bool>("plainText")).value_or(false);
    return json_write(CORVANE_TRY(copy_clipboard_entry_to(state, system_clipboard_sink(), id, plain)));
}

CommandResult transform_and_copy_clipboard_entry(AppState& state, const CommandArgs& args) {
    auto id = CORVANE_TRY(args.required<std::string>("entryId"));
    auto transform = CORVANE_TRY(args.required<std::string>("transform"));
    // The reply is the converted text, not the entry, which the conversion leaves as it was.
    return Json(CORVANE_TRY(transform_and_copy_entry_to(state, system_clipboard_sink(), id, transform)));
}

CommandResult merge_copy_clipboard_entries(AppState& state, const CommandArgs& args) {
    auto ids = CORVANE_TRY(args.required<std::vector<std::string>>("entryIds"));
    auto separator = CORVANE_TRY(args.optional<std::string>("separator"));
    return Json(CORVANE_TRY(merge_copy_entries_to(state, system_clipboard_sink(), ids, separator)));
}

// ---- windows ----

CommandResult open_clipboard_popup(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    CORVANE_TRY(show_clipboard_popup_window(*app, &state));
    return nullptr;
}

CommandResult close_clipboard_popup(AppState&, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    close_clipboard_popup_window(*app);
    return nullptr;
}

CommandResult open_teleprompter_with_text(AppState& state, const CommandArgs& args) {
    auto text = CORVANE_TRY(args.optional<std::string>("text"));
    auto* app = CORVANE_TRY(current_app());
    // A missing or blank text leaves the stored one alone, so the window can be opened again with
    // what it had before. If the slot's lock fails, the window is still shown.
    if (text && !trim_white_space(*text).empty())
        if (auto slot = state.teleprompter_text.lock()) **slot = *text;
    close_clipboard_popup_window(*app);
    CORVANE_TRY(show_teleprompter_window(*app));
    return nullptr;
}

CommandResult get_teleprompter_text(AppState& state, const CommandArgs&) {
    auto slot = state.teleprompter_text.lock();
    if (!slot) return fail(slot.error());
    return Json(**slot);
}

CommandResult set_teleprompter_text(AppState& state, const CommandArgs& args) {
    // Read before the lock is taken, so a missing argument leaves the stored text untouched. The
    // event follows the end of the block, when the lock is free for readers of the new text.
    auto text = CORVANE_TRY(args.required<std::string>("text"));
    {
        auto slot = state.teleprompter_text.lock();
        if (!slot) return fail(slot.error());
        **slot = std::move(text);
    }
    emit_event(kTeleprompterUpdated, true);
    return nullptr;
}

CommandResult close_teleprompter(AppState& state, const CommandArgs&) {
    auto* app = CORVANE_TRY(current_app());
    close_teleprompter_window(*app);
    // The recording border's menu knows which companion windows are up, as after the hotkey.
    sync_recording_border(state, std::nullopt);
    return nullptr;
}

}  // namespace

// The quoted names are what the page reads, so renaming a field of the struct must not change
// them.
Json clipboard_status_json(const ClipboardQueueStatus& s) {
    return Json{{"enabled", s.enabled},         {"paused", s.paused},         {"totalItems", s.totalItems},
                {"pinnedItems", s.pinnedItems}, {"maxItems", s.maxItems},     {"queueMode", s.queueMode},
                {"queueLength", s.queueLength}, {"autoBurnSeconds", s.autoBurnSeconds}};
}

// Takes the three locks one after another and never two together, so the numbers may stem from
// slightly different moments. A lock that fails leaves its fields at their defaults instead of
// failing the status. Callers release their own guard before coming here, since this function
// locks the entries and the queue itself.
ClipboardQueueStatus build_clipboard_status(AppState& state) {
    ClipboardQueueStatus status;
    if (auto settings = state.settings.lock()) {
        status.enabled = (*settings)->clipboardHistoryEnabled;
        status.maxItems = (*settings)->clipboardMaxItems;
        status.autoBurnSeconds = (*settings)->clipboardSensitiveAutoBurnSecs;
    }
    if (auto list = state.clipboard_entries->lock()) {
        status.totalItems = (*list)->size();
        status.pinnedItems = std::uint64_t(std::count_if((*list)->begin(), (*list)->end(), [](const auto& e) { return e.pinned; }));
    }
    if (auto queue = state.clipboard_queue.lock()) status.queueLength = (*queue)->size();
    status.paused = state.clipboard_paused.load();
    status.queueMode = state.clipboard_queue_mode.load();
    return status;
}

// Expired entries are purged first so that they do not appear in the result. The purge's own
// result is dropped, and the listing goes on regardless.
Result<std::vector<ClipboardEntry>> list_clipboard_entries_filtered(AppState& state, const ClipboardFilter& filter) {
    (void)purge_expired_clipboard_entries(state);
    const auto tokens = query_tokens(filter.query.value_or(""));
    const std::string source = ascii_lower(trim_white_space(filter.sourceApp.value_or("")));
    // Filtered on a copy: the pinyin forms of long texts take longer than the watcher and the
    // editing commands should wait for the lock.
    std::vector<ClipboardEntry> stored;
    {
        auto list = state.clipboard_entries->lock();
        if (!list) return fail(list.error());
        stored = **list;
    }
    std::vector<ClipboardEntry> out;
    // Moving out of stored is allowed because it is this call's private copy.
    for (auto& e : stored)
        if (entry_passes(e, filter, tokens, source)) out.push_back(std::move(e));
    // Pinned entries come first, then the latest update, then the latest creation. A pinned entry
    // updated at 10 stands before an unpinned one updated at 90, which stands before an unpinned
    // one at 50. Full ties keep their stored order because the sort is stable.
    std::stable_sort(out.begin(), out.end(), [](const ClipboardEntry& a, const ClipboardEntry& b) {
        if (a.pinned != b.pinned) return a.pinned;
        if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
        return a.createdAt > b.createdAt;
    });
    return out;
}

// Takes the next entry that still exists, writes it to the clipboard and returns it. An exhausted
// queue gives an empty optional and a hint toast, while a failed write gives an error.
Result<std::optional<ClipboardEntry>> pop_next_queued_entry(AppState& state, const ClipboardSink& sink) {
    std::optional<ClipboardEntry> entry;
    std::size_t remaining = 0;
    {
        // Both locks are held while an id is matched to its entry, the queue's first. Other code
        // that needs both should keep this order.
        auto queue = state.clipboard_queue.lock();
        if (!queue) return fail(queue.error());
        auto list = state.clipboard_entries->lock();
        if (!list) return fail(list.error());
        // Ids without an entry are dropped on the way. With a, b, c queued and a deleted from the
        // history, a is discarded, b is taken and remaining becomes 1.
        while (!(*queue)->empty() && !entry) {
            // Copied, because erasing the front would invalidate a reference to it.
            const std::string id = (*queue)->front();
            (*queue)->erase((*queue)->begin());
            auto it = std::find_if((*list)->begin(), (*list)->end(), [&](const ClipboardEntry& e) { return e.id == id; });
            if (it != (*list)->end()) entry = *it;
        }
        remaining = (*queue)->size();
    }
    if (!entry) {
        notify_corner_toast(state, kQueueEmptyTitle, kQueueEmptyText, "info");
        emit_event(kClipboardUpdated, true);
        return std::optional<ClipboardEntry>{};
    }
    // Both guards are gone by now, so the watcher and other commands can work during the write.
    auto written = CORVANE_TRY(write_on_blocking_pool(state, sink, entry->id, text_to_write(*entry), kPopTexts));
    if (written.outcome != WriteOutcome::Written) {
        // The entry is still there to paste: it goes back to the front, unless its image is gone.
        if (written.outcome == WriteOutcome::Failed)
            if (auto queue = state.clipboard_queue.lock())
                if (std::find((*queue)->begin(), (*queue)->end(), entry->id) == (*queue)->end())
                    (*queue)->insert((*queue)->begin(), entry->id);
        return fail(written.error);
    }
    emit_event(kClipboardUpdated, true);
    // remaining is the count from the moment of the pop; the queue may have changed while the
    // write ran.
    notify_corner_toast(state, "队列已出队（剩余 " + std::to_string(remaining) + " 条）· 请按 Ctrl+V 粘贴", entry->previewText,
                        "success");
    return entry;
}

Result<ClipboardEntry> copy_clipboard_entry_to(AppState& state, const ClipboardSink& sink, const std::string& entry_id,
                                               bool plain_text) {
    const ClipboardEntry snapshot = CORVANE_TRY(find_entry_copy(state, entry_id, kCopyEntryMissing));
    std::optional<std::string> text = text_to_write(snapshot);
    // Applied after the template has been expanded, so the inserted values are made plain as well.
    if (text && plain_text) text = plain_clipboard_text(*text);
    auto written = CORVANE_TRY(write_on_blocking_pool(state, sink, snapshot.id, std::move(text), kCopyTexts));
    if (written.outcome != WriteOutcome::Written) return fail(written.error);
    // If the entry is deleted during the write, the copy has still succeeded, and the snapshot is
    // what gets returned.
    ClipboardEntry result = snapshot;
    {
        auto list = state.clipboard_entries->lock();
        if (!list) return fail(list.error());
        // The list was unlocked during the write, so the entry is searched again; an earlier
        // iterator could be invalid.
        auto it = std::find_if((*list)->begin(), (*list)->end(), [&](const ClipboardEntry& e) { return e.id == entry_id; });
        if (it != (*list)->end()) {
            // Taken out before the erase, which would destroy it, and then put at the front.
            // result is copied from it before the final move empties it.
            ClipboardEntry moved = std::move(*it);
            (*list)->erase(it);
            moved.updatedAt = std::uint64_t(platform::now_ms());
            // The count stays at its maximum instead of wrapping.
            if (moved.copyCount != UINT32_MAX) ++moved.copyCount;
            result = moved;
            (*list)->insert((*list)->begin(), std::move(moved));
            schedule_clipboard_store(state);
        }
    }
    emit_event(kClipboardUpdated, true);
    notify_corner_toast(state, "已写入系统剪贴板", result.previewText, "success");
    return result;
}

Result<std::string> transform_and_copy_entry_to(AppState& state, const ClipboardSink& sink, const std::string& entry_id,
                                                const std::string& transform_name) {
    // The name is checked before the history is touched, so an unknown one fails without taking
    // the lock.
    auto transform = clipboard_transform_from_name(transform_name);
    if (!transform) return fail("unknown variant `" + transform_name + "` for argument transform of command transform_and_copy_clipboard_entry");
    const ClipboardEntry entry = CORVANE_TRY(find_entry_copy(state, entry_id, kEntryMissing));
    if (entry.kind == ClipboardEntryKind::Image) return fail(std::string("图片记录不支持文本转换"));
    // Works on the stored text as it is; a snippet's template is not expanded here, unlike in a
    // copy or a merge.
    std::string result = CORVANE_TRY(apply_text_transform(entry.textContent, *transform));
    auto written = CORVANE_TRY(write_on_blocking_pool(state, sink, entry.id, result, kTransformTexts));
    if (written.outcome != WriteOutcome::Written) return fail(written.error);
    // The history is left alone: no new copy count, no move to the front and no update event.
    notify_corner_toast(state, "已清洗转换并复制", truncate_preview(result, kClipboardToastPreviewChars), "success");
    return result;
}

Result<std::string> merge_copy_entries_to(AppState& state, const ClipboardSink& sink, const std::vector<std::string>& ids,
                                          const std::optional<std::string>& separator) {
    if (ids.empty()) return fail(std::string("请至少选择一条文本记录"));
    std::vector<std::string> texts;
    {
        auto list = state.clipboard_entries->lock();
        if (!list) return fail(list.error());
        // The texts follow the order of ids, not that of the history, and an id given twice is
        // merged twice. Unknown ids, images and blank texts are skipped; only when nothing remains
        // does the command fail.
        for (const auto& id : ids) {
            auto it = std::find_if((*list)->begin(), (*list)->end(), [&](const ClipboardEntry& e) { return e.id == id; });
            if (it == (*list)->end() || it->kind == ClipboardEntryKind::Image || trim_white_space(it->textContent).empty())
                continue;
            texts.push_back(expand_snippet_template(it->textContent));
        }
    }
    if (texts.empty()) return fail(std::string("所选条目中没有可合并的文本内容"));
    const std::string sep = separator.value_or("\n");
    std::string merged;
    // The separator goes between texts and not at the ends: "a", "b" and "c" with the default give
    // "a\nb\nc".
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) merged += sep;
        merged += texts[i];
    }
    // The id can be empty because a text is given, and write_with_key uses the id only to load a
    // picture.
    auto written = CORVANE_TRY(write_on_blocking_pool(state, sink, {}, merged, kMergeTexts));
    if (written.outcome != WriteOutcome::Written) return fail(written.error);
    // Counts the texts that were merged, which can be fewer than the ids that were asked for.
    notify_corner_toast(state, "已合并复制 " + std::to_string(texts.size()) + " 条记录",
                        truncate_preview(merged, kClipboardToastPreviewChars), "success");
    return merged;
}

// The strings are the names callers use, and one may differ from its function, as
// close_teleprompter_window does. Handlers that wait for the blocking pool or for
// write_clipboard_store_now are registered as Async or through decoding_command; a new handler
// that waits should follow them. Those that only schedule the store file can be Sync.
std::vector<CommandSpec> clipboard_commands() {
    return {
        {"list_clipboard_entries", CommandKind::Async, list_clipboard_entries},
        {"get_clipboard_status", CommandKind::Sync, get_clipboard_status},
        {"set_clipboard_paused", CommandKind::Sync, set_clipboard_paused},
        {"set_clipboard_queue_mode", CommandKind::Sync, set_clipboard_queue_mode},
        {"get_clipboard_queue", CommandKind::Sync, get_clipboard_queue},
        {"enqueue_clipboard_entries", CommandKind::Sync, enqueue_clipboard_entries},
        {"remove_clipboard_queue_item", CommandKind::Sync, remove_clipboard_queue_item},
        {"clear_clipboard_queue", CommandKind::Sync, clear_clipboard_queue},
        {"toggle_clipboard_entry_pinned", CommandKind::Async, toggle_clipboard_entry_pinned},
        {"update_clipboard_entry_note", CommandKind::Sync, update_clipboard_entry_note},
        {"add_manual_clipboard_snippet", CommandKind::Async, add_manual_clipboard_snippet},
        {"delete_clipboard_entry", CommandKind::Sync, delete_clipboard_entry},
        {"clear_clipboard_entries", CommandKind::Sync, clear_clipboard_entries},
        {"pop_paste_stack_next", CommandKind::Async, pop_paste_stack_next},
        {"open_clipboard_popup", CommandKind::Async, open_clipboard_popup},
        {"close_clipboard_popup", CommandKind::Sync, close_clipboard_popup},
        {"open_teleprompter_with_text", CommandKind::Async, open_teleprompter_with_text},
        {"get_teleprompter_text", CommandKind::Sync, get_teleprompter_text},
        {"set_teleprompter_text", CommandKind::Sync, set_teleprompter_text},
        {"close_teleprompter_window", CommandKind::Sync, close_teleprompter},
        decoding_command("copy_clipboard_entry", copy_clipboard_entry),
        decoding_command("transform_and_copy_clipboard_entry", transform_and_copy_clipboard_entry),
        {"merge_copy_clipboard_entries", CommandKind::Async, merge_copy_clipboard_entries},
    };
}

}  // namespace corvane::app
