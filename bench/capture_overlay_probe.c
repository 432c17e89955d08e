/* Times a capture tool from its trigger to its overlay on screen with the frozen frame painted.
 *
 * Each run paints a fresh pattern over the whole screen, then either presses a key through XTEST
 * (--key F1) or starts a command (--exec "flameshot gui"), and watches the root window: "mapped"
 * is the MapNotify of a window covering the screen, "painted" the first moment its pixels show the
 * run's pattern over most of the screen, dimmed by one factor as the overlay paints it, or plain
 * together with the tool's own marks (its hint bar / help box drawn over the frame), and "ui" the
 * first moment the frame shows with those marks. A window that still shows the desktop it was
 * mapped over, or an earlier run's frame, is not painted. The
 * pattern window lies at the bottom of the stack, as a desktop does. Escape closes the overlay
 * between runs.
 *
 * With --drag, the overlay's map (the frozen frame coming on screen) is followed at once by a drag
 * of the left button from 3/8 to 5/8 of the screen's width and from 2/5 to 1/2 of its height, and
 * "ready" is the first moment the screen shows that selection's marks: its blue outline along the
 * top edge and the toolbar below it. That is the time from the key to the marks of a drag given
 * as soon as the frame shows.
 *
 * With --switch FROM_X:TO_X:W:H (two monitors of W x H at those x), the key is pressed with the
 * pointer on the first monitor, and once its frame is painted there, Tab: "switch" is the time from
 * Tab to the overlay painted with the other monitor's frame.
 *
 * Usage: capture_overlay_probe (--key NAME | --exec COMMAND) RUNS TIMEOUT_MS [--drag | --switch FROM_X:TO_X:W:H]
 * Prints one line per run and the medians (map_ms, paint_ms, ui_ms; with --drag map_ms and
 * ready_ms) of all runs after the first. */
#define _DEFAULT_SOURCE
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

static xcb_connection_t* conn;
static xcb_screen_t* screen;
/* The part of the screen watched (one monitor with --region), and the whole screen painted. */
static int OX, OY, W, H, SW, SH;

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static uint32_t pattern(int run, int x, int y) {
    uint32_t r = (uint32_t)(x * 7 + y + run * 53) & 0xFF, g = (uint32_t)(y * 5 + (x >> 3) + run * 97) & 0xFF,
             b = (uint32_t)(((x ^ y) + run * 31) * 3) & 0xFF;
    /* Kept away from black so that a dimmed frame still tells its pattern apart. */
    return ((r | 0x40) << 16) | ((g | 0x40) << 8) | (b | 0x40);
}

static void sync_server(void) { free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), NULL)); }

