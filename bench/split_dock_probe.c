/* Times the dock hotkey (Ctrl+Shift+D) from the key to the dock painted and the client beside it shrunk.
 *
 * The client (given unmaximised) is maximised first, on the monitor the dock opens on. Each run
 * presses the key through XTEST and watches two things: "painted" is the first moment the dock's
 * strip of the root window no longer shows what was there before the key over 90% of it, is not one
 * flat colour (the page has drawn its header and cards, not just the window's background), and the
 * bare root left where the client shrank away covers under 5% of it; "shrunk" the first moment the
 * client is narrower than it was by at least half the dock's width. "done" is the later of the two.
 * Run 0 is the first key after start-up (cold: the dock's window and page are made); every later
 * run first collapses the dock to its strip with the same key, waits for the client to get its
 * width back, and then times the key that opens it again (warm).
 *
 * Usage: split_dock_probe CLIENT_WINDOW STRIP_X STRIP_W RUNS TIMEOUT_MS
 * Prints one line per run, the cold figures and the medians of the warm runs. */
#define _DEFAULT_SOURCE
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
static int strip_x, strip_w, strip_h;

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static uint32_t* grab_strip(void) {
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        conn,
        xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, (int16_t)strip_x, 0, (uint16_t)strip_w,
                      (uint16_t)strip_h, ~0u),
        NULL);
    if (!img) return NULL;
    size_t n = (size_t)strip_w * (size_t)strip_h;
    uint32_t* out = malloc(n * sizeof(uint32_t));
    memcpy(out, xcb_get_image_data(img), n * sizeof(uint32_t));
    free(img);
    for (size_t i = 0; i < n; ++i) out[i] &= 0xFFFFFF;
    return out;
}

static int strip_painted(const uint32_t* before) {
    uint32_t* now = grab_strip();
    if (!now) return 0;
    size_t n = (size_t)strip_w * (size_t)strip_h, changed = 0, off_first = 0, bare = 0;
    for (size_t i = 0; i < n; ++i) {
        changed += now[i] != before[i];
        off_first += now[i] != now[0];
        bare += now[i] == 0;
    }
    free(now);
    /* The bare (black) root shows where the client has shrunk away before the dock is on screen. */
    return changed * 10 >= n * 9 && off_first * 100 >= n && bare * 20 < n;
}

static int client_width(xcb_window_t client) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, client), NULL);
    int w = g ? g->width : -1;
    free(g);
    return w;
}

static xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
}

/* Asks the window manager to maximise the client, as its maximise button would. */
static void maximise(xcb_window_t client) {
    xcb_client_message_event_t ev;
    memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = client;
    ev.type = atom("_NET_WM_STATE");
    ev.data.data32[0] = 1;
    ev.data.data32[1] = atom("_NET_WM_STATE_MAXIMIZED_VERT");
    ev.data.data32[2] = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    ev.data.data32[3] = 2;
    xcb_send_event(conn, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   (const char*)&ev);
    xcb_flush(conn);
}

static void press_dock_key(xcb_key_symbols_t* syms) {
    xcb_keycode_t* ctrl = xcb_key_symbols_get_keycode(syms, 0xffe3);
    xcb_keycode_t* shift = xcb_key_symbols_get_keycode(syms, 0xffe1);
    xcb_keycode_t* d = xcb_key_symbols_get_keycode(syms, 'd');
    xcb_keycode_t keys[3] = {ctrl[0], shift[0], d[0]};
    for (int i = 0; i < 3; ++i) xcb_test_fake_input(conn, XCB_KEY_PRESS, keys[i], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (int i = 2; i >= 0; --i) xcb_test_fake_input(conn, XCB_KEY_RELEASE, keys[i], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(conn);
    free(ctrl);
    free(shift);
    free(d);
}

static int by_value(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* v, int n) {
    if (n == 0) return -1;
    qsort(v, (size_t)n, sizeof(double), by_value);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: split_dock_probe CLIENT_WINDOW STRIP_X STRIP_W RUNS TIMEOUT_MS\n");
        return 2;
    }
    xcb_window_t client = (xcb_window_t)strtoul(argv[1], NULL, 0);
    strip_x = atoi(argv[2]);
    strip_w = atoi(argv[3]);
    int runs = atoi(argv[4]);
    double timeout = atof(argv[5]);
    conn = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(conn)) return 1;
    screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    strip_h = screen->height_in_pixels;
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(conn);
    const int unmaximised = client_width(client);
    maximise(client);
    for (double t = now_ms(); client_width(client) <= unmaximised && now_ms() - t < timeout;) usleep(2000);
    usleep(300000);
    const int full = client_width(client);
    if (full <= unmaximised) {
        fprintf(stderr, "no client window %s\n", argv[1]);
        return 1;
    }
    double* painted = calloc((size_t)runs, sizeof(double));
    double* shrunk = calloc((size_t)runs, sizeof(double));
    double* done = calloc((size_t)runs, sizeof(double));
    int warm = 0, failed = 0;
    double cold[3] = {-1, -1, -1};
    for (int run = 0; run < runs; ++run) {
        if (run > 0) {
            /* Collapse to the strip; the client gets the monitor back. */
            press_dock_key(syms);
            double t = now_ms();
            while (client_width(client) < full && now_ms() - t < timeout) usleep(2000);
            usleep(400000);
        }
        uint32_t* before = grab_strip();
        if (!before) return 1;
        press_dock_key(syms);
        const double t0 = now_ms();
        double t_paint = -1, t_shrink = -1;
        while (now_ms() - t0 < timeout && (t_paint < 0 || t_shrink < 0)) {
            if (t_shrink < 0 && client_width(client) <= full - strip_w / 2) t_shrink = now_ms() - t0;
            if (t_paint < 0 && strip_painted(before)) t_paint = now_ms() - t0;
            usleep(1000);
        }
        free(before);
        const double t_done = t_paint < 0 || t_shrink < 0 ? -1 : (t_paint > t_shrink ? t_paint : t_shrink);
        printf("run %d (%s): painted %.1f ms, shrunk %.1f ms, done %.1f ms\n", run, run ? "warm" : "cold", t_paint,
               t_shrink, t_done);
        if (t_done < 0) {
            ++failed;
            continue;
        }
        if (run == 0) {
            cold[0] = t_paint, cold[1] = t_shrink, cold[2] = t_done;
        } else {
            painted[warm] = t_paint, shrunk[warm] = t_shrink, done[warm] = t_done;
            ++warm;
        }
    }
    printf("cold painted_ms %.1f shrunk_ms %.1f done_ms %.1f\n", cold[0], cold[1], cold[2]);
    printf("median painted_ms %.1f\n", median(painted, warm));
    printf("median shrunk_ms %.1f\n", median(shrunk, warm));
    printf("median done_ms %.1f (%d warm runs, %d timed out)\n", median(done, warm), warm, failed);
    xcb_key_symbols_free(syms);
    xcb_disconnect(conn);
    return failed ? 1 : 0;
}
