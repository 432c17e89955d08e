/* Watches the corner toast's window: from the moment it maps (its map state turns viewable) to the
 * moment its card shows on screen, that is, at least MIN_TEXT pixels of its rectangle are lighter
 * than any pixel of the desktop behind it (a flat colour the bench sets), as the card's text is.
 * Prints the milliseconds, or "timeout" after TIMEOUT_MS.
 * Usage: toast_paint_probe WINDOW_ID TIMEOUT_MS */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <xcb/xcb.h>

enum { MIN_TEXT = 40, LIGHT = 200 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc != 3) return fprintf(stderr, "usage: %s WINDOW_ID TIMEOUT_MS\n", argv[0]), 2;
    const xcb_window_t win = (xcb_window_t)strtoul(argv[1], NULL, 0);
    const double limit = atof(argv[2]);
    xcb_connection_t* conn = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(conn)) return fprintf(stderr, "no display\n"), 2;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    const double start = now_ms();
    double mapped = -1;
    while (now_ms() - start < limit) {
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, win), NULL);
        const int viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        if (!viewable) {
            if (mapped >= 0) break; /* gone again before its card showed */
            struct timespec pause = {0, 500000};
            nanosleep(&pause, NULL);
            continue;
        }
        if (mapped < 0) mapped = now_ms();
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, win, root, 0, 0), NULL);
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, win), NULL);
        int text = 0;
        if (at && g) {
            xcb_get_image_reply_t* img = xcb_get_image_reply(
                conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root, at->dst_x, at->dst_y, g->width, g->height, ~0u), NULL);
            if (img) {
                const uint32_t* px = (const uint32_t*)xcb_get_image_data(img);
                const int n = xcb_get_image_data_length(img) / 4;
                for (int i = 0; i < n; ++i)
                    if (((px[i] >> 16) & 0xFF) > LIGHT && ((px[i] >> 8) & 0xFF) > LIGHT && (px[i] & 0xFF) > LIGHT) ++text;
                free(img);
            }
        }
        free(at);
        free(g);
        if (text >= MIN_TEXT) {
            printf("%.0f\n", now_ms() - mapped);
            return 0;
        }
    }
    printf("timeout\n");
    return 1;
}