static xcb_window_t paint_pattern(int run) {
    xcb_pixmap_t pixmap = xcb_generate_id(conn);
    xcb_create_pixmap(conn, 24, pixmap, screen->root, (uint16_t)SW, (uint16_t)SH);
    xcb_gcontext_t gc = xcb_generate_id(conn);
    xcb_create_gc(conn, gc, pixmap, 0, NULL);
    enum { BAND = 16 };
    uint32_t* rows = malloc(sizeof(uint32_t) * (size_t)SW * BAND);
    for (int y0 = 0; y0 < SH; y0 += BAND) {
        int n = SH - y0 < BAND ? SH - y0 : BAND;
        for (int yy = 0; yy < n; ++yy)
            for (int xx = 0; xx < SW; ++xx) rows[yy * SW + xx] = pattern(run, xx, y0 + yy);
        xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, (uint16_t)SW, (uint16_t)n, 0, (int16_t)y0, 0, 24,
                      (uint32_t)(SW * n * 4), (const uint8_t*)rows);
    }
    free(rows);
    xcb_free_gc(conn, gc);
    xcb_window_t win = xcb_generate_id(conn);
    uint32_t values[] = {pixmap, 1};
    xcb_create_window(conn, 24, win, screen->root, 0, 0, (uint16_t)SW, (uint16_t)SH, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_free_pixmap(conn, pixmap);
    xcb_map_window(conn, win);
    /* At the bottom of the stack, as a desktop is: an unmanaged window left on top would hide
     * every managed window the window manager maps later, the overlay included. */
    const uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(conn, win, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    sync_server();
    return win;
}

/* Compares a block of the screen with the pattern: 0 when it shows neither the plain nor a dimmed
 * frame, 1 when it shows the plain frame, 2 when a dimmed one. */
static int block_state(int run, int x0, int y0, int w, int h, int* differing) {
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, (int16_t)x0, (int16_t)y0, (uint16_t)w, (uint16_t)h, ~0u),
        NULL);
    if (!img) return 0;
    const uint32_t* px = (const uint32_t*)xcb_get_image_data(img);
    double got_sum = 0, want_sum = 0;
    int n = w * h, diff = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t g = px[i] & 0xFFFFFF, want = pattern(run, x0 + i % w, y0 + i / w);
        if (g != want) ++diff;
        for (int c = 0; c < 24; c += 8) {
            got_sum += (g >> c) & 0xFF;
            want_sum += (want >> c) & 0xFF;
        }
    }
    const double k = got_sum / want_sum;
    int fit = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t g = px[i] & 0xFFFFFF, want = pattern(run, x0 + i % w, y0 + i / w);
        int ok = 1;
        for (int c = 0; c < 24; c += 8)
            if (fabs(((g >> c) & 0xFF) - k * ((want >> c) & 0xFF)) > 8) ok = 0;
        fit += ok;
    }
    free(img);
    if (getenv("PROBE_DEBUG")) fprintf(stderr, "block %d,%d %dx%d k=%.3f fit=%d/%d diff=%d\n", x0, y0, w, h, k, fit, n, diff);
    /* Pixels off the block's own shade of the pattern: the marks drawn over a plain or dimmed frame. */
    if (differing) *differing = n - fit;
    if (fit < n * 95 / 100 || k < 0.15) return 0;
    return k < 0.93 ? 2 : 1;
}

/* 0: the frame is not on screen; 1: the frame is, dimmed; 2: the frame with the tool's own marks
 * over it (hint bar at the bottom or help box in the middle), that is, its interface painted. */
static int frame_painted(int run) {
    /* Blocks spread over the screen, away from the bars at the top and bottom; the pointer's
     * magnifier may hide one of them. A window painted tile by tile (or still showing an earlier
     * capture in part) must not count, so most blocks have to agree. */
    const int xs[] = {OX + W / 7, OX + W * 5 / 7}, ys[] = {OY + H * 3 / 10, OY + H * 6 / 10};
    int dimmed = 0, plain = 0;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const int state = block_state(run, xs[i], ys[j], 48, 48, NULL);
            dimmed += state == 2;
            plain += state == 1;
        }
    if (dimmed < 3 && plain < 3) return 0;
    /* A plain frame counts only with the marks: before them it is the desktop the overlay was mapped over. */
    int bottom = 0, middle = 0;
    block_state(run, OX + W / 4, OY + H - 44, W / 2, 30, &bottom);
    block_state(run, OX + W / 2 - 160, OY + H / 2 - 60, 320, 120, &middle);
    if (bottom > 200 || middle > 200) return 2;
    return dimmed >= 3 ? 1 : 0;
}

/* An overlay is meant to cover the screen; a smaller one is still reported (as mapped), so that a
 * misplaced overlay shows in the figures instead of being missed. */
static int overlay_sized(xcb_window_t w, int* covers) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, w), NULL);
    int big = g && g->width >= 640 && g->height >= 480;
    *covers = g && g->width >= W * 9 / 10 && g->height >= H * 9 / 10;
    free(g);
    return big;
}

/* The drag of --drag and the selection it makes. */
static int X0, Y0, X1, Y1;

