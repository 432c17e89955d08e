// The command table against the full list of command names the page may call, each with its kind.
// Names whose handlers are not built yet are simply absent from the table; a built one must be
// spelled and kinded as listed.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "commands/registry.h"
#include "lib/dispatcher.h"

namespace corvane::app {
namespace {

// Holds the table of built commands to a list of names and kinds written out by hand. known()
// turns that list into a map, which the first test checks for its size and its share of Sync
// commands, and the second uses to look up every row of all_commands(). The last test leaves the
// list aside and checks that command_table() finds a row by its exact name and by nothing close to
// it. The tests share only constant data, so they can run in any order, and no handler is ever
// called.
struct KnownCommand {
    const char* name;
    CommandKind kind;
};

// Written out by hand and not taken from the table, since a list derived from the table would
// agree with any mistake in it. A new command needs its row here and the totals in
// KnownListIsComplete raised to match; a changed kind needs the Sync total looked at as well. The
// rows are in alphabetical order, with the underscore before the letters (re_edit_history_item
// comes before rebind_hotkeys). No test checks that order, but it makes a name easy to find and a
// double easy to see.
const KnownCommand kKnownCommands[] = {
    {"accept_privacy_consent", CommandKind::Async},
    {"add_item_to_split_dock", CommandKind::Async},
    {"add_manual_clipboard_snippet", CommandKind::Async},
    {"add_recording_marker", CommandKind::Sync},
    {"add_to_staging_shelf", CommandKind::Sync},
    {"anonymize_text_with_vault", CommandKind::Async},
    {"assign_pin_to_group", CommandKind::Async},
    {"beautify_binary_preview", CommandKind::Async},
    {"beautify_png_preview", CommandKind::Async},
    {"build_support_diagnostics", CommandKind::Async},
    {"cancel_capture", CommandKind::Sync},
    {"cancel_gif_recording", CommandKind::Async},
    {"cancel_qerb_account_login", CommandKind::Sync},
    {"cancel_screen_recording", CommandKind::Async},
    {"cancel_scroll_capture", CommandKind::Async},
    {"cancel_sop_recording", CommandKind::Async},
    {"capture_sop_manual_step", CommandKind::Async},
    {"check_for_updates", CommandKind::Async},
    {"clear_all_history", CommandKind::Async},
    {"clear_all_pin_click_through", CommandKind::Async},
    {"clear_clipboard_entries", CommandKind::Sync},
    {"clear_clipboard_queue", CommandKind::Sync},
    {"clear_color_swatches", CommandKind::Async},
    {"clear_privacy_vault", CommandKind::Sync},
    {"clear_split_dock_items", CommandKind::Sync},
    {"clear_staging_shelf", CommandKind::Sync},
    {"close_all_pins", CommandKind::Async},
    {"close_camera_bubble", CommandKind::Sync},
    {"close_clipboard_popup", CommandKind::Sync},
    {"close_ocr_result_window", CommandKind::Async},
    {"close_photo_editor", CommandKind::Sync},
    {"close_pin_window", CommandKind::Async},
    {"close_split_dock", CommandKind::Async},
    {"close_teleprompter_window", CommandKind::Sync},
    {"close_video_export_studio", CommandKind::Async},
    {"complete_capture_action", CommandKind::Async},
    {"complete_capture_action_binary", CommandKind::Async},
    {"complete_capture_region_action", CommandKind::Async},
    {"complete_color_pick", CommandKind::Async},
    {"complete_onboarding", CommandKind::Async},
    {"convert_active_video_to_gif", CommandKind::Async},
    {"convert_video_segment_to_gif", CommandKind::Async},
    {"copy_clipboard_entry", CommandKind::Async},
    {"copy_edited_photo_binary", CommandKind::Async},
    {"copy_history_item", CommandKind::Async},
    {"copy_pin_image", CommandKind::Async},
    {"copy_rendered_png", CommandKind::Async},
    {"copy_split_dock_item", CommandKind::Async},
    {"copy_support_diagnostics", CommandKind::Async},
    {"copy_text_to_clipboard", CommandKind::Async},
    {"create_pin_group", CommandKind::Async},
    {"delete_clipboard_entry", CommandKind::Sync},
    {"delete_color_swatch", CommandKind::Async},
    {"delete_history_item", CommandKind::Async},
    {"delete_history_items_batch", CommandKind::Async},
    {"delete_qerb_account_direct", CommandKind::Async},
    {"detect_system_ffmpeg", CommandKind::Async},
    {"dismiss_rating_prompt", CommandKind::Async},
    {"download_ppocr_engine", CommandKind::Async},
    {"enable_system_ffmpeg", CommandKind::Async},
    {"enqueue_clipboard_entries", CommandKind::Sync},
    {"exit_application", CommandKind::Sync},
    {"export_active_video_raw", CommandKind::Async},
    {"export_history_items_to_folder", CommandKind::Async},
    {"export_history_to_pdf", CommandKind::Async},
    {"export_operation_guide", CommandKind::Async},
    {"export_srt_captions", CommandKind::Sync},
    {"export_studio_video", CommandKind::Async},
    {"extract_active_video_cover", CommandKind::Async},
    {"extract_video_cover_at", CommandKind::Async},
    {"extract_video_sop_frames", CommandKind::Async},
    {"finish_scroll_capture", CommandKind::Async},
    {"finish_sop_recording", CommandKind::Async},
    {"fit_active_window_beside_dock", CommandKind::Async},
    {"focus_overlay_window", CommandKind::Async},
    {"generate_studio_auto_zooms", CommandKind::Sync},
    {"get_active_capture_session", CommandKind::Sync},
    {"get_active_ocr_result", CommandKind::Sync},
    {"get_active_photo_editor_session", CommandKind::Sync},
    {"get_active_qr_result", CommandKind::Sync},
    {"get_active_video_export", CommandKind::Sync},
    {"get_app_settings", CommandKind::Sync},
    {"get_camera_bubble_config", CommandKind::Sync},
    {"get_clipboard_queue", CommandKind::Sync},
    {"get_clipboard_status", CommandKind::Sync},
    {"get_color_swatches", CommandKind::Sync},
    {"get_ffmpeg_plugin_status", CommandKind::Async},
    {"get_gif_recording_state", CommandKind::Sync},
    {"get_hotkey_statuses", CommandKind::Sync},
    {"get_ocr_engine_status", CommandKind::Async},
    {"get_pin_meta", CommandKind::Sync},
    {"get_platform_permissions", CommandKind::Async},
    {"get_privacy_consent", CommandKind::Sync},
    {"get_privacy_vault_status", CommandKind::Sync},
    {"get_qerb_account_profile", CommandKind::Async},
    {"get_recording_state", CommandKind::Async},
    {"get_scroll_progress", CommandKind::Async},
    {"get_sop_recording_state", CommandKind::Async},
    {"get_split_compare_session", CommandKind::Sync},
    {"get_split_dock_state", CommandKind::Sync},
    {"get_storage_overview", CommandKind::Async},
    {"get_teleprompter_text", CommandKind::Sync},
    {"hide_recorder_bar", CommandKind::Sync},
    {"import_srt_captions", CommandKind::Sync},
    {"index_history_ocr_batch", CommandKind::Async},
    {"install_app_update", CommandKind::Async},
    {"install_ffmpeg_plugin", CommandKind::Async},
    {"install_ppocr_engine_from_zip", CommandKind::Async},
    {"list_audio_input_devices", CommandKind::Async},
    {"list_clipboard_entries", CommandKind::Async},
    {"list_displays", CommandKind::Async},
    {"list_history", CommandKind::Async},
    {"list_pin_groups", CommandKind::Sync},
    {"list_pins", CommandKind::Sync},
    {"list_qerb_feedbacks", CommandKind::Async},
    {"list_recordable_windows", CommandKind::Async},
    {"list_staging_shelf", CommandKind::Sync},
    {"load_history_frame_into_overlay", CommandKind::Async},
    {"load_video_studio_project", CommandKind::Async},
    {"login_qerb_account", CommandKind::Async},
    {"login_qerb_account_direct", CommandKind::Async},
    {"logout_qerb_account", CommandKind::Async},
    {"mark_qerb_feedback_read", CommandKind::Async},
    {"merge_copy_clipboard_entries", CommandKind::Async},
    {"nudge_pin_position", CommandKind::Async},
    {"ocr_pin_image", CommandKind::Async},
    {"open_camera_bubble", CommandKind::Async},
    {"open_clipboard_popup", CommandKind::Async},
    {"open_frame_in_photo_editor", CommandKind::Async},
    {"open_history_item_in_photo_editor", CommandKind::Async},
    {"open_local_image_for_annotation", CommandKind::Async},
    {"open_or_toggle_split_dock", CommandKind::Async},
    {"open_photo_in_editor", CommandKind::Async},
    {"open_split_compare", CommandKind::Async},
    {"open_storage_directory", CommandKind::Async},
    {"open_teleprompter_with_text", CommandKind::Async},
    {"open_video_export_studio", CommandKind::Async},
    {"pause_or_resume_recording", CommandKind::Sync},
    {"pause_or_resume_sop_recording", CommandKind::Sync},
    {"pin_clipboard_entry", CommandKind::Async},
    {"pin_edited_photo_binary", CommandKind::Async},
    {"pin_frame", CommandKind::Async},
    {"pin_from_clipboard", CommandKind::Async},
    {"pin_history_item", CommandKind::Async},
    {"pop_dock_item_to_pin", CommandKind::Async},
    {"pop_paste_stack_next", CommandKind::Async},
    {"pull_clipboard_from_cloud_nas", CommandKind::Async},
    {"re_annotate_clipboard_entry", CommandKind::Async},
    {"re_annotate_pin", CommandKind::Async},
    {"re_edit_history_item", CommandKind::Async},
    {"rebind_hotkeys", CommandKind::Async},
    {"register_qerb_account_direct", CommandKind::Async},
    {"remove_clipboard_queue_item", CommandKind::Sync},
    {"remove_from_staging_shelf", CommandKind::Sync},
    {"remove_split_dock_item", CommandKind::Sync},
    {"rename_history_item", CommandKind::Async},
    {"reorder_split_dock_item", CommandKind::Sync},
    {"repeat_last_capture", CommandKind::Async},
    {"request_screen_capture_permission", CommandKind::Async},
    {"rerun_ocr_on_active_frame", CommandKind::Async},
    {"reset_default_hotkeys", CommandKind::Async},
    {"restart_screen_recording", CommandKind::Async},
    {"restore_text_with_vault", CommandKind::Async},
    {"reveal_history_item_in_folder", CommandKind::Async},
    {"run_ocr_on_binary", CommandKind::Async},
    {"run_ocr_on_frame", CommandKind::Async},
    {"run_ocr_on_png", CommandKind::Async},
    {"run_smart_auto_redact", CommandKind::Async},
    {"run_smart_auto_redact_binary", CommandKind::Async},
    {"run_smart_auto_redact_region", CommandKind::Async},
    {"sample_frame_color", CommandKind::Sync},
    {"save_app_settings", CommandKind::Async},
    {"save_edited_photo_binary", CommandKind::Async},
    {"save_image_upload_config", CommandKind::Async},
    {"save_pin_image", CommandKind::Async},
    {"save_rendered_png", CommandKind::Async},
    {"save_split_dock_item", CommandKind::Async},
    {"save_text_file", CommandKind::Async},
    {"save_translation_config", CommandKind::Async},
    {"save_video_studio_project", CommandKind::Async},
    {"scan_qr_on_binary", CommandKind::Async},
    {"scan_qr_on_frame", CommandKind::Async},
    {"scan_qr_on_pin", CommandKind::Async},
    {"scan_qr_on_png", CommandKind::Async},
    {"scan_qr_on_region", CommandKind::Async},
    {"search_history", CommandKind::Async},
    {"set_autostart_enabled", CommandKind::Async},
    {"set_clipboard_paused", CommandKind::Sync},
    {"set_clipboard_queue_mode", CommandKind::Sync},
    {"set_gif_recording_paused", CommandKind::Sync},
    {"set_pin_click_through", CommandKind::Async},
    {"set_privacy_vault_custom_terms", CommandKind::Sync},
    {"set_recording_mic_muted", CommandKind::Sync},
    {"set_sop_capture_active_window", CommandKind::Sync},
    {"set_split_compare_slot", CommandKind::Async},
    {"set_split_dock_collapsed", CommandKind::Async},
    {"set_teleprompter_text", CommandKind::Sync},
    {"show_corner_toast", CommandKind::Async},
    {"show_main_window", CommandKind::Async},
    {"show_pin_context_menu", CommandKind::Sync},
    {"show_recorder_bar", CommandKind::Sync},
    {"start_capture", CommandKind::Async},
    {"start_delayed_capture", CommandKind::Async},
    {"start_gif_recording", CommandKind::Async},
    {"start_screen_recording", CommandKind::Async},
    {"start_scroll_capture", CommandKind::Async},
    {"start_sop_recording", CommandKind::Async},
    {"start_window_pick_capture", CommandKind::Async},
    {"stitch_history_items", CommandKind::Async},
    {"stop_gif_recording", CommandKind::Async},
    {"stop_screen_recording", CommandKind::Async},
    {"store_rendered_png_frame", CommandKind::Async},
    {"submit_qerb_feedback", CommandKind::Async},
    {"suspend_global_hotkeys", CommandKind::Async},
    {"swap_split_compare_slots", CommandKind::Sync},
    {"switch_capture_display", CommandKind::Async},
    {"sync_storage_to_cloud_nas", CommandKind::Async},
    {"take_tray_start_checks", CommandKind::Async},
    {"test_image_upload_config", CommandKind::Async},
    {"test_translation_config", CommandKind::Async},
    {"toggle_all_pins_visibility", CommandKind::Async},
    {"toggle_clipboard_entry_pinned", CommandKind::Async},
    {"toggle_history_item_starred", CommandKind::Async},
    {"toggle_pin_group_visibility", CommandKind::Async},
    {"toggle_scroll_auto", CommandKind::Sync},
    {"transcode_active_video", CommandKind::Async},
    {"transform_and_copy_clipboard_entry", CommandKind::Async},
    {"translate_ocr_blocks", CommandKind::Async},
    {"trim_speed_video_with_ffmpeg", CommandKind::Async},
    {"undo_last_sop_step", CommandKind::Async},
    {"uninstall_ffmpeg_plugin", CommandKind::Async},
    {"uninstall_ppocr_engine", CommandKind::Async},
    {"update_camera_bubble", CommandKind::Async},
    {"update_clipboard_entry_note", CommandKind::Sync},
    {"update_hotkey_binding", CommandKind::Async},
    {"update_pin_transform", CommandKind::Async},
    {"update_split_dock_layout", CommandKind::Async},
    {"update_storage_locations", CommandKind::Async},
    {"upload_capture_binary", CommandKind::Async},
    {"upload_capture_region", CommandKind::Async},
    {"upload_edited_photo_binary", CommandKind::Async},
    {"upload_history_item", CommandKind::Async},
    {"withdraw_privacy_consent", CommandKind::Sync},
};

// These names must be in the list above as Async. The name alone does not tell which commands
// belong here: copy_rendered_png, save_rendered_png and store_rendered_png_frame do without
// "binary" in theirs, while run_ocr_on_png and scan_qr_on_png are not in the set. A new command of
// this sort has to be added by hand, as nothing fails when it is left out.
const std::set<std::string> kPixelCarrying = {
    "beautify_binary_preview", "complete_capture_action_binary", "copy_edited_photo_binary", "copy_rendered_png",
    "pin_edited_photo_binary", "run_ocr_on_binary", "run_smart_auto_redact_binary", "save_edited_photo_binary",
    "save_rendered_png", "scan_qr_on_binary", "store_rendered_png_frame", "upload_capture_binary",
    "upload_edited_photo_binary"};

// Builds a new map on each call, so a test can keep its own copy and search it by name.
std::map<std::string, CommandKind> known() {
    std::map<std::string, CommandKind> out;
    // emplace keeps the first row of a name and drops later ones without a word. A name listed
    // twice, even with two different kinds, therefore shows only as a map smaller than the list,
    // which the size check in KnownListIsComplete catches.
    for (const auto& c : kKnownCommands) out.emplace(c.name, c.kind);
    return out;
}

// Guards the list itself, which the next test takes as its measure: a row lost or doubled in an
// edit would otherwise weaken that test or confuse it unnoticed.
TEST(CommandTable, KnownListIsComplete) {
    const auto list = known();
    // Counts distinct names, not rows: with one name listed twice, 243 rows would give 242 here.
    // It is an ASSERT because the checks after it mean little on a list of the wrong length.
    ASSERT_EQ(list.size(), 243u);
    std::size_t sync = 0;
    // The comparison adds 1 for a Sync command and 0 for an Async one.
    for (const auto& [name, kind] : list) sync += kind == CommandKind::Sync;
    // Together with the size this fixes the Async share too, 243 − 61 = 182. One kind flipped by
    // accident moves the sum to 60 or 62; two flips in opposite directions cancel out and are not
    // seen here.
    EXPECT_EQ(sync, 61u);
    for (const auto& name : kPixelCarrying) {
        // Must stop the test when the name is missing, because at() on the next line would throw
        // and the message would no longer say which name it was.
        ASSERT_TRUE(list.contains(name)) << name;
        EXPECT_EQ(list.at(name), CommandKind::Async) << name;
    }
}

// Checks one direction only, from the built rows to the list. A listed name without a row passes,
// so a command can be listed before its handler exists, but a row cannot be added before its name
// is listed.
TEST(CommandTable, EveryBuiltRowIsAKnownNameWithItsKind) {
    const auto list = known();
    std::set<std::string> seen;
    for (const auto& row : all_commands()) {
        const std::string name(row.name);
        // insert() reports false when the name is already in the set, so the second row of a
        // doubled command fails with its name. The map lookup below could not tell, since both
        // rows would find the same entry.
        EXPECT_TRUE(seen.insert(name).second) << "built twice: " << name;
        auto it = list.find(name);
        // Ends the test at the first unknown name, because the next line reads through the
        // iterator, which must not be done at the end of the map. The other checks only record a
        // failure and let the loop go on to the remaining rows.
        ASSERT_NE(it, list.end()) << "not a command the page knows: " << name;
        EXPECT_EQ(row.kind, it->second) << "wrong kind: " << name;
        // A row can have the right name and kind and still hold an empty handler, which would only
        // show when the command is called. The conversion to bool tests for that without running
        // it.
        EXPECT_TRUE(static_cast<bool>(row.handler)) << "no handler: " << name;
    }
}

// Goes through the rows that are built, not the list of known names, so it covers each new command
// without an edit here.
TEST(CommandTable, LookupIsExactOnTheBuiltTable) {
    const auto& table = command_table();
    for (const auto& row : table.rows()) {
        const std::string name(row.name);
        // Compares addresses, not contents: find() has to return the very row that rows() walks
        // over, not a copy or another row that happens to look the same.
        EXPECT_EQ(table.find(name), &row);
        std::string upper = name;
        // The cast matters because toupper() is undefined for negative values, which a plain char
        // can hold. Underscores stay as they are, so "list_pins" becomes "LIST_PINS" and differs
        // only in the case of its letters.
        for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(table.find(upper), nullptr) << upper;
        // A trailing space must not be trimmed away before the lookup.
        EXPECT_EQ(table.find(name + " "), nullptr);
        // A prefix must not match: "list_pins" without its last letter is "list_pin", which is no
        // command. This works as long as no built name equals another one less its last character.
        // If "list_pin" were added beside "list_pins", the check would fail although the lookup
        // was right.
        EXPECT_EQ(table.find(name.substr(0, name.size() - 1)), nullptr);
    }
}

}  // namespace
}  // namespace corvane::app
