/* Waits until the screen pixel at (x, y) has the colour r g b (each within 24) and prints the
 * milliseconds since the probe started. Polls the root window every 2 ms with xcb_get_image.
 * Usage: photo_open_probe X Y R G B TIMEOUT_MS */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
    if (argc < 7) return 2;
    const double start = now_ms();
    int x = atoi(argv[1]), y = atoi(argv[2]), r = atoi(argv[3]), g = atoi(argv[4]), b = atoi(argv[5]);
    double limit = atof(argv[6]);
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) return 3;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    while (now_ms() - start < limit) {
        xcb_get_image_reply_t *img = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, (int16_t)x, (int16_t)y, 1, 1, ~0u), NULL);
        if (img) {
            const uint8_t *p = xcb_get_image_data(img);
            int pb = p[0], pg = p[1], pr = p[2];
            free(img);
            if (abs(pr - r) <= 24 && abs(pg - g) <= 24 && abs(pb - b) <= 24) {
                printf("%.1f\n", now_ms() - start);
                return 0;
            }
        }
        usleep(2000);
    }
    printf("timeout\n");
    return 1;
}