static void drag(void) {
    xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, (int16_t)X0, (int16_t)Y0, 0);
    xcb_test_fake_input(conn, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, screen->root, 0, 0, 0);
    for (int i = 1; i <= 8; ++i)
        xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, (int16_t)(X0 + (X1 - X0) * i / 8),
                            (int16_t)(Y0 + (Y1 - Y0) * i / 8), 0);
    xcb_test_fake_input(conn, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, screen->root, 0, 0, 0);
    xcb_flush(conn);
}

static int bluish(uint32_t p) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return b >= 180 && b > r + 80 && g > r;
}

/* The selection's marks: most columns of its top edge show the blue outline, and most of a strip
 * below its middle is covered by something other than the frame (the toolbar). */
static int selection_shown(int run) {
    const int w = X1 - X0 - 20;
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, (int16_t)(X0 + 10), (int16_t)(Y0 - 2), (uint16_t)w, 5, ~0u),
        NULL);
    if (!img) return 0;
    const uint32_t* px = (const uint32_t*)xcb_get_image_data(img);
    int columns = 0;
    for (int x = 0; x < w; ++x) {
        int blue = 0;
        for (int y = 0; y < 5; ++y) blue |= bluish(px[y * w + x] & 0xFFFFFF);
        columns += blue;
    }
    free(img);
    if (columns < w * 9 / 10) return 0;
    int differing = 0;
    block_state(run, (X0 + X1) / 2 - 100, Y1 + 24, 200, 12, &differing);
    return differing > 200 * 12 * 6 / 10;
}

static void press(xcb_keycode_t code) {
    xcb_test_fake_input(conn, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, screen->root, 0, 0, 0);
    xcb_test_fake_input(conn, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, screen->root, 0, 0, 0);
    xcb_flush(conn);
}

static xcb_keycode_t keycode_of(xcb_key_symbols_t* syms, const char* name) {
    xcb_keysym_t sym = strcmp(name, "F1") == 0       ? 0xFFBE
                       : strcmp(name, "Escape") == 0 ? 0xFF1B
                       : strcmp(name, "Tab") == 0    ? 0xFF09
                                                     : 0;
    xcb_keycode_t* codes = sym ? xcb_key_symbols_get_keycode(syms, sym) : NULL;
    xcb_keycode_t code = codes ? codes[0] : 0;
    free(codes);
    return code;
}

static int cmp(const void* a, const void* b) { return (*(const double*)a > *(const double*)b) - (*(const double*)a < *(const double*)b); }

static void print_median(const char* what, double* values, int n) {
    /* The first run pays for start-up work the later ones do not; it is left out. */
    if (n < 2) return;
    qsort(values + 1, (size_t)n - 1, sizeof(double), cmp);
    printf("median %s %.1f over %d runs\n", what, values[1 + (n - 2) / 2], n - 1);
}

static void wait_unmapped(xcb_window_t overlay) {
    for (double t1 = now_ms(); overlay && now_ms() - t1 < 3000;) {
        xcb_generic_event_t* e = xcb_poll_for_event(conn);
        if (!e) {
            usleep(2000);
            continue;
        }
        int gone = (e->response_type & 0x7F) == XCB_UNMAP_NOTIFY && ((xcb_unmap_notify_event_t*)e)->window == overlay;
        gone |= (e->response_type & 0x7F) == XCB_DESTROY_NOTIFY && ((xcb_destroy_notify_event_t*)e)->window == overlay;
        free(e);
        if (gone) break;
    }
}

/* The overlay window once it has mapped (0 before): takes the map events queued since the last call. */
static xcb_window_t poll_overlay_map(xcb_window_t overlay, xcb_window_t desk, int* covers) {
    for (xcb_generic_event_t* e; (e = xcb_poll_for_event(conn)); free(e)) {
        if ((e->response_type & 0x7F) != XCB_MAP_NOTIFY || overlay) continue;
        xcb_window_t w = ((xcb_map_notify_event_t*)e)->window;
        if (w != desk && overlay_sized(w, covers)) overlay = w;
    }
    return overlay;
}

/* Ends a run: Escape, the overlay gone, the run's desktop removed. */
static void end_run(xcb_keycode_t escape, xcb_window_t overlay, xcb_window_t desk) {
    press(escape);
    wait_unmapped(overlay);
    xcb_destroy_window(conn, desk);
    sync_server();
    usleep(300 * 1000);
}

/* --switch FROM_X:TO_X:W:H — the key with the pointer on the monitor at FROM_X, its frame painted
 * there (paint_ms, the main road's figure), then Tab, and the overlay painted with the other
 * monitor's frame at TO_X (switch_ms, from the Tab). */
static int run_switch(xcb_keycode_t trigger, xcb_keycode_t tab, xcb_keycode_t escape, int runs, int timeout, const char* layout) {
    int from_x = 0, to_x = 0;
    if (sscanf(layout, "%d:%d:%d:%d", &from_x, &to_x, &W, &H) != 4) return fprintf(stderr, "bad --switch %s\n", layout), 2;
    double* paints = calloc((size_t)runs, sizeof(double));
    double* switches = calloc((size_t)runs, sizeof(double));
    int painted = 0, switched = 0;
    for (int run = 0; run < runs; ++run) {
        xcb_window_t desk = paint_pattern(run);
        xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, (int16_t)(from_x + W / 2),
                            (int16_t)(H / 2), 0);
        usleep(400 * 1000);
        for (xcb_generic_event_t* e; (e = xcb_poll_for_event(conn));) free(e);
        OX = from_x;
        const double t0 = now_ms();
        press(trigger);
        xcb_window_t overlay = 0;
        double t_paint = -1, t_switch = -1;
        int covers = 0;
        while (now_ms() - t0 < timeout && t_paint < 0) {
            overlay = poll_overlay_map(overlay, desk, &covers);
            if (overlay && frame_painted(run) >= 1) t_paint = now_ms() - t0;
            else usleep(1000);
        }
        if (t_paint >= 0) {
            paints[painted++] = t_paint;
            usleep(300 * 1000);  /* the page settled: keys reach it */
            OX = to_x;
            const double t1 = now_ms();
            press(tab);
            while (now_ms() - t1 < timeout && t_switch < 0) {
                if (frame_painted(run) >= 1) t_switch = now_ms() - t1;
                else usleep(1000);
            }
            if (t_switch >= 0) switches[switched++] = t_switch;
        }
        if (t_paint < 0) printf("run %d: no overlay painted within %d ms\n", run, timeout);
        else if (t_switch < 0) printf("run %d paint_ms %.1f, other display not painted within %d ms\n", run, t_paint, timeout);
        else printf("run %d paint_ms %.1f switch_ms %.1f\n", run, t_paint, t_switch);
        fflush(stdout);
        end_run(escape, overlay, desk);
    }
    print_median("paint_ms", paints, painted);
    print_median("switch_ms", switches, switched);
    return switched > 1 ? 0 : 1;
}

int main(int argc, char** argv) {
    const int with_drag = argc == 6 && strcmp(argv[5], "--drag") == 0;
    const int with_switch = argc == 7 && strcmp(argv[5], "--switch") == 0;
    if ((argc != 5 && !with_drag && !with_switch) || (strcmp(argv[1], "--key") && strcmp(argv[1], "--exec"))) {
        fprintf(stderr, "usage: %s (--key NAME | --exec COMMAND) RUNS TIMEOUT_MS [--drag | --switch FROM_X:TO_X:W:H]\n", argv[0]);
        return 2;
    }
    const int by_key = strcmp(argv[1], "--key") == 0, runs = atoi(argv[3]), timeout = atoi(argv[4]);
    conn = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(conn)) return fprintf(stderr, "no X display\n"), 1;
    screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    W = SW = screen->width_in_pixels;
    H = SH = screen->height_in_pixels;
    X0 = W * 3 / 8, X1 = W * 5 / 8, Y0 = H * 2 / 5, Y1 = H / 2;
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(conn);
    xcb_keycode_t trigger = by_key ? keycode_of(syms, argv[2]) : 0, escape = keycode_of(syms, "Escape");
    if (by_key && !trigger) return fprintf(stderr, "unknown key %s\n", argv[2]), 2;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (with_switch) {
        const int code = run_switch(trigger, keycode_of(syms, "Tab"), escape, runs, timeout, argv[6]);
        xcb_key_symbols_free(syms);
        xcb_disconnect(conn);
        return code;
    }
    double* maps = calloc((size_t)runs, sizeof(double));
    double* paints = calloc((size_t)runs, sizeof(double));
    double* uis = calloc((size_t)runs, sizeof(double));
    int done = 0, mapped = 0, drawn = 0;
    for (int run = 0; run < runs; ++run) {
        xcb_window_t desk = paint_pattern(run);
        usleep(400 * 1000);
        for (xcb_generic_event_t* e; (e = xcb_poll_for_event(conn));) free(e);
        const double t0 = now_ms();
        if (by_key) press(trigger);
        if (!by_key && fork() == 0) {
            execl("/bin/sh", "sh", "-c", argv[2], (char*)NULL);
            _exit(127);
        }
        if (with_drag) {
            xcb_window_t overlay = 0;
            double t_map = -1, t_ready = -1;
            int covers = 0;
            while (now_ms() - t0 < timeout && t_ready < 0) {
                if (!overlay && (overlay = poll_overlay_map(0, desk, &covers))) {
                    t_map = now_ms() - t0;
                    drag();
                }
                if (overlay && selection_shown(run)) t_ready = now_ms() - t0;
                else usleep(1000);
            }
            if (overlay) maps[mapped++] = t_map;
            if (t_ready >= 0) uis[drawn++] = t_ready;
            if (!overlay) printf("run %d: no overlay within %d ms\n", run, timeout);
            else if (t_ready < 0) printf("run %d map_ms %.1f, selection not seen within %d ms\n", run, t_map, timeout);
            else printf("run %d map_ms %.1f ready_ms %.1f\n", run, t_map, t_ready);
            fflush(stdout);
            end_run(escape, overlay, desk);
            continue;
        }
        xcb_window_t overlay = 0;
        double t_map = -1, t_paint = -1, t_ui = -1;
        int covers = 0;
        while (now_ms() - t0 < timeout && t_ui < 0) {
            if (!overlay && (overlay = poll_overlay_map(0, desk, &covers))) t_map = now_ms() - t0;
            const int state = overlay && covers ? frame_painted(run) : 0;
            if (state >= 1 && t_paint < 0) t_paint = now_ms() - t0;
            if (state == 2) t_ui = now_ms() - t0;
            else usleep(1000);
        }
        if (overlay) maps[mapped++] = t_map;
        if (t_paint >= 0) paints[done++] = t_paint;
        if (t_ui >= 0) uis[drawn++] = t_ui;
        if (!overlay) printf("run %d: no overlay within %d ms\n", run, timeout);
        else if (t_paint < 0)
            printf("run %d map_ms %.1f, frame not seen painted within %d ms%s\n", run, t_map, timeout,
                   covers ? "" : " (the overlay does not cover the screen)");
        else if (t_ui < 0)
            printf("run %d map_ms %.1f paint_ms %.1f, marks not seen within %d ms\n", run, t_map, t_paint, timeout);
        else
            printf("run %d map_ms %.1f paint_ms %.1f ui_ms %.1f\n", run, t_map, t_paint, t_ui);
        fflush(stdout);
        end_run(escape, overlay, desk);
    }
    print_median("map_ms", maps, mapped);
    print_median("paint_ms", paints, done);
    print_median(with_drag ? "ready_ms" : "ui_ms", uis, drawn);
    xcb_key_symbols_free(syms);
    xcb_disconnect(conn);
    return (with_drag ? drawn : done) > 1 ? 0 : 1;
}
